// Frame checksums: every frame of one video stream, decoded in software from
// the start, hashed with MD5 into text in FFmpeg's framemd5 format.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libavutil/rational.h>
#include <libavutil/version.h>
#include <libswscale/swscale.h>
}

#include "backend/backend.h"
#include "core/core.h"
#include "core/ffcompat.h"
#include "engine/engine.h"
#include "info/info.h"
#include "tools/tools.h"

namespace {

constexpr int kMaxPasses = 200000;

struct av_free_bytes {
  void operator()(void *b) const { av_free(b); }
};

// Every number of the text is printed by these two. The software named is
// the libavformat linked at run time, as the tool names the one it runs with.
void put_header(orvi_buf *b, AVRational tb, int width, int height, AVRational sar) {
  const unsigned lavf = avformat_version();
  orvi_buf_printf(b,
                  "#format: frame checksums\n#version: 2\n#hash: MD5\n#software: Lavf%u.%u.%u\n"
                  "#tb 0: %d/%d\n#media_type 0: video\n#codec_id 0: rawvideo\n#dimensions 0: %dx%d\n"
                  "#sar 0: %d/%d\n#stream#, dts,        pts, duration,     size, hash\n",
                  AV_VERSION_MAJOR(lavf), AV_VERSION_MINOR(lavf), AV_VERSION_MICRO(lavf), tb.num, tb.den,
                  width, height, sar.num, sar.den);
}

void put_line(orvi_buf *b, int64_t ts, int64_t duration, int size, const uint8_t digest[16]) {
  char hex[33];
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    hex[i * 2] = kDigits[digest[i] >> 4];
    hex[i * 2 + 1] = kDigits[digest[i] & 15];
  }
  hex[32] = 0;
  orvi_buf_printf(b, "0, %10lld, %10lld, %8lld, %8d, %s\n", static_cast<long long>(ts),
                  static_cast<long long>(ts), static_cast<long long>(duration), size, hex);
}

// The time base of the lines, as the ffmpeg tool picks its encoder's: one
// frame of the rate it guesses for the stream (the base rate, which keeps the
// frames of a variable-rate stream apart where the average would not), else
// one frame of 25 fps; reduced, as the muxer's stream gets it.
AVRational output_time_base(AVFormatContext *fmt, AVStream *st) {
  AVRational fr = av_guess_frame_rate(fmt, st, nullptr);
  if (fr.num <= 0 || fr.den <= 0) fr = AVRational{25, 1};
  AVRational tb{};
  av_reduce(&tb.num, &tb.den, fr.den, fr.num, INT_MAX);
  return tb;
}

// Leaves the stream decoded in software in its own slot, closing a backend
// decoder (and the frame it lent) first.
int32_t use_software(orvi_player *p, orvi_stream *s) {
  if (s->open && s->software) return 0;
  if (s->hw_frame_held) orvi_be_call(p, &orvi_backend::hw_frame_free, &s->hw_frame);
  s->hw_frame_held = 0;
  if (s->hw_handle) orvi_be_call(p, &orvi_backend::hw_close, s->hw_handle);
  s->hw_handle = nullptr;
  s->open = 0;
  s->software = 1;
  return orvi_decoder_open(p, s, 1);
}

// The rows of each plane without their padding, plane after plane: the
// picture as av_image_copy_to_buffer packs it with alignment 1, when its
// format has no palette (which packing appends). False for other formats.
bool hash_rows(AVMD5 *md5, const AVFrame *pic, int packed_size) {
  const AVPixelFormat fmt = static_cast<AVPixelFormat>(pic->format);
  const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(fmt);
  if (!d || (d->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM))) return false;
  int lines[4] = {};
  if (av_image_fill_linesizes(lines, fmt, pic->width) < 0) return false;
  const int planes = av_pix_fmt_count_planes(fmt);
  int64_t total = 0;
  for (int i = 0; i < planes; ++i) {
    const int rows = (i == 1 || i == 2) ? AV_CEIL_RSHIFT(pic->height, d->log2_chroma_h) : pic->height;
    if (!pic->data[i] || lines[i] <= 0 || pic->linesize[i] < lines[i]) return false;
    total += static_cast<int64_t>(lines[i]) * rows;
  }
  if (total != packed_size) return false;
  if (!md5) return true;
  for (int i = 0; i < planes; ++i) {
    const int rows = (i == 1 || i == 2) ? AV_CEIL_RSHIFT(pic->height, d->log2_chroma_h) : pic->height;
    for (int y = 0; y < rows; ++y)
      av_md5_update(md5, pic->data[i] + static_cast<ptrdiff_t>(y) * pic->linesize[i], static_cast<size_t>(lines[i]));
  }
  return true;
}

// The MD5 digest of the picture packed without row padding (zeros when no
// digest context can be had), and the packed size. Hashed from the planes
// where it can be, else from a packed copy. False when the picture cannot be
// packed.
bool digest_of(const AVFrame *pic, int *size, uint8_t digest[16]) {
  const AVPixelFormat fmt = static_cast<AVPixelFormat>(pic->format);
  int n = av_image_get_buffer_size(fmt, pic->width, pic->height, 1);
  if (n < 0) return false;
  for (int i = 0; i < 16; ++i) digest[i] = 0;
  std::unique_ptr<AVMD5, av_free_bytes> md5(av_md5_alloc());
  if (md5) av_md5_init(md5.get());
  if (!hash_rows(md5.get(), pic, n)) {
    std::unique_ptr<uint8_t, av_free_bytes> packed(static_cast<uint8_t *>(av_malloc(n > 0 ? n : 1)));
    if (!packed) return false;
    if (av_image_copy_to_buffer(packed.get(), n, pic->data, pic->linesize, fmt, pic->width, pic->height, 1) < 0)
      return false;
    if (md5) av_md5_update(md5.get(), packed.get(), static_cast<size_t>(n));
  }
  if (md5) av_md5_final(md5.get(), digest);
  *size = n;
  return true;
}

// Converts pictures to one pixel format, keeping its scaler while the
// pictures' format, size and colours stay the same.
struct Converter {
  AVPixelFormat to = AV_PIX_FMT_NONE;
  orvi_sws_ptr sws;
  int format = -1, width = 0, height = 0, colorspace = -1, range = -1;

  // The converted picture, or nullptr when it cannot be made.
  orvi_frame_ptr convert(const AVFrame *src) {
    if (!sws || src->format != format || src->width != width || src->height != height ||
        orvi_enum_value(src->colorspace) != colorspace || orvi_enum_value(src->color_range) != range) {
      sws.reset(orvi_grab_scaler(src, src->width, src->height, to));
      if (!sws) return nullptr;
      format = src->format;
      width = src->width;
      height = src->height;
      colorspace = orvi_enum_value(src->colorspace);
      range = orvi_enum_value(src->color_range);
    }
    orvi_frame_ptr out(av_frame_alloc());
    if (!out) return nullptr;
    out->format = to;
    out->width = src->width;
    out->height = src->height;
    if (av_frame_get_buffer(out.get(), 32) < 0) return nullptr;
    sws_scale(sws.get(), src->data, src->linesize, 0, src->height, out->data, out->linesize);
    return out;
  }
};

}  // namespace

extern "C" {

ORVI_API int orvi_framemd5(orvi_player *p, int index, const char *pix_fmt) {
  ORVI_ENTRY(p, change);
  if (index < 0 || index >= p->nb_streams)
    return orvi_set_err(p, ORVI_ERR_RANGE, "framemd5: no stream %d (the player has %d)", index, p->nb_streams);
  orvi_stream *s = &p->streams[index];
  if (s->kind != ORVI_KIND_VIDEO || !s->st || !p->fmt)
    return orvi_set_err(p, ORVI_ERR_INVALID, "framemd5: stream %d is not video", index);
  // The checksums start at the first frame: a source read once cannot go back there.
  if (!orvi_can_seek_back(p)) return orvi_set_err(p, ORVI_ERR_SEEK, "framemd5: the source cannot seek back");
  Converter conv;
  if (pix_fmt && *pix_fmt) {
    conv.to = av_get_pix_fmt(pix_fmt);
    if (conv.to == AV_PIX_FMT_NONE)
      return orvi_set_err(p, ORVI_ERR_INVALID, "framemd5: unknown pixel format \"%s\"", pix_fmt);
  }
  int32_t r = use_software(p, s);
  if (r != 0) return r;

  avcodec_flush_buffers(s->dec_ctx);
  orvi_pts_order_flush(&s->pts_order);
  orvi_q_clear(&s->q);
  av_packet_free(&p->pending_packet);
  if (orvi_rewind_to_start(p) != 0) (void)orvi_source_seek_stream(p, s->index, 0);

  const AVStream *st = s->st;
  const AVRational out_tb = output_time_base(p->fmt, s->st);
  // The stream's aspect, else the codec's, else 0/1 for unknown, as the tool.
  const AVRational sar = orvi_sample_aspect_ratio(s->st);
  orvi_buf_reset(&p->framemd5);
  put_header(&p->framemd5, out_tb, st->codecpar->width, st->codecpar->height, sar);

  orvi_packet_ptr pkt(av_packet_alloc());
  orvi_frame_ptr frame(av_frame_alloc());
  if (!pkt || !frame) return orvi_set_err(p, ORVI_ERR_NOMEM, "framemd5: out of memory");

  // A source that starts before 0 (AAC's priming in Matroska from FFmpeg 7
  // on) is measured from its start, as the tool measures it: the lines are
  // those of the same clip muxed to start at 0. A later start keeps the
  // stream's own times (the tool's with -copyts).
  const int64_t shift =
      p->start_time_us < 0 ? av_rescale_q(-p->start_time_us, AV_TIME_BASE_Q, st->time_base) : 0;
  int64_t hashed = 0;
  int64_t next = 0;  // the time of a frame that has none
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    int got = avcodec_receive_frame(s->dec_ctx, frame.get());
    if (got == AVERROR(EAGAIN)) {
      // At the end, or where a guard or the host stopped the reading (its
      // message recorded), the decoder gives out what it holds.
      if (orvi_source_read(p, pkt.get(), orvi_reader::tool, s->index) != orvi_read::packet) {
        (void)avcodec_send_packet(s->dec_ctx, nullptr);
      } else {
        if (pkt->stream_index == s->index) (void)avcodec_send_packet(s->dec_ctx, pkt.get());
        av_packet_unref(pkt.get());
      }
      continue;
    }
    if (got < 0) break;
    orvi_pts_order_note(&s->pts_order, frame.get());

    // A frame without a time stamp (a raw elementary stream, or the last
    // frame out of one) follows the one before it, in the lines' time base.
    int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = frame->pts;
    ts = ts == AV_NOPTS_VALUE ? next : av_rescale_q(ts + shift, st->time_base, out_tb);
    // A frame lasts what its stream says, in the lines' time base and at
    // least 1, as FFmpeg 7's tool writes it (5.1's wrote 1 for every frame,
    // where a frame of the 10 fps part of a 50 fps stream lasts 5).
    const int64_t frame_dur = orvi_frame_duration(frame.get());
    const int64_t duration = std::max<int64_t>(frame_dur > 0 ? av_rescale_q(frame_dur, st->time_base, out_tb) : 1, 1);
    next = ts + duration;

    orvi_frame_ptr pic(av_frame_clone(frame.get()));
    av_frame_unref(frame.get());
    if (!pic) break;
    if (conv.to != AV_PIX_FMT_NONE && pic->format != conv.to) {
      pic = conv.convert(pic.get());
      if (!pic) break;
    }
    int size = 0;
    uint8_t digest[16];
    if (!digest_of(pic.get(), &size, digest)) break;
    // The size named is that of the pictures hashed (as the tool names its
    // first frame's), which cropping can make differ from the stream's
    // parameters: the header is written again before the first line.
    if (hashed == 0) {
      orvi_buf_reset(&p->framemd5);
      put_header(&p->framemd5, out_tb, pic->width, pic->height, sar);
    }
    put_line(&p->framemd5, ts, duration, size, digest);
    hashed++;
  }
  return hashed > 0 ? 0 : 2;
}

ORVI_API const char *orvi_framemd5_text(orvi_player *p) {
  ORVI_ENTRY(p, query, "");
  return orvi_buf_text(&p->framemd5, "");
}

}  // extern "C"
