// The status and buffer reports.
#include <cstdio>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include "core/core.h"
#include "engine/engine.h"
#include "info/info.h"

namespace {

// Builds two JSON replies from the player's counters and its selected streams: the full status in
// info_buf and the shorter queue report in reply_buf. Each call resets its buffer and then appends
// to it, so it writes over the reply that was there before. Both take the streams straight from
// the selection slots, so a failed stream that is still selected is reported too. Times are kept
// in ticks, 10000 to the millisecond: 15000 ticks print as 1.500.
double ms(int64_t ticks) { return static_cast<double>(ticks) / 10000.0; }

// The newest queued packet of a queue, or nullptr.
const AVPacket *newest(const orvi_q &q) {
  // tail is one past the newest packet and a plain index into items, without wrap-around. With
  // head 2 and tail 5 the newest is items[4]; head equal to tail means an empty queue.
  return q.items && q.tail > q.head ? q.items[q.tail - 1] : nullptr;
}

}  // namespace

extern "C" {

ORVI_API const char *orvi_status_json(orvi_player *p) {
  ORVI_ENTRY(p, query, "{}");
  orvi_buf *b = &p->info_buf;
  // The clock may call the host's audio_clock, which may ask for another
  // reply of this buffer: read it before the buffer is written.
  const int64_t clock = orvi_clock_read(p);
  orvi_buf_reset(b);
  // The sum holds absolute drifts, so early and late frames do not cancel out. 300000 ticks over 4
  // samples give 75000, printed as 7.500 ms; without samples the mean is 0 instead of a division
  // by zero.
  int64_t mean = p->drift_samples ? p->drift_sum_ticks / p->drift_samples : 0;
  // The text ends right after the "backend" key, so the next append must be its value. The casts
  // make the 64-bit counters match %lld where int64_t is a plain long.
  orvi_buf_printf(b,
                  "{\"playing\":%d,\"eof\":%d,\"rate\":%.3f,\"clock_ticks\":%lld,"
                  "\"audio_delay_ticks\":%lld,\"duration_ticks\":%lld,\"presented\":%lld,"
                  "\"dropped\":%lld,\"repeated\":%lld,\"hw_frames\":%lld,\"sw_frames\":%lld,"
                  "\"max_drift_ms\":%.3f,\"mean_abs_drift_ms\":%.3f,\"last_seek_landed_ticks\":%lld,"
                  "\"bytes_read\":%lld,\"demux_guard_tripped\":%d,\"remote\":%d,\"subs_scanned\":%d,"
                  "\"backend\":",
                  p->playing, p->eof, p->rate, static_cast<long long>(clock),
                  static_cast<long long>(p->audio_delay_ticks),
                  static_cast<long long>(p->duration_ticks), static_cast<long long>(p->presented),
                  static_cast<long long>(p->dropped), static_cast<long long>(p->repeated),
                  static_cast<long long>(p->hw_frames), static_cast<long long>(p->sw_frames),
                  ms(p->max_drift_ticks), ms(mean),
                  static_cast<long long>(p->last_seek_landed_ticks),
                  static_cast<long long>(p->bytes_read), p->demux_guard_tripped, p->remote,
                  p->subs_scanned);
  // The name goes through the JSON writer, which adds the quotes and escapes; a missing backend or
  // name becomes an empty string.
  orvi_buf_json_str(b, p->backend && p->backend->name ? p->backend->name : "");
  orvi_buf_printf(b,
                  ",\"selected\":{\"video\":%d,\"audio\":%d,\"sub_primary\":%d,\"sub_secondary\":%d}"
                  ",\"fallbacks\":[",
                  p->sel_video, p->sel_audio, p->sel_sub_primary, p->sel_sub_secondary);
  for (int i = 0; i < p->nb_fallbacks; ++i) {
    const orvi_fallback &f = p->fallbacks[i];
    orvi_buf_printf(b, "%s{\"stream\":%d,\"reason\":%d,\"at_ticks\":%lld}", i ? "," : "", f.stream,
                    static_cast<int>(f.reason), static_cast<long long>(f.at_ticks));
  }
  orvi_buf_puts(b, "],\"audio_out\":");
  const orvi_stream *a = p->sel_audio >= 0 ? &p->streams[p->sel_audio] : nullptr;
  // Only the bitstream state adds audio_transport. In the other cases, no selected audio stream
  // included, the answer is "pcm".
  if (a && a->pt_state == orvi_pt_state::bitstream) {
    char out[64];
    // The prefix takes 10 characters and the NUL one, which leaves 53 for pt_codec; a longer name
    // is cut, not overrun.
    std::snprintf(out, sizeof out, "bitstream:%s", a->pt_codec);
    orvi_buf_json_str(b, out);
    orvi_buf_printf(b, ",\"audio_transport\":{\"rate\":%d,\"channels\":%d,\"bursts\":%lld,\"bytes\":%lld}",
                    a->pt_rate, a->pt_channels, static_cast<long long>(a->pt_bursts),
                    static_cast<long long>(a->pt_bytes));
  } else {
    orvi_buf_puts(b, "\"pcm\"");
  }
  orvi_buf_printf(b, ",\"backend_abi\":%u,\"decoders\":[", p->backend ? p->backend->abi : 0u);
  // The comma cannot depend on i as it does for the fallbacks, because streams are skipped. With a
  // subtitle at index 0 and video at 1, testing i would put a comma before the first entry.
  bool first = true;
  for (int i = 0; i < p->nb_streams; ++i) {
    const orvi_stream &s = p->streams[i];
    if (s.kind != ORVI_KIND_VIDEO && s.kind != ORVI_KIND_AUDIO) continue;
    orvi_buf_printf(b, "%s{\"index\":%d,\"software\":%d,\"open\":%d,\"fallback_reason\":%d}",
                    first ? "" : ",", i, s.software, s.open, static_cast<int>(s.fallback_reason));
    first = false;
  }
  orvi_buf_puts(b, "]}");
  return orvi_buf_text(b, "{}");
}

ORVI_API const char *orvi_buffer_status(orvi_player *p) {
  ORVI_ENTRY(p, query, "{}");
  const orvi_stream *v = p->sel_video >= 0 ? &p->streams[p->sel_video] : nullptr;
  const orvi_stream *a = p->sel_audio >= 0 ? &p->streams[p->sel_audio] : nullptr;
  // Stays 0 without a selected video stream, with an empty queue or when the newest packet has no
  // time stamp. A packet at 50000000 ticks against a clock of 30000000 gives 20000000, two
  // seconds; a packet behind the clock gives 0, not a negative lead.
  int64_t ahead = 0;
  if (v) {
    const AVPacket *last = newest(v->q);
    if (last && last->pts != AV_NOPTS_VALUE) {
      ahead = orvi_sub_ticks(orvi_pts(p, v->st->time_base, last->pts), orvi_clock_read(p));
      if (ahead < 0) ahead = 0;
    }
  }
  // Reset only after the clock read above, since a host callback made from there could fill this
  // same buffer.
  orvi_buf *b = &p->reply_buf;
  orvi_buf_reset(b);
  orvi_buf_printf(b,
                  "{\"video_packets\":%d,\"video_capacity\":%d,\"audio_packets\":%d,"
                  "\"audio_capacity\":%d,\"ahead_ticks\":%lld,\"bytes_read\":%lld,"
                  "\"source_size\":%lld,\"eof\":%d,\"demux_guard_tripped\":%d,\"epoch\":%u}",
                  v ? orvi_q_depth(&v->q) : 0, v ? v->q.cap : 0, a ? orvi_q_depth(&a->q) : 0,
                  a ? a->q.cap : 0, static_cast<long long>(ahead),
                  static_cast<long long>(p->bytes_read), static_cast<long long>(p->source_size),
                  p->eof, p->demux_guard_tripped, p->epoch);
  return orvi_buf_text(b, "{}");
}

}  // extern "C"
