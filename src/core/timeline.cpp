// The timeline of a source whose time stamps wrap near its start. MPEG-TS
// stamps wrap at 2^33 of 90 kHz (about 26.5 hours). FFmpeg unwraps them from
// the first packet it reads: when that lies after the wrap, the packets of
// another stream from just before it (audio ahead of the video) keep stamps
// near the top of the range, a day away. Then the source starts with the
// earliest stream, taken before the wrap, and every time is taken modulo
// the wrap (orvi_pts).
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/core.h"

namespace {

// The wrap period in ticks shared by the streams that have one, 0 when none
// has or they differ.
int64_t wrap_period(const AVFormatContext *fmt) {
  int64_t period = 0;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream *st = fmt->streams[i];
    if (st->pts_wrap_bits <= 0 || st->pts_wrap_bits >= 63 || st->start_time == AV_NOPTS_VALUE) continue;
    const int64_t w = orvi_ts(st->time_base, INT64_C(1) << st->pts_wrap_bits);
    if (w <= 0 || (period && w != period)) return 0;
    period = w;
  }
  return period;
}

}  // namespace

void orvi_unwrap_timeline(orvi_player *p) {
  AVFormatContext *fmt = p->fmt;
  if (!fmt || fmt->start_time == AV_NOPTS_VALUE) return;
  const int64_t wrap = wrap_period(fmt);
  if (wrap <= 0) return;
  const int64_t first = p->start_time_ticks;
  // Each stream's start, nearest the source's: a start more than half the
  // period later lies before the wrap.
  int64_t start = first, end = INT64_MIN;
  bool wrapped = false;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream *st = fmt->streams[i];
    if (st->pts_wrap_bits <= 0 || st->pts_wrap_bits >= 63 || st->start_time == AV_NOPTS_VALUE) continue;
    int64_t s = orvi_ts(st->time_base, st->start_time);
    if (orvi_sub_ticks(s, first) > wrap / 2) {
      s = orvi_sub_ticks(s, wrap);
      wrapped = true;
    }
    if (s < start) start = s;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
      const int64_t e = orvi_add_ticks(s, orvi_ts(st->time_base, st->duration));
      if (e > end) end = e;
    }
  }
  if (!wrapped) return;
  p->wrap_ticks = wrap;
  p->start_time_ticks = start;
  p->start_time_us = start / 10;
  p->duration_ticks = end > start ? orvi_sub_ticks(end, start) : 0;
}
