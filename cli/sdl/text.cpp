// The screen of a file without a picture: its title and tags, drawn once
// with libass (the engine's subtitle renderer, and its fonts) into a texture.
#include <ass/ass.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

#include "sdl/sdl_output.h"

namespace cli::sdl {
namespace {

// These must match PlayResX and PlayResY in kScriptHead, so that one script unit is one canvas
// pixel. blend clips to them, and every texture upload here takes kCanvasW * 4 as its row pitch.
constexpr int kCanvasW = 1280, kCanvasH = 720;

// libass reads override tags and line breaks in the text: braces and
// backslashes from the file are left out.
std::string plain(const std::string &text) {
  std::string out;
  for (char c : text)
    if (c != '{' && c != '}' && c != '\\' && c != '\n' && c != '\r') out += c;
  return out.substr(0, 200);
}

// Straight-alpha "over" of one libass image (one colour, an alpha mask)
// onto the RGBA canvas.
void blend(const ASS_Image *img, std::vector<uint8_t> *canvas) {
  // libass packs a colour as RGBA from the top byte down, with the last byte a transparency: 0 is
  // opaque, hence the subtraction from 255 below.
  const uint8_t r = img->color >> 24, g = (img->color >> 16) & 0xFF, b = (img->color >> 8) & 0xFF;
  const unsigned opacity = 255 - (img->color & 0xFF);
  for (int y = 0; y < img->h; ++y) {
    const int cy = img->dst_y + y;
    if (cy < 0 || cy >= kCanvasH) continue;
    for (int x = 0; x < img->w; ++x) {
      const int cx = img->dst_x + x;
      if (cx < 0 || cx >= kCanvasW) continue;
      // Only the first w bytes of a mask row are pixels; rows start stride bytes apart.
      const unsigned a = img->bitmap[y * img->stride + x] * opacity / 255;
      if (!a) continue;
      uint8_t *px = canvas->data() + (static_cast<size_t>(cy) * kCanvasW + cx) * 4;
      // With a = 128 over a pixel of alpha 128, under is 128 * 127 / 255 = 63 and out is 191, so
      // the new colour weighs 128/191 and the old 63/191. Skipping a == 0 above keeps out from
      // being zero in the divisions.
      const unsigned under = px[3] * (255 - a) / 255, out = a + under;
      px[0] = static_cast<uint8_t>((r * a + px[0] * under) / out);
      px[1] = static_cast<uint8_t>((g * a + px[1] * under) / out);
      px[2] = static_cast<uint8_t>((b * a + px[2] * under) / out);
      px[3] = static_cast<uint8_t>(out);
    }
  }
}

// libass prints what it does unless told otherwise; the host says what failed itself.
void quiet(int, const char *, va_list, void *) {}

}  // namespace

void read_tags(Setup *s, const std::string &path) {
  AVFormatContext *fc = nullptr;
  // A failed open frees the context itself, so there is nothing to close on this return.
  if (path.empty() || avformat_open_input(&fc, path.c_str(), nullptr, nullptr) < 0) return;
  // Ogg and Opus keep them on the stream, the others on the file.
  const AVDictionary *tags = fc->metadata;
  if (!av_dict_count(tags) && fc->nb_streams > 0) tags = fc->streams[0]->metadata;
  // The order here is the order of the lines on the text screen; the title is kept apart because
  // it becomes the heading.
  for (const char *key : {"title", "artist", "album_artist", "album", "track", "date", "genre", "composer"}) {
    const AVDictionaryEntry *e = av_dict_get(tags, key, nullptr, 0);
    if (!e || !*e->value) continue;
    if (!std::strcmp(key, "title"))
      s->tag_title = e->value;
    else
      s->tags.emplace_back(key, e->value);
  }
  avformat_close_input(&fc);
}

namespace {

// Ends inside an open Dialogue line, whose Text field draw_text fills in and closes with a
// newline. A raw newline in that text would end the event early. Style alignment 5 centres the
// text unless an override tag says otherwise.
constexpr const char *kScriptHead =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 1280\nPlayResY: 720\n\n[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,sans-serif,36,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,5,40,40,"
    "30,1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:00.00,9:00:00.00,Default,,0,0,0,,";

// Renders one line of ASS text onto a transparent 1280 x 720 canvas; false
// when libass cannot be had.
bool draw_text(Output *o, const std::string &text, std::vector<uint8_t> *canvas) {
  // The library and renderer are set up on the first call and kept in the Output until close_text.
  // If only the renderer fails, ass_lib stays set and later calls stop at the check below instead
  // of trying again.
  if (!o->ass_lib) {
    o->ass_lib = ass_library_init();
    if (!o->ass_lib) return false;
    ass_set_message_cb(o->ass_lib, quiet, nullptr);
    o->ass_render = ass_renderer_init(o->ass_lib);
    if (!o->ass_render) return false;
    ass_set_frame_size(o->ass_render, kCanvasW, kCanvasH);
    ass_set_fonts(o->ass_render, nullptr, "sans-serif", ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
  }
  if (!o->ass_render) return false;
  std::string script = std::string(kScriptHead) + text + "\n";
  ASS_Track *track = ass_read_memory(o->ass_lib, script.data(), script.size(), nullptr);
  if (!track) return false;
  canvas->assign(static_cast<size_t>(kCanvasW) * kCanvasH * 4, 0);
  // The time is in milliseconds: 1000 falls inside the event, which runs from 0 to 9 hours. The
  // images belong to the renderer and are blended in list order, later ones on top.
  for (const ASS_Image *img = ass_render_frame(o->ass_render, track, 1000, nullptr); img; img = img->next)
    blend(img, canvas);
  ass_free_track(track);
  return true;
}

}  // namespace

// Monotonic, so changes to the system time don't move OSD deadlines; render passes this clock to
// render_osd, and until_ns has to be on the same one.
int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void close_text(Output *o) {
  // The renderer was made from the library, so it goes first. Clearing both pointers lets
  // draw_text set them up afresh.
  if (o->ass_render) ass_renderer_done(o->ass_render);
  if (o->ass_lib) ass_library_done(o->ass_lib);
  o->ass_render = nullptr;
  o->ass_lib = nullptr;
}

// Replaces the current message; empty text just removes it. dirty is set before the early returns
// because the old message has to leave the window even when no new one follows.
void show_osd(Output *o, const std::string &text, int64_t until_ns) {
  if (o->osd) SDL_DestroyTexture(o->osd);
  o->osd = nullptr;
  o->dirty = true;
  std::vector<uint8_t> canvas;
  if (text.empty() || !draw_text(o, "{\\an7}" + text, &canvas)) return;
  // Only the rows and columns the text covers.
  int left = kCanvasW, right = -1, top = kCanvasH, bottom = -1;
  for (int y = 0; y < kCanvasH; ++y)
    for (int x = 0; x < kCanvasW; ++x) {
      if (!canvas[(static_cast<size_t>(y) * kCanvasW + x) * 4 + 3]) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  // right is still -1 when no pixel was touched, as with text of spaces only.
  if (right < 0) return;
  // The bounds are inclusive, hence the + 1: columns 40 to 239 are 200 wide.
  o->osd_area = SDL_Rect{left, top, right - left + 1, bottom - top + 1};
  o->osd = SDL_CreateTexture(o->renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, o->osd_area.w,
                             o->osd_area.h);
  if (!o->osd) return;
  // Starts at the box's first pixel but steps by whole canvas rows.
  SDL_UpdateTexture(o->osd, nullptr, canvas.data() + (static_cast<size_t>(top) * kCanvasW + left) * 4,
                    kCanvasW * 4);
  SDL_SetTextureBlendMode(o->osd, SDL_BLENDMODE_BLEND);
  o->osd_until_ns = until_ns;
}

SDL_Rect seek_bar_rect(Output *o) {
  int ww = 0, wh = 0;
  SDL_GetRendererOutputSize(o->renderer, &ww, &wh);
  // A 720-pixel-high output gets 18 pixels; below 240 the minimum of 6 applies.
  const int h = std::max(6, wh / 40);
  return SDL_Rect{0, wh - h, ww, h};
}

void render_osd(Output *o, int64_t now_ns) {
  int ww = 0, wh = 0;
  SDL_GetRendererOutputSize(o->renderer, &ww, &wh);
  if (o->osd && now_ns < o->osd_until_ns) {
    // The canvas scaled to the window as a whole, so the text keeps its
    // size relative to the window.
    const double scale = std::min(static_cast<double>(ww) / kCanvasW, static_cast<double>(wh) / kCanvasH);
    // At 1920 x 1080 the scale is 1.5, so a box at x = 40 lands at 60.
    const SDL_Rect dst{static_cast<int>(o->osd_area.x * scale), static_cast<int>(o->osd_area.y * scale),
                       std::max(1, static_cast<int>(o->osd_area.w * scale)),
                       std::max(1, static_cast<int>(o->osd_area.h * scale))};
    SDL_RenderCopy(o->renderer, o->osd, nullptr, &dst);
  }
  if (now_ns < o->bar_until_ns) {
    const SDL_Rect bar = seek_bar_rect(o);
    SDL_SetRenderDrawColor(o->renderer, 64, 64, 64, 255);
    SDL_RenderFillRect(o->renderer, &bar);
    SDL_Rect done = bar;
    done.w = static_cast<int>(bar.w * std::clamp(o->bar_fraction, 0.0, 1.0));
    SDL_SetRenderDrawColor(o->renderer, 230, 230, 230, 255);
    SDL_RenderFillRect(o->renderer, &done);
    // render clears with whatever draw colour is current, so black is put back for the borders
    // around the picture.
    SDL_SetRenderDrawColor(o->renderer, 0, 0, 0, 255);
  }
}

bool make_text_screen(Output *o) {
  const Setup &s = o->setup;
  // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0: the whole path is the name.
  std::string name = s.path.substr(s.path.find_last_of('/') + 1);
  const std::string title = plain(s.tag_title.empty() ? name : s.tag_title);
  std::string lines = "{\\fs64\\b1}" + title + "{\\fs36\\b0}";
  // File text passes through plain before the override tags are added around it, so only the tags
  // written here take effect.
  for (const auto &[key, value] : s.tags) lines += "\\N{\\c&HA0A0A0&}" + plain(key) + ": {\\c&HFFFFFF&}" + plain(value);
  std::vector<uint8_t> canvas;
  bool ok = draw_text(o, lines, &canvas);
  if (ok) {
    o->text = SDL_CreateTexture(o->renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, kCanvasW, kCanvasH);
    ok = o->text != nullptr;
  }
  if (ok) {
    SDL_UpdateTexture(o->text, nullptr, canvas.data(), kCanvasW * 4);
    SDL_SetTextureBlendMode(o->text, SDL_BLENDMODE_BLEND);
  }
  o->dirty = true;
  return ok;
}

void render_text_screen(Output *o) {
  int ww = 0, wh = 0;
  SDL_GetRendererOutputSize(o->renderer, &ww, &wh);
  SDL_SetRenderDrawColor(o->renderer, kScreenGrey, kScreenGrey, kScreenGrey + 8, 255);
  SDL_RenderClear(o->renderer);
  SDL_SetRenderDrawColor(o->renderer, 0, 0, 0, 255);
  if (!o->text) return;
  // The canvas has square pixels, so it is fitted with a 1:1 ratio and centred, the grey showing
  // around it.
  const SDL_Rect r = fit(ww, wh, kCanvasW, kCanvasH, 1, 1);
  SDL_RenderCopy(o->renderer, o->text, nullptr, &r);
}

}  // namespace cli::sdl
