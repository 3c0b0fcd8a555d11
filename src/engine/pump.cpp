// The pump: the engine's only driver. Each call runs a bounded number of
// cycles; a cycle tops up the packet queues, reads the clock and runs the
// audio, video and subtitle stages.
#include <algorithm>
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
constexpr int64_t kAudioAheadTicks = 3000000;  // 300 ms
constexpr int64_t kIdleSleepNs = 5000000;
// The ceiling on what the queues hold while reading goes on beyond their
// capacity for a starving stream: bytes (payload plus the packet record)
// and buffered time (the span of time stamps in one queue).
constexpr int64_t kHoldMaxBytes = 64LL << 20;
constexpr int64_t kHoldMaxTicks = 30 * ORVI_TICKS;
constexpr int64_t kPacketOverhead = sizeof(AVPacket);
// The audio part of the read-ahead target, in packets. Every queue holds
// "video_queue" packets; audio packets are small, so fewer are read ahead.
constexpr int64_t kAudioReadAhead = 32;

orvi_stream *entry_of(orvi_player *p, int stream_index) {
  for (int i = 0; i < p->nb_streams; ++i)
    if (p->streams[i].index == stream_index) return &p->streams[i];
  return nullptr;
}

orvi_stream *selected(orvi_player *p, int32_t sel) {
  return sel >= 0 && sel < p->nb_streams ? &p->streams[sel] : nullptr;
}

// Whether packets of this entry go to its queue.
bool plays(orvi_player *p, const orvi_stream *s) {
  return s && (s == orvi_live_video(p) || s == orvi_live_audio(p));
}

// What is left to play: the queues of the selected video and audio streams.
// A stream that is no longer selected (or has failed) keeps its queue until
// a seek or flush, but nothing will take from it, so it does not hold the
// end back.
bool queues_empty(orvi_player *p) {
  for (orvi_stream *s : {orvi_live_video(p), orvi_live_audio(p)})
    if (s && orvi_q_depth(&s->q) > 0) return false;
  return !p->pending_packet;
}

// No video or audio plays, only subtitles: their cues are shown by the clock.
bool subtitles_alone(const orvi_player *p) {
  return !orvi_live_video(p) && !orvi_live_audio(p) && (p->sel_sub_primary >= 0 || p->sel_sub_secondary >= 0);
}

// Subtitles alone have played out once every cue is known (a local source's
// scan finds them all; a remote one's come until the end of the source) and
// the clock has passed the end of the last one.
bool subtitles_finished(orvi_player *p) {
  if (p->remote && !p->eof) return false;
  int64_t last = INT64_MIN;
  for (int32_t sel : {p->sel_sub_primary, p->sel_sub_secondary}) {
    const orvi_stream *s = selected(p, sel);
    for (int32_t i = 0; s && i < s->nb_cues; ++i) last = std::max(last, s->cues[i].end_ticks);
  }
  return last == INT64_MIN || orvi_clock_read(p) >= orvi_add_ticks(last, p->subtitle_delay_ticks);
}

// The end: the source is read, nothing is queued, and the stages of the
// selected streams have finished (no frame waits, the decoders are drained).
bool finished(orvi_player *p) {
  if (subtitles_alone(p)) return subtitles_finished(p);
  if (!p->eof || !queues_empty(p)) return false;
  for (orvi_stream *s : {orvi_live_video(p), orvi_live_audio(p)})
    if (s && !s->ended) return false;
  return true;
}

// Packets waiting for the video and audio stages, and how many to keep.
void fill_level(orvi_player *p, int64_t *level, int64_t *target) {
  *level = 0;
  *target = 0;
  if (orvi_stream *v = orvi_live_video(p)) {
    *level += orvi_q_depth(&v->q) + (v->cur_frame ? 1 : 0);
    *target += p->cfg.video_queue;
  }
  if (orvi_stream *a = orvi_live_audio(p)) {
    *level += orvi_q_depth(&a->q);
    *target += kAudioReadAhead;
  }
}

// A selected stream other than `other` whose stage waits for input with its
// queue empty before the end of the source. Late audio does not count: the
// clock no longer waits for it.
orvi_stream *starving(orvi_player *p, const orvi_stream *other) {
  if (p->eof) return nullptr;
  for (orvi_stream *s : {orvi_live_video(p), orvi_live_audio(p)}) {
    if (!s || s == other || !s->starving || s->ended || orvi_q_depth(&s->q) > 0) continue;
    if (s == orvi_live_audio(p) && p->clock.audio_waiting) continue;
    if (orvi_stream_is_cover(s)) continue;  // its one picture has come
    return s;
  }
  return nullptr;
}

// Whether one queue holds packets beyond its capacity while another has room:
// then the level is no measure of what the other stream has, and reading
// goes on until it is full too (within the ceiling).
bool refill_beside_overflow(orvi_player *p) {
  orvi_stream *v = orvi_live_video(p), *a = orvi_live_audio(p);
  if (!v || !a) return false;
  const int32_t dv = orvi_q_depth(&v->q), da = orvi_q_depth(&a->q);
  return (dv > v->q.cap && da < a->q.cap) || (da > a->q.cap && dv < v->q.cap);
}

// The time of a queued packet (decode order), INT64_MIN when it has none.
int64_t packet_ticks(const orvi_player *p, const orvi_stream *s, const AVPacket *pkt) {
  int64_t ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
  return ts == AV_NOPTS_VALUE ? INT64_MIN : orvi_pts(p, s->st->time_base, ts);
}

// The time a queue spans, from its oldest to its newest packet.
int64_t queued_ticks(const orvi_player *p, const orvi_stream *s) {
  if (orvi_q_depth(&s->q) < 2) return 0;
  int64_t first = packet_ticks(p, s, s->q.items[s->q.head]);
  int64_t last = packet_ticks(p, s, s->q.items[s->q.tail - 1]);
  if (first == INT64_MIN || last == INT64_MIN || last <= first) return 0;
  return orvi_sub_ticks(last, first);
}

// a + b of two byte counts (never negative), held at INT64_MAX: beyond any
// ceiling.
int64_t add_bytes(int64_t a, int64_t b) {
  int64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}

bool at_ceiling(orvi_player *p) {
  int64_t bytes = 0, ticks = 0;
  for (orvi_stream *s : {orvi_live_video(p), orvi_live_audio(p)}) {
    if (!s) continue;
    bytes = add_bytes(bytes, s->q.bytes + orvi_q_depth(&s->q) * kPacketOverhead);
    int64_t t = queued_ticks(p, s);
    if (t > ticks) ticks = t;
  }
  if (p->pending_packet) bytes = add_bytes(bytes, p->pending_packet->size + kPacketOverhead);
  const int64_t max_bytes = p->hold_max_bytes > 0 ? p->hold_max_bytes : kHoldMaxBytes;
  const int64_t max_ticks = p->hold_max_ticks > 0 ? p->hold_max_ticks : kHoldMaxTicks;
  return bytes >= max_bytes || ticks >= max_ticks;
}

// Reading cannot go on for `hungry` within the ceiling. Starving audio gives
// the clock to the system clock, from the last audio position, until audio
// comes again; starving video lets the audio play on (see hold_audio).
void ceiling_reached(orvi_player *p, const orvi_stream *hungry) {
  if (hungry != orvi_live_audio(p) || p->clock.audio_waiting) return;
  orvi_clock_audio_late(p, orvi_clock_read(p));
}

// Queues a packet; beyond the queue's capacity while another stream starves
// and the ceiling allows. False when it was not queued.
bool push(orvi_player *p, orvi_stream *s, const AVPacket *pkt) {
  if (orvi_q_push(&s->q, pkt) == 0) return true;
  const orvi_stream *hungry = starving(p, s);
  if (!hungry) return false;
  if (at_ceiling(p)) {
    ceiling_reached(p, hungry);
    return false;
  }
  return orvi_q_push_over(&s->q, pkt) == 0;
}

// Where the next video frame is expected: after the last decoded one, else
// at the last seek's landing, else at the stream's first time stamp.
int64_t video_next(const orvi_player *p, const orvi_stream *v) {
  if (v->has_next) return v->next_pts;
  if (p->sound_from_set) return p->sound_from_ticks;
  return v->st->start_time != AV_NOPTS_VALUE ? orvi_pts(p, v->st->time_base, v->st->start_time) : 0;
}

// The audio stage waits while the video has no frame ready and more audio
// would put the clock (which follows the audio written)
// beyond the late limit of the next frame: the frame would be dropped
// before it is decoded. This happens when the video lies further on in the
// source than its audio; reading goes on meanwhile. Not at the end of the
// source, nor at the ceiling, where the audio plays on.
bool hold_audio(orvi_player *p) {
  const orvi_stream *v = orvi_live_video(p);
  if (!v || orvi_stream_is_cover(v) || p->eof || v->ended || v->cur_frame || v->hw_frame_held ||
      p->clock.audio_end_ticks <= 0)
    return false;
  const int64_t late = static_cast<int64_t>(p->cfg.drop_ms) * 10000;
  // Two blocks: block time stamps are rounded by the container.
  const orvi_clock &c = p->clock;
  if (orvi_add_ticks(c.audio_end_ticks, 2 * c.audio_block_ticks) <= orvi_add_ticks(video_next(p, v), late))
    return false;
  return !at_ceiling(p);
}

// Sends a packet to its place; true when that counts as work.
bool route(orvi_player *p, orvi_packet_ptr pkt) {
  orvi_stream *s = entry_of(p, pkt->stream_index);
  if (!s) return true;
  if (s == selected(p, p->sel_sub_primary) || s == selected(p, p->sel_sub_secondary)) {
    if (p->remote && !s->external && !p->subs_scanned) (void)orvi_subs_ingest_packet(p, s, pkt.get());
    return true;
  }
  if (s == selected(p, p->sel_video) || s == selected(p, p->sel_audio)) {
    if (plays(p, s) && !push(p, s, pkt.get())) {
      p->pending_packet = pkt.release();  // kept and retried before any new read
      return false;
    }
  }
  return true;
}

// At most one packet read or retried: done when that counts as work,
// nothing_due when not, or the error of a failed read, which ends the reading.
orvi_stage_result demux_step(orvi_player *p) {
  if (p->pending_packet) {
    orvi_stream *s = entry_of(p, p->pending_packet->stream_index);
    // Its stream may have been deselected since: then its full queue is never
    // emptied and the retry would block reading for good.
    if (!plays(p, s)) {
      av_packet_free(&p->pending_packet);
      return orvi_stage::done;
    }
    if (!push(p, s, p->pending_packet)) return orvi_stage::nothing_due;
    av_packet_free(&p->pending_packet);
    return orvi_stage::done;
  }

  orvi_packet_ptr pkt(av_packet_alloc());
  if (!pkt) return orvi_stage::nothing_due;
  switch (orvi_source_read(p, pkt.get(), orvi_reader::pump)) {
    case orvi_read::packet:
      break;
    case orvi_read::end:
      p->eof = 1;
      return orvi_stage::nothing_due;
    // A guard's trip is only recorded; nothing to read yet is read again.
    case orvi_read::tripped:
    case orvi_read::nothing:
      return orvi_stage::nothing_due;
    // The host asked to stop, or the demuxer failed (FFmpeg's I/O layer keeps
    // a read error, and a demuxer that has lost its place answers the same
    // for good): reading ends, the host hears it once, and what is queued
    // still plays.
    case orvi_read::failed:
      p->eof = 1;
      return orvi_stage_result::failure(ORVI_ERR_IO);
  }
  return route(p, std::move(pkt)) ? orvi_stage::done : orvi_stage::nothing_due;
}

}  // namespace

extern "C" {

ORVI_API int32_t orvi_pump(orvi_player *p, int32_t budget_ms) {
  ORVI_ENTRY(p, change_open);
  // Nothing to play: finished at once, without reading.
  if (!orvi_live_video(p) && !orvi_live_audio(p) && p->sel_sub_primary < 0 && p->sel_sub_secondary < 0)
    return 2;
  const int64_t deadline = budget_ms > 0 ? orvi_clock_time(p) + static_cast<int64_t>(budget_ms) * 1000000 : 0;
  bool worked = false;
  // A local source's subtitles are scanned before this call plays anything:
  // the scan rewinds the demuxer, and a scan before playback has begun must
  // not move where it begins.
  if (!p->subs_scanned)
    for (int32_t sel : {p->sel_sub_primary, p->sel_sub_secondary})
      if (sel >= 0 && sel < p->nb_streams) (void)orvi_subs_ensure(p, &p->streams[sel]);

  for (int cycle = 0; cycle < kMaxCycles; ++cycle) {
    bool work = false;
    int64_t level = 0, target = 0;
    fill_level(p, &level, &target);
    // Subtitles alone: a remote source's cues come with its packets.
    bool read = level < target || (subtitles_alone(p) && p->remote);
    // A starving stream keeps the reading going beyond the target, within
    // the ceiling.
    if (!read && !p->eof) {
      if (const orvi_stream *hungry = starving(p, nullptr)) {
        if (at_ceiling(p))
          ceiling_reached(p, hungry);
        else
          read = true;
      } else {
        read = refill_beside_overflow(p) && !at_ceiling(p);
      }
    }
    if (read && !p->eof && p->fmt) {
      orvi_stage_result r = demux_step(p);
      if (r.failed()) return r.error();
      work = r == orvi_stage::done;
    }

    int64_t clock = orvi_clock_read(p);

    // How far the audio written runs ahead is measured on the audio heard,
    // before the audio delay: with the delay, the gate would shut for good
    // once the delay exceeds what may be written ahead.
    const int64_t heard = orvi_clock_heard(p, clock);
    orvi_stream *a = orvi_live_audio(p);
    bool audio_finished = false;
    if (a && !hold_audio(p) &&
        (p->clock.audio_end_ticks <= 0 || p->clock.audio_end_ticks <= orvi_add_ticks(heard, kAudioAheadTicks))) {
      orvi_stage_result r = orvi_pump_audio(p);
      if (r.failed()) return r.error();
      if (r == orvi_stage::done) work = true;
      audio_finished = r == orvi_stage::finished;
    }
    orvi_clock_audio_drain(p, audio_finished, heard, clock);
    if (orvi_live_video(p)) {
      int64_t dropped = p->dropped;
      orvi_stage_result r = orvi_pump_video(p);
      if (r.failed()) return r.error();
      // A dropped frame is progress even when the stage then waits for input.
      if (r == orvi_stage::done || p->dropped != dropped) work = true;
    }
    if (p->sel_sub_primary >= 0 || p->sel_sub_secondary >= 0) {
      orvi_stage_result r = orvi_pump_subs(p);
      if (r.failed()) return r.error();
      if (r == orvi_stage::done) work = true;
    }

    if (work) {
      worked = true;
      if (deadline && orvi_clock_time(p) >= deadline) return 0;
      continue;
    }
    if (!deadline) break;
    int64_t left = deadline - orvi_clock_time(p);
    if (left <= 0) break;
    orvi_clock_sleep(p, left < kIdleSleepNs ? left : kIdleSleepNs);
  }

  if (worked) return 0;
  return finished(p) ? 2 : 1;
}

}  // extern "C"
