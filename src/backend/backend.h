// Output backends: the table contract and the built-in fake backend.
#pragma once

#include <type_traits>

#include "core/core.h"
#include "core/player.h"

// ---- backend.cpp: calling slots ------------------------------------------------
//
// Every slot call of the engine goes through these two helpers, so that a
// missing table or slot skips the call in one way, the ABI-2-only slots
// are never called on an ABI-1 table, and the player knows which slot runs
// (orvi_host_call, core.h) while the host's code has control.

// The name of the slot stored at `field` inside table b ("video_present").
const char *orvi_be_slot_name(const orvi_backend *b, const void *field);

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
  return orvi_host_call(p, orvi_be_slot_name(b, &(b->*slot)), b->*slot, b->user,
                        static_cast<P>(args)...);
}

template <typename... P, typename... A>
void orvi_be_call(const orvi_player *p, void (*orvi_backend::*slot)(void *, P...), A &&...args) {
  const orvi_backend *b = p ? p->backend : nullptr;
  if (!b || !(b->*slot)) return;
  orvi_host_call(p, orvi_be_slot_name(b, &(b->*slot)), b->*slot, b->user, static_cast<P>(args)...);
}

// Whether a slot is present in the installed table.
template <typename F>
bool orvi_be_has(const orvi_player *p, F orvi_backend::*slot) {
  return p && p->backend && p->backend->*slot;
}

// The ABI-2-only slots: audio_configure_ex, audio_discontinuity and
// subtitle_overlay_slot.
inline bool orvi_be_abi2(const orvi_player *p) { return p && p->backend && p->backend->abi == 2; }

// Reports a stream's HDR record through video_set_hdr.
void orvi_backend_video_set_hdr(orvi_player *p, const orvi_hdr *h);

// Before a table is replaced: closes backend decoders and releases held
// backend frames through the table that made them. Each stream whose backend
// decoder was closed has its decoder `open` flag cleared, so it reopens
// through whichever table is installed next.
void orvi_backend_release_held(orvi_player *p);

// ---- fake.cpp ----------------------------------------------------------------

// One recorded video presentation.
struct orvi_fake_frame {
  int64_t pts;
  uint32_t hw;  // 1 for a frame of the emulated hardware decoder
};

// One recorded subtitle overlay.
struct orvi_fake_overlay {
  int64_t pts;  // the start passed to subtitle_overlay
  int32_t w;
  int32_t h;
};

// The fake backend's state, one per player (`orvi_player::fake`), calloc'ed.
struct orvi_fake {
  // codecs offered for hardware decoding
  uint32_t h264;
  uint32_t hevc;
  uint32_t av1;
  uint32_t vp9;
  uint32_t mpeg2;
  uint32_t all;
  int32_t hw_fail_frame;  // ordinal of the hw_receive call that fails once
  int32_t hw_fail_armed;

  uint32_t presented;
  uint32_t dropped;   // never incremented
  uint32_t repeated;  // never incremented
  uint32_t sub_overlays;
  uint32_t audio_writes;
  int64_t clock;  // end of the last audio block written, ticks
  int32_t clock_valid;
  int32_t pcm_rate;  // the rate announced by the last PCM configuration

  orvi_fake_frame *frames;
  int32_t nb_frames;
  int32_t frames_cap;
  orvi_fake_overlay *subtitles;
  int32_t nb_subtitles;
  int32_t subtitles_cap;

  int32_t hw_receives;  // hw_receive calls with a usable handle, all decoders
  uint32_t hdr_calls;

  uint32_t last_hash;  // FNV-1a of the last overlay's visible pixels
  int32_t last_w;
  int32_t last_h;
  int32_t last_x;
  int32_t last_y;
  orvi_hdr hdr;

  char spdif[64];         // codecs accepted as bitstream, "," / " " separated
  char spdif_active[16];  // codec of the configured bitstream; empty in PCM
  int32_t transport_rate;
  int32_t transport_channels;
  uint32_t configure_ex;
  uint32_t refused;
  uint32_t pcm_configures;
  int64_t bursts;
  int64_t burst_bytes;
  uint32_t preamble_ok;
  uint32_t preamble_bad;
  uint32_t discontinuities;
  int32_t abi;  // the "abi" option; 1 installs an ABI-1 table

  orvi_buf log;  // audio configuration lines, then the log JSON
};

// The handle of one emulated hardware decoder.
struct orvi_fake_hw {
  AVCodecContext *ctx;
  int32_t tb_num;
  int32_t tb_den;
};

// A new fake with the JSON options applied (unreadable options give the
// defaults); nullptr when memory runs out.
orvi_fake *orvi_fake_open(const char *options);
// Releases the player's fake and clears `fake`; called by orvi_close.
void orvi_fake_attach_free(orvi_player *p);
// The log JSON of a fake, "{}" for none. Valid until the fake's next log
// query or audio configuration, or its release.
const char *orvi_fake_log_json_rec(orvi_fake *f);
