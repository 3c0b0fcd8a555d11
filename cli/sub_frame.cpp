// orvi sub-frame: the subtitle overlay shown at one time, as a PNG picture.
#include <cerrno>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "commands.h"

namespace cli {
namespace {

constexpr uint8_t kBackground = 128;  // neutral grey

// What the engine hands to the subtitle_overlay slot, kept.
struct Overlay {
  // Stays false when no usable image arrives. The other fields mean something only when it is
  // true.
  bool shown = false;
  // Rows are packed without padding: pixel (c, r) starts at byte (r * w + c) * 4, which is how
  // compose finds it.
  std::vector<uint8_t> rgba;
  int w = 0, h = 0, x = 0, y = 0;
  int64_t start = 0, duration = 0;
};

// Copies the image row by row, so nothing in Overlay points into the caller's memory afterwards. A
// null or empty image is ignored and leaves an earlier one in place; a further usable image
// replaces it, so the last one wins.
int on_overlay(void *user, const uint8_t *rgba, int32_t w, int32_t h, int32_t stride, int32_t x, int32_t y,
               int64_t start, int64_t duration) {
  auto *o = static_cast<Overlay *>(user);
  if (!rgba || w <= 0 || h <= 0) return 0;
  o->shown = true;
  o->w = w;
  o->h = h;
  o->x = x;
  o->y = y;
  o->start = start;
  o->duration = duration;
  o->rgba.resize(static_cast<size_t>(w) * h * 4);
  // The source stride may be larger than a row of pixels. With w 100 and stride 448, row 2 is read
  // from byte 896 and stored at byte 800.
  for (int r = 0; r < h; ++r)
    std::memcpy(&o->rgba[static_cast<size_t>(r) * w * 4], rgba + static_cast<ptrdiff_t>(r) * stride,
                static_cast<size_t>(w) * 4);
  return 0;
}

// The FFmpeg free functions take the address of a pointer and null it. Here that is the deleter's
// own parameter, which unique_ptr is done with anyway.
struct FrameFree {
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct CodecFree {
  void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket *p) const { av_packet_free(&p); }
};

// The overlay over a grey picture of w x h (straight alpha, source over).
std::unique_ptr<AVFrame, FrameFree> compose(const Overlay &o, int w, int h) {
  std::unique_ptr<AVFrame, FrameFree> f(av_frame_alloc());
  if (!f) return nullptr;
  f->format = AV_PIX_FMT_RGB24;
  f->width = w;
  f->height = h;
  // Format, width and height have to be set first, because the buffer is sized from them.
  // Alignment 0 lets FFmpeg choose, so linesize may exceed w * 3 and rows must be addressed
  // through it.
  if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
  // Grey has the same value in all three channels, so one memset fills a row. The padding after it
  // is left alone.
  for (int y = 0; y < h; ++y) std::memset(f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0], kBackground, static_cast<size_t>(w) * 3);
  if (!o.shown) return f;
  for (int r = 0; r < o.h; ++r) {
    // Clips the overlay to the picture. The caller enlarges the picture to the right and downwards
    // only, so rows or columns at negative positions are dropped here.
    const int Y = o.y + r;
    if (Y < 0 || Y >= h) continue;
    for (int c = 0; c < o.w; ++c) {
      const int X = o.x + c;
      if (X < 0 || X >= w) continue;
      const uint8_t *s = &o.rgba[(static_cast<size_t>(r) * o.w + c) * 4];
      uint8_t *d = f->data[0] + static_cast<ptrdiff_t>(Y) * f->linesize[0] + X * 3;
      // Adding 127 before dividing by 255 rounds to nearest. White at alpha 128 over grey 128
      // gives (255 * 128 + 128 * 127 + 127) / 255 = 192; at alpha 0 the grey comes out unchanged.
      for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>((s[k] * s[3] + d[k] * (255 - s[3]) + 127) / 255);
    }
  }
  return f;
}

// Stretches to exactly w x h; a different aspect ratio distorts the picture. Null means that the
// frame or the scaler could not be allocated.
std::unique_ptr<AVFrame, FrameFree> scale(const AVFrame *in, int w, int h) {
  std::unique_ptr<AVFrame, FrameFree> out(av_frame_alloc());
  if (!out) return nullptr;
  out->format = AV_PIX_FMT_RGB24;
  out->width = w;
  out->height = h;
  if (av_frame_get_buffer(out.get(), 0) < 0) return nullptr;
  SwsContext *sws = sws_getContext(in->width, in->height, AV_PIX_FMT_RGB24, w, h, AV_PIX_FMT_RGB24,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!sws) return nullptr;
  sws_scale(sws, in->data, in->linesize, 0, in->height, out->data, out->linesize);
  sws_freeContext(sws);
  return out;
}

// Encodes the picture with FFmpeg's PNG encoder; false after printing why.
bool write_png(const AVFrame *f, const std::string &path) {
  const AVCodec *png = avcodec_find_encoder(AV_CODEC_ID_PNG);
  // Without an encoder the context stays null too, so the one check below covers both failures.
  std::unique_ptr<AVCodecContext, CodecFree> ctx(png ? avcodec_alloc_context3(png) : nullptr);
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  if (!ctx || !pkt) {
    fail("sub-frame", "no PNG encoder");
    return false;
  }
  ctx->width = f->width;
  ctx->height = f->height;
  ctx->pix_fmt = AV_PIX_FMT_RGB24;
  // FFmpeg wants a time base before it opens a video encoder. With a single picture its value has
  // no effect on the file.
  ctx->time_base = AVRational{1, 25};
  // The null frame tells the encoder that no more input follows, so it must hand out the packet
  // for the one picture instead of asking for another frame.
  if (avcodec_open2(ctx.get(), png, nullptr) < 0 || avcodec_send_frame(ctx.get(), f) < 0 ||
      avcodec_send_frame(ctx.get(), nullptr) < 0 || avcodec_receive_packet(ctx.get(), pkt.get()) < 0) {
    fail("sub-frame", "cannot encode the PNG picture");
    return false;
  }
  FILE *out = std::fopen(path.c_str(), "wb");
  if (!out) {
    fail("sub-frame", "cannot write %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  const bool ok = std::fwrite(pkt->data, 1, static_cast<size_t>(pkt->size), out) == static_cast<size_t>(pkt->size);
  // fclose stands first so that the file is closed even after a short write. Its result counts as
  // well, since buffered bytes may reach the disk only then.
  if (std::fclose(out) != 0 || !ok) {
    fail("sub-frame", "cannot write %s", path.c_str());
    return false;
  }
  return true;
}

int run(const std::vector<std::string> &args) {
  std::vector<std::string> pos;  // FILE SECONDS OUT.png
  std::vector<std::pair<std::string, std::string>> opts;
  if (!split_args("sub-frame", args, {"--sub", "--size"}, &pos, &opts)) return kExitUsage;
  OpenArgs oa;
  // -1 means that --sub was not given; the first subtitle stream is then looked up once the source
  // is open.
  long long sub = -1;
  int size_w = 0, size_h = 0;
  for (const auto &[name, value] : opts) {
    if (name == "--config") oa.config = value;
    if (name == "--sub" && !parse_int("sub-frame", "--sub", value, 0, 63, &sub)) return kExitUsage;
    if (name == "--size" && !parse_size("sub-frame", "--size", value, 8192, &size_w, &size_h))
      return kExitUsage;
  }
  if (pos.size() != 3) {
    fail("sub-frame", "needs FILE SECONDS OUT.png");
    return kExitUsage;
  }
  double at = 0;
  if (!parse_seconds("sub-frame", "SECONDS", pos[1], &at)) return kExitUsage;
  oa.file = pos[0];

  orvi_player *p = open_or_report("sub-frame", oa);
  if (!p) return kExitFail;
  // Callers build the whole message, including the text from orvi_last_error, before this runs.
  // That matters because the player is closed here.
  auto give_up = [&](const std::string &msg) {
    fail("sub-frame", "%s", msg.c_str());
    orvi_close(p);
    return kExitFail;
  };
  if (sub < 0) {
    for (int i = 0; i < orvi_nb_streams(p) && sub < 0; ++i)
      if (std::strstr(orvi_stream_json(p, i), "\"kind\":\"subtitle\"")) sub = i;
    if (sub < 0) return give_up(oa.file + " has no subtitle stream");
  }
  int r = orvi_select(p, -1, -2, static_cast<int32_t>(sub), -2);
  if (r != 0) return give_up("cannot select subtitle stream " + std::to_string(sub) + ": " +
                             user_message(r, orvi_last_error(p)));

  // The engine gets a pointer to this local through table.user, so the player must not outlive it.
  // Each return below this point closes the player first.
  Overlay o;
  orvi_backend table{};
  table.abi = 1;
  table.name = "sub-frame";
  table.user = &o;
  table.subtitle_overlay = on_overlay;
  if (orvi_install_backend(p, &table) != 0) return give_up("cannot install the backend");
  // The overlay is read right after this call. If the slot received nothing, a plain grey picture
  // is still written and the command succeeds.
  orvi_render_subtitle(p, ticks_of(at));

  // The picture: the video's frame, or 1280x720, grown to hold an image cue.
  int w = 1280, h = 720;
  const int video = orvi_selected(p, 0);
  if (video >= 0) {
    const std::string js = orvi_stream_json(p, video);
    int vw = 0, vh = 0;
    const size_t at_w = js.find("\"width\":"), at_h = js.find("\"height\":");
    // 8 and 9 are the lengths of the quoted keys with their colons, so atoi starts at the number
    // and stops at the first non-digit. A missing key leaves 0, and then the default size stays
    // for both dimensions.
    if (at_w != std::string::npos) vw = std::atoi(js.c_str() + at_w + 8);
    if (at_h != std::string::npos) vh = std::atoi(js.c_str() + at_h + 9);
    if (vw > 0 && vh > 0) {
      w = vw;
      h = vh;
    }
  }
  // With a 1280x720 picture, an overlay of 400x100 at 1000,680 grows it to 1400x780.
  if (o.shown) {
    if (o.x + o.w > w) w = o.x + o.w;
    if (o.y + o.h > h) h = o.y + o.h;
  }
  // The player can go now: the overlay's pixels and times are copies held in o.
  orvi_close(p);

  auto picture = compose(o, w, h);
  // Scaling comes after composing, so background and overlay shrink or grow together. The overlay
  // size and position printed below therefore refer to the unscaled picture, while the size line
  // gives the scaled one.
  if (picture && (size_w > 0 || size_h > 0))
    picture = scale(picture.get(), size_w > 0 ? size_w : w, size_h > 0 ? size_h : h);
  if (!picture) {
    fail("sub-frame", "out of memory");
    return kExitFail;
  }
  if (!write_png(picture.get(), pos[2])) return kExitFail;
  std::printf("file: %s\n", pos[2].c_str());
  std::printf("size: %dx%d\n", picture->width, picture->height);
  if (o.shown) {
    std::printf("overlay: %dx%d at %d,%d\n", o.w, o.h, o.x, o.y);
    std::printf("cue_start: %.3f\n", seconds(o.start));
    std::printf("cue_duration: %.3f\n", seconds(o.duration));
  } else {
    std::printf("overlay: none\n");
  }
  return kExitOk;
}

}  // namespace

// The text repeats what run sets by itself, such as 1280x720, the default stream and the printed
// keys, so both have to change together.
const Command kSubFrame = {
    "sub-frame", "write the subtitle overlay shown at a time as a PNG picture",
    "usage: orvi sub-frame FILE SECONDS OUT.png [--sub N] [--size WxH] [--config JSON]\n"
    "       orvi sub-frame [options] -- FILE SECONDS OUT.png\n"
    "\n"
    "Renders the subtitle cue active at SECONDS (text drawn by libass, or an image\n"
    "subtitle from its palette) and writes it over a neutral grey background as\n"
    "a PNG picture. The picture has the size of the video frame (1280x720 without\n"
    "video), grown to hold an image subtitle placed outside it.\n"
    "\n"
    "  --sub N        subtitle stream to draw (default: the first)\n"
    "  --size WxH     scale the picture to W x H\n"
    "  --config JSON  configuration for the open (e.g. '{\"fonts_dir\":\"...\"}')\n"
    "\n"
    "  --             what follows is FILE SECONDS OUT.png, even when it starts\n"
    "                 with '-'\n"
    "\n"
    "Prints 'file', 'size', and 'overlay' (WxH at X,Y, or none) with the cue's\n"
    "'cue_start' and 'cue_duration' in seconds.\n"
    "\n"
    "Exit status: 0 written (with or without a subtitle shown), 1 the source cannot\n"
    "be opened, has no such subtitle stream or the file cannot be written,\n"
    "2 usage error.\n",
    run};

}  // namespace cli
