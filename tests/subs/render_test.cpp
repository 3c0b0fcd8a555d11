// Overlays: the active cue per slot handed to the backend, the script built
// for libass, and the compositing of libass images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <ass/ass.h>
#include <libavcodec/avcodec.h>
}

#include "info/info.h"
#include "subs/subs.h"
#include "support/player.h"
#include "support/recording_backend.h"

namespace {

// Pixels of an RGBA frame w pixels wide with alpha above 0 in rows [y0, y1).
int drawn(const std::vector<uint8_t> &f, int w, int y0, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < w; ++x)
      if (f[static_cast<size_t>(y * w + x) * 4 + 3]) ++n;
  return n;
}

// Counts pixels of an exact opaque colour.
int with_colour(const std::vector<uint8_t> &f, uint8_t r, uint8_t g, uint8_t b) {
  int n = 0;
  for (size_t i = 0; i + 3 < f.size(); i += 4)
    if (f[i] == r && f[i + 1] == g && f[i + 2] == b && f[i + 3] == 255) ++n;
  return n;
}

// An overlay call: a packed image inside the frame of fw x fh, with these times.
void expect_overlay(const RecCall *c, int fw, int fh, int64_t start, int64_t duration) {
  ASSERT_TRUE(c);
  EXPECT_GT(c->a, 0) << c->line;
  EXPECT_GT(c->b, 0) << c->line;
  EXPECT_EQ(c->c, c->a * 4) << c->line;
  EXPECT_GE(c->x, 0) << c->line;
  EXPECT_GE(c->y, 0) << c->line;
  EXPECT_LE(c->x + c->a, fw) << c->line;
  EXPECT_LE(c->y + c->b, fh) << c->line;
  EXPECT_EQ(c->start, start) << c->line;
  EXPECT_EQ(c->duration, duration) << c->line;
}

// Every edge row and column of the last overlay holds a visible pixel: it
// is cropped to what it shows.
void expect_tight(const RecordingBackend &rec) {
  const int w = rec.last_overlay_w, h = rec.last_overlay_h;
  ASSERT_GT(w, 0);
  ASSERT_EQ(rec.last_overlay.size(), static_cast<size_t>(w) * h * 4);
  auto alpha = [&](int x, int y) { return rec.last_overlay[(static_cast<size_t>(y) * w + x) * 4 + 3]; };
  bool top = false, bottom = false, left = false, right = false;
  for (int x = 0; x < w; ++x) top = top || alpha(x, 0), bottom = bottom || alpha(x, h - 1);
  for (int y = 0; y < h; ++y) left = left || alpha(0, y), right = right || alpha(w - 1, y);
  EXPECT_TRUE(top && bottom && left && right) << w << "x" << h;
}

// The event is copied to the heap so that orvi_cue_free can release it. The kind stays 0, a text
// cue, and a null event stays null.
orvi_cue text_cue(int64_t start, int64_t end, const char *ass) {
  orvi_cue c{};
  c.start_ticks = start;
  c.end_ticks = end;
  c.ass = ass ? strdup(ass) : nullptr;
  return c;
}

}  // namespace

TEST(Render, EventLinesAndTimes) {
  struct {
    int64_t start, end;
    const char *ass;
    // Null means that the cue keeps its own text. An empty string is a real override and gives an
    // event with no text.
    const char *override;
    // The stored event starts with a read order and a layer: "7,1,Sign" loses the 7, and the 1
    // becomes the layer in front of the times. Bare text such as "Hi" gets layer 0, the Default
    // style and zero margins. A hundredth is 100,000 ticks, so 19999 is cut to 0.00 and 5999999999
    // to 59999 hundredths, which is 9:59.99.
    const char *want;
  } cases[] = {
      {10000000, 25000000, "0,0,Default,,0,0,0,,Hello, world", nullptr,
       "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Hello, world\n"},
      {10000000, 25000000, "7,1,Sign,Bob,10,20,30,fx,{\\i1}Hi", nullptr,
       "Dialogue: 1,0:00:01.00,0:00:02.50,Sign,Bob,10,20,30,fx,{\\i1}Hi\n"},
      {10000000, 25000000, "Hi", nullptr, "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Hi\n"},
      {36000000000LL, 36000000000LL + 10000000, "x", nullptr,
       "Dialogue: 0,1:00:00.00,1:00:01.00,Default,,0,0,0,,x\n"},
      {12345, 19999, "x", nullptr, "Dialogue: 0,0:00:00.00,0:00:00.00,Default,,0,0,0,,x\n"},
      // Hundredths are truncated; minutes and hours as they come.
      {5999999999LL, 7235990000LL, "x", nullptr,
       "Dialogue: 0,0:09:59.99,0:12:03.59,Default,,0,0,0,,x\n"},
      {10000000, 25000000, "0,0,Default,,0,0,0,,Old", "New\\Nline",
       "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,New\\Nline\n"},
      {10000000, 25000000, "Plain", "", "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,\n"},
      {10000000, 25000000, nullptr, "Only override",
       "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Only override\n"},
      {10000000, 25000000, nullptr, nullptr, ""},  // nothing to draw
  };
  for (const auto &c : cases) {
    orvi_cue cue = text_cue(c.start, c.end, c.ass);
    // The override is a heap copy as well, because orvi_cue_free below releases the whole cue.
    if (c.override) cue.override = strdup(c.override);
    orvi_buf b{};
    orvi_subs_event_line(&b, &cue);
    EXPECT_EQ(std::string(orvi_buf_text(&b, "")), c.want) << (c.ass ? c.ass : "(none)");
    orvi_buf_free(&b);
    orvi_cue_free(&cue);
  }
  char t[32];
  // A time before zero is written as zero, since the script's time format has no sign.
  orvi_subs_ass_time(-5, t);
  EXPECT_STREQ(t, "0:00:00.00");
}

TEST(Render, ScriptHeaderFromTemplateTheDecoderOrTheTrack) {
  PlayerPtr p = bare_player();
  ASSERT_TRUE(p);
  // DVD subtitles give text cues, and their decoder gives no header: the
  // fixed template, on a play resolution of the frame's size.
  orvi_stream *s = add_stream(p.get(), AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_DVD_SUBTITLE);
  orvi_cue c = text_cue(0, 10000000, "a");
  orvi_subs_append_cue(s, &c);
  orvi_buf b{};
  orvi_subs_build_script(&b, s, 640, 360);
  std::string script = orvi_buf_text(&b, "");
  EXPECT_EQ(script.find("[Script Info]\nScriptType: v4.00+\nWrapStyle: 0\nScaledBorderAndShadow: yes\n\n"
                        "PlayResX: 640\nPlayResY: 360\n[V4+ Styles]\n"),
            0u);
  EXPECT_NE(script.find("Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,"
                        "100,0,0,1,1,1,2,10,10,10,1\n\n[Events]\n"),
            std::string::npos);
  EXPECT_TRUE(script.ends_with("Effect, Text\nDialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,a\n"));

  // SRT: the header its decoder gives, with its own play resolution (its
  // lines end in CR LF).
  s->st->codecpar->codec_id = AV_CODEC_ID_SUBRIP;
  orvi_buf_reset(&b);
  orvi_subs_build_script(&b, s, 640, 360);
  script = orvi_buf_text(&b, "");
  std::erase(script, '\r');
  EXPECT_EQ(script.find("[Script Info]\n"), 0u);
  EXPECT_NE(script.find("PlayResX: 384\nPlayResY: 288\n"), std::string::npos) << script;
  EXPECT_NE(script.find("\nStyle: Default,Arial,16,"), std::string::npos) << script;
  EXPECT_EQ(script.find("PlayResX: 640"), std::string::npos) << script;
  EXPECT_EQ(script.find("[Events]"), script.rfind("[Events]"));
  EXPECT_TRUE(script.ends_with("Effect, Text\nDialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,a\n")) << script;

  // An ASS track's own header, with the events section added when missing.
  const char header[] = "[Script Info]\nPlayResX: 100\n\n[V4+ Styles]\nStyle: X\n";
  s->st->codecpar->codec_id = AV_CODEC_ID_ASS;
  s->st->codecpar->extradata = static_cast<uint8_t *>(av_mallocz(sizeof header + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(s->st->codecpar->extradata, header, sizeof header - 1);
  s->st->codecpar->extradata_size = sizeof header - 1;
  orvi_buf_reset(&b);
  orvi_subs_build_script(&b, s, 640, 360);
  EXPECT_EQ(std::string(orvi_buf_text(&b, "")),
            std::string(header) +
                "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
                "Text\nDialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,a\n");
  orvi_buf_free(&b);
}

TEST(Render, CompositingValues) {
  struct {
    uint8_t dst[4];
    uint32_t colour;
    uint8_t coverage;
    uint8_t want[4];
  } cases[] = {
      {{0, 0, 0, 0}, 0x11223300, 255, {0x11, 0x22, 0x33, 255}},  // exactly the colour
      {{0, 0, 0, 0}, 0x11223300, 128, {0x11, 0x22, 0x33, 128}},  // colour unchanged, alpha 128
      {{9, 9, 9, 0}, 0x11223300, 0, {9, 9, 9, 0}},                // no coverage: untouched
      {{200, 100, 50, 255}, 0xFFFFFF00, 255, {255, 255, 255, 255}},
      // a = 128; g = 127 * 255; An = 128 + 127 = 255; R = (128*255 + 200*127*255/255) / 255.
      {{200, 100, 50, 255}, 0xFF000000, 128, {227, 49, 24, 255}},
      // Transparency 0x80 halves the coverage: a = 255 * 127 / 255 = 127.
      {{0, 0, 0, 0}, 0x000000FF, 255, {0, 0, 0, 0}},
      {{0, 0, 0, 0}, 0x40404080, 255, {0x40, 0x40, 0x40, 127}},
      // Over a half-transparent pixel: a = 255, g = 0.
      {{10, 20, 30, 100}, 0x80808000, 255, {0x80, 0x80, 0x80, 255}},
      // a = 100; g = 155 * 100 = 15500; An = 100 + 60 = 160;
      // R = (100*0 + 200*15500/255) / 160 = 12157 / 160 = 75.
      {{200, 0, 0, 100}, 0x00000000, 100, {75, 0, 0, 160}},
      // a = 5; g = 250 * 16 = 4000; An = 5 + 15 = 20; R = (5*255 + 255*4000/255) / 20 = 263,
      // held at 255 (stored as 263 mod 256 it would be 7).
      {{255, 255, 255, 16}, 0xFFFFFF00, 5, {255, 255, 255, 20}},
  };
  for (const auto &c : cases) {
    uint8_t canvas[4 * 4] = {};
    std::memcpy(canvas + 4 * 3, c.dst, 4);  // pixel (1, 1) of a 2 x 2 canvas
    uint8_t bitmap[1] = {c.coverage};
    ASS_Image img{};
    img.w = 1;
    img.h = 1;
    img.stride = 1;
    img.bitmap = bitmap;
    img.color = c.colour;
    img.dst_x = 1;
    img.dst_y = 1;
    orvi_subs_composite(canvas, 2, 2, &img);
    EXPECT_EQ(std::vector<uint8_t>(canvas + 12, canvas + 16), std::vector<uint8_t>(c.want, c.want + 4))
        << std::hex << c.colour << " coverage " << std::dec << int(c.coverage);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(canvas[i], 0);
  }
}

// The compositing's shortcuts and its exact division against the formula
// written out, over a grid of canvas pixels, colours and coverages.
TEST(Render, CompositingMatchesTheFormulaEverywhere) {
  auto reference = [](const uint8_t dst[4], uint32_t colour, uint32_t m, uint8_t out[4]) {
    const uint32_t col[3] = {colour >> 24, (colour >> 16) & 255, (colour >> 8) & 255};
    const uint32_t a = m * (255 - (colour & 255)) / 255;
    const uint32_t g = (255 - a) * dst[3];
    const uint32_t an = a + g / 255;
    std::memcpy(out, dst, 4);
    if (an == 0) return;
    for (int k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>(std::min<uint32_t>((a * col[k] + dst[k] * g / 255) / an, 255));
    out[3] = static_cast<uint8_t>(an);
  };
  int checked = 0;
  for (uint32_t ad : {0u, 1u, 37u, 128u, 200u, 254u, 255u})
    for (uint32_t tt : {0u, 1u, 77u, 128u, 254u, 255u})
      for (uint32_t colour : {0x00000000u, 0xFFFFFF00u, 0x12345600u, 0xFE01807Fu & 0xFFFFFF00u})
        for (uint32_t m = 0; m < 256; m += 5) {
          const uint8_t dst[4] = {uint8_t(ad * 3), uint8_t(255 - ad), uint8_t(ad / 2 + 9), uint8_t(ad)};
          uint8_t canvas[4];
          std::memcpy(canvas, dst, 4);
          uint8_t bitmap[1] = {uint8_t(m)};
          ASS_Image img{};
          img.w = img.h = img.stride = 1;
          img.bitmap = bitmap;
          img.color = colour | tt;
          orvi_subs_composite(canvas, 1, 1, &img);
          uint8_t want[4];
          reference(dst, colour | tt, m, want);
          ASSERT_EQ(std::memcmp(canvas, want, 4), 0) << "alpha " << ad << " tt " << tt << " colour " << std::hex
                                                       << colour << std::dec << " m " << m;
          ++checked;
        }
  EXPECT_GT(checked, 5000);
}

TEST(Render, CompositingClipsToTheCanvas) {
  uint8_t canvas[2 * 2 * 4] = {};
  uint8_t bitmap[3 * 3];
  std::memset(bitmap, 255, sizeof bitmap);
  ASS_Image img{};
  img.w = 3;
  img.h = 3;
  img.stride = 3;
  img.bitmap = bitmap;
  img.color = 0xFF000000;
  // The bitmap covers columns -2 to 0 and rows 1 to 3, so it sticks out on the left and at the
  // bottom.
  img.dst_x = -2;
  img.dst_y = 1;  // only its top-right pixel lands on the canvas, at (0, 1)
  orvi_subs_composite(canvas, 2, 2, &img);
  // Bytes 8 to 11 are pixel (0, 1), the first of the second row.
  const uint8_t want[16] = {0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(canvas, want, sizeof want), 0);
}

// A text cue is drawn on the whole video frame; the same cue is handed over
// once, again when the clock goes back inside it, and its end clears it once.
TEST(Render, TextCueOverlays) {
  RecordingBackend rec;
  PlayerPtr p = open_fixture("subs_srt.mkv", nullptr, &rec.table);
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_select(p.get(), -1, -1, 1, -1), 0);
  rec.clear();
  EXPECT_EQ(orvi_render_subtitle(p.get(), 0), 1);  // scans; nothing active
  EXPECT_EQ(p->streams[1].nb_cues, 10);
  EXPECT_EQ(orvi_render_subtitle(p.get(), 2000000), 0);
  ASSERT_EQ(rec.count("subtitle_overlay"), 1);
  EXPECT_EQ(rec.count("subtitle_clear"), 0);
  expect_overlay(rec.of("subtitle_overlay")[0], 160, 120, 1000000, 3000000);
  expect_tight(rec);
  // Bottom-centred text: drawn pixels at the bottom, none at the top.
  const std::vector<uint8_t> frame = rec.overlay_frame(160, 120);
  EXPECT_GT(drawn(frame, 160, 80, 120), 20);
  EXPECT_EQ(drawn(frame, 160, 0, 40), 0);
  // White text with a black outline, small at 120 lines: light grey at its
  // brightest.
  int lightest = 0;
  for (size_t i = 0; i < frame.size(); i += 4)
    if (frame[i + 3]) lightest = std::max({lightest, std::min({int(frame[i]), int(frame[i + 1]), int(frame[i + 2])})});
  EXPECT_GT(lightest, 100);
  EXPECT_LT(rec.last_overlay.size(), 160u * 120 * 4 / 4);  // a line of text, not the frame

  EXPECT_EQ(orvi_render_subtitle(p.get(), 2000000), 1);
  EXPECT_EQ(orvi_render_subtitle(p.get(), 3000000), 1);
  EXPECT_EQ(rec.count("subtitle_overlay"), 1);
  EXPECT_EQ(orvi_render_subtitle(p.get(), 1500000), 0);  // back inside the cue
  EXPECT_EQ(rec.count("subtitle_overlay"), 2);
  // The cue ends at 4,000,000 exactly.
  EXPECT_EQ(orvi_render_subtitle(p.get(), 4000000), 1);
  EXPECT_EQ(orvi_render_subtitle(p.get(), 4500000), 1);
  EXPECT_EQ(rec.count("subtitle_clear"), 1);
  EXPECT_EQ(orvi_render_subtitle(p.get(), 6500000), 0);
  expect_overlay(rec.of("subtitle_overlay").back(), 160, 120, 6000000, 3000000);
  EXPECT_EQ(orvi_render_subtitle(nullptr, 0), ORVI_ERR_INVALID);
}

TEST(Render, WithoutVideoTheCanvasIs1280x720) {
  RecordingBackend rec;
  PlayerPtr p = open_fixture("subs_srt.mkv", nullptr, &rec.table);
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_select(p.get(), -2, -1, 1, -1), 0);
  EXPECT_EQ(orvi_render_subtitle(p.get(), 2000000), 0);
  expect_overlay(rec.of("subtitle_overlay").back(), 1280, 720, 1000000, 3000000);
  // Bottom-centred on the 1280 x 720 canvas.
  const RecCall *c = rec.of("subtitle_overlay").back();
  EXPECT_GT(c->y, 360);
  EXPECT_NEAR(c->x + c->a / 2.0, 640, 4);
}

// Styles come from the track's header: red bold text at the top, then white
// text at the bottom.
TEST(Render, AssStylesOfTheTrack) {
  RecordingBackend rec;
  PlayerPtr p = open_fixture("subs_ass.mkv", nullptr, &rec.table);
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_select(p.get(), -1, -1, 1, -1), 0);
  ASSERT_EQ(orvi_render_subtitle(p.get(), 10000000), 0);
  std::vector<uint8_t> frame = rec.overlay_frame(320, 240);
  EXPECT_GT(with_colour(frame, 255, 0, 0), 50);
  EXPECT_GT(drawn(frame, 320, 0, 60), 50);
  EXPECT_EQ(drawn(frame, 320, 120, 240), 0);
  ASSERT_EQ(orvi_render_subtitle(p.get(), 25000000), 0);
  frame = rec.overlay_frame(320, 240);
  EXPECT_EQ(with_colour(frame, 255, 0, 0), 0);
  EXPECT_GT(with_colour(frame, 255, 255, 255), 50);
  EXPECT_EQ(drawn(frame, 320, 0, 120), 0);
}

TEST(Render, ImageCuesDrawnFromTheirPaletteAndClearedByTheNext) {
  RecordingBackend rec;
  // sub_render is off, which stops text cues only; image cues need no libass and are still handed
  // over.
  PlayerPtr p = open_fixture("pgs.mkv", "{\"sub_render\":false}", &rec.table);
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_select(p.get(), -1, -1, 0, -1), 0);
  rec.clear();
  ASSERT_EQ(orvi_render_subtitle(p.get(), 5000000), 0);
  // Taken after the render because the cue list has to be loaded by then.
  const orvi_cue &c = p->streams[0].cues[0];
  EXPECT_EQ(rec.lines({"subtitle_overlay"}),
            std::vector<std::string>{"subtitle_overlay 64x16 256 40,180 0 10000000"});
  ASSERT_EQ(rec.last_overlay.size(), 64u * 16 * 4);
  // Checks the first pixel and pixel (5, 2), each looked up through its palette index. Palette
  // entries hold alpha in the top byte, then red, green and blue, while the overlay wants R, G, B,
  // A.
  for (size_t px : {size_t{0}, size_t{64 * 2 + 5}}) {
    const uint32_t v = c.palette[c.bitmap[px]];
    const uint8_t want[4] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), uint8_t(v >> 24)};
    EXPECT_EQ(std::memcmp(&rec.last_overlay[px * 4], want, 4), 0) << px;
  }
  // The result is 1 although a clear was sent, because only a new overlay gives 0.
  EXPECT_EQ(orvi_render_subtitle(p.get(), 15000000), 1);  // the empty display set
  EXPECT_EQ(rec.count("subtitle_clear"), 1);
  ASSERT_EQ(orvi_render_subtitle(p.get(), 25000000), 0);
  EXPECT_EQ(rec.of("subtitle_overlay").back()->line, "subtitle_overlay 32x8 128 100,20 20000000 10000000");
}

// The palette conversion on a cue built by hand: indices at or above the
// palette size are transparent.
TEST(Render, PaletteConversion) {
  RecordingBackend rec;
  PlayerPtr p = bare_player();
  ASSERT_TRUE(p);
  orvi_stream *s = add_stream(p.get(), AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_DVB_SUBTITLE);
  ASSERT_EQ(orvi_install_backend(p.get(), &rec.table), 0);
  ASSERT_EQ(orvi_select(p.get(), -1, -1, -1, 0), 0);
  p->subs_scanned = 1;
  orvi_cue c{};
  c.kind = orvi_cue_kind::image;
  c.end_ticks = 10000000;
  c.w = 2;
  c.h = 2;
  c.x = 7;
  c.y = 9;
  c.bitmap = static_cast<uint8_t *>(std::malloc(4));
  const uint8_t idx[4] = {0, 1, 2, 3};
  std::memcpy(c.bitmap, idx, 4);
  c.nb_colors = 3;
  c.palette = static_cast<uint32_t *>(std::malloc(3 * 4));
  c.palette[0] = 0xFF112233;
  c.palette[1] = 0x80445566;
  c.palette[2] = 0x00FFFFFF;
  orvi_subs_append_cue(s, &c);
  ASSERT_EQ(orvi_render_subtitle(p.get(), 0), 0);
  // The bottom row is transparent (alpha 0, and an index beyond the
  // palette): the image is cropped to the top row.
  const std::vector<uint8_t> want = {0x11, 0x22, 0x33, 0xFF, 0x44, 0x55, 0x66, 0x80};
  EXPECT_EQ(rec.last_overlay, want);
  EXPECT_EQ(rec.of("subtitle_overlay").back()->line, "subtitle_overlay 2x1 8 7,9 0 10000000");

  // Without a bitmap nothing is sent.
  std::free(s->cues[0].bitmap);
  s->cues[0].bitmap = nullptr;
  p->last_cue[1] = -1;
  EXPECT_EQ(orvi_render_subtitle(p.get(), 0), 1);
  EXPECT_EQ(rec.count("subtitle_overlay"), 1);
}

TEST(Render, SubRenderOffDrawsNoText) {
  RecordingBackend rec;
  PlayerPtr p = open_fixture("subs_srt.mkv", "{\"sub_render\":false}", &rec.table);
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_select(p.get(), -1, -1, 1, -1), 0);
  EXPECT_EQ(orvi_render_subtitle(p.get(), 2000000), 1);
  EXPECT_EQ(rec.count("subtitle_overlay"), 0);
  EXPECT_FALSE(p->subs);  // libass never started
}

// Both slots drawn: a table with one overlay slot gets them in one image.
TEST(Render, TwoSlots) {
  RecordingBackend rec;
  PlayerPtr p = open_fixture("subs_srt.mkv", nullptr, &rec.table);
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_select(p.get(), -1, -1, 1, 1), 0);
  rec.clear();
  EXPECT_EQ(orvi_render_subtitle(p.get(), 2000000), 0);
  EXPECT_EQ(rec.count("subtitle_overlay"), 1);
  expect_overlay(rec.of("subtitle_overlay")[0], 160, 120, 1000000, 3000000);
  EXPECT_EQ(orvi_render_subtitle(p.get(), 2500000), 1);
  EXPECT_EQ(rec.count("subtitle_overlay"), 1);
  ASSERT_TRUE(p->subs);
  EXPECT_EQ(p->subs->ass_track_stream[0], 1);
  EXPECT_EQ(p->subs->ass_track_stream[1], 1);
}

// The pump draws the subtitles of a playing clip: one overlay per cue.
TEST(Render, PumpHandsOverEachCue) {
  RecordingBackend rec;
  PlayerPtr p = open_fixture("subs_srt.mkv", nullptr, &rec.table);
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_select(p.get(), -1, -1, 1, -1), 0);
  orvi_play(p.get());
  ASSERT_EQ(pump_to_end(p.get()), 2);
  const auto overlays = rec.of("subtitle_overlay");
  ASSERT_EQ(overlays.size(), 10u);
  for (int i = 0; i < 10; ++i)
    expect_overlay(overlays[static_cast<size_t>(i)], 160, 120, 1000000 + i * 5000000LL, i < 9 ? 3000000 : 10000000);
  EXPECT_GE(rec.count("subtitle_clear"), 9);
}
