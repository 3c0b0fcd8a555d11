// Subtitles: the overlay slots, and drawing the image over the picture.
#include <algorithm>

#include "sdl/sdl_output.h"

namespace cli::sdl {
namespace {

Output *output_of(void *user) { return static_cast<Output *>(user); }

void forget(Overlay *ov) {
  if (ov->tex) SDL_DestroyTexture(ov->tex);
  ov->tex = nullptr;
}

// The subtitle's coordinate space: the video frame's size, or 1280 x 720
// without video, as the engine draws text cues.
void space_of(const Output *o, int *w, int *h) {
  bool video = o->setup.width > 0 && o->setup.height > 0;
  *w = video ? o->setup.width : 1280;
  *h = video ? o->setup.height : 720;
}

}  // namespace

// A new image for one subtitle slot (0 primary, 1 secondary) whenever what
// it shows changes: RGBA bytes with straight alpha, width x height at x, y in
// the subtitle's coordinate space, or none when the slot shows nothing. The
// pixels are the engine's and valid during the call only. Each slot keeps
// its own texture, so a primary and a secondary line show together. The
// engine crops the image to what shows; only the rows and columns that show
// something are kept here too, for a texture no larger than the text.
int subtitle_overlay_slot(void *user, int32_t slot, const uint8_t *rgba, int32_t width, int32_t height,
                          int32_t stride, int32_t x, int32_t y, int64_t, int64_t) {
  Output *o = output_of(user);
  if (slot < 0 || slot > 1) return 0;
  Overlay &ov = o->overlays[slot];
  if (ov.tex || rgba) o->dirty = true;
  forget(&ov);
  if (!rgba) return 0;
  o->stats.overlays++;
  if (width <= 0 || height <= 0 || stride < width * 4) return 0;
  int left = width, right = -1, top = height, bottom = -1;
  for (int row = 0; row < height; ++row) {
    const uint8_t *px = rgba + static_cast<ptrdiff_t>(row) * stride;
    for (int col = 0; col < width; ++col) {
      if (!px[col * 4 + 3]) continue;
      left = std::min(left, col);
      right = std::max(right, col);
      top = std::min(top, row);
      bottom = std::max(bottom, row);
    }
  }
  if (right < 0) return 0;  // nothing visible
  const int w = right - left + 1, h = bottom - top + 1;
  // SDL's RGBA32 is the byte order R, G, B, A on every machine; its BLEND
  // mode is straight-alpha "over", as the engine's pixels are.
  ov.tex = SDL_CreateTexture(o->renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, w, h);
  if (!ov.tex) return 0;
  SDL_UpdateTexture(ov.tex, nullptr, rgba + static_cast<ptrdiff_t>(top) * stride + left * 4, stride);
  SDL_SetTextureBlendMode(ov.tex, SDL_BLENDMODE_BLEND);
  ov.area = SDL_Rect{x + left, y + top, w, h};
  return 0;
}

void render_overlay(Output *o, const SDL_Rect &picture) {
  int sw = 0, sh = 0;
  space_of(o, &sw, &sh);
  // Scaled with the picture, so that it stays where it belongs on the frame;
  // the primary drawn last, over the secondary.
  const double sx = static_cast<double>(picture.w) / sw, sy = static_cast<double>(picture.h) / sh;
  for (int slot : {1, 0}) {
    const Overlay &ov = o->overlays[slot];
    if (!ov.tex) continue;
    SDL_Rect dst{picture.x + static_cast<int>(ov.area.x * sx), picture.y + static_cast<int>(ov.area.y * sy),
                 std::max(1, static_cast<int>(ov.area.w * sx + 0.5)),
                 std::max(1, static_cast<int>(ov.area.h * sy + 0.5))};
    SDL_RenderCopy(o->renderer, ov.tex, nullptr, &dst);
  }
}

}  // namespace cli::sdl
