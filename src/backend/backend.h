// Output backends: the table contract and the built-in fake backend.
#pragma once

#include <type_traits>

#include "core/player.h"

// ---- backend.cpp: calling slots ------------------------------------------------
//
// Every slot call of the engine goes through these two helpers, so that a
// missing table or slot skips the call in one way, and the ABI-2-only slots
// are never called on an ABI-1 table.

// Calls `slot` of the installed table with the table's user value first;
// returns `missing` (converted to the slot's result type) without a table or
// slot. Slots without result return nothing.
template <typename R, typename... P, typename... A>
R orvi_be_call(const orvi_player *p, R (*orvi_backend::*slot)(void *, P...),
               std::type_identity_t<R> missing, A &&...args)
  requires(!std::is_void_v<R>)
{
  const orvi_backend *b = p ? p->backend : nullptr;
  if (!b || !(b->*slot)) return missing;
  return (b->*slot)(b->user, static_cast<P>(args)...);
}

template <typename... P, typename... A>
void orvi_be_call(const orvi_player *p, void (*orvi_backend::*slot)(void *, P...), A &&...args) {
  const orvi_backend *b = p ? p->backend : nullptr;
  if (!b || !(b->*slot)) return;
  (b->*slot)(b->user, static_cast<P>(args)...);
}

// Whether a slot is present in the installed table.
template <typename F>
bool orvi_be_has(const orvi_player *p, F orvi_backend::*slot) {
  return p && p->backend && p->backend->*slot;
}

// The ABI-2-only slots: audio_configure_ex and audio_discontinuity.
inline bool orvi_be_abi2(const orvi_player *p) { return p && p->backend && p->backend->abi == 2; }

// Reports a stream's HDR record through video_set_hdr.
void orvi_backend_video_set_hdr(orvi_player *p, const orvi_hdr *h);

// Before a table is replaced: closes backend decoders and releases held
// backend frames through the table that made them.
void orvi_backend_release_held(orvi_player *p);

// ---- fake.cpp ----------------------------------------------------------------

void orvi_fake_attach_free(orvi_player *p);
