// Seeking, with the forward decode of an accurate seek, and flushing.
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "backend/backend.h"
#include "core/core.h"
#include "core/ffcompat.h"
#include "engine/engine.h"
#include "passthrough/passthrough.h"
#include "subs/subs.h"

namespace {

constexpr int kMaxPasses = 20000;
constexpr int64_t kMaxDecodeNs = 3000000000LL;
constexpr int kMaxReseeks = 4;

// Drops what a stream holds beyond the demuxer: queued packets, decoder
// state, the waiting frame and a held backend frame.
void reset_stream(orvi_player *p, orvi_stream *s, bool clear_finished) {
  orvi_q_clear(&s->q);
  if (s->dec_ctx) avcodec_flush_buffers(s->dec_ctx);
  if (!s->software && s->hw_handle) orvi_be_call(p, &orvi_backend::hw_flush, 0, s->hw_handle);
  if (clear_finished) s->hw_finished = 0;
  s->drain_sent = 0;
  av_frame_free(&s->cur_frame);
  if (clear_finished) {
    s->cur_pts = 0;
    s->cur_dur = 0;
  }
  if (s->hw_frame_held) orvi_be_call(p, &orvi_backend::hw_frame_free, &s->hw_frame);
  s->hw_frame_held = 0;
}

int64_t half_frame(const AVStream *st) {
  AVRational fr = st->avg_frame_rate;
  if (fr.num > 0 && fr.den > 0)
    return static_cast<int64_t>(static_cast<double>(fr.den) * 10000000.0 / fr.num) / 2;
  return 200000;
}

// Decodes forward from where the demuxer landed to the first frame at or
// after target - H (accurate) or the first frame at all (fast), re-seeking
// further back when the demuxer landed after the target. Returns the landing
// time, or target when no frame was landed on.
// Audio read while the video decodes forward is kept in the audio queue,
// the oldest packet giving way when it is full: a video decoder that holds
// frames back (B-frames) needs packets beyond the landing point, and the
// audio among them belongs to what plays next.
void keep_audio(orvi_stream *a, const AVPacket *pkt) {
  if (orvi_q_push(&a->q, pkt) == 0) return;
  AVPacket *oldest = orvi_q_pop(&a->q);
  av_packet_free(&oldest);
  (void)orvi_q_push(&a->q, pkt);
}

// Drops the kept audio that ends before the landing time.
void trim_audio(orvi_player *p, orvi_stream *a, int64_t landed) {
  const AVRational tb = a->st->time_base;
  while (orvi_q_depth(&a->q) > 0) {
    const AVPacket *front = a->q.items[a->q.head];
    if (front->pts == AV_NOPTS_VALUE) break;
    if (orvi_add_ticks(orvi_pts(p, tb, front->pts), orvi_ts(tb, front->duration)) > landed) break;
    AVPacket *old = orvi_q_pop(&a->q);
    av_packet_free(&old);
  }
}

int64_t decode_forward(orvi_player *p, orvi_stream *v, int64_t target, bool fast) {
  int64_t started = orvi_now_ns();
  orvi_packet_ptr pkt(av_packet_alloc());
  orvi_frame_ptr frame(av_frame_alloc());
  if (!pkt || !frame) return target;

  const AVRational tb = v->st->time_base;
  const int64_t h = half_frame(v->st);
  const int64_t low = orvi_add_ticks(target, -h), high = orvi_add_ticks(target, h);
  bool first = true;
  int64_t back_off = 0;
  int reseeks = 0;
  orvi_stream *a = p->sel_audio >= 0 ? &p->streams[p->sel_audio] : nullptr;

  // Moves the demuxer further back before the target: 1 s, then 2, 4, 8 s.
  auto reseek = [&] {
    back_off = back_off ? back_off * 2 : 10000000;
    if (seek_demux_and_flush(p, target, back_off) != 0) return false;
    reseeks++;
    first = true;
    avcodec_flush_buffers(v->dec_ctx);
    return true;
  };

  for (int pass = 0; pass < kMaxPasses; ++pass) {
    if (orvi_now_ns() - started > kMaxDecodeNs) break;
    if (!v->open && orvi_decoder_open(p, v, 0) != 0) break;
    if (!v->software || !v->dec_ctx) break;

    int r = avcodec_receive_frame(v->dec_ctx, frame.get());
    if (r == AVERROR(EAGAIN)) {
      if (av_read_frame(p->fmt, pkt.get()) < 0) {
        // A demuxer that seeks by time stamp rather than key frame (MPEG-TS)
        // can land after the last key frame before the target, where nothing
        // decodes before the end: that landing is too late as well.
        if (first && target > 0 && reseeks < kMaxReseeks && reseek()) continue;
        break;
      }
      if (pkt->stream_index == v->index)
        (void)avcodec_send_packet(v->dec_ctx, pkt.get());
      else if (a && pkt->stream_index == a->index)
        keep_audio(a, pkt.get());
      av_packet_unref(pkt.get());
      continue;
    }
    if (r == AVERROR_EOF) break;
    if (r < 0) {
      orvi_set_err_av(p, ORVI_ERR_DECODER, r, "avcodec_receive_frame");
      break;
    }

    int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
                                                                 : frame->pts;
    int64_t at = orvi_pts(p, tb, ts);
    if (!fast && first && target > 0 && at > high && reseeks < kMaxReseeks) {
      av_frame_unref(frame.get());
      if (!reseek()) break;
      continue;
    }
    if (!fast) {
      first = false;
      if (at < low) {
        av_frame_unref(frame.get());
        continue;
      }
    }
    av_frame_free(&v->cur_frame);
    v->cur_frame = av_frame_clone(frame.get());
    v->cur_pts = at;
    int64_t dur = orvi_frame_duration(frame.get());
    v->cur_dur = dur > 0 ? orvi_ts(tb, dur) : orvi_video_frame_ticks(v);
    if (a) trim_audio(p, a, at);
    return at;
  }
  if (a) trim_audio(p, a, target);
  return target;
}

}  // namespace

int seek_demux_and_flush(orvi_player *p, int64_t target, int64_t back_off) {
  int64_t s = target - back_off;
  if (s < 0) s = 0;
  int64_t ts = static_cast<int64_t>(static_cast<double>(s) * 1000000.0 / 10000000.0) + p->start_time_us;
  // To the very start, the rewind keeps the packets that other streams have
  // before the first key frame of the default one.
  int r = s == 0 && orvi_rewind_to_start(p) == 0 ? 0 : av_seek_frame(p->fmt, -1, ts, AVSEEK_FLAG_BACKWARD);
  if (r < 0) {
    if (p->sel_video < 0) return orvi_set_err_av(p, ORVI_ERR_SEEK, r, "av_seek_frame");
    const orvi_stream *v = &p->streams[p->sel_video];
    AVRational tb = v->st->time_base;
    int64_t vts = orvi_ticks_of(static_cast<double>(s) * tb.den / (10000000.0 * tb.num));
    r = av_seek_frame(p->fmt, v->index, vts, AVSEEK_FLAG_BACKWARD);
    if (r < 0) return orvi_set_err_av(p, ORVI_ERR_SEEK, r, "av_seek_frame");
  }
  for (int i = 0; i < p->nb_streams; ++i) reset_stream(p, &p->streams[i], true);
  return 0;
}

int orvi_seek_common(orvi_player *p, int64_t target, int32_t fast, int64_t *landed) {
  if (!p || !p->fmt) return ORVI_ERR_INVALID;
  int64_t t = target;
  if (t < 0) t = 0;
  else if (p->duration_ticks > 0 && t > p->duration_ticks) t = p->duration_ticks;

  int r = seek_demux_and_flush(p, t, 0);
  if (r != 0) return r;

  p->eof = 0;
  p->audio_clock_valid = 0;
  p->audio_end_ticks = 0;
  p->audio_ended = 0;
  av_packet_free(&p->pending_packet);

  orvi_be_call(p, &orvi_backend::audio_flush, 0);
  if (orvi_be_abi2(p)) orvi_be_call(p, &orvi_backend::audio_discontinuity, 0, t);
  if (p->sel_audio >= 0) orvi_pt_reset(p, &p->streams[p->sel_audio]);
  orvi_more_on_seek(p);

  orvi_be_call(p, &orvi_backend::subtitle_clear, 0);
  p->overlay_shown = 0;
  p->last_cue[0] = p->last_cue[1] = -1;

  p->anchor_ticks = t;
  p->anchor_ns = orvi_now_ns();
  // A video-driven clock anchors again to the first frame after the seek.
  p->presented_since_seek = 0;

  if (p->sel_video >= 0) {
    orvi_stream *v = &p->streams[p->sel_video];
    if (orvi_decoder_open(p, v, 0) == 0 && v->software) t = decode_forward(p, v, t, fast != 0);
  }

  p->anchor_ticks = t;
  p->anchor_ns = orvi_now_ns();
  p->last_seek_landed_ticks = t;
  if (landed) *landed = t;
  return 0;
}

extern "C" {

ORVI_API int32_t orvi_seek(orvi_player *p, int64_t target_ticks, int32_t fast) {
  if (!p) return ORVI_ERR_INVALID;
  if (int r = orvi_refuse_in_callback(p, __func__)) return r;
  if (p->closed) return ORVI_ERR_CLOSED;
  return orvi_seek_common(p, target_ticks, fast, nullptr);
}

ORVI_API int32_t orvi_flush(orvi_player *p) {
  if (!p) return ORVI_ERR_INVALID;
  if (int r = orvi_refuse_in_callback(p, __func__)) return r;
  for (int i = 0; i < p->nb_streams; ++i) reset_stream(p, &p->streams[i], false);
  orvi_be_call(p, &orvi_backend::audio_flush, 0);
  if (orvi_be_abi2(p)) orvi_be_call(p, &orvi_backend::audio_discontinuity, 0, orvi_clock_now(p));
  if (p->sel_audio >= 0) orvi_pt_reset(p, &p->streams[p->sel_audio]);
  p->audio_clock_valid = 0;
  p->audio_end_ticks = 0;
  p->audio_ended = 0;
  av_packet_free(&p->pending_packet);
  p->epoch++;
  return 0;
}

ORVI_API uint32_t orvi_source_epoch(orvi_player *p) { return p ? p->epoch : 0; }

ORVI_API int64_t orvi_last_seek_landed_ticks(orvi_player *p) {
  return p ? p->last_seek_landed_ticks : 0;
}

}  // extern "C"
