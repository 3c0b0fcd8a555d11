// The frame grab: the first frame of the selected video stream at or after a
// time, as RGBA pixels or as a PNG or PPM file, decoded by a software decoder
// of its own; the playback position is sought back afterwards.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "core/core.h"
#include "core/ffcompat.h"
#include "engine/engine.h"
#include "info/info.h"
#include "tools/tools.h"

namespace {

constexpr int kMaxPasses = 20000;
constexpr int64_t kMaxDecodeNs = 3000000000LL;
constexpr int kScaleAlign = 64;  // the rows and planes swscale scales into

struct av_free_bytes {
  void operator()(uint8_t *b) const { av_free(b); }
};

// Each dimension of 0 or less takes the stream's own. 0, or -2 when no
// usable size results, -4 when width * height * 4 does not fit a positive
// int; recorded.
int resolve_size(orvi_player *p, int *width, int *height, int *bytes) {
  const AVCodecParameters *par = p->streams[p->sel_video].st->codecpar;
  if (*width <= 0) *width = par->width;
  if (*height <= 0) *height = par->height;
  if (*width <= 0 || *height <= 0)
    return orvi_set_err(p, ORVI_ERR_OPEN, "grab: no size: the stream states none (%dx%d), give one",
                        par->width, par->height);
  int64_t pixels = static_cast<int64_t>(*width) * *height;
  if (pixels > INT32_MAX / 4)
    return orvi_set_err(p, ORVI_ERR_INVALID, "grab: %dx%d is too large (at most %d pixels)", *width, *height,
                        INT32_MAX / 4);
  *bytes = static_cast<int>(pixels * 4);
  return 0;
}

bool has_video(const orvi_player *p) {
  return p->sel_video >= 0 && p->sel_video < p->nb_streams && p->streams[p->sel_video].st;
}

// Seeks the demuxer to the key frame at or before at, as a seek does.
bool seek_to(orvi_player *p, int64_t at) { return orvi_source_seek_key(p, at) >= 0; }

// Decodes from the key frame before at to the first frame at or after it and
// scales it into out. The byte count, or a negative code.
int grab_into(orvi_player *p, int64_t at, int width, int height, uint8_t *out, int bytes) {
  const orvi_stream *v = &p->streams[p->sel_video];
  const AVStream *st = v->st;
  const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return orvi_set_err(p, ORVI_ERR_DECODER, "grab: no software decoder");
  orvi_decoder_ptr dec(avcodec_alloc_context3(codec));
  if (!dec) return ORVI_ERR_NOMEM;
  if (avcodec_parameters_to_context(dec.get(), st->codecpar) < 0)
    return orvi_set_err(p, ORVI_ERR_DECODER, "grab: decoder open failed");
  dec->pkt_timebase = st->time_base;
  dec->flags |= AV_CODEC_FLAG_UNALIGNED;  // cropped exactly, as playback crops
  orvi_video_decoder_threads(dec.get(), p->cfg.decoder_threads);
  if (avcodec_open2(dec.get(), codec, nullptr) < 0)
    return orvi_set_err(p, ORVI_ERR_DECODER, "grab: decoder open failed");

  if (!seek_to(p, at)) return orvi_set_err(p, ORVI_ERR_SEEK, "grab: seek failed");

  orvi_packet_ptr pkt(av_packet_alloc());
  orvi_frame_ptr frame(av_frame_alloc());
  if (!pkt || !frame) return ORVI_ERR_DECODER;

  // Demuxers that search by time stamp (MPEG-TS, MPEG-PS) land on the packet
  // before at, key frame or not, and a decoder started there shows nothing
  // until the next key frame: a frame up to a GOP late. So decoding starts at
  // a key packet, and while the first one lies after at the demuxer goes
  // further back (1 s, 2 s, 4 s...; at last the start).
  int64_t sought = at;   // where the demuxer was sent
  int64_t back = 0;
  bool await_key = true;
  // A frame without a time stamp (a raw stream, read from its start) follows
  // the one before it.
  int64_t next = 0;
  auto go_back = [&]() {
    back = orvi_seek_back_off(back);
    sought = at > back ? at - back : 0;
    avcodec_flush_buffers(dec.get());
    next = 0;
    return seek_to(p, sought);
  };

  const int64_t started = orvi_now_ns();
  bool found = false, ended = false;
  for (int pass = 0; pass < kMaxPasses && !found; ++pass) {
    if (orvi_now_ns() - started > kMaxDecodeNs) break;
    int r = avcodec_receive_frame(dec.get(), frame.get());
    if (r == AVERROR(EAGAIN)) {
      const orvi_read got = orvi_source_read(p, pkt.get(), orvi_reader::tool, v->index);
      // A guard or the host stopped the reading: that is the answer.
      if (got == orvi_read::tripped || got == orvi_read::failed) return ORVI_ERR_IO;
      if (got != orvi_read::packet) {
        // No key packet after the landing: from further back, or, from the
        // start, everything as it comes.
        if (await_key) {
          if (sought > 0 && go_back()) continue;
          await_key = false;
          avcodec_flush_buffers(dec.get());
          next = 0;
          if (seek_to(p, 0)) continue;
        }
        (void)avcodec_send_packet(dec.get(), nullptr);
      } else {
        if (pkt->stream_index == v->index && await_key && (pkt->flags & AV_PKT_FLAG_KEY)) {
          const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
          if (t != AV_NOPTS_VALUE && orvi_pts(p, st->time_base, t) > at && sought > 0) {
            av_packet_unref(pkt.get());
            if (go_back()) continue;
            break;
          }
          await_key = false;
        }
        if (pkt->stream_index == v->index && !await_key) (void)avcodec_send_packet(dec.get(), pkt.get());
        av_packet_unref(pkt.get());
      }
      continue;
    }
    if (r < 0) {
      ended = true;
      break;
    }
    const int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
                                                                       : frame->pts;
    const int64_t t = ts != AV_NOPTS_VALUE ? orvi_pts(p, st->time_base, ts) : next;
    const int64_t dur = orvi_frame_duration(frame.get());
    next = orvi_add_ticks(t, dur > 0 ? orvi_ts(st->time_base, dur) : orvi_video_frame_ticks(v));
    if (t >= at) {
      found = true;
    } else {
      av_frame_unref(frame.get());
    }
  }
  if (!found)
    return orvi_set_err(p, ORVI_ERR_DECODER, ended ? "grab: the stream ends before %.3f s"
                                                   : "grab: no frame at or after %.3f s within the decoding bounds",
                        static_cast<double>(at) / ORVI_TICKS);

  orvi_sws_ptr sws(orvi_grab_scaler(frame.get(), width, height, AV_PIX_FMT_RGBA));
  if (!sws) return orvi_set_err(p, ORVI_ERR_DECODER, "grab: swscale");
  // swscale writes whole blocks of pixels, up to 24 bytes past the end of a
  // row whose width is not a multiple of 8, so it scales into padded rows of
  // the grab's own; the caller gets exactly width x 4 bytes a row.
  orvi_frame_ptr rgba(av_frame_alloc());
  if (!rgba) return ORVI_ERR_DECODER;
  rgba->format = AV_PIX_FMT_RGBA;
  rgba->width = width;
  rgba->height = height;
  if (av_frame_get_buffer(rgba.get(), kScaleAlign) < 0) return ORVI_ERR_DECODER;
  sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, rgba->data, rgba->linesize);
  av_image_copy_plane(out, width * 4, rgba->data[0], rgba->linesize[0], width * 4, height);
  return bytes;
}

// Seeks the player back to its clock with an exact seek. Whatever the seek
// records is undone, so the grab's own outcome is what the last error tells.
void restore_position(orvi_player *p) {
  orvi_buf saved{};
  orvi_buf_puts(&saved, orvi_buf_text(&p->err_text, ""));
  const int32_t saved_code = p->err_code;
  (void)orvi_seek_common(p, orvi_clock_read(p), 0, nullptr);
  orvi_buf_reset(&p->err_text);
  orvi_buf_puts(&p->err_text, orvi_buf_text(&saved, ""));
  p->err_code = saved_code;
  orvi_buf_free(&saved);
}

int cannot_write(orvi_player *p, const char *path) {
  return orvi_set_err(p, ORVI_ERR_IO, "grab: cannot write %s", path);
}

}  // namespace

SwsContext *orvi_grab_scaler(const AVFrame *frame, int width, int height, int dst_format) {
  SwsContext *s = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                 width, height, static_cast<AVPixelFormat>(dst_format), SWS_BILINEAR,
                                 nullptr, nullptr, nullptr);
  if (!s) return nullptr;
  // The frame's own YUV matrix (BT.601 for one FFmpeg has no table for) and
  // its range when it states one: without them BT.709 and full-range
  // pictures come out in the wrong colours.
  int *inv_table = nullptr, *table = nullptr;
  int src_full = 0, dst_full = 0, brightness = 0, contrast = 0, saturation = 0;
  if (sws_getColorspaceDetails(s, &inv_table, &src_full, &table, &dst_full, &brightness, &contrast,
                               &saturation) >= 0) {
    // A damaged stream can give values outside the enums.
    int cs = orvi_enum_value(frame->colorspace);
    if (cs < 1 || cs > 10 || cs == 8) cs = SWS_CS_DEFAULT;
    const int *coeffs = sws_getCoefficients(cs);
    const int range = orvi_enum_value(frame->color_range);
    if (range != AVCOL_RANGE_UNSPECIFIED) src_full = range == AVCOL_RANGE_JPEG;
    (void)sws_setColorspaceDetails(s, coeffs, src_full, coeffs, dst_full, brightness, contrast,
                                   saturation);
  }
  return s;
}

bool orvi_tools_same_file(const char *a, const char *b) {
  struct stat sa {}, sb {};
  return a && b && stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

int orvi_grab_write_png(orvi_player *p, const char *path, const uint8_t *rgba, int width, int height) {
  const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!codec) return 0;
  orvi_codec_ptr enc(avcodec_alloc_context3(codec));
  orvi_frame_ptr frame(av_frame_alloc());
  orvi_packet_ptr pkt(av_packet_alloc());
  if (!enc || !frame || !pkt) return 0;
  enc->width = width;
  enc->height = height;
  enc->pix_fmt = AV_PIX_FMT_RGBA;
  enc->time_base = AVRational{1, 25};
  if (avcodec_open2(enc.get(), codec, nullptr) < 0) return 0;

  frame->format = AV_PIX_FMT_RGBA;
  frame->width = width;
  frame->height = height;
  frame->data[0] = const_cast<uint8_t *>(rgba);  // borrowed: the encoder copies it
  frame->linesize[0] = width * 4;
  int sent = avcodec_send_frame(enc.get(), frame.get());
  frame->data[0] = nullptr;
  frame->linesize[0] = 0;
  if (sent < 0 || avcodec_receive_packet(enc.get(), pkt.get()) < 0) return 0;

  std::FILE *f = std::fopen(path, "wb");
  if (!f) return 0;
  bool ok = std::fwrite(pkt->data, 1, static_cast<size_t>(pkt->size), f) == static_cast<size_t>(pkt->size);
  ok = std::fclose(f) == 0 && ok;
  return ok ? 1 : cannot_write(p, path);
}

int orvi_grab_write_ppm(orvi_player *p, const char *path, const uint8_t *rgba, int width, int height) {
  std::FILE *f = std::fopen(path, "wb");
  if (!f) return cannot_write(p, path);
  char header[64];
  const int n = orvi_snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height);
  bool ok = n > 0 && std::fwrite(header, 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
  const size_t row_bytes = static_cast<size_t>(width) * 3;
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[row_bytes]);
  for (int y = 0; ok && y < height; ++y) {
    const uint8_t *src = rgba + static_cast<size_t>(y) * width * 4;
    if (!row) {  // no room for a row: pixel by pixel
      for (int x = 0; ok && x < width; ++x) ok = std::fwrite(src + x * 4, 1, 3, f) == 3;
      continue;
    }
    for (int x = 0; x < width; ++x) {
      row[x * 3] = src[x * 4];
      row[x * 3 + 1] = src[x * 4 + 1];
      row[x * 3 + 2] = src[x * 4 + 2];
    }
    ok = std::fwrite(row.get(), 1, row_bytes, f) == row_bytes;
  }
  ok = std::fclose(f) == 0 && ok;
  return ok ? 2 : cannot_write(p, path);
}

extern "C" {

ORVI_API int orvi_grab_frame(orvi_player *p, int64_t at_ticks, int width, int height, uint8_t *out,
                             int out_size) {
  ORVI_ENTRY(p, change);
  if (!p->fmt) return ORVI_ERR_INVALID;
  if (!has_video(p)) return orvi_set_err(p, ORVI_ERR_RANGE, "grab: no video stream");
  int bytes = 0;
  if (int r = resolve_size(p, &width, &height, &bytes)) return r;
  if (!out || out_size < bytes) return bytes;
  if (at_ticks < 0) at_ticks = orvi_clock_read(p);
  // The grab reads elsewhere in the source and seeks playback back: refused
  // before it moves anything where there is no way back.
  if (!orvi_can_seek_back(p)) return orvi_set_err(p, ORVI_ERR_SEEK, "grab: seek failed");
  int r = grab_into(p, at_ticks, width, height, out, bytes);
  restore_position(p);
  return r;
}

ORVI_API int orvi_grab_frame_to_file(orvi_player *p, int64_t at_ticks, int width, int height,
                                     const char *path) {
  ORVI_ENTRY(p, change);
  if (!path || !p->fmt) return ORVI_ERR_INVALID;
  if (!has_video(p)) return orvi_set_err(p, ORVI_ERR_RANGE, "grab: no video stream");
  int w = width, h = height, bytes = 0;
  if (int r = resolve_size(p, &w, &h, &bytes)) return r;
  if (orvi_tools_same_file(path, p->fmt->url))
    return orvi_set_err(p, ORVI_ERR_INVALID, "grab: %s is the source", path);
  std::unique_ptr<uint8_t, av_free_bytes> rgba(static_cast<uint8_t *>(av_malloc(static_cast<size_t>(bytes))));
  if (!rgba) return ORVI_ERR_NOMEM;
  int r = orvi_grab_frame(p, at_ticks, width, height, rgba.get(), bytes);
  if (r < 0) return r;
  r = orvi_grab_write_png(p, path, rgba.get(), w, h);
  if (r != 0) return r;
  return orvi_grab_write_ppm(p, path, rgba.get(), w, h);
}

}  // extern "C"
