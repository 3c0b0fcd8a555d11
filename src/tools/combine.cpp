// Combine: the best video stream of one file and the best audio stream of
// another, copied without re-encoding and interleaved by time into a new file.
#include <cstdarg>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "core/core.h"
#include "core/ffcompat.h"
#include "info/info.h"
#include "tools/tools.h"

namespace {

// The message of the last failed call, as the call takes no player. Kept
// per thread like the open error, so that combines on worker threads do not
// race for it.
thread_local char g_combine_err[256];

__attribute__((format(printf, 2, 3))) int combine_fail(int code, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  orvi_vsnprintf(g_combine_err, sizeof g_combine_err, fmt, ap);
  va_end(ap);
  return code;
}

// Opens and probes a source; false on failure (nothing is left open).
bool open_source(const char *path, orvi_input_ptr *out) {
  AVFormatContext *f = nullptr;
  if (avformat_open_input(&f, path, nullptr, nullptr) < 0) return false;
  out->reset(f);
  return orvi_find_stream_info(f) >= 0;
}

// The output context and, when it was opened here, its file.
struct Output {
  AVFormatContext *ctx = nullptr;
  bool file_opened = false;
  Output() = default;
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;
  ~Output() {
    if (!ctx) return;
    if (file_opened) avio_closep(&ctx->pb);
    avformat_free_context(ctx);
  }
};

// One source side of the copy: its stream and the packet waiting to go.
struct Side {
  AVFormatContext *src;
  const AVStream *in;
  const AVStream *out;
  AVPacket *pkt;
  bool waiting = false;
  bool exhausted = false;

  // Reads until a packet of the chosen stream arrives or the source ends.
  void fill() {
    if (waiting || exhausted) return;
    while (av_read_frame(src, pkt) >= 0) {
      if (pkt->stream_index == in->index) {
        waiting = true;
        return;
      }
      av_packet_unref(pkt);
    }
    exhausted = true;
  }
};

bool add_stream(AVFormatContext *oc, const AVStream *in, AVStream **out) {
  AVStream *st = avformat_new_stream(oc, nullptr);
  if (!st || avcodec_parameters_copy(st->codecpar, in->codecpar) < 0) return false;
  st->codecpar->codec_tag = 0;
  st->time_base = in->time_base;
  *out = st;
  return true;
}

// Writes the packets of both sides, the earlier dts first (video on a tie).
int copy_packets(AVFormatContext *oc, Side *video, Side *audio) {
  for (;;) {
    video->fill();
    audio->fill();
    if (!video->waiting && !audio->waiting) return 0;
    Side *next = video;
    if (!video->waiting ||
        (audio->waiting && av_compare_ts(video->pkt->dts, video->in->time_base, audio->pkt->dts,
                                         audio->in->time_base) > 0))
      next = audio;
    av_packet_rescale_ts(next->pkt, next->in->time_base, next->out->time_base);
    next->pkt->stream_index = next->out->index;
    next->pkt->pos = -1;
    next->waiting = false;
    if (av_interleaved_write_frame(oc, next->pkt) < 0) return combine_fail(ORVI_ERR_IO, "write_frame");
  }
}

}  // namespace

extern "C" {

ORVI_API int orvi_combine(const char *video_path, const char *audio_path, const char *out_path,
                          const char *format) {
  g_combine_err[0] = 0;
  if (!video_path || !audio_path || !out_path) return combine_fail(ORVI_ERR_INVALID, "null path");

  orvi_input_ptr vin, ain;
  if (!open_source(video_path, &vin)) return combine_fail(ORVI_ERR_OPEN, "open %s", video_path);
  if (!open_source(audio_path, &ain)) return combine_fail(ORVI_ERR_OPEN, "open %s", audio_path);
  int vi = av_find_best_stream(vin.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (vi < 0) return combine_fail(ORVI_ERR_RANGE, "no video in %s", video_path);
  int ai = av_find_best_stream(ain.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (ai < 0) return combine_fail(ORVI_ERR_RANGE, "no audio in %s", audio_path);

  // Writing over a source would destroy it while it is read.
  if (orvi_tools_same_file(out_path, video_path) || orvi_tools_same_file(out_path, audio_path))
    return combine_fail(ORVI_ERR_INVALID, "output is a source: %s", out_path);

  // An unknown format name still leaves the choice by the file name.
  Output o;
  if (avformat_alloc_output_context2(&o.ctx, nullptr, format, out_path) < 0 && format)
    (void)avformat_alloc_output_context2(&o.ctx, nullptr, nullptr, out_path);
  if (!o.ctx) return combine_fail(ORVI_ERR_OPEN, "no muxer for %s", out_path);

  AVStream *vout = nullptr, *aout = nullptr;
  if (!add_stream(o.ctx, vin->streams[vi], &vout) || !add_stream(o.ctx, ain->streams[ai], &aout))
    return combine_fail(ORVI_ERR_NOMEM, "stream copy");

  if (!(o.ctx->oformat->flags & AVFMT_NOFILE)) {
    if (avio_open(&o.ctx->pb, out_path, AVIO_FLAG_WRITE) < 0)
      return combine_fail(ORVI_ERR_IO, "cannot write %s", out_path);
    o.file_opened = true;
  }
  if (avformat_write_header(o.ctx, nullptr) < 0) return combine_fail(ORVI_ERR_OPEN, "write_header");

  orvi_packet_ptr vpkt(av_packet_alloc()), apkt(av_packet_alloc());
  int result = 0;
  if (!vpkt || !apkt) {
    result = combine_fail(ORVI_ERR_NOMEM, "packet alloc");
  } else {
    Side video{vin.get(), vin->streams[vi], vout, vpkt.get()};
    Side audio{ain.get(), ain->streams[ai], aout, apkt.get()};
    result = copy_packets(o.ctx, &video, &audio);
  }
  // A trailer or a final flush that fails (a full disk) leaves the file
  // incomplete, which is reported rather than taken for success.
  if (av_write_trailer(o.ctx) < 0 && result == 0) result = combine_fail(ORVI_ERR_IO, "write_trailer");
  if (o.file_opened) {
    o.file_opened = false;
    if (avio_closep(&o.ctx->pb) < 0 && result == 0)
      result = combine_fail(ORVI_ERR_IO, "cannot write %s", out_path);
  }
  return result;
}

ORVI_API const char *orvi_combine_last_error(void) { return g_combine_err; }

}  // extern "C"
