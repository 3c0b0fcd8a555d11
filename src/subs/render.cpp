// Overlays: the active cue of each subtitle slot turned into an RGBA image
// for the backend's subtitle_overlay slot, or subtitle_clear when nothing shows.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

extern "C" {
#include <ass/ass.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "backend/backend.h"
#include "core/core.h"
#include "core/ffcompat.h"
#include "info/info.h"
#include "subs/subs.h"

namespace {

// Picks the cue active at a clock for the primary and secondary slot and hands it to the backend
// as an RGBA image. Image cues are expanded through their palette; text cues go through a
// generated script, a cached libass track and a canvas kept per slot. The delay is taken off the
// clock before the lookup and added back to the start time handed over. last_cue and
// last_cue_clock stop the same cue from being sent twice, and orvi_subs_invalidate resets that
// state when cues change.
constexpr int32_t kDefaultW = 1280;
constexpr int32_t kDefaultH = 720;

// orvi_subs_build_script writes PlayResX and PlayResY straight after this, so [Script Info] must
// remain the last section opened here.
constexpr char kScriptInfo[] =
    "[Script Info]\nScriptType: v4.00+\nWrapStyle: 0\nScaledBorderAndShadow: yes\n\n";
// The Style values follow the order of its Format line. Default is the style that
// orvi_subs_event_line names for cues without decoder fields, and the Events format must match the
// order in which that function writes.
constexpr char kStylesAndEvents[] =
    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
    "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, "
    "Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,"
    "1,2,10,10,10,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
// The leading line feed ends a header whose last line is unterminated.
constexpr char kEvents[] =
    "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

struct FreeDeleter {
  void operator()(void *q) const { std::free(q); }
};

// The frame the text overlays cover: the selected video's size.
void frame_size(const orvi_player *p, int32_t *w, int32_t *h) {
  *w = kDefaultW;
  *h = kDefaultH;
  if (p->sel_video < 0 || p->sel_video >= p->nb_streams) return;
  const AVStream *st = p->streams[p->sel_video].st;
  if (!st) return;
  // Each dimension falls back by itself: a width of 1920 with an unknown height gives 1920 x 720.
  if (st->codecpar->width > 0) *w = st->codecpar->width;
  if (st->codecpar->height > 0) *h = st->codecpar->height;
}

// The longest a slot waits before it asks libass again whether an animated
// event moved: one frame of the selected video, 1/25 s without one.
int64_t frame_interval(const orvi_player *p) {
  if (p->sel_video >= 0 && p->sel_video < p->nb_streams && p->streams[p->sel_video].st) {
    const AVStream *st = p->streams[p->sel_video].st;
    AVRational fr = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
    if (fr.num > 0 && fr.den > 0) {
      const int64_t d = av_rescale(ORVI_TICKS, fr.den, fr.num);
      if (d > 0) return std::min<int64_t>(d, ORVI_TICKS);
    }
  }
  return ORVI_TICKS / 25;
}

// The slot's track for stream s, built from its text cues when it is not
// cached; nullptr after recording why libass refused it.
ASS_Track *slot_track(orvi_player *p, orvi_subs_state *ss, const orvi_stream *s, int slot,
                      int32_t w, int32_t h) {
  ASS_Track *&track = ss->ass_track[slot];
  // orvi_subs_invalidate forces a rebuild by setting the stream to -1, which matches no index; the
  // old track is freed here, not there. A track without events is built again too.
  if (ss->ass_track_stream[slot] == s->index && track && track->n_events > 0) return track;
  if (track) ass_free_track(track);
  track = nullptr;
  // Cleared before the build, so a failure leaves neither a dangling track nor a false match.
  ss->ass_track_stream[slot] = -1;
  orvi_buf script{};
  orvi_subs_build_script(&script, s, w, h);
  char codepage[] = "UTF-8";
  if (script.data) track = ass_read_memory(ss->ass_library, script.data, script.len, codepage);
  orvi_buf_free(&script);
  if (!track) {
    orvi_set_err(p, ORVI_ERR_DECODER, "libass rejected the script");
    return nullptr;
  }
  ss->ass_track_stream[slot] = s->index;
  return track;
}

// Palette indices to RGBA; nullptr without a usable bitmap or memory.
uint8_t *image_cue_pixels(const orvi_cue *c) {
  if (!c->bitmap || c->w <= 0 || c->h <= 0) return nullptr;
  // Widened before multiplying, so large dimensions do not overflow int32_t.
  const size_t n = static_cast<size_t>(c->w) * static_cast<size_t>(c->h);
  auto *px = static_cast<uint8_t *>(std::malloc(n * 4));
  if (!px) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t idx = c->bitmap[i];
    // An index outside the palette becomes 0, a fully transparent pixel.
    const uint32_t v = c->palette && idx < c->nb_colors ? c->palette[idx] : 0;
    // Palette entries hold alpha in the top byte: 0x80112233 is stored as 11 22 33 80.
    px[i * 4 + 0] = static_cast<uint8_t>(v >> 16);
    px[i * 4 + 1] = static_cast<uint8_t>(v >> 8);
    px[i * 4 + 2] = static_cast<uint8_t>(v);
    px[i * 4 + 3] = static_cast<uint8_t>(v >> 24);
  }
  return px;
}

bool drawable_text(const orvi_cue &c) { return c.kind == orvi_cue_kind::text && (c.ass || c.override); }

// The slot shows nothing now; true when it showed something before.
bool set_empty(orvi_player *p, int slot) {
  if (!p->subs || p->subs->shown[slot].w <= 0) return false;
  p->subs->shown[slot].w = p->subs->shown[slot].h = 0;
  return true;
}

// Works out what slot `slot` shows at the clock for stream s: *changed is
// set when its image (or its having none) is new. A text slot asks libass
// at the start and end of every cue, and otherwise at most once per video
// frame while something shows, and keeps the image when libass says
// nothing moved. 0, -3 when libass failed, -5 without memory or a usable
// bitmap (the slot then keeps what it showed).
int32_t render_one(orvi_player *p, orvi_stream *s, int64_t clock, int slot, bool *changed) {
  *changed = false;
  const int64_t t = orvi_add_ticks(clock, -p->subtitle_delay_ticks);
  const int64_t since = p->last_cue_clock[slot];
  const bool fresh = p->last_cue[slot] < 0 || t < since;  // nothing handed over since a reset, or back in time
  int32_t idx = -1;
  for (int32_t i = 0; i < s->nb_cues; ++i) {
    if (s->cues[i].start_ticks <= t && t < s->cues[i].end_ticks) {
      idx = i;
      break;
    }
  }
  const orvi_cue *c = idx >= 0 ? &s->cues[idx] : nullptr;
  if (!c) {
    *changed = set_empty(p, slot);
    if (p->last_cue[slot] >= 0) p->last_cue_clock[slot] = t;
    return 0;
  }
  int32_t w = 0, h = 0;
  frame_size(p, &w, &h);

  if (c->kind == orvi_cue_kind::image) {
    if (!fresh && idx == p->last_cue[slot]) return 0;
    std::unique_ptr<uint8_t, FreeDeleter> pixels(image_cue_pixels(c));
    orvi_subs_state *ss = orvi_subs_state_of(p);
    if (!pixels || !ss) return ORVI_ERR_NOMEM;
    const int32_t box[4] = {0, 0, c->w, c->h};
    if (!orvi_subs_crop(&ss->shown[slot], pixels.get(), c->w * 4, c->x, c->y, box))
      return ORVI_ERR_NOMEM;
    ss->shown[slot].start = orvi_add_ticks(c->start_ticks, p->subtitle_delay_ticks);
    ss->shown[slot].duration = orvi_add_ticks(c->end_ticks, -c->start_ticks);
    p->last_cue[slot] = idx;
    p->last_cue_clock[slot] = t;
    *changed = true;
    return 0;
  }

  // Text: every drawable cue active at t is drawn. The image stays valid
  // from the latest of their starts to the first cue boundary after t.
  int64_t start = INT64_MIN, end = INT64_MAX;
  bool crossed = false;
  for (int32_t i = 0; i < s->nb_cues; ++i) {
    const orvi_cue &q = s->cues[i];
    if (!drawable_text(q)) continue;
    if (q.start_ticks <= t && t < q.end_ticks) {
      start = std::max(start, q.start_ticks);
      end = std::min(end, q.end_ticks);
    } else if (q.start_ticks > t) {
      end = std::min(end, q.start_ticks);
    }
    if ((q.start_ticks > since && q.start_ticks <= t) || (q.end_ticks > since && q.end_ticks <= t)) crossed = true;
  }
  if (start == INT64_MIN || !p->cfg.sub_render) {
    *changed = set_empty(p, slot);
    if (p->last_cue[slot] >= 0) p->last_cue_clock[slot] = t;
    return 0;
  }
  if (!fresh && !crossed && t - since < frame_interval(p)) return 0;
  ASS_Renderer *renderer = orvi_ass_slot_renderer(p, slot, w, h);
  if (!renderer) return ORVI_ERR_DECODER;
  orvi_subs_state *ss = p->subs;
  ASS_Track *track = slot_track(p, ss, s, slot, w, h);
  if (!track) return ORVI_ERR_DECODER;
  int change = 0;
  ASS_Image *img = ass_render_frame(renderer, track, t / 10000, &change);
  p->last_cue[slot] = idx;
  p->last_cue_clock[slot] = t;
  if (!fresh && change == 0) return 0;  // libass drew what it drew last time
  orvi_subs_image &im = ss->shown[slot];
  if (!img) {
    *changed = set_empty(p, slot) || fresh;
    return 0;
  }
  uint8_t *canvas = orvi_subs_canvas(ss, slot, w, h, img);
  if (!canvas) return ORVI_ERR_NOMEM;
  orvi_subs_composite(canvas, w, h, img);
  if (!orvi_subs_crop(&im, canvas, w * 4, 0, 0, ss->drawn[slot])) return ORVI_ERR_NOMEM;
  im.start = orvi_add_ticks(start, p->subtitle_delay_ticks);
  im.duration = end == INT64_MAX ? 0 : orvi_add_ticks(end, -start);
  *changed = true;
  return 0;
}

// Straight-alpha source over: the pixel s over the pixel d.
void over(const uint8_t *s, uint8_t *d) {
  const uint32_t a = s[3];
  if (a == 0) return;
  if (a == 255 || d[3] == 0) {
    std::memcpy(d, s, 4);
    return;
  }
  const uint32_t g = (255 - a) * d[3];
  const uint32_t an = a + g / 255;
  for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(std::min<uint32_t>((a * s[k] + d[k] * g / 255) / an, 255));
  d[3] = static_cast<uint8_t>(an);
}

// Both slots' images in one, the primary over the secondary, for a table
// with one overlay slot; valid until the next call.
struct Combined {
  std::unique_ptr<uint8_t, FreeDeleter> px;
  int32_t w = 0, h = 0, x = 0, y = 0;
  int64_t start = 0, duration = 0;
};

bool combine(const orvi_subs_image &a, const orvi_subs_image &b, Combined *out) {
  const int32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int32_t x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
  out->w = x1 - x0;
  out->h = y1 - y0;
  out->x = x0;
  out->y = y0;
  out->px.reset(static_cast<uint8_t *>(std::calloc(static_cast<size_t>(out->w) * static_cast<size_t>(out->h), 4)));
  if (!out->px) return false;
  for (const orvi_subs_image *im : {&b, &a})  // the secondary first
    for (int32_t r = 0; r < im->h; ++r) {
      const uint8_t *src = im->px + static_cast<size_t>(r) * static_cast<size_t>(im->w) * 4;
      uint8_t *dst = out->px.get() + (static_cast<size_t>(im->y - y0 + r) * static_cast<size_t>(out->w) +
                                      static_cast<size_t>(im->x - x0)) * 4;
      for (int32_t c = 0; c < im->w; ++c) over(src + c * 4, dst + c * 4);
    }
  const int64_t end = std::min(orvi_add_ticks(a.start, a.duration), orvi_add_ticks(b.start, b.duration));
  out->start = std::max(a.start, b.start);
  out->duration = std::max<int64_t>(orvi_add_ticks(end, -out->start), 0);
  return true;
}

bool has_slot_table(const orvi_player *p) {
  return orvi_be_abi2(p) && orvi_be_has(p, &orvi_backend::subtitle_overlay_slot);
}

void hand_slot(orvi_player *p, int slot, const orvi_subs_image *im) {
  if (im && im->w > 0)
    orvi_be_call(p, &orvi_backend::subtitle_overlay_slot, 0, slot, im->px, im->w, im->h, im->w * 4, im->x, im->y,
                 im->start, im->duration);
  else
    orvi_be_call(p, &orvi_backend::subtitle_overlay_slot, 0, slot, nullptr, 0, 0, 0, 0, 0, int64_t{0}, int64_t{0});
}

// Exact n / d for the compositing numerators (n < 2^17, 1 <= d <= 255) as
// (n * kReciprocal[d]) >> kReciprocalShift.
constexpr int kReciprocalShift = 25;
// Rounding up is what makes the shift exact. For 6 / 3 the entry is 11184811, and 6 times that
// shifted by 25 gives 2; the rounded-down 11184810 would give 1. The excess stays below 2^17, less
// than 2^25 / 255, so it never reaches the next integer.
constexpr auto kReciprocal = [] {
  std::array<uint64_t, 256> t{};
  for (uint64_t d = 1; d < 256; ++d) t[d] = ((uint64_t{1} << kReciprocalShift) + d - 1) / d;
  return t;
}();

void put_view(orvi_buf *b, std::string_view v) { orvi_buf_put(b, v.data(), v.size()); }

// The script header FFmpeg's decoder gives a track (plain text: the style
// it draws such cues with, on a play resolution of its own, so text keeps
// its share of the picture at any size; mov_text: the track's own style
// from its sample description), as a malloc'ed text; nullptr when the
// decoder gives none.
char *decoder_header(const AVCodecParameters *par) {
  const AVCodec *codec = avcodec_find_decoder(par->codec_id);
  if (!codec || codec->type != AVMEDIA_TYPE_SUBTITLE) return nullptr;
  orvi_codec_ptr ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), par) < 0) return nullptr;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
  if (!ctx->subtitle_header || ctx->subtitle_header_size <= 0) return nullptr;
  const size_t n = static_cast<size_t>(ctx->subtitle_header_size);
  auto *text = static_cast<char *>(std::malloc(n + 1));
  if (!text) return nullptr;
  std::memcpy(text, ctx->subtitle_header, n);
  text[n] = 0;
  return text;
}

}  // namespace

// For 37234560000 ticks (3723.456 s) the result is "1:02:03.45".
void orvi_subs_ass_time(int64_t ticks, char out[32]) {
  const long long t = ticks > 0 ? ticks : 0;  // a script has no time before 0
  orvi_snprintf(out, 32, "%lld:%02lld:%02lld.%02lld", t / 36000000000LL, t / 600000000LL % 60,
                t / 10000000LL % 60, t / 10000 % 1000 / 10);
}

// Drops ReadOrder and inserts the times after Layer. "4,0,Default,,0,0,0,,Hi" from 1 s to 2 s
// becomes "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Hi".
void orvi_subs_event_line(orvi_buf *b, const orvi_cue *c) {
  const char *src = c->ass ? c->ass : c->text ? c->text : "";
  if (!*src && !c->override) return;
  char start[32], end[32];
  orvi_subs_ass_time(c->start_ticks, start);
  orvi_subs_ass_time(c->end_ticks, end);

  // The decoder's line: ReadOrder, Layer, Style, Name, MarginL, MarginR,
  // MarginV, Effect, Text (which may hold commas).
  std::string_view field[9];
  const char *at = src;
  int n = 0;
  for (; n < 8; ++n) {
    const char *comma = std::strchr(at, ',');
    if (!comma) break;
    field[n] = std::string_view(at, static_cast<size_t>(comma - at));
    at = comma + 1;
  }
  orvi_buf_puts(b, "Dialogue: ");
  if (n == 8) {
    put_view(b, field[1]);
    orvi_buf_printf(b, ",%s,%s,", start, end);
    for (int i = 2; i < 8; ++i) {
      put_view(b, field[i]);
      orvi_buf_put(b, ",", 1);
    }
    // An override replaces only the Text field; layer, style and margins stay the decoder's.
    orvi_buf_puts(b, c->override ? c->override : at);
  } else {
    // With fewer than eight commas there are no fields to reuse, so the whole source becomes the
    // text.
    orvi_buf_printf(b, "0,%s,%s,Default,,0,0,0,,", start, end);
    orvi_buf_puts(b, c->override ? c->override : src);
  }
  orvi_buf_put(b, "\n", 1);
}

void orvi_subs_build_script(orvi_buf *b, const orvi_stream *s, int32_t w, int32_t h) {
  const AVCodecParameters *par = s->st ? s->st->codecpar : nullptr;
  const bool own_header = par && (par->codec_id == AV_CODEC_ID_ASS || par->codec_id == AV_CODEC_ID_SSA) &&
                          par->extradata && par->extradata_size > 0;
  std::unique_ptr<char, FreeDeleter> from_decoder(own_header || !par ? nullptr : decoder_header(par));
  if (own_header || from_decoder) {
    std::string_view header = own_header ? std::string_view(reinterpret_cast<const char *>(par->extradata),
                                                            static_cast<size_t>(par->extradata_size))
                                         : std::string_view(from_decoder.get());
    put_view(b, header);
    if (header.find("[Events]") == std::string_view::npos) orvi_buf_puts(b, kEvents);
  } else {
    orvi_buf_puts(b, kScriptInfo);
    orvi_buf_printf(b, "PlayResX: %d\nPlayResY: %d\n", w, h);
    orvi_buf_puts(b, kStylesAndEvents);
  }
  for (int32_t i = 0; i < s->nb_cues; ++i)
    if (s->cues[i].kind == orvi_cue_kind::text) orvi_subs_event_line(b, &s->cues[i]);
}

uint8_t *orvi_subs_canvas(orvi_subs_state *ss, int slot, int32_t w, int32_t h, const ass_image *img) {
  const size_t row_bytes = static_cast<size_t>(w) * 4;
  int32_t *box = ss->drawn[slot];
  if (!ss->canvas[slot] || ss->canvas_w[slot] != w || ss->canvas_h[slot] != h) {
    // On failure the pointer is left null, so the next call allocates again. Fresh memory is
    // already zero and needs no clearing.
    std::free(ss->canvas[slot]);
    ss->canvas[slot] = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(h), row_bytes));
    if (!ss->canvas[slot]) return nullptr;
    ss->canvas_w[slot] = w;
    ss->canvas_h[slot] = h;
  } else {
    // Must run before box is overwritten below, as it still describes the previous images.
    for (int32_t y = box[1]; y < box[3]; ++y)
      std::memset(ss->canvas[slot] + static_cast<size_t>(y) * row_bytes + static_cast<size_t>(box[0]) * 4, 0,
                  static_cast<size_t>(box[2] - box[0]) * 4);
  }
  // Starts inverted, so the first image sets all four edges. On a canvas 1280 wide, an image at x
  // = -5 with width 20 is recorded as 0 to 15.
  int32_t x0 = w, y0 = h, x1 = 0, y1 = 0;
  for (const ASS_Image *i = img; i; i = i->next) {
    x0 = std::min(x0, std::max(i->dst_x, 0));
    y0 = std::min(y0, std::max(i->dst_y, 0));
    x1 = std::max(x1, std::min(i->dst_x + i->w, w));
    y1 = std::max(y1, std::min(i->dst_y + i->h, h));
  }
  // Images wholly off the canvas leave an empty box, and the next clear does nothing.
  if (x1 <= x0 || y1 <= y0) x0 = y0 = x1 = y1 = 0;
  box[0] = x0;
  box[1] = y0;
  box[2] = x1;
  box[3] = y1;
  return ss->canvas[slot];
}

void orvi_subs_composite(uint8_t *canvas, int32_t w, int32_t h, const ass_image *list) {
  for (const ASS_Image *img = list; img; img = img->next) {
    const uint32_t rr = img->color >> 24, gg = (img->color >> 16) & 255, bb = (img->color >> 8) & 255;
    const uint32_t opacity = 255 - (img->color & 255);
    if (opacity == 0) continue;  // fully transparent: the formula changes nothing
    uint8_t alpha[256];          // coverage to source alpha
    for (uint32_t m = 0; m < 256; ++m) alpha[m] = static_cast<uint8_t>(m * opacity / 255);
    // The part of the image that lies on the canvas.
    const int r0 = img->dst_y < 0 ? -img->dst_y : 0;
    const int r1 = img->dst_y + img->h > h ? h - img->dst_y : img->h;
    const int c0 = img->dst_x < 0 ? -img->dst_x : 0;
    const int c1 = img->dst_x + img->w > w ? w - img->dst_x : img->w;
    for (int r = r0; r < r1; ++r) {
      const uint8_t *cov = img->bitmap + static_cast<ptrdiff_t>(r) * img->stride;
      uint8_t *row = canvas + (static_cast<size_t>(img->dst_y + r) * static_cast<size_t>(w) +
                               static_cast<size_t>(img->dst_x)) * 4;
      for (int col = c0; col < c1; ++col) {
        // Most of a glyph box is uncovered, and the formula leaves such
        // pixels as they are: skip them, eight at a time where possible.
        if (cov[col] == 0) {
          uint64_t eight = 0;
          while (col + 9 <= c1 && (std::memcpy(&eight, cov + col + 1, 8), eight == 0)) col += 8;
          continue;
        }
        const uint32_t a = alpha[cov[col]];
        if (a == 0) continue;
        uint8_t *d = row + static_cast<size_t>(col) * 4;
        const uint32_t ad = d[3];
        if (ad == 0 || a == 255) {  // over a clear pixel, or opaque: the colour itself
          d[0] = static_cast<uint8_t>(rr);
          d[1] = static_cast<uint8_t>(gg);
          d[2] = static_cast<uint8_t>(bb);
          d[3] = static_cast<uint8_t>(a);
          continue;
        }
        const uint32_t g = (255 - a) * ad;
        const uint32_t an = a + g / 255;
        const uint64_t inv = kReciprocal[an];
        // An's rounding down can leave a faint pixel's colour a few steps
        // above 255 (a = 5 over 255,255,255,16 gives 263): it is held at 255
        // rather than wrapped round to near black.
        auto channel = [&](uint32_t src, uint32_t dst) {
          return static_cast<uint8_t>(std::min<uint64_t>(((a * src + dst * g / 255) * inv) >> kReciprocalShift, 255));
        };
        d[0] = channel(rr, d[0]);
        d[1] = channel(gg, d[1]);
        d[2] = channel(bb, d[2]);
        d[3] = static_cast<uint8_t>(an);
      }
    }
  }
}

void orvi_subs_invalidate(orvi_player *p, int32_t stream, bool reset_cue) {
  orvi_subs_state *ss = p->subs;
  for (int slot = 0; slot < 2; ++slot) {
    const int32_t sel = slot == 0 ? p->sel_sub_primary : p->sel_sub_secondary;
    const bool built = ss && ss->ass_track_stream[slot] == stream;
    // Without reset_cue the image on screen stays, and only a later hand-over uses the rebuilt
    // track.
    if (!reset_cue) {
      if (built) ss->ass_track_stream[slot] = -1;
    } else if (built || sel == stream) {
      if (ss) ss->ass_track_stream[slot] = -1;
      p->last_cue[slot] = -1;
    }
  }
}

bool orvi_subs_crop(orvi_subs_image *im, const uint8_t *rgba, int32_t stride, int32_t x, int32_t y,
                    const int32_t box[4]) {
  int32_t left = box[2], right = box[0], top = box[3], bottom = box[1];
  for (int32_t r = box[1]; r < box[3]; ++r) {
    const uint8_t *row = rgba + static_cast<ptrdiff_t>(r) * stride;
    int32_t c = box[0];
    while (c < box[2] && !row[c * 4 + 3]) ++c;
    if (c == box[2]) continue;
    int32_t e = box[2] - 1;
    while (!row[e * 4 + 3]) --e;
    left = std::min(left, c);
    right = std::max(right, e + 1);
    top = std::min(top, r);
    bottom = r + 1;
  }
  if (right <= left || bottom <= top) {  // nothing visible
    im->w = im->h = 0;
    return true;
  }
  const size_t row_bytes = static_cast<size_t>(right - left) * 4;
  const size_t need = row_bytes * static_cast<size_t>(bottom - top);
  if (need > im->cap) {
    auto *px = static_cast<uint8_t *>(std::malloc(need));
    if (!px) return false;
    std::free(im->px);
    im->px = px;
    im->cap = need;
  }
  for (int32_t r = top; r < bottom; ++r)
    std::memcpy(im->px + static_cast<size_t>(r - top) * row_bytes,
                rgba + static_cast<ptrdiff_t>(r) * stride + static_cast<ptrdiff_t>(left) * 4, row_bytes);
  im->w = right - left;
  im->h = bottom - top;
  im->x = x + left;
  im->y = y + top;
  return true;
}

void orvi_subs_forget_shown(orvi_player *p, bool always) {
  bool had[2] = {false, false};
  for (int slot = 0; slot < 2; ++slot) {
    had[slot] = set_empty(p, slot);
    p->last_cue[slot] = -1;
  }
  if (has_slot_table(p)) {
    for (int slot = 0; slot < 2; ++slot)
      if (always || had[slot]) hand_slot(p, slot, nullptr);
  } else if (always || p->overlay_shown) {
    orvi_be_call(p, &orvi_backend::subtitle_clear, 0);
  }
  p->overlay_shown = 0;
}

orvi_stage_result orvi_pump_subs(orvi_player *p) {
  if (p->sel_sub_primary < 0 && p->sel_sub_secondary < 0) return orvi_stage::nothing_due;
  const int32_t r = orvi_render_subtitle(p, orvi_clock_read(p));
  if (r < 0) return orvi_stage_result::failure(r);
  return r == 0 ? orvi_stage::done : orvi_stage::nothing_due;
}

extern "C" {

ORVI_API int32_t orvi_render_subtitle(orvi_player *p, int64_t clock_ticks) {
  ORVI_ENTRY(p, change);
  bool changed[2] = {false, false};
  for (int slot = 0; slot < 2; ++slot) {
    const int32_t sel = slot == 0 ? p->sel_sub_primary : p->sel_sub_secondary;
    orvi_stream *s = sel >= 0 && sel < p->nb_streams ? &p->streams[sel] : nullptr;
    if (s && s->kind == ORVI_KIND_SUBTITLE && (s->external || p->remote || orvi_subs_load(p, s) == 0))
      render_one(p, s, clock_ticks, slot, &changed[slot]);
    else
      changed[slot] = set_empty(p, slot);
  }
  if (!changed[0] && !changed[1]) return 1;
  const orvi_subs_image *im[2] = {p->subs ? &p->subs->shown[0] : nullptr, p->subs ? &p->subs->shown[1] : nullptr};
  const bool visible[2] = {im[0] && im[0]->w > 0, im[1] && im[1]->w > 0};
  bool sent = false;
  if (has_slot_table(p)) {
    for (int slot = 0; slot < 2; ++slot)
      if (changed[slot]) {
        hand_slot(p, slot, im[slot]);
        sent = sent || visible[slot];
      }
  } else if (visible[0] && visible[1]) {
    Combined both;
    if (combine(*im[0], *im[1], &both)) {
      orvi_be_call(p, &orvi_backend::subtitle_overlay, 0, both.px.get(), both.w, both.h, both.w * 4, both.x, both.y,
                   both.start, both.duration);
      sent = true;
    }
  } else if (visible[0] || visible[1]) {
    const orvi_subs_image *one = visible[0] ? im[0] : im[1];
    orvi_be_call(p, &orvi_backend::subtitle_overlay, 0, one->px, one->w, one->h, one->w * 4, one->x, one->y,
                 one->start, one->duration);
    sent = true;
  } else if (p->overlay_shown) {
    orvi_be_call(p, &orvi_backend::subtitle_clear, 0);
  }
  p->overlay_shown = visible[0] || visible[1] ? 1 : 0;
  return sent ? 0 : 1;
}

}  // extern "C"
