// The duration of a raw elementary video stream, which has no time stamps
// and no index: estimated as players do, and marked as an estimate.
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/core.h"
#include "core/ffcompat.h"
#include "engine/engine.h"

namespace {

// A local source up to this size is read through and its access units
// counted; a larger or remote one is judged by its first packets.
constexpr int64_t kCountUpTo = 64LL * 1024 * 1024;
constexpr int kSamplePackets = 250;
constexpr int kMaxPackets = 2000000;

bool raw_video(const AVFormatContext *fmt) {
  if (!fmt->iformat || !fmt->iformat->name || fmt->nb_streams != 1) return false;
  if (fmt->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return false;
  for (const char *name : {"h264", "hevc"})
    if (std::strcmp(fmt->iformat->name, name) == 0) return true;
  return false;
}

// One access unit's duration: the stream's frame rate, 25 fps when unknown
// (what the raw demuxers assume).
int64_t unit_ticks(const AVStream *st) {
  for (AVRational fr : {st->avg_frame_rate, st->r_frame_rate})
    if (fr.num > 0 && fr.den > 0) return orvi_ticks_of(static_cast<double>(fr.den) * ORVI_TICKS / fr.num);
  return 400000;
}

}  // namespace

void orvi_estimate_duration(orvi_player *p) {
  AVFormatContext *fmt = p->fmt;
  if (!fmt || p->duration_ticks > 0 || !raw_video(fmt) || !fmt->pb || !orvi_can_seek_back(p)) return;
  const int64_t size = avio_size(fmt->pb);
  if (size <= 0) return;
  orvi_packet_ptr pkt(av_packet_alloc());
  if (!pkt) return;
  // Read from the start: what the probe read is read again.
  if (orvi_rewind_to_start(p) != 0) return;
  const bool count_all = !p->remote && size <= kCountUpTo;
  int64_t units = 0, bytes = 0;
  bool ended = false;
  for (int n = 0; n < (count_all ? kMaxPackets : kSamplePackets); ++n) {
    int r = av_read_frame(fmt, pkt.get());
    if (r < 0) {
      ended = r == AVERROR_EOF;
      break;
    }
    units++;
    bytes += pkt->size;
    av_packet_unref(pkt.get());
  }
  // The demuxer goes back to the start for playback; without it nothing
  // would play, and no estimate is kept.
  if (orvi_rewind_to_start(p) != 0 || units == 0) return;
  const int64_t unit = unit_ticks(fmt->streams[0]);
  if (count_all && ended) {
    p->duration_ticks = units * unit;
  } else {
    if (bytes <= 0) return;
    // The bit rate of what was read, over the whole size.
    p->duration_ticks = orvi_ticks_of(static_cast<double>(size) / static_cast<double>(bytes) *
                                      static_cast<double>(units) * static_cast<double>(unit));
  }
  p->duration_estimated = p->duration_ticks > 0 ? 1 : 0;
}
