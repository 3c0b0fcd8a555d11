// Resetting what a stream holds beyond the demuxer, in the cases that need it.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include "backend/backend.h"
#include "core/core.h"
#include "core/ffcompat.h"
#include "engine/engine.h"

void orvi_stream_reset(orvi_player *p, orvi_stream *s, orvi_reset how) {
  if (how == orvi_reset::rewind) {
    orvi_q_clear(&s->q);
    if (s->dec_ctx) avcodec_flush_buffers(s->dec_ctx);
    av_frame_free(&s->cur_frame);
    s->cur_pts = s->cur_dur = 0;
    return;
  }
  const bool moved = how == orvi_reset::seek;
  orvi_q_clear(&s->q);
  if (s->dec_ctx) avcodec_flush_buffers(s->dec_ctx);
  orvi_pts_order_flush(&s->pts_order);
  if (!s->software && s->hw_handle) orvi_be_call(p, &orvi_backend::hw_flush, 0, s->hw_handle);
  if (moved) s->hw_finished = 0;
  s->drain_sent = 0;
  s->starving = 0;
  s->ended = 0;
  av_frame_free(&s->cur_frame);
  s->silence_from_ticks = s->silence_end_ticks = s->silence_samples = 0;
  if (moved) {
    s->cur_pts = 0;
    s->cur_dur = 0;
    s->has_next = 0;
    s->audio_started = 0;
    // Wherever the demuxer lands, decoding starts at a key frame.
    s->await_key = s->kind == ORVI_KIND_VIDEO ? 1 : 0;
  }
  if (s->hw_frame_held) orvi_be_call(p, &orvi_backend::hw_frame_free, &s->hw_frame);
  s->hw_frame_held = 0;
}
