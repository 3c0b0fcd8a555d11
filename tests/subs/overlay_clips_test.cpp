// Overlays as a viewer sees them, on generated clips: every change of what
// libass draws reaches the backend (overlapping cues, effects inside a cue),
// both subtitle slots show together, images are cropped to what they show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "subs/subs.h"
#include "support/player.h"
#include "support/recording_backend.h"
#include "support/run.h"

namespace {

constexpr int64_t kS = 10000000;  // ticks per second

// Visible pixels, the sum of their alpha, and those of a colour (within 40
// of it, alpha 255) in an RGBA frame.
struct Pixels {
  int visible = 0;
  int64_t alpha = 0;
  int red = 0, white = 0, yellow = 0;
};
Pixels count(const std::vector<uint8_t> &f) {
  Pixels n;
  for (size_t i = 0; i + 3 < f.size(); i += 4) {
    if (!f[i + 3]) continue;
    n.visible++;
    n.alpha += f[i + 3];
    if (f[i + 3] < 255) continue;
    const bool r = f[i] > 215, g = f[i + 1] > 215, b = f[i + 2] > 215;
    const bool g0 = f[i + 1] < 40, b0 = f[i + 2] < 40;
    if (r && g0 && b0) n.red++;
    if (r && g && b) n.white++;
    if (r && g && b0) n.yellow++;
  }
  return n;
}

// The visible pixels of an RGBA frame w wide, as rows [top, bottom) and
// columns [left, right); all 0 when nothing shows.
struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
  int w() const { return right - left; }
  int h() const { return bottom - top; }
};
Box box_of(const std::vector<uint8_t> &f, int w) {
  Box b{w, 1 << 30, -1, -1};
  const int h = static_cast<int>(f.size() / 4 / static_cast<size_t>(w));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (f[(static_cast<size_t>(y) * w + x) * 4 + 3]) {
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x + 1);
        b.top = std::min(b.top, y);
        b.bottom = y + 1;
      }
  return b.right < 0 ? Box{} : b;
}

// What the slot shows at t when nothing was rendered before: a new player
// rendering once, as `orvi sub-frame` does.
std::vector<uint8_t> fresh_frame(const char *file, int stream, int64_t t, int w, int h) {
  RecordingBackend rec;
  PlayerPtr p = open_fixture(file, nullptr, &rec.table);
  if (!p || orvi_select(p.get(), -1, -2, stream, -2) != 0) return {};
  orvi_render_subtitle(p.get(), t);
  return rec.overlay_frame(w, h);
}

}  // namespace

// Each case of overlapping cues played through: one image per change of
// what shows, each holding every line active then.
TEST(OverlayClips, OverlappingCuesHandOverEveryChange) {
  struct {
    int stream;
    const char *what;
    std::vector<int64_t> starts;  // of the images handed over, in order
    std::vector<int> lines;       // lines each image holds
  } cases[] = {
      {1, "same end", {1 * kS, 3 * kS, 1 * kS}, {1, 2, 1}},
      {2, "later end", {1 * kS, 3 * kS, 3 * kS}, {1, 2, 1}},
      {3, "nested", {1 * kS, 2 * kS, 3 * kS, 2 * kS, 1 * kS}, {1, 2, 3, 2, 1}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    RecordingBackend rec;
    PlayerPtr p = open_fixture("overlaps.mkv", nullptr, &rec.table);
    ASSERT_TRUE(p);
    ASSERT_EQ(orvi_select(p.get(), -1, -1, c.stream, -1), 0);
    rec.clear();
    orvi_play(p.get());
    ASSERT_EQ(pump_to_end(p.get()), 2);
    // Each image is cropped to the lines it holds.
    std::vector<int64_t> starts;
    std::vector<int> heights;
    for (const RecCall *o : rec.of("subtitle_overlay")) {
      starts.push_back(o->start);
      heights.push_back(static_cast<int>(o->b));
    }
    EXPECT_EQ(starts, c.starts);
    ASSERT_EQ(heights.size(), c.lines.size());
    // One line is about 20 pixels high at 480 lines; each more adds as much.
    for (size_t i = 0; i < heights.size(); ++i)
      EXPECT_NEAR(heights[i], heights[0] * c.lines[i], 6 * c.lines[i]) << "image " << i;
    EXPECT_EQ(rec.count("subtitle_clear"), 1);  // at the end of the last line
  }
}

// 16 lines stacked in 0.75 s: rendered at each start, each image holds one
// line more, the last all 16.
TEST(OverlayClips, SixteenStackedLines) {
  RecordingBackend rec;
  PlayerPtr p = open_fixture("overlaps.mkv", nullptr, &rec.table);
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_select(p.get(), -1, -1, 4, -1), 0);
  int one = 0;
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(orvi_render_subtitle(p.get(), 1 * kS + i * kS / 20), 0) << i;
    const int h = box_of(rec.overlay_frame(640, 480), 640).h();
    if (i == 0) one = h;
    EXPECT_GE(h, one * (i + 1) - 8) << i;
  }
  EXPECT_EQ(rec.count("subtitle_overlay"), 16);
  EXPECT_EQ(orvi_render_subtitle(p.get(), 3 * kS), 1);  // nothing moved
  EXPECT_EQ(count(rec.overlay_frame(640, 480)).visible, count(fresh_frame("overlaps.mkv", 4, 3 * kS, 640, 480)).visible);
}

// Effects inside one cue, rendered frame by frame (10 fps) as playback does:
// the images follow libass, each equal to what a fresh render (sub-frame)
// draws at the same time.
TEST(OverlayClips, EffectsAnimateFrameByFrame) {
  RecordingBackend rec;
  PlayerPtr p = open_fixture("effects.mkv", nullptr, &rec.table);
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_select(p.get(), -1, -1, 1, -1), 0);
  struct Seen {
    int64_t t;
    Box box;
    Pixels px;
  };
  std::vector<Seen> seen;
  for (int64_t t = 0; t < 10 * kS; t += kS / 10) {
    const int before = rec.count("subtitle_overlay");
    orvi_render_subtitle(p.get(), t);
    if (rec.count("subtitle_overlay") == before) continue;
    const std::vector<uint8_t> f = rec.overlay_frame(320, 240);
    seen.push_back({t, box_of(f, 320), count(f)});
    if (t % (kS / 2) == 0) {
      EXPECT_EQ(f, fresh_frame("effects.mkv", 1, t, 320, 240)) << t;
    }
  }
  auto during = [&](int64_t from, int64_t to) {
    std::vector<Seen> out;
    for (const Seen &s : seen)
      if (s.t >= from && s.t < to) out.push_back(s);
    return out;
  };
  // \move: a new place at every frame, left to right.
  const std::vector<Seen> move = during(1 * kS, 3 * kS);
  ASSERT_GE(move.size(), 18u);
  for (size_t i = 1; i < move.size(); ++i) EXPECT_GT(move[i].box.left, move[i - 1].box.left) << move[i].t;
  EXPECT_GT(move.back().box.left - move.front().box.left, 150);
  // \fad: the opacity rises for 0.8 s, holds, and falls for the last 0.8 s.
  const std::vector<Seen> fade = during(4 * kS, 6 * kS);
  ASSERT_GE(fade.size(), 14u);
  EXPECT_LT(fade.front().px.alpha * 4, fade[fade.size() / 2].px.alpha);
  for (size_t i = 1; i < fade.size() && fade[i].t <= 48 * kS / 10; ++i) EXPECT_GT(fade[i].px.alpha, fade[i - 1].px.alpha);
  const int held = static_cast<int>(std::count_if(fade.begin(), fade.end(), [](const Seen &s) {
    return s.t > 48 * kS / 10 && s.t < 52 * kS / 10;
  }));
  EXPECT_EQ(held, 0) << "nothing moves while the fade holds";
  // \k: the syllables turn from red to white one after another.
  const std::vector<Seen> karaoke = during(7 * kS, 9 * kS);
  ASSERT_GE(karaoke.size(), 3u);
  EXPECT_EQ(karaoke.front().t, 7 * kS);
  for (size_t i = 1; i < karaoke.size(); ++i) {
    EXPECT_LT(karaoke[i].px.red, karaoke[i - 1].px.red) << karaoke[i].t;
    EXPECT_GT(karaoke[i].px.white, karaoke[i - 1].px.white) << karaoke[i].t;
  }
  EXPECT_EQ(karaoke.back().px.red, 0);
}

// The images played through match `orvi sub-frame` at the same times.
TEST(OverlayClips, PlaybackMatchesSubFrame) {
  RecordingBackend rec;
  PlayerPtr p = open_fixture("effects.mkv", nullptr, &rec.table);
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_select(p.get(), -1, -1, 1, -1), 0);
  for (int64_t t = 0; t <= 2 * kS; t += kS / 10) orvi_render_subtitle(p.get(), t);
  const RecCall *last = rec.of("subtitle_overlay").back();
  TempDir dir;
  CliRun r = run_cli(dir.path, {"sub-frame", fixture("effects.mkv"), "2", (dir.path / "f.png").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string want = "overlay: " + std::to_string(last->a) + "x" + std::to_string(last->b) + " at " +
                           std::to_string(last->x) + "," + std::to_string(last->y) + "\n";
  EXPECT_NE(r.out.find(want), std::string::npos) << r.out << want;
}

// A top ASS line in the primary slot and a bottom SRT line in the
// secondary, both shown: per slot through subtitle_overlay_slot, in one
// image through subtitle_overlay; the two give the same picture.
TEST(OverlayClips, TwoSlotsShowTogether) {
  struct Run {
    RecordingBackend rec;
    PlayerPtr p;
    std::vector<uint8_t> frame() const {
      return rec.table.subtitle_overlay_slot ? rec.slots_frame(320, 240) : rec.overlay_frame(320, 240);
    }
  };
  auto start = [](Run *run, bool per_slot) {
    if (per_slot) run->rec.table.subtitle_overlay_slot = RecordingBackend::overlay_slot;
    run->p = open_fixture("subs_ass.mkv", nullptr, &run->rec.table);
    ASSERT_TRUE(run->p);
    const int ext = orvi_add_external_subtitle(run->p.get(), fixture("subs.srt").c_str());
    ASSERT_EQ(ext, 2);
    ASSERT_EQ(orvi_select(run->p.get(), -1, -1, 1, ext), 0);
  };
  Run slots, one;
  start(&slots, true);
  start(&one, false);
  EXPECT_EQ(slots.rec.count("subtitle_clear"), 0);  // the selection cleared each slot instead
  EXPECT_EQ(slots.rec.lines({"subtitle_overlay_slot"}),
            (std::vector<std::string>{"subtitle_overlay_slot 0 0x0 0 0,0 0 0", "subtitle_overlay_slot 1 0x0 0 0,0 0 0"}));
  slots.rec.clear();
  one.rec.clear();

  // 1 s: red at the top (primary), white "First line" at the bottom.
  for (Run *r : {&slots, &one}) ASSERT_EQ(orvi_render_subtitle(r->p.get(), 1 * kS), 0);
  ASSERT_EQ(slots.rec.count("subtitle_overlay_slot"), 2);
  EXPECT_EQ(slots.rec.count("subtitle_overlay"), 0);
  EXPECT_EQ(slots.rec.of("subtitle_overlay_slot")[0]->d, 0);
  EXPECT_EQ(slots.rec.of("subtitle_overlay_slot")[1]->d, 1);
  EXPECT_LT(slots.rec.slot_image[0].y + slots.rec.slot_image[0].h, 120);
  EXPECT_GT(slots.rec.slot_image[1].y, 120);
  ASSERT_EQ(one.rec.count("subtitle_overlay"), 1);
  const RecCall *both = one.rec.of("subtitle_overlay")[0];
  EXPECT_LT(both->y, 60);
  EXPECT_GT(both->y + both->b, 180);
  EXPECT_EQ(both->start, 5000000);  // both lines show from 0.5 s
  EXPECT_EQ(slots.frame(), one.frame());
  const Box top = box_of(slots.frame(), 320);
  EXPECT_GT(count(slots.frame()).red, 50);
  EXPECT_GT(count(slots.frame()).white, 20);
  EXPECT_LT(top.top, 60);
  EXPECT_GT(top.bottom, 180);

  // 2 s: "White below" (primary) and "Second line" (secondary) at the
  // bottom; at 2.85 s the secondary has ended and only it changes.
  for (Run *r : {&slots, &one}) ASSERT_EQ(orvi_render_subtitle(r->p.get(), 2 * kS), 0);
  slots.rec.clear();
  one.rec.clear();
  EXPECT_EQ(orvi_render_subtitle(slots.p.get(), 2 * kS + 8500000), 1);  // no new image, only none for slot 1
  EXPECT_EQ(orvi_render_subtitle(one.p.get(), 2 * kS + 8500000), 0);
  EXPECT_EQ(slots.rec.lines({"subtitle_overlay_slot"}),
            std::vector<std::string>{"subtitle_overlay_slot 1 0x0 0 0,0 0 0"});
  EXPECT_GT(slots.rec.slot_image[0].w, 0);
  EXPECT_EQ(one.rec.count("subtitle_overlay"), 1);
  EXPECT_EQ(slots.frame(), one.frame());
  EXPECT_EQ(one.frame(), fresh_frame("subs_ass.mkv", 1, 2 * kS + 8500000, 320, 240));

  // 3 s: nothing on either slot.
  for (Run *r : {&slots, &one}) EXPECT_EQ(orvi_render_subtitle(r->p.get(), 3 * kS), 1);
  EXPECT_EQ(slots.rec.count("subtitle_overlay_slot"), 2);
  EXPECT_EQ(slots.rec.of("subtitle_overlay_slot").back()->line, "subtitle_overlay_slot 0 0x0 0 0,0 0 0");
  EXPECT_EQ(one.rec.count("subtitle_clear"), 1);
  EXPECT_EQ(count(slots.frame()).visible, 0);
}

// The per-slot overlay is an ABI-2 slot: an ABI-1 table gets the one image.
TEST(OverlayClips, AnAbi1TableNeverGetsThePerSlotOverlay) {
  RecordingBackend rec(RecordingBackend::Hw::kDecline, 1);
  rec.table.subtitle_overlay_slot = RecordingBackend::overlay_slot;
  PlayerPtr p = open_fixture("subs_srt.mkv", nullptr, &rec.table);
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_select(p.get(), -1, -1, 1, 1), 0);
  ASSERT_EQ(orvi_render_subtitle(p.get(), 2000000), 0);
  EXPECT_EQ(orvi_seek(p.get(), 0, 1), 0);
  EXPECT_EQ(rec.count("subtitle_overlay_slot"), 0);
  EXPECT_EQ(rec.count("subtitle_overlay"), 1);
  EXPECT_EQ(rec.count("subtitle_clear"), 2);  // the selection and the seek
}

// An image cue with nothing visible is no image: the slot is cleared.
TEST(OverlayClips, AnInvisibleImageIsAClear) {
  RecordingBackend rec;
  PlayerPtr p = bare_player();
  ASSERT_TRUE(p);
  orvi_stream *s = add_stream(p.get(), AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_DVB_SUBTITLE);
  ASSERT_EQ(orvi_install_backend(p.get(), &rec.table), 0);
  ASSERT_EQ(orvi_select(p.get(), -1, -1, 0, -1), 0);
  p->subs_scanned = 1;
  for (uint32_t colour : {0xFF00FF00u, 0x00FFFFFFu}) {  // opaque green, then transparent white
    orvi_cue c{};
    c.kind = orvi_cue_kind::image;
    c.start_ticks = colour == 0xFF00FF00u ? 0 : kS;
    c.end_ticks = c.start_ticks + kS;
    c.w = c.h = 4;
    c.bitmap = static_cast<uint8_t *>(std::calloc(16, 1));
    c.nb_colors = 1;
    c.palette = static_cast<uint32_t *>(std::malloc(4));
    c.palette[0] = colour;
    orvi_subs_append_cue(s, &c);
  }
  rec.clear();
  ASSERT_EQ(orvi_render_subtitle(p.get(), 0), 0);
  EXPECT_EQ(rec.lines({"subtitle_overlay"}), std::vector<std::string>{"subtitle_overlay 4x4 16 0,0 0 10000000"});
  EXPECT_EQ(orvi_render_subtitle(p.get(), kS), 1);
  EXPECT_EQ(rec.count("subtitle_overlay"), 1);
  EXPECT_EQ(rec.count("subtitle_clear"), 1);
}

// Plain-text cues are drawn with the style FFmpeg's decoder gives them, on
// its play resolution: a line keeps its share of the picture's height at
// 360, 1080 and 2160 lines, centred near the bottom.
TEST(OverlayClips, TextKeepsItsShareOfThePicture) {
  struct {
    const char *file;
    int w, h;
  } cases[] = {{"line_360.mkv", 640, 360}, {"line_1080.mkv", 1920, 1080}, {"line_2160.mkv", 3840, 2160}};
  std::vector<double> shares;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    RecordingBackend rec;
    PlayerPtr p = open_fixture(c.file, nullptr, &rec.table);
    ASSERT_TRUE(p);
    ASSERT_EQ(orvi_select(p.get(), -1, -1, 1, -1), 0);
    ASSERT_EQ(orvi_render_subtitle(p.get(), kS / 2), 0);
    const RecCall *o = rec.of("subtitle_overlay").back();
    shares.push_back(static_cast<double>(o->b) / c.h);
    EXPECT_NEAR(o->x + o->a / 2.0, c.w / 2.0, c.w / 100.0);
    EXPECT_GT(o->y + o->b, c.h * 9 / 10);
    EXPECT_GT(count(rec.overlay_frame(c.w, c.h)).white, 20);
  }
  // FFmpeg's own rendering of such a line: about 4.4 % of the height.
  for (double s : shares) {
    EXPECT_NEAR(s, 0.044, 0.008);
    EXPECT_NEAR(s, shares[0], shares[0] / 10);
  }
}

// mov_text is drawn in the style of its sample description: yellow, size 40
// of 288 lines, not the plain-text default.
TEST(OverlayClips, MovTextKeepsItsStyle) {
  RecordingBackend rec;
  PlayerPtr p = open_fixture("movtext.mp4", nullptr, &rec.table);
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_select(p.get(), -1, -1, 1, -1), 0);
  ASSERT_EQ(orvi_render_subtitle(p.get(), kS), 0);
  const Pixels px = count(rec.overlay_frame(320, 240));
  EXPECT_GT(px.yellow, 100);
  EXPECT_EQ(px.white, 0);
  // Size 40 of 288 lines, well above the plain-text 16.
  EXPECT_GT(rec.of("subtitle_overlay").back()->b, 240 * 24 / 288);
}

// On an anamorphic picture (720x576, pixels 16:11) the text is drawn
// narrower on the stored frame, so that it has the square-pixel shape once
// the display widens the picture; its height is that of square pixels.
TEST(OverlayClips, AnamorphicTextIsDrawnForTheDisplay) {
  auto drawn_box = [](const char *file) {
    RecordingBackend rec;
    PlayerPtr p = open_fixture(file, nullptr, &rec.table);
    EXPECT_TRUE(p);
    if (!p || orvi_select(p.get(), -1, -1, 1, -1) != 0 || orvi_render_subtitle(p.get(), kS / 2) != 0) return Box{};
    return box_of(rec.overlay_frame(720, 576), 720);
  };
  const Box square = drawn_box("line_576.mkv"), wide = drawn_box("line_576_wide.mkv");
  ASSERT_GT(square.w(), 20);
  EXPECT_NEAR(wide.w() * 16.0 / 11.0, square.w(), 4);
  EXPECT_EQ(wide.h(), square.h());
  EXPECT_NEAR((wide.left + wide.right) / 2.0, 360, 2);
}

// Switching streams (the s key: off, then back, or to another stream) at
// one clock hands the positioned line over again each time it shows.
TEST(OverlayClips, SwitchingStreamsShowsTheLineAgain) {
  RecordingBackend rec;
  rec.table.subtitle_overlay_slot = RecordingBackend::overlay_slot;
  PlayerPtr p = open_fixture("effects.mkv", nullptr, &rec.table);
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_select(p.get(), -1, -1, 1, -1), 0);
  ASSERT_EQ(orvi_render_subtitle(p.get(), 2 * kS), 0);
  const RecordingBackend::SlotImage shown = rec.slot_image[0];
  ASSERT_GT(shown.w, 0);
  ASSERT_EQ(orvi_select(p.get(), -1, -1, -2, -1), 0);
  EXPECT_EQ(rec.slot_image[0].w, 0);
  EXPECT_EQ(orvi_render_subtitle(p.get(), 2 * kS), 1);
  ASSERT_EQ(orvi_select(p.get(), -1, -1, 1, -1), 0);
  ASSERT_EQ(orvi_render_subtitle(p.get(), 2 * kS), 0);
  EXPECT_EQ(rec.slot_image[0].rgba, shown.rgba);
  EXPECT_EQ(rec.slot_image[0].x, shown.x);
  // Into the secondary slot, with nothing in the primary: the same line there.
  ASSERT_EQ(orvi_select(p.get(), -1, -1, -2, 1), 0);
  ASSERT_EQ(orvi_render_subtitle(p.get(), 2 * kS), 0);
  EXPECT_EQ(rec.slot_image[0].w, 0);
  EXPECT_EQ(rec.slot_image[1].rgba, shown.rgba);
}
