// The video stage: keeps one decoded frame waiting, drops late frames, holds
// early ones and presents due frames through the backend, decoding in
// software or through the backend's decoder.
#include <memory>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "backend/backend.h"
#include "core/core.h"
#include "core/ffcompat.h"
#include "engine/engine.h"
#include "info/info.h"

namespace {

constexpr int kMaxSteps = 32;

// The decision window of one stage call, from one clock reading.
struct Window {
  int64_t now;   // T
  int64_t late;  // L: frames before it are dropped
  int64_t dur;   // D: frames after T + D wait
};

Window window_at(const orvi_player *p, int64_t now, int64_t dur) {
  return Window{now, orvi_sub_ticks(now, static_cast<int64_t>(p->cfg.drop_ms) * 10000), dur};
}

// A video-driven clock moves only when a frame is presented, so a stream
// whose first frame lies beyond the clock would never fall due: until the
// first presentation, the clock jumps to the first decoded frame.
void anchor_first_frame(orvi_player *p, int64_t pts, Window *w) {
  if (p->presented_since_seek || !orvi_clock_video_driven(p)) return;
  orvi_clock_anchor(p, pts);
  *w = window_at(p, pts, w->dur);
}

// Whether an early frame waits. Nothing but a presentation moves a
// video-driven clock, so there a frame beyond it (after a gap in the time
// stamps, a switch of stream, a fallback that resumes at a later key frame)
// would wait for good: the clock jumps to it instead.
bool waits(orvi_player *p, int64_t pts, Window *w) {
  if (pts <= orvi_add_ticks(w->now, w->dur)) return false;
  if (!orvi_clock_video_driven(p)) return true;
  orvi_clock_anchor(p, pts);
  *w = window_at(p, pts, w->dur);
  return false;
}

void after_present(orvi_player *p, orvi_stream *s, bool hardware) {
  int64_t clock = orvi_clock_read(p);
  int64_t drift = s->cur_pts > clock ? orvi_sub_ticks(s->cur_pts, clock) : orvi_sub_ticks(clock, s->cur_pts);
  if (drift > p->max_drift_ticks) p->max_drift_ticks = drift;
  p->drift_sum_ticks = orvi_add_ticks(p->drift_sum_ticks, drift);
  p->drift_samples++;
  p->presented++;
  if (hardware)
    p->hw_frames++;
  else
    p->sw_frames++;
  p->presented_since_seek = 1;
  orvi_clock_frame_presented(p, orvi_add_ticks(s->cur_pts, s->cur_dur));
}

// A frame decoded at s->cur_pts, lasting dur, that the step now holds
// (cur_frame in software, hw_frame from the backend): what follows it is
// expected right after it.
void take(orvi_player *p, orvi_stream *s, Window *w, int64_t dur) {
  s->cur_dur = dur;
  s->next_pts = orvi_add_ticks(s->cur_pts, s->cur_dur);
  s->has_next = 1;
  anchor_first_frame(p, s->cur_pts, w);
  if (orvi_stream_is_cover(s)) s->cur_pts = w->now;  // shown as it comes
}

// Once the source is read to its end, an early frame beyond its duration (a
// damaged time stamp) might never fall due: it is dropped instead of waited
// for.
bool beyond_end(const orvi_player *p, const orvi_stream *s, const Window *w) {
  return p->eof && p->duration_ticks > 0 && s->cur_pts > p->duration_ticks &&
         s->cur_pts > orvi_add_ticks(w->now, w->dur);
}

void present_software(orvi_player *p, orvi_stream *s) {
  orvi_frame_ptr f(s->cur_frame);
  s->cur_frame = nullptr;
  orvi_video_frame vf{};
  vf.width = f->width;
  vf.height = f->height;
  vf.format = f->format;
  for (int i = 0; i < 4; ++i) {
    vf.data[i] = f->data[i];
    vf.linesize[i] = f->linesize[i];
  }
  orvi_be_call(p, &orvi_backend::video_present, 0, nullptr, &vf, s->cur_pts, s->cur_dur);
  after_present(p, s, false);
}

void present_hardware(orvi_player *p, orvi_stream *s) {
  orvi_hw_frame copy = s->hw_frame;
  s->hw_frame_held = 0;
  orvi_be_call(p, &orvi_backend::video_present, 0, &copy, nullptr, s->cur_pts, s->cur_dur);
  orvi_be_call(p, &orvi_backend::hw_frame_free, &copy);
  after_present(p, s, true);
}

// What one step did: the stage's result, which ends the call, or none
// (kGoOn) to take the next step.
using Step = std::optional<orvi_stage_result>;
constexpr std::nullopt_t kGoOn = std::nullopt;

// The held frame: dropped when late (or beyond the end), kept while early,
// else presented.
Step drop_wait_or_present(orvi_player *p, orvi_stream *s, Window *w, bool hardware) {
  if (s->cur_pts < w->late || beyond_end(p, s, w)) {
    p->dropped++;
    if (hardware) {
      orvi_be_call(p, &orvi_backend::hw_frame_free, &s->hw_frame);
      s->hw_frame_held = 0;
    } else {
      av_frame_free(&s->cur_frame);
    }
    return kGoOn;
  }
  if (waits(p, s->cur_pts, w)) return orvi_stage::nothing_due;
  if (hardware)
    present_hardware(p, s);
  else
    present_software(p, s);
  return orvi_stage::done;
}

constexpr int32_t kMaxKeyWait = 250;

Step software_step(orvi_player *p, orvi_stream *s, Window *w) {
  if (!s->cur_frame) {
    orvi_frame_ptr f(av_frame_alloc());
    if (!f) return orvi_stage_result::failure(ORVI_ERR_NOMEM);
    if (!s->open) {
      int32_t r = orvi_decoder_open(p, s, 0);
      if (r < 0) return orvi_stage_result::failure(r);
    }
    if (!s->software) return orvi_stage_result::failure(ORVI_ERR_UNAVAILABLE);
    int r = avcodec_receive_frame(s->dec_ctx, f.get());
    if (r == AVERROR_EOF) return orvi_stage::finished;
    if (r == AVERROR(EAGAIN)) {
      orvi_packet_ptr pkt(orvi_q_pop(&s->q));
      if (pkt) {
        s->starving = 0;
        if (orvi_video_skips(s, pkt.get())) return kGoOn;
        int sr = avcodec_send_packet(s->dec_ctx, pkt.get());
        if (sr >= 0 || sr == AVERROR(EAGAIN)) {
          s->refused_run = 0;
          return kGoOn;
        }
        int32_t e = orvi_decoder_refused(p, s, sr, "avcodec_send_packet");
        if (e < 0) return orvi_stage_result::failure(e);
        return kGoOn;
      }
      if (!p->eof) {
        s->starving = 1;
        return orvi_stage::nothing_due;
      }
      if (s->drain_sent) return orvi_stage::finished;
      (void)avcodec_send_packet(s->dec_ctx, nullptr);
      s->drain_sent = 1;
      return kGoOn;
    }
    if (r < 0) {
      int32_t e = orvi_decoder_refused(p, s, r, "avcodec_receive_frame");
      if (e < 0) return orvi_stage_result::failure(e);
      return kGoOn;
    }
    orvi_pts_order_note(&s->pts_order, f.get());
    s->cur_pts = orvi_video_frame_time(p, s, f.get());
    orvi_hdr_from_frame(p, s, f.get());
    int64_t dur = orvi_frame_duration(f.get());
    s->cur_frame = f.release();
    take(p, s, w, dur > 0 ? orvi_ts(s->st->time_base, dur) : w->dur);
  }
  return drop_wait_or_present(p, s, w, false);
}

Step hardware_step(orvi_player *p, orvi_stream *s, Window *w) {
  if (!s->hw_frame_held) {
    int32_t r;
    orvi_packet_ptr pkt(orvi_q_pop(&s->q));
    if (pkt) {
      s->starving = 0;
      if (orvi_video_skips(s, pkt.get())) return kGoOn;
      // A table without hw_submit or hw_receive breaks its contract; treat
      // the missing slot as a failing decoder rather than call nothing.
      r = orvi_be_call(p, &orvi_backend::hw_submit, -1, s->hw_handle, pkt->data, pkt->size, pkt->pts,
                       pkt->dts, (pkt->flags & AV_PKT_FLAG_KEY) ? 1 : 0);
      if (r < 0) {
        // The refused packet goes to the software decoder when it is a key
        // frame (dropping it would drop the whole group of pictures);
        // otherwise the software decoder starts at the next one.
        r = orvi_use_fallback(p, s, orvi_fallback_reason::failed);
        s->await_key = 1;
        if (r == 0 && s->software && s->dec_ctx && !orvi_video_skips(s, pkt.get()))
          (void)avcodec_send_packet(s->dec_ctx, pkt.get());
        return orvi_stage_result::of_code(r);
      }
      pkt.reset();
      s->hw_frame = orvi_hw_frame{};
      r = orvi_be_call(p, &orvi_backend::hw_receive, -1, s->hw_handle, &s->hw_frame);
      if (r > 0) return kGoOn;
      if (r < 0) {
        s->await_key = 1;
        return orvi_stage_result::of_code(orvi_use_fallback(p, s, orvi_fallback_reason::failed));
      }
    } else {
      if (!p->eof) {
        s->starving = 1;
        return orvi_stage::nothing_due;
      }
      if (!s->drain_sent) {
        if (!orvi_be_has(p, &orvi_backend::hw_flush)) return orvi_stage::finished;
        (void)orvi_be_call(p, &orvi_backend::hw_flush, 0, s->hw_handle);
        s->drain_sent = 1;
      }
      s->hw_frame = orvi_hw_frame{};
      r = orvi_be_call(p, &orvi_backend::hw_receive, -1, s->hw_handle, &s->hw_frame);
      if (r != 0) {
        orvi_be_call(p, &orvi_backend::hw_close, s->hw_handle);
        s->hw_handle = nullptr;
        s->open = 0;
        s->hw_finished = 1;
        return orvi_stage::finished;
      }
    }
    s->hw_frame_held = 1;
    s->hw_frame.pts_ticks = orvi_pts_ticks(p, s->hw_frame.pts_ticks);
    s->cur_pts = s->hw_frame.pts_ticks;
    take(p, s, w, w->dur);
  }
  return drop_wait_or_present(p, s, w, true);
}

}  // namespace

bool orvi_video_skips(orvi_stream *s, const AVPacket *pkt) {
  // What a decoder makes of the packets before a key frame is damaged.
  if (!s->await_key) return false;
  if ((pkt->flags & AV_PKT_FLAG_KEY) || s->await_key > kMaxKeyWait) {
    s->await_key = 0;
    return false;
  }
  s->await_key++;
  return true;
}

int64_t orvi_video_frame_time(const orvi_player *p, const orvi_stream *s, const AVFrame *f) {
  int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
  if (ts != AV_NOPTS_VALUE) return orvi_pts(p, s->st->time_base, ts);
  return s->has_next ? s->next_pts : 0;
}

int64_t orvi_video_frame_ticks(const orvi_stream *s) {
  AVRational fr = s && s->st ? s->st->avg_frame_rate : AVRational{0, 1};
  if (fr.num > 0 && fr.den > 0)
    return static_cast<int64_t>(static_cast<double>(fr.den) * 10000000.0 / static_cast<double>(fr.num));
  return 400000;
}

namespace {

orvi_stage_result run_steps(orvi_player *p, orvi_stream *s) {
  if (!s->open) {
    if (s->hw_finished) return orvi_stage::finished;
    int32_t r = orvi_decoder_open(p, s, 0);
    if (r < 0) return orvi_stage_result::failure(r);
  }
  Window w = window_at(p, orvi_clock_read(p), orvi_video_frame_ticks(s));
  const bool software = s->software;
  for (int step = 0; step < kMaxSteps; ++step) {
    Step r = software ? software_step(p, s, &w) : hardware_step(p, s, &w);
    if (r) return *r;
  }
  return orvi_stage::nothing_due;
}

}  // namespace

orvi_stage_result orvi_pump_video(orvi_player *p) {
  orvi_stream *s = orvi_live_video(p);
  if (!s) return orvi_stage::nothing_due;
  orvi_stage_result r = run_steps(p, s);
  if (r == orvi_stage::finished) s->ended = 1;
  // A decoder that cannot be opened ends its stream once; the others play on.
  if (r.failed() && r.error() != ORVI_ERR_NOMEM && !s->failed && !s->open)
    return orvi_stage_result::failure(orvi_stream_fail(p, s));
  return r;
}
