// Backend table installation and the slot-call helpers.
#include <cstddef>

#include "backend/backend.h"
#include "core/core.h"

const char *orvi_be_slot_name(const orvi_backend *b, const void *field) {
  const size_t at = static_cast<size_t>(static_cast<const char *>(field) -
                                        reinterpret_cast<const char *>(b));
  switch (at) {
#define ORVI_SLOT(name) \
  case offsetof(orvi_backend, name): return #name;
    ORVI_SLOT(hw_probe)
    ORVI_SLOT(hw_open)
    ORVI_SLOT(hw_submit)
    ORVI_SLOT(hw_receive)
    ORVI_SLOT(hw_flush)
    ORVI_SLOT(hw_close)
    ORVI_SLOT(hw_frame_free)
    ORVI_SLOT(video_present)
    ORVI_SLOT(video_set_hdr)
    ORVI_SLOT(audio_configure)
    ORVI_SLOT(audio_write)
    ORVI_SLOT(audio_clock)
    ORVI_SLOT(audio_flush)
    ORVI_SLOT(subtitle_overlay)
    ORVI_SLOT(subtitle_clear)
    ORVI_SLOT(audio_configure_ex)
    ORVI_SLOT(audio_discontinuity)
    ORVI_SLOT(subtitle_overlay_slot)
#undef ORVI_SLOT
    default: return "backend";
  }
}

void orvi_backend_video_set_hdr(orvi_player *p, const orvi_hdr *h) {
  orvi_be_call(p, &orvi_backend::video_set_hdr, 0, h);
}

void orvi_backend_release_held(orvi_player *p) {
  if (!p) return;
  for (int i = 0; i < p->nb_streams; ++i) {
    orvi_stream *s = &p->streams[i];
    // Frames first: a backend may tie a frame's life to its decoder.
    if (s->hw_frame_held) {
      orvi_be_call(p, &orvi_backend::hw_frame_free, &s->hw_frame);
      s->hw_frame = orvi_hw_frame{};
      s->hw_frame_held = 0;
    }
    if (s->hw_handle) {
      orvi_be_call(p, &orvi_backend::hw_close, s->hw_handle);
      s->hw_handle = nullptr;
      s->open = 0;
      // The decoder opened through the next table has not been told the
      // input ended: at the end it must get its own hw_flush.
      s->drain_sent = 0;
    }
  }
}

extern "C" {

ORVI_API int orvi_install_backend(orvi_player *p, const orvi_backend *backend) {
  ORVI_ENTRY(p, change);
  if (!backend) return orvi_set_err(p, ORVI_ERR_INVALID, "install_backend: no table");
  if (backend->abi < ORVI_BACKEND_ABI_MIN || backend->abi > ORVI_BACKEND_ABI_MAX)
    return orvi_set_err(p, ORVI_ERR_UNSUPPORTED, "backend abi %d not in %d..%d",
                        static_cast<int>(backend->abi), ORVI_BACKEND_ABI_MIN, ORVI_BACKEND_ABI_MAX);
  // Re-installing the same table keeps its decoders: their handles stay with
  // the table that made them.
  if (p->backend && p->backend != backend) orvi_backend_release_held(p);
  p->backend = backend;
  return 0;
}

ORVI_API const char *orvi_backend_name(orvi_player *p) {
  ORVI_ENTRY(p, query, "");
  if (!p->backend || !p->backend->name) return "";
  return p->backend->name;
}

}  // extern "C"
