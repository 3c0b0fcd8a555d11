// Ticks, the monotonic clock and stream kinds.
#include <cstdint>
#include <ctime>

extern "C" {
#include <libavutil/avutil.h>
}

#include "core/core.h"

// Turns stream time stamps into 100 ns ticks counted from the source's start, saturating where 64
// bits would overflow. Stamps pass through orvi_ts and orvi_ticks_of before the start offset is
// subtracted; separate helpers read the monotonic clock and map stream kinds.
int64_t orvi_now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// A missing stamp gives 0, just like a real time zero, so frame_time checks for it before
// converting.
int64_t orvi_ts(AVRational tb, int64_t ts) {
  if (ts == AV_NOPTS_VALUE || tb.den == 0) return 0;
  // For example, 45000 at 1/90000 gives 5000000 ticks, half a second.
  double v = (static_cast<double>(tb.num) * static_cast<double>(ts)) * 10000000.0 /
             static_cast<double>(tb.den);
  return orvi_ticks_of(v);
}

int64_t orvi_ticks_of(double v) {
  // A crafted time stamp can scale beyond 64 bits, where the conversion is
  // undefined: saturate instead.
  if (v != v) return 0;
  // As a double the constant rounds to 2^63, so >= is needed to catch that value too.
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(v);
}

int64_t orvi_add_ticks(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  // Addition overflows only when both signs agree, so b's sign gives the direction.
  return b > 0 ? INT64_MAX : INT64_MIN;
}

int64_t orvi_sub_ticks(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? INT64_MAX : INT64_MIN;
}

// Times are measured from the source's start, a negative one too (Matroska
// from FFmpeg 7 on starts AAC's priming samples before 0), as the ffmpeg tool
// measures them: the same clip reports the same times whether its muxer
// shifted its streams to start at 0 or not.
static int64_t start_offset(const orvi_player *p) { return p ? p->start_time_ticks : 0; }

// A time from the start, taken modulo the wrap of the source's time stamps
// (when some lie on its far side) as the one nearest the start.
static int64_t unwrapped(const orvi_player *p, int64_t v) {
  if (!p || p->wrap_ticks <= 0) return v;
  if (v > p->wrap_ticks / 2) return orvi_sub_ticks(v, p->wrap_ticks);
  if (v < -p->wrap_ticks / 2) return orvi_add_ticks(v, p->wrap_ticks);
  return v;
}

int64_t orvi_pts(const orvi_player *p, AVRational tb, int64_t ts) {
  return unwrapped(p, orvi_sub_ticks(orvi_ts(tb, ts), start_offset(p)));
}

int64_t orvi_pts_ticks(const orvi_player *p, int64_t ticks) {
  return unwrapped(p, orvi_sub_ticks(ticks, start_offset(p)));
}

int orvi_kind_of(int media_type) {
  switch (media_type) {
    case AVMEDIA_TYPE_VIDEO: return ORVI_KIND_VIDEO;
    case AVMEDIA_TYPE_AUDIO: return ORVI_KIND_AUDIO;
    case AVMEDIA_TYPE_DATA: return ORVI_KIND_DATA;
    case AVMEDIA_TYPE_SUBTITLE: return ORVI_KIND_SUBTITLE;
    default: return ORVI_KIND_UNKNOWN;
  }
}

const char *orvi_kind_name(int kind) {
  switch (kind) {
    case ORVI_KIND_VIDEO: return "video";
    case ORVI_KIND_AUDIO: return "audio";
    case ORVI_KIND_SUBTITLE: return "subtitle";
    case ORVI_KIND_DATA: return "data";
    default: return "unknown";
  }
}
