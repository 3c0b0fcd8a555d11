// The pump: the engine's only driver. Each call runs a bounded number of
// cycles; a cycle tops up the packet queues, reads the clock and runs the
// audio, video and subtitle stages.
#include <ctime>
#include <memory>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include "core/core.h"
#include "core/ffcompat.h"
#include "engine/engine.h"
#include "subs/subs.h"

namespace {

constexpr int kMaxCycles = 128;
constexpr int64_t kUnmatchedLimit = 100000;
constexpr int64_t kAudioAheadTicks = 3000000;  // 300 ms
constexpr int64_t kIdleSleepNs = 5000000;

orvi_stream *entry_of(orvi_player *p, int stream_index) {
  for (int i = 0; i < p->nb_streams; ++i)
    if (p->streams[i].index == stream_index) return &p->streams[i];
  return nullptr;
}

orvi_stream *selected(orvi_player *p, int32_t sel) {
  return sel >= 0 && sel < p->nb_streams ? &p->streams[sel] : nullptr;
}

// What is left to play: the queues of the selected video and audio streams.
// A stream that is no longer selected keeps its queue until a seek or flush,
// but nothing will take from it, so it does not hold the end back.
bool queues_empty(orvi_player *p) {
  for (int32_t sel : {p->sel_video, p->sel_audio})
    if (orvi_stream *s = selected(p, sel); s && orvi_q_depth(&s->q) > 0) return false;
  return !p->pending_packet;
}

// Packets waiting for the video and audio stages, and how many to keep.
void fill_level(orvi_player *p, int64_t *level, int64_t *target) {
  *level = 0;
  *target = 0;
  if (orvi_stream *v = selected(p, p->sel_video)) {
    *level += orvi_q_depth(&v->q) + (v->cur_frame ? 1 : 0);
    *target += p->cfg.video_queue;
  }
  if (orvi_stream *a = selected(p, p->sel_audio)) {
    *level += orvi_q_depth(&a->q);
    *target += 32;
  }
}

void trip(orvi_player *p) {
  p->demux_guard_tripped = 1;
  p->eof = 1;
}

// Sends a packet to its place; true when that counts as work.
bool route(orvi_player *p, orvi_packet_ptr pkt) {
  orvi_stream *s = entry_of(p, pkt->stream_index);
  if (p->unmatched_packets++ >= kUnmatchedLimit) {
    trip(p);
    orvi_set_err(p, ORVI_ERR_IO,
                 "demux guard tripped: 100000 consecutive packets matched no selected stream "
                 "(the container is looping)");
    return false;
  }
  if (!s) return true;
  if (s == selected(p, p->sel_sub_primary) || s == selected(p, p->sel_sub_secondary)) {
    if (p->remote && !s->external && !p->subs_scanned) (void)orvi_subs_ingest_packet(p, s, pkt.get());
    p->unmatched_packets = 0;
    return true;
  }
  if (s == selected(p, p->sel_video) || s == selected(p, p->sel_audio)) {
    p->unmatched_packets = 0;
    if (orvi_q_push(&s->q, pkt.get()) != 0) {
      p->pending_packet = pkt.release();  // kept and retried before any new read
      return false;
    }
  }
  return true;
}

// At most one packet read or retried; true when that counts as work.
bool demux_step(orvi_player *p) {
  if (p->pending_packet) {
    orvi_stream *s = entry_of(p, p->pending_packet->stream_index);
    // Its stream may have been deselected since: then its full queue is never
    // emptied and the retry would block reading for good.
    if (s && s != selected(p, p->sel_video) && s != selected(p, p->sel_audio)) s = nullptr;
    if (!s) {
      av_packet_free(&p->pending_packet);
      return true;
    }
    if (orvi_q_push(&s->q, p->pending_packet) != 0) return false;
    av_packet_free(&p->pending_packet);
    return true;
  }

  if (p->demux_byte_budget > 0 && p->bytes_read > p->demux_byte_budget && !p->demux_guard_tripped) {
    trip(p);
    orvi_set_err(p, ORVI_ERR_IO,
                 "demux guard tripped: read %lld bytes of a %lld byte source (the container is looping)",
                 static_cast<long long>(p->bytes_read), static_cast<long long>(p->source_size));
    return false;
  }

  orvi_packet_ptr pkt(av_packet_alloc());
  if (!pkt) return false;
  int64_t timeout_ms = p->cfg.read_timeout_ms > 0 ? p->cfg.read_timeout_ms : 5000;
  p->read_deadline_ns = orvi_now_ns() + timeout_ms * 1000000;
  int r = av_read_frame(p->fmt, pkt.get());
  p->read_deadline_ns = 0;
  if (r == AVERROR_EOF) {
    p->eof = 1;
    return false;
  }
  if (r == AVERROR_EXIT) {
    trip(p);
    orvi_set_err(p, ORVI_ERR_IO,
                 "demux guard tripped: av_read_frame exceeded %lld ms (the container is looping at its end)",
                 static_cast<long long>(timeout_ms));
    return false;
  }
  if (r < 0) {
    orvi_set_err_av(p, ORVI_ERR_IO, r, "av_read_frame");
    return false;
  }
  return route(p, std::move(pkt));
}

void sleep_ns(int64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  nanosleep(&ts, nullptr);
}

}  // namespace

extern "C" {

ORVI_API int32_t orvi_pump(orvi_player *p, int32_t budget_ms) {
  if (!p) return ORVI_ERR_INVALID;
  if (int r = orvi_refuse_in_callback(p, __func__)) return r;
  if (p->closed) return ORVI_ERR_CLOSED;
  const int64_t deadline = budget_ms > 0 ? orvi_now_ns() + static_cast<int64_t>(budget_ms) * 1000000 : 0;
  bool worked = false;

  for (int cycle = 0; cycle < kMaxCycles; ++cycle) {
    bool work = false;
    int64_t level = 0, target = 0;
    fill_level(p, &level, &target);
    if (level < target && !p->eof && p->fmt) work = demux_step(p);

    int64_t clock = orvi_clock_now(p);

    if (p->sel_audio >= 0 && (p->audio_end_ticks <= 0 || p->audio_end_ticks <= clock + kAudioAheadTicks)) {
      int32_t r = orvi_pump_audio(p);
      if (r < 0) return r;
      if (r == 0) work = true;
      // A backend's clock stops with the last audio heard; when the audio
      // ends before the video, the system clock carries on from there.
      if (r != 0 && !p->audio_ended && p->eof && orvi_q_depth(&p->streams[p->sel_audio].q) == 0) {
        p->anchor_ticks = clock;
        p->anchor_ns = orvi_now_ns();
        p->audio_ended = 1;
      }
    }
    if (p->sel_video >= 0) {
      int64_t dropped = p->dropped;
      int32_t r = orvi_pump_video(p);
      if (r < 0) return r;
      // A dropped frame is progress even when the stage then waits for input.
      if (r == 0 || p->dropped != dropped) work = true;
    }
    if (p->sel_sub_primary >= 0 || p->sel_sub_secondary >= 0) {
      int32_t r = orvi_pump_subs(p, 0);
      if (r < 0) return r;
      if (r == 0) work = true;
    }

    if (work) {
      worked = true;
      if (deadline && orvi_now_ns() >= deadline) return 0;
      continue;
    }
    if (!deadline) break;
    int64_t left = deadline - orvi_now_ns();
    if (left <= 0) break;
    sleep_ns(left < kIdleSleepNs ? left : kIdleSleepNs);
  }

  if (worked) return 0;
  return p->eof && queues_empty(p) ? 2 : 1;
}

}  // extern "C"
