// Pictures: the video slots, and showing each frame when its time comes.
#include <algorithm>
#include <climits>
#include <cmath>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "sdl/sdl_output.h"

namespace cli::sdl {
namespace {

Output *output_of(void *user) { return static_cast<Output *>(user); }

// Decoded formats SDL has a texture for, uploaded as they are. Others go
// through swscale to planar 4:2:0 (SDL2 has no texture for 10-bit video).
struct Direct {
  int av;
  Uint32 sdl;
  int planes;  // 3 planar YUV, 2 Y + interleaved UV, 1 packed
};
constexpr Direct kDirect[] = {
    {AV_PIX_FMT_YUV420P, SDL_PIXELFORMAT_IYUV, 3}, {AV_PIX_FMT_YUVJ420P, SDL_PIXELFORMAT_IYUV, 3},
    {AV_PIX_FMT_NV12, SDL_PIXELFORMAT_NV12, 2},    {AV_PIX_FMT_NV21, SDL_PIXELFORMAT_NV21, 2},
    {AV_PIX_FMT_YUYV422, SDL_PIXELFORMAT_YUY2, 1}, {AV_PIX_FMT_UYVY422, SDL_PIXELFORMAT_UYVY, 1},
    {AV_PIX_FMT_RGB24, SDL_PIXELFORMAT_RGB24, 1},  {AV_PIX_FMT_BGR24, SDL_PIXELFORMAT_BGR24, 1},
    {AV_PIX_FMT_RGBA, SDL_PIXELFORMAT_RGBA32, 1},  {AV_PIX_FMT_BGRA, SDL_PIXELFORMAT_BGRA32, 1},
};

const Direct *direct_of(const orvi_video_frame *f) {
  for (const Direct &d : kDirect) {
    if (d.av != f->format) continue;
    // SDL wants each plane from its top row down.
    for (int i = 0; i < d.planes; ++i)
      if (!f->data[i] || f->linesize[i] <= 0) return nullptr;
    return &d;
  }
  return nullptr;
}

// The window area the picture is drawn into now.
SDL_Rect picture_rect(const Output *o) {
  int ww = 0, wh = 0;
  SDL_GetRendererOutputSize(o->renderer, &ww, &wh);
  const Setup &s = o->setup;
  if (s.width > 0 && s.height > 0) return fit(ww, wh, s.width, s.height, s.sar_num, s.sar_den);
  return fit(ww, wh, 1280, 720, 1, 1);
}

// A renderer without acceleration converts YUV to RGB at the texture's full
// size, into a format of its own, before it scales and converts again for the
// window: a 1080p picture shown at half size costs four times the conversion
// it needs. Averaging 2x2 blocks first, then converting once, with SDL's own
// converter, straight to the window's format, leaves the renderer a plain
// copy; and the average looks better than its nearest-pixel scaling.
bool halves(const Output *o, const orvi_video_frame *f, const Direct *d, bool sdl_converts) {
  if (!o->software || !d || d->sdl != SDL_PIXELFORMAT_IYUV) return false;
  // Without a mode for SDL's converter, only the one-pass conversion will do.
  RgbLayout layout;
  if (!sdl_converts && !rgb_layout(SDL_GetWindowPixelFormat(o->window), &layout)) return false;
  if (f->width % 4 || f->height % 4) return false;
  SDL_Rect r = picture_rect(o);
  return r.w * 2 <= f->width && r.h * 2 <= f->height;
}

// A free picture: one neither waiting nor on screen. When the loop has
// fallen so far behind that every one waits, the oldest is given up.
Picture *free_picture(Output *o) {
  Picture *oldest = nullptr;
  for (int i = 0; i < kPictures; ++i) {
    Picture &pic = o->pictures[i];
    if (i == o->on_screen) continue;
    if (!pic.waiting) return &pic;
    if (!oldest || pic.pts < oldest->pts) oldest = &pic;
  }
  o->stats.skipped++;
  return oldest;
}

// Creates the picture's texture, or a new one when the frames changed format
// or size (the first frame, a new stream, a resolution change mid-stream).
// The OpenGL renderers choose their YUV shader when the texture is made, so
// a YUV texture is made again when the mode changes.
bool configure(Output *o, Picture *pic, Uint32 format, int w, int h, SDL_YUV_CONVERSION_MODE mode) {
  const bool yuv = SDL_ISPIXELFORMAT_FOURCC(format);
  if (pic->tex && pic->format == format && pic->w == w && pic->h == h && (!yuv || pic->mode == mode)) return true;
  if (pic->tex) SDL_DestroyTexture(pic->tex);
  pic->mode = mode;
  SDL_SetYUVConversionMode(mode);
  pic->tex = SDL_CreateTexture(o->renderer, format, SDL_TEXTUREACCESS_STREAMING, w, h);
  pic->format = format;
  pic->w = w;
  pic->h = h;
  return pic->tex != nullptr;
}

// The planar 4:2:0 frame swscale converts into, made again when the size
// changes; its rows and planes are padded (64-byte aligned). nullptr when
// it cannot be had.
AVFrame *converted_frame(Output *o, int w, int h, AVPixelFormat format) {
  AVFrame *c = o->converted;
  if (c && c->width == w && c->height == h && c->format == format) return c;
  av_frame_free(&o->converted);
  c = av_frame_alloc();
  if (!c) return nullptr;
  c->format = format;
  c->width = w;
  c->height = h;
  if (av_frame_get_buffer(c, 64) < 0) {
    av_frame_free(&c);
    return nullptr;
  }
  o->converted = c;
  return c;
}

// Halves the frame into the locked texture. Where the window's format has
// 8-bit channels in 32-bit pixels, the halving and the conversion are one
// pass; otherwise the halved planes go through SDL's converter. Either way
// the matrix is the one for the frame's own height: SDL's automatic choice
// would judge the halved picture, and take a 1080p picture for SD.
bool upload_half(Output *o, Picture *pic, const orvi_video_frame *f, int w, int h, Colours c) {
  void *pixels = nullptr;
  int pitch = 0;
  RgbLayout layout;
  if (rgb_layout(pic->format, &layout)) {
    if (SDL_LockTexture(pic->tex, nullptr, &pixels, &pitch) != 0) return false;
    const uint8_t *planes[3] = {f->data[0], f->data[1], f->data[2]};
    const int strides[3] = {f->linesize[0], f->linesize[1], f->linesize[2]};
    halve_to_rgb(planes, strides, f->width, f->height, yuv_matrix(c), layout,
                 static_cast<uint8_t *>(pixels), pitch);
    SDL_UnlockTexture(pic->tex);
    return true;
  }
  const size_t y_size = static_cast<size_t>(w) * h, c_size = static_cast<size_t>(w / 2) * (h / 2);
  o->half.resize(y_size + 2 * c_size);
  uint8_t *y = o->half.data(), *u = y + y_size, *v = u + c_size;
  halve_plane(f->data[0], f->linesize[0], f->width, f->height, y, w);
  halve_plane(f->data[1], f->linesize[1], f->width / 2, f->height / 2, u, w / 2);
  halve_plane(f->data[2], f->linesize[2], f->width / 2, f->height / 2, v, w / 2);
  SDL_YUV_CONVERSION_MODE mode = SDL_YUV_CONVERSION_BT601;
  sdl_mode_of(c, &mode);
  SDL_SetYUVConversionMode(mode);
  if (SDL_LockTexture(pic->tex, nullptr, &pixels, &pitch) != 0) return false;
  bool ok = SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_IYUV, y, w, pic->format, pixels, pitch) == 0;
  SDL_UnlockTexture(pic->tex);
  return ok;
}

bool is_rgb(const Direct *d) { return d->planes == 1 && d->sdl != SDL_PIXELFORMAT_YUY2 && d->sdl != SDL_PIXELFORMAT_UYVY; }

bool upload(Output *o, Picture *pic, const orvi_video_frame *f) {
  const Colours c = colours_of(o->setup, f->format, f->height);
  SDL_YUV_CONVERSION_MODE mode = SDL_YUV_CONVERSION_BT601;
  const bool sdl_converts = sdl_mode_of(c, &mode);
  const Direct *d = direct_of(f);
  // YUV that SDL cannot convert goes through swscale, into the limited range.
  if (d && !sdl_converts && !is_rgb(d) && !halves(o, f, d, false)) d = nullptr;
  const bool half = halves(o, f, d, sdl_converts);
  const int w = half ? f->width / 2 : f->width, h = half ? f->height / 2 : f->height;
  // What SDL has no mode for goes to RGB through swscale, which knows every matrix and range.
  const Uint32 format = half ? SDL_GetWindowPixelFormat(o->window)
                        : d  ? d->sdl
                             : static_cast<Uint32>(sdl_converts ? SDL_PIXELFORMAT_IYUV : SDL_PIXELFORMAT_RGBA32);
  if (!configure(o, pic, format, w, h, mode)) return false;
  if (half) return upload_half(o, pic, f, w, h, c);
  SDL_SetYUVConversionMode(pic->mode);
  if (d) {
    if (d->planes == 3)
      return SDL_UpdateYUVTexture(pic->tex, nullptr, f->data[0], f->linesize[0], f->data[1], f->linesize[1],
                                  f->data[2], f->linesize[2]) == 0;
    if (d->planes == 2)
      return SDL_UpdateNVTexture(pic->tex, nullptr, f->data[0], f->linesize[0], f->data[1], f->linesize[1]) == 0;
    return SDL_UpdateTexture(pic->tex, nullptr, f->data[0], f->linesize[0]) == 0;
  }
  // swscale writes whole blocks of pixels past the end of a narrow row,
  // into the next plane and past the last one: the texture's memory, laid
  // out tight by SDL, has no room for them. So the picture is converted into
  // padded planes of our own and SDL copies it from there.
  const AVPixelFormat to = sdl_converts ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_RGBA;
  AVFrame *out = converted_frame(o, w, h, to);
  o->sws = sws_getCachedContext(o->sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), w, h, to,
                                SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (o->sws && !sdl_converts) {
    const int *table = sws_getCoefficients(c.bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
    sws_setColorspaceDetails(o->sws, table, c.full_range ? 1 : 0, table, 1, 0, 1 << 16, 1 << 16);
  }
  if (!out || !o->sws || sws_scale(o->sws, f->data, f->linesize, 0, f->height, out->data, out->linesize) <= 0)
    return false;
  if (!sdl_converts) return SDL_UpdateTexture(pic->tex, nullptr, out->data[0], out->linesize[0]) == 0;
  return SDL_UpdateYUVTexture(pic->tex, nullptr, out->data[0], out->linesize[0], out->data[1], out->linesize[1],
                              out->data[2], out->linesize[2]) == 0;
}

void note_drift(Stats *s, int64_t drift) {
  s->last_drift_ticks = drift;
  int64_t a = drift < 0 ? -drift : drift;
  s->max_drift_ticks = std::max(s->max_drift_ticks, a);
  s->drift_sum_ticks += a;
}

}  // namespace

// The engine calls this when the frame is due or up to one frame duration
// before. The planes are the engine's and vanish when the slot returns, so
// the frame is uploaded now, into a texture of its own, and drawn by the host
// loop when the clock reaches pts. The result is ignored by the engine.
int video_present(void *user, const orvi_hw_frame *hw, const orvi_video_frame *sw, int64_t pts,
                  int64_t duration) {
  Output *o = output_of(user);
  // Only software frames arrive: this table has no hw_* slots.
  if (hw || !sw || sw->width <= 0 || sw->height <= 0) return 0;
  o->stats.presented++;
  if (!o->deinterlace || !deinterlace(o, sw, pts, duration)) take_picture(o, sw, pts, duration);
  return 0;
}

void take_picture(Output *o, const orvi_video_frame *f, int64_t pts, int64_t duration) {
  Picture *pic = free_picture(o);
  if (!upload(o, pic, f)) {
    pic->waiting = false;
    o->stats.skipped++;
    return;
  }
  pic->pts = pts;
  pic->duration = duration;
  pic->waiting = true;
}

// This output is SDR: the metadata is accepted and the picture shown as decoded.
int video_set_hdr(void *, const orvi_hdr *) { return 0; }

int64_t show_due(Output *o, int64_t clock) {
  int best = -1;
  for (int i = 0; i < kPictures; ++i) {
    const Picture &pic = o->pictures[i];
    if (pic.waiting && pic.pts <= clock && (best < 0 || pic.pts > o->pictures[best].pts)) best = i;
  }
  if (best >= 0) {
    // Frames that fell due before it were never seen: too late now.
    for (Picture &pic : o->pictures) {
      if (!pic.waiting || &pic == &o->pictures[best] || pic.pts > o->pictures[best].pts) continue;
      pic.waiting = false;
      o->stats.skipped++;
    }
    o->pictures[best].waiting = false;
    o->on_screen = best;
    o->stats.shown++;
    note_drift(&o->stats, clock - o->pictures[best].pts);
    render(o);
  }
  int64_t next = INT64_MAX;
  for (const Picture &pic : o->pictures)
    if (pic.waiting) next = std::min(next, pic.pts);
  return next;
}

void show_latest(Output *o) {
  int64_t latest = INT64_MIN;
  for (const Picture &pic : o->pictures)
    if (pic.waiting) latest = std::max(latest, pic.pts);
  if (latest != INT64_MIN) show_due(o, latest);
}

bool show_first(Output *o) {
  int64_t first = INT64_MAX;
  for (const Picture &pic : o->pictures)
    if (pic.waiting) first = std::min(first, pic.pts);
  if (first == INT64_MAX) return false;
  show_due(o, first);
  return true;
}

void drop_waiting(Output *o) {
  deinterlace_reset(o);
  for (Picture &pic : o->pictures) pic.waiting = false;
}

bool has_waiting(const Output *o) {
  for (const Picture &pic : o->pictures)
    if (pic.waiting) return true;
  return false;
}

void render(Output *o) {
  if (o->setup.width <= 0 && o->on_screen < 0) {
    render_text_screen(o);
    render_overlay(o, picture_rect(o));
    render_osd(o, steady_ns());
    SDL_RenderPresent(o->renderer);
    o->dirty = false;
    return;
  }
  SDL_Rect r = picture_rect(o);
  int ww = 0, wh = 0;
  SDL_GetRendererOutputSize(o->renderer, &ww, &wh);
  const Picture *pic = o->on_screen >= 0 ? &o->pictures[o->on_screen] : nullptr;
  // A software renderer keeps what it drew, so a picture that covers the
  // whole window needs no clearing; accelerated ones start each frame anew.
  if (!o->software || !pic || r.x > 0 || r.y > 0 || r.w < ww || r.h < wh) SDL_RenderClear(o->renderer);
  if (pic && pic->tex) {
    // Drawn now, under the picture's own mode: the renderer batches its
    // commands, and a later frame's upload may set another mode meanwhile.
    SDL_SetYUVConversionMode(pic->mode);
    SDL_RenderCopy(o->renderer, pic->tex, nullptr, &r);
    SDL_RenderFlush(o->renderer);
  }
  render_overlay(o, r);
  render_osd(o, steady_ns());
  SDL_RenderPresent(o->renderer);
  o->dirty = false;
}

SDL_Rect fit(int ww, int wh, int w, int h, int sar_num, int sar_den) {
  if (ww <= 0 || wh <= 0 || w <= 0 || h <= 0) return SDL_Rect{0, 0, std::max(ww, 0), std::max(wh, 0)};
  double sar = sar_num > 0 && sar_den > 0 ? static_cast<double>(sar_num) / sar_den : 1.0;
  double aspect = w * sar / h;
  int rw = ww, rh = static_cast<int>(std::lround(ww / aspect));
  if (rh > wh) {
    rh = wh;
    rw = static_cast<int>(std::lround(wh * aspect));
  }
  rw = std::clamp(rw, 1, ww);
  rh = std::clamp(rh, 1, wh);
  return SDL_Rect{(ww - rw) / 2, (wh - rh) / 2, rw, rh};
}

// Halving keeps the size exact for the 2x2 reduction and whole for the scaler.
void window_size_for(const Setup &s, const SDL_Rect &bounds, int *ww, int *wh) {
  if (s.width <= 0 || s.height <= 0) {
    *ww = 640;
    *wh = 360;
    return;
  }
  double sar = s.sar_num > 0 && s.sar_den > 0 ? static_cast<double>(s.sar_num) / s.sar_den : 1.0;
  int w = std::max(1, static_cast<int>(std::lround(s.width * sar))), h = s.height;
  while ((w > bounds.w || h > bounds.h) && w > 64 && h > 64) {
    w /= 2;
    h /= 2;
  }
  *ww = w;
  *wh = h;
}

}  // namespace cli::sdl
