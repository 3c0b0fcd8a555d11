// The SDL output in the test's own process, with SDL's dummy video driver
// and its disk audio driver: the slots called through the table as the
// engine calls them, the window read back, the audio clock against the wall
// clock, and the host's loop with its keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "orvi.h"
#include "sdl/sdl_output.h"
#include "support/sdl_env.h"

using namespace cli::sdl;
using namespace std::chrono_literals;

namespace {

constexpr int64_t kMs = 10000;  // ticks

// An output without a player, for calling the slots directly.
struct Bare {
  TempDir dir;
  ScopedEnv env;
  Output *o = nullptr;
  explicit Bare(cli::sdl::Setup s) {
    set_headless_sdl(&env, dir.path / "audio.raw");
    std::string why;
    o = open(s, &why);
    EXPECT_NE(o, nullptr) << why;
  }
  ~Bare() { close(o); }
};

cli::sdl::Setup video_setup(int w, int h) {
  cli::sdl::Setup s;
  s.title = "test";
  s.width = w;
  s.height = h;
  return s;
}

// A planar 4:2:0 frame whose left half has one colour and right half another.
struct Yuv {
  int w, h;
  std::vector<uint8_t> y, u, v;
  orvi_video_frame frame{};
  Yuv(int w_, int h_, const uint8_t left[3], const uint8_t right[3]) : w(w_), h(h_) {
    y.resize(static_cast<size_t>(w) * h);
    u.resize(static_cast<size_t>(w / 2) * (h / 2));
    v.resize(u.size());
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) y[static_cast<size_t>(r) * w + c] = c < w / 2 ? left[0] : right[0];
    for (int r = 0; r < h / 2; ++r)
      for (int c = 0; c < w / 2; ++c) {
        u[static_cast<size_t>(r) * (w / 2) + c] = c < w / 4 ? left[1] : right[1];
        v[static_cast<size_t>(r) * (w / 2) + c] = c < w / 4 ? left[2] : right[2];
      }
    frame.width = w;
    frame.height = h;
    frame.format = AV_PIX_FMT_YUV420P;
    frame.data[0] = y.data();
    frame.data[1] = u.data();
    frame.data[2] = v.data();
    frame.linesize[0] = w;
    frame.linesize[1] = frame.linesize[2] = w / 2;
  }
};

const uint8_t kGrey[3] = {126, 128, 128}, kRed[3] = {81, 90, 240}, kBlue[3] = {41, 240, 110};

struct Rgb {
  int r, g, b;
};

Rgb pixel(Output *o, int x, int y) {
  uint8_t px[4] = {};
  SDL_Rect one{x, y, 1, 1};
  SDL_RenderReadPixels(o->renderer, &one, SDL_PIXELFORMAT_RGBA32, px, 4);
  return Rgb{px[0], px[1], px[2]};
}

int present(Output *o, const orvi_video_frame *f, int64_t pts) {
  return o->table.video_present(o->table.user, nullptr, f, pts, 40 * kMs);
}

// A player from a fixture with the SDL output installed, as 'orvi play' sets it up.
struct Played {
  TempDir dir;
  ScopedEnv env;
  orvi_player *p = nullptr;
  Output *o = nullptr;
  Host h;
  explicit Played(const char *clip, int video = -1) {
    set_headless_sdl(&env, dir.path / "audio.raw");
    p = orvi_open_path(fixture(clip).c_str(), nullptr);
    if (!p) return;
    orvi_select(p, video, -1, -1, -1);
    std::string why;
    o = open(setup_of(p, clip, fixture(clip)), &why);
    EXPECT_NE(o, nullptr) << why;
    if (!o) return;
    orvi_install_backend(p, &o->table);
    if (orvi_selected(p, 1) < 0) orvi_set_config(p, "{\"clock_system\":true}");
    host_start(&h, p, o);
  }
  bool ok() const { return p && o; }
  // Steps the loop for a while of real time (or until it ends); false when it ended.
  bool run_for(std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end)
      if (!host_step(&h)) return false;
    return true;
  }
  void run_to_end() {
    auto end = std::chrono::steady_clock::now() + 60s;  // a hang guard
    while (host_step(&h) && std::chrono::steady_clock::now() < end) {
    }
  }
  // Closes everything; what the audio device played.
  std::vector<float> heard() {
    finish();
    return read_floats(dir.path / "audio.raw");
  }
  void finish() {
    orvi_close(p);
    p = nullptr;
    close(o);
    o = nullptr;
  }
  ~Played() { finish(); }
};

int64_t wall_ticks(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count() *
         10;
}

// Steps the loop until `done` holds; false when the playback ended first or
// a minute went by (a hang guard: a loaded machine only makes it slower).
template <typename F>
bool step_until(Played &pl, F done) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (!host_step(&pl.h) || std::chrono::steady_clock::now() > give_up) return false;
  }
  return true;
}

// Where the device stands in ramp.mkv: the time of the last sample the disk
// driver has written, read from the sample itself (the left channel is
// 0.1 + t/10 and never 0; what the driver writes while the queue is dry or
// the device paused is 0). -1 before any.
int64_t device_position(const Played &pl) {
  const std::vector<float> heard = read_floats(pl.dir.path / "audio.raw");
  for (size_t i = heard.size() / 2 * 2; i >= 2; i -= 2)
    if (heard[i - 2] != 0.0f) return std::llround((heard[i - 2] - 0.1) * 10 * ORVI_TICKS_PER_SECOND);
  return -1;
}

// The engine's clock against what the device has played, whatever the load:
// no earlier than where the device stood just before the reading, less the
// buffer it is playing; no later than where it stood just after, plus the
// buffer it has taken and what the file holds back unwritten (about 20 ms
// of the device's time each). At a speed of 2 each is twice as much of the clip.
void expect_clock_follows_device(const Played &pl, double speed) {
  const int64_t before = device_position(pl);
  const int64_t clock = orvi_clock_now(pl.p);
  const int64_t after = device_position(pl);
  const int64_t slack = std::llround(50 * kMs * speed);
  EXPECT_GE(clock, before - slack) << "the device played to " << before;
  EXPECT_LE(clock, after + slack) << "the device played to " << after;
}

}  // namespace

TEST(SdlOutput, PicturesKeepTheirAspectInTheWindow) {
  struct {
    int ww, wh, w, h, sar_num, sar_den;
    SDL_Rect want;
  } cases[] = {
      {320, 240, 320, 240, 1, 1, {0, 0, 320, 240}},       // exact
      {800, 600, 1920, 1080, 1, 1, {0, 75, 800, 450}},    // bars above and below
      {800, 300, 1920, 1080, 1, 1, {133, 0, 533, 300}},   // bars left and right
      {768, 576, 720, 576, 16, 15, {0, 0, 768, 576}},     // anamorphic PAL 4:3
      {1024, 576, 720, 576, 64, 45, {0, 0, 1024, 576}},   // anamorphic PAL 16:9
      {640, 480, 720, 576, 0, 1, {20, 0, 600, 480}},      // unknown SAR: square pixels
      {0, 480, 720, 576, 1, 1, {0, 0, 0, 480}},           // no window area
  };
  for (const auto &c : cases) {
    SDL_Rect r = fit(c.ww, c.wh, c.w, c.h, c.sar_num, c.sar_den);
    EXPECT_EQ((std::vector<int>{r.x, r.y, r.w, r.h}), (std::vector<int>{c.want.x, c.want.y, c.want.w, c.want.h}))
        << c.ww << "x" << c.wh << " " << c.w << "x" << c.h;
  }
}

TEST(SdlOutput, ANewWindowIsThePictureHalvedUntilItFits) {
  struct {
    int w, h, sar_num, sar_den, bw, bh, want_w, want_h;
  } cases[] = {
      {320, 240, 1, 1, 1024, 768, 320, 240},   {1920, 1080, 1, 1, 1024, 768, 960, 540},
      {3840, 2160, 1, 1, 1920, 1050, 960, 540}, {720, 576, 16, 15, 1024, 768, 768, 576},
      {0, 0, 1, 1, 1024, 768, 640, 360},  // audio alone
  };
  for (const auto &c : cases) {
    cli::sdl::Setup s = video_setup(c.w, c.h);
    s.sar_num = c.sar_num;
    s.sar_den = c.sar_den;
    int ww = 0, wh = 0;
    window_size_for(s, SDL_Rect{0, 0, c.bw, c.bh}, &ww, &wh);
    EXPECT_EQ(ww, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(wh, c.want_h) << c.w << "x" << c.h;
  }
}

TEST(SdlOutput, ReadsTheStreamDescriptions) {
  const char *json = "{\"index\":0,\"kind\":\"video\",\"title\":\"a \\\"width\\\":9\",\"hdr\":{\"width\":7},"
                     "\"width\":160,\"sar\":\"16/15\"}";
  EXPECT_EQ(json_member(json, "width"), "160");  // not the one in the title or inside "hdr"
  EXPECT_EQ(json_member(json, "sar"), "16/15");
  EXPECT_EQ(json_member(json, "title"), "a \"width\":9");
  EXPECT_EQ(json_member(json, "height"), "");
  EXPECT_EQ(json_member(nullptr, "width"), "");

  orvi_player *p = orvi_open_path(fixture("rich.mkv").c_str(), nullptr);
  ASSERT_NE(p, nullptr);
  cli::sdl::Setup s = setup_of(p, "rich");
  orvi_close(p);
  EXPECT_EQ(s.width, 160);
  EXPECT_EQ(s.height, 120);
  EXPECT_TRUE(s.audio);
  EXPECT_EQ(s.sample_rate, 48000);
  EXPECT_EQ(s.channels, 2);
}

TEST(SdlOutput, AFrameHandedOverEarlyWaitsForItsTime) {
  Bare b(video_setup(320, 240));
  ASSERT_NE(b.o, nullptr);
  Output *o = b.o;
  Yuv grey(320, 240, kGrey, kGrey), red(320, 240, kRed, kRed);
  present(o, &grey.frame, 400 * kMs);
  EXPECT_EQ(show_due(o, 399 * kMs), 400 * kMs);  // one frame early: kept
  EXPECT_EQ(o->stats.shown, 0);
  EXPECT_EQ(show_due(o, 400 * kMs), INT64_MAX);
  EXPECT_EQ(o->stats.shown, 1);
  EXPECT_EQ(o->stats.last_drift_ticks, 0);
  Rgb g = pixel(o, 160, 120);
  EXPECT_NEAR(g.r, 128, 6);
  EXPECT_NEAR(g.b, 128, 6);

  // The loop fell behind: of two due frames only the later is shown.
  present(o, &grey.frame, 440 * kMs);
  present(o, &red.frame, 480 * kMs);
  EXPECT_EQ(show_due(o, 500 * kMs), INT64_MAX);
  EXPECT_EQ(o->stats.shown, 2);
  EXPECT_EQ(o->stats.skipped, 1);
  EXPECT_EQ(o->stats.last_drift_ticks, 20 * kMs);
  EXPECT_GT(pixel(o, 160, 120).r, 200);

  // The handed-over frames outnumber the textures: the oldest waiting gives way.
  for (int i = 0; i < 6; ++i) present(o, &grey.frame, (600 + 40 * i) * kMs);
  EXPECT_EQ(o->stats.presented, 9);
  EXPECT_EQ(o->stats.skipped, 4);
  drop_waiting(o);
  EXPECT_FALSE(has_waiting(o));
  EXPECT_EQ(show_due(o, 10000 * kMs), INT64_MAX);
  EXPECT_EQ(o->stats.shown, 2);
}

TEST(SdlOutput, ALargePictureIsHalvedWithItsColoursInPlace) {
  // Larger than the dummy display (1024 x 768): the window is half the size,
  // and the software renderer gets the frame halved and converted already.
  Bare b(video_setup(2048, 1152));
  ASSERT_NE(b.o, nullptr);
  Output *o = b.o;
  int ww = 0, wh = 0;
  SDL_GetWindowSize(o->window, &ww, &wh);
  EXPECT_EQ(ww, 1024);
  EXPECT_EQ(wh, 576);
  Yuv f(2048, 1152, kRed, kBlue);
  present(o, &f.frame, 0);
  show_due(o, 0);
  const Picture &pic = o->pictures[o->on_screen];
  EXPECT_EQ(pic.w, 1024);
  EXPECT_EQ(pic.h, 576);
  EXPECT_EQ(pic.format, SDL_GetWindowPixelFormat(o->window));
  Rgb left = pixel(o, 256, 288), right = pixel(o, 768, 288);
  EXPECT_GT(left.r, 200);
  EXPECT_LT(left.b, 60);
  EXPECT_LT(right.r, 60);
  EXPECT_GT(right.b, 200);
}

// The exact conversion of one pixel: BT.601 or BT.709 (kr, kb), limited or full range.
Rgb exact_rgb(double y, double u, double v, double kr, double kb, bool full) {
  const double kg = 1 - kr - kb, ys = full ? 1 : 255.0 / 219, cs = full ? 1 : 255.0 / 224;
  const double l = (y - (full ? 0 : 16)) * ys, cu = (u - 128) * cs, cv = (v - 128) * cs;
  auto c = [](double x) { return static_cast<int>(std::lround(std::clamp(x, 0.0, 255.0))); };
  return Rgb{c(l + 2 * (1 - kr) * cv), c(l - 2 * (1 - kb) * kb / kg * cu - 2 * (1 - kr) * kr / kg * cv),
             c(l + 2 * (1 - kb) * cu)};
}

TEST(SdlOutput, AHalvedPictureKeepsTheMatrixOfItsOwnHeight) {
  // Judged by the halved size, a 1080p picture would be converted as SD.
  struct Case {
    int w, h, format;
    double kr, kb;
    bool full;
  };
  const Case cases[] = {
      {2048, 1152, AV_PIX_FMT_YUV420P, 0.2126, 0.0722, false},  // HD: BT.709
      {1600, 576, AV_PIX_FMT_YUV420P, 0.299, 0.114, false},     // SD: BT.601
      {2048, 1152, AV_PIX_FMT_YUVJ420P, 0.299, 0.114, true},    // full range
  };
  const uint8_t colour[3] = {120, 100, 170};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " format " + std::to_string(c.format));
    Bare b(video_setup(c.w, c.h));
    ASSERT_NE(b.o, nullptr);
    Yuv f(c.w, c.h, colour, colour);
    f.frame.format = c.format;
    present(b.o, &f.frame, 0);
    show_due(b.o, 0);
    ASSERT_EQ(b.o->pictures[b.o->on_screen].w, c.w / 2);
    const Rgb got = pixel(b.o, c.w / 8, c.h / 8), want = exact_rgb(120, 100, 170, c.kr, c.kb, c.full);
    EXPECT_NEAR(got.r, want.r, 1);
    EXPECT_NEAR(got.g, want.g, 1);
    EXPECT_NEAR(got.b, want.b, 1);
  }
}

TEST(SdlOutput, TheColourTagsAreReadFromTheFile) {
  // From the container (Matroska) or, where it has none, from the bitstream (MPEG-TS).
  struct {
    const char *clip;
    int matrix, range;
  } cases[] = {
      {"bt709.mkv", AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
      {"full_range.mkv", AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_JPEG},
      {"colour.ts", AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
      {"plain_colours.mpg", AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG},
  };
  for (const auto &c : cases) {
    orvi_player *p = orvi_open_path(fixture(c.clip).c_str(), nullptr);
    ASSERT_NE(p, nullptr) << c.clip;
    const cli::sdl::Setup s = setup_of(p, "t", fixture(c.clip));
    EXPECT_EQ(s.matrix, c.matrix) << c.clip;
    EXPECT_EQ(s.range, c.range) << c.clip;
    EXPECT_EQ(setup_of(p, "t").range, 0) << "no file, no tags";
    orvi_close(p);
  }
  const cli::sdl::Setup none = setup_of(nullptr, "t", "/no/such/file");
  EXPECT_EQ(none.range, 0);
}

TEST(SdlOutput, TheFilesColourTagsChooseTheMatrixAndRange) {
  // Each picture keeps its own matrix and range, whatever SDL's process-wide
  // mode says when it is drawn: full size (SDL or swscale converts) and
  // halved (the host converts), tagged or not.
  struct Case {
    int w, h, format, matrix, range;
    double kr, kb;
    bool full;
  };
  constexpr double k601r = 0.299, k601b = 0.114, k709r = 0.2126, k709b = 0.0722;
  const Case cases[] = {
      {320, 240, AV_PIX_FMT_YUV420P, AVCOL_SPC_UNSPECIFIED, 0, k601r, k601b, false},   // SD untagged
      {320, 240, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, k709r, k709b, false},
      {320, 240, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, k709r, k709b, true},  // through swscale
      {320, 240, AV_PIX_FMT_YUV420P, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG, k601r, k601b, true},
      {320, 240, AV_PIX_FMT_NV12, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, k709r, k709b, true},
      {2048, 1152, AV_PIX_FMT_YUV420P, AVCOL_SPC_UNSPECIFIED, 0, k709r, k709b, false},  // HD untagged
      {2048, 1152, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT470BG, 0, k601r, k601b, false},      // HD tagged BT.601
      {2048, 1152, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, k709r, k709b, true},
      {2048, 1152, AV_PIX_FMT_YUVJ420P, AVCOL_SPC_BT709, 0, k709r, k709b, true},
  };
  const uint8_t colour[3] = {120, 100, 170};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " format " + std::to_string(c.format) +
                 " matrix " + std::to_string(c.matrix) + " range " + std::to_string(c.range));
    cli::sdl::Setup s = video_setup(c.w, c.h);
    s.matrix = c.matrix;
    s.range = c.range;
    Bare b(s);
    ASSERT_NE(b.o, nullptr);
    Yuv f(c.w, c.h, colour, colour);
    f.frame.format = c.format;
    std::vector<uint8_t> uv;
    if (c.format == AV_PIX_FMT_NV12) {
      for (size_t i = 0; i < f.u.size(); ++i) uv.insert(uv.end(), {f.u[i], f.v[i]});
      f.frame.data[1] = uv.data();
      f.frame.data[2] = nullptr;
      f.frame.linesize[1] = c.w;
      f.frame.linesize[2] = 0;
    }
    for (int64_t pts : {0, 1}) {
      present(b.o, &f.frame, pts * 40 * kMs);
      // Another mode set meanwhile, as the next frame's upload might.
      SDL_SetYUVConversionMode(c.full ? SDL_YUV_CONVERSION_BT601 : SDL_YUV_CONVERSION_JPEG);
      show_due(b.o, pts * 40 * kMs);
      int ww = 0, wh = 0;
      SDL_GetRendererOutputSize(b.o->renderer, &ww, &wh);
      const Rgb got = pixel(b.o, ww / 4, wh / 4), want = exact_rgb(120, 100, 170, c.kr, c.kb, c.full);
      EXPECT_NEAR(got.r, want.r, 3) << pts;
      EXPECT_NEAR(got.g, want.g, 3) << pts;
      EXPECT_NEAR(got.b, want.b, 3) << pts;
    }
  }
}

TEST(SdlOutput, ColoursHoldUnderEveryRenderer) {
  // SDL's renderers read the conversion mode at different moments (the
  // software one when the texture is filled, the OpenGL ones when it is
  // drawn): a run of frames, each read back, under each renderer a virtual
  // X display offers.
  // SDL's X11 side and the OpenGL drivers keep allocations of their own to
  // the end of the process: the renderers are tried in a process of their
  // own (this test again) where leaks are not looked for; memory errors
  // still count.
  if (!std::getenv("ORVI_RENDERER_CHILD")) {
    if (!have_xvfb()) GTEST_SKIP() << "Xvfb is not installed";
    TempDir dir;
    ScopedEnv env;
    const char *asan = std::getenv("ASAN_OPTIONS");
    const std::string no_leaks = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
    env.set("ASAN_OPTIONS", no_leaks.c_str()).set("ORVI_RENDERER_CHILD", "1");
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    Background child(dir.path, {"--gtest_filter=SdlOutput.ColoursHoldUnderEveryRenderer"}, self);
    EXPECT_EQ(child.wait(120s), 0) << child.out() << child.err();
    if (child.out().find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << child.out();
    return;
  }
  Xvfb x;
  if (!x.ready()) GTEST_SKIP() << "Xvfb did not start";
  const uint8_t colour[3] = {120, 100, 170};
  struct {
    int w, h, matrix, range;
    double kr, kb;
    bool full;
  } cases[] = {
      {320, 240, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 0.2126, 0.0722, false},
      {320, 240, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG, 0.299, 0.114, true},
      {320, 240, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, 0.2126, 0.0722, true},
      {1280, 720, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, 0.299, 0.114, false},
  };
  int renderers = 0;
  for (const char *driver : {"software", "opengl", "opengles2"}) {
    TempDir dir;
    ScopedEnv env;
    env.set("DISPLAY", x.display.c_str()).set("WAYLAND_DISPLAY", nullptr).set("SDL_VIDEODRIVER", nullptr);
    env.set("SDL_AUDIODRIVER", "disk").set("SDL_DISKAUDIOFILE", (dir.path / "audio.raw").c_str());
    env.set("SDL_RENDER_DRIVER", driver);
    // One window per renderer (SDL's X11 side is opened once), given each
    // case's stream as the setup.
    std::string why;
    Output *o = open(video_setup(320, 240), &why);
    ASSERT_NE(o, nullptr) << driver << ": " << why;
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(o->renderer, &info);
    if (std::string(info.name) != driver) {  // not offered here
      close(o);
      continue;
    }
    renderers++;
    int64_t pts = 0;
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(driver) + " " + std::to_string(c.h) + "p matrix " + std::to_string(c.matrix) +
                   " range " + std::to_string(c.range));
      o->setup = video_setup(c.w, c.h);
      o->setup.matrix = c.matrix;
      o->setup.range = c.range;
      Yuv f(c.w, c.h, colour, colour);
      const Rgb want = exact_rgb(120, 100, 170, c.kr, c.kb, c.full);
      for (int i = 0; i < 6; ++i, pts += 40 * kMs) {
        present(o, &f.frame, pts);
        SDL_SetYUVConversionMode(i % 3 ? SDL_YUV_CONVERSION_AUTOMATIC : SDL_YUV_CONVERSION_JPEG);
        show_due(o, pts);
        int ww = 0, wh = 0;
        SDL_GetRendererOutputSize(o->renderer, &ww, &wh);
        const Rgb got = pixel(o, ww / 2, wh / 2);
        EXPECT_NEAR(got.r, want.r, 3) << "frame " << i;
        EXPECT_NEAR(got.g, want.g, 3) << "frame " << i;
        EXPECT_NEAR(got.b, want.b, 3) << "frame " << i;
      }
    }
    close(o);
  }
  EXPECT_GE(renderers, 1);
}

TEST(SdlOutput, HalvingAndConvertingInOnePassIsExactToOneLevel) {
  // Random planes with padded strides, into three pixel layouts: each pixel
  // is the 2x2 mean of luma with its chroma sample, converted exactly, to 1.
  const int w = 68, h = 12, ys = 80, cs = 40;
  std::vector<uint8_t> y(static_cast<size_t>(ys) * h), u(static_cast<size_t>(cs) * h / 2), v(u.size());
  uint32_t seed = 12345;
  auto next = [&] { return static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16); };
  for (auto *plane : {&y, &u, &v})
    for (uint8_t &b : *plane) b = next();
  const uint8_t *planes[3] = {y.data(), u.data(), v.data()};
  const int strides[3] = {ys, cs, cs};
  for (Uint32 format : {SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_ABGR8888, SDL_PIXELFORMAT_BGRA8888}) {
    SCOPED_TRACE(SDL_GetPixelFormatName(format));
    RgbLayout layout;
    ASSERT_TRUE(rgb_layout(format, &layout));
    const int pitch = (w / 2 + 3) * 4;
    std::vector<uint8_t> out(static_cast<size_t>(pitch) * h / 2);
    halve_to_rgb(planes, strides, w, h, yuv_matrix(h * 100, false), layout, out.data(), pitch);
    SDL_PixelFormat *pf = SDL_AllocFormat(format);
    int worst = 0;
    for (int oy = 0; oy < h / 2; ++oy)
      for (int ox = 0; ox < w / 2; ++ox) {
        auto at = [&](int dx, int dy) { return y[static_cast<size_t>(2 * oy + dy) * ys + 2 * ox + dx]; };
        const double mean = (at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1)) / 4.0;
        const Rgb want = exact_rgb(mean, u[static_cast<size_t>(oy) * cs + ox], v[static_cast<size_t>(oy) * cs + ox],
                                   0.2126, 0.0722, false);
        uint32_t px = 0;
        std::memcpy(&px, &out[static_cast<size_t>(oy) * pitch + ox * 4], 4);
        Uint8 r = 0, g = 0, b = 0, a = 0;
        SDL_GetRGBA(px, pf, &r, &g, &b, &a);
        worst = std::max({worst, std::abs(r - want.r), std::abs(g - want.g), std::abs(b - want.b)});
        if (pf->Amask) {
          ASSERT_EQ(a, 255);
        }
      }
    SDL_FreeFormat(pf);
    EXPECT_LE(worst, 1);
  }
  RgbLayout layout;
  EXPECT_FALSE(rgb_layout(SDL_PIXELFORMAT_RGB565, &layout));
  EXPECT_FALSE(rgb_layout(SDL_PIXELFORMAT_ARGB2101010, &layout));
}

TEST(SdlOutput, AnOverlayIsBlendedOverThePictureAndCleared) {
  Bare b(video_setup(320, 240));
  ASSERT_NE(b.o, nullptr);
  Output *o = b.o;
  Yuv grey(320, 240, kGrey, kGrey);
  present(o, &grey.frame, 0);
  show_due(o, 0);

  // 40 x 20 at (100, 200): transparent but for an opaque red 20 x 10 at
  // (10, 5) and a half-transparent red pixel row below it.
  std::vector<uint8_t> rgba(40 * 20 * 4, 0);
  for (int y = 5; y < 16; ++y)
    for (int x = 10; x < 30; ++x) {
      uint8_t *px = &rgba[(static_cast<size_t>(y) * 40 + x) * 4];
      px[0] = 255;
      px[3] = y < 15 ? 255 : 128;
    }
  o->table.subtitle_overlay_slot(o->table.user, 0, rgba.data(), 40, 20, 160, 100, 200, 10000000, 20000000);
  EXPECT_TRUE(o->dirty);
  EXPECT_EQ(o->stats.overlays, 1);
  const SDL_Rect &area = o->overlays[0].area;
  EXPECT_EQ((std::vector<int>{area.x, area.y, area.w, area.h}),
            (std::vector<int>{110, 205, 20, 11}));  // cropped to what shows
  render(o);
  Rgb on = pixel(o, 120, 210), half = pixel(o, 120, 215), beside = pixel(o, 105, 210);
  EXPECT_GT(on.r, 250);
  EXPECT_LT(on.g, 5);
  EXPECT_NEAR(half.r, (255 + 128) / 2, 4);  // straight alpha over the grey
  EXPECT_NEAR(half.g, 128 / 2, 4);
  EXPECT_NEAR(beside.r, 128, 6);
  EXPECT_NEAR(beside.g, 128, 6);

  // A new frame keeps the overlay on top.
  Yuv grey2(320, 240, kGrey, kGrey);
  present(o, &grey2.frame, 40 * kMs);
  show_due(o, 40 * kMs);
  EXPECT_GT(pixel(o, 120, 210).r, 250);

  // The secondary slot's image shows beside it; taking the primary's away
  // leaves the secondary's.
  std::vector<uint8_t> blue(10 * 10 * 4, 0);
  for (size_t i = 0; i < blue.size(); i += 4) blue[i + 2] = blue[i + 3] = 255;
  o->table.subtitle_overlay_slot(o->table.user, 1, blue.data(), 10, 10, 40, 20, 20, 0, 1);
  render(o);
  EXPECT_GT(pixel(o, 120, 210).r, 250);
  EXPECT_GT(pixel(o, 25, 25).b, 250);
  o->table.subtitle_overlay_slot(o->table.user, 0, nullptr, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(o->overlays[0].tex, nullptr);
  render(o);
  EXPECT_NEAR(pixel(o, 120, 210).r, 128, 6);
  EXPECT_GT(pixel(o, 25, 25).b, 250);
  o->table.subtitle_overlay_slot(o->table.user, 1, nullptr, 0, 0, 0, 0, 0, 0, 0);
  render(o);
  EXPECT_NEAR(pixel(o, 25, 25).b, 128, 6);

  // An image with nothing visible is no overlay at all.
  std::vector<uint8_t> empty(16 * 16 * 4, 0);
  o->table.subtitle_overlay_slot(o->table.user, 0, empty.data(), 16, 16, 64, 0, 0, 0, 1);
  EXPECT_EQ(o->overlays[0].tex, nullptr);
}

TEST(SdlOutput, AnOverlayWithoutVideoUsesTheTextCanvas) {
  cli::sdl::Setup s;
  s.title = "audio";
  Bare b(s);
  ASSERT_NE(b.o, nullptr);
  Output *o = b.o;
  // The whole 1280 x 720 canvas, opaque white in its bottom-right quarter,
  // lands in the bottom-right quarter of the 640 x 360 window.
  std::vector<uint8_t> rgba(1280 * 720 * 4, 0);
  for (int y = 360; y < 720; ++y)
    for (int x = 640; x < 1280; ++x) std::fill_n(&rgba[(static_cast<size_t>(y) * 1280 + x) * 4], 4, 255);
  o->table.subtitle_overlay_slot(o->table.user, 0, rgba.data(), 1280, 720, 1280 * 4, 0, 0, 0, 1);
  render(o);
  EXPECT_GT(pixel(o, 480, 270).r, 250);
  EXPECT_EQ(pixel(o, 160, 90).r, kScreenGrey) << "the plain screen of a file without a picture";
}

TEST(SdlOutput, AFileWithoutAPictureShowsItsTitleAndTags) {
  // A grey screen with white text in the middle: the title tag, large, over
  // the other tags; the file's name without one.
  struct {
    const char *clip;
    std::string title;
    size_t tags;
  } cases[] = {{"tagged.mka", "Night {Train}", 3}, {"pcm48_mono.mkv", "", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.clip);
    Played pl(c.clip);
    ASSERT_TRUE(pl.ok());
    EXPECT_EQ(pl.o->setup.tag_title, c.title);
    EXPECT_EQ(pl.o->setup.tags.size(), c.tags);
    ASSERT_NE(pl.o->text, nullptr);
    render(pl.o);
    int ww = 0, wh = 0;
    SDL_GetRendererOutputSize(pl.o->renderer, &ww, &wh);
    int white = 0, grey = 0;
    for (int y = 0; y < wh; y += 2)
      for (int x = 0; x < ww; x += 2) {
        const Rgb px = pixel(pl.o, x, y);
        if (px.r > 200 && px.g > 200 && px.b > 200) white++;
        if (px.r == kScreenGrey) grey++;
      }
    EXPECT_GT(white, 50);
    EXPECT_GT(grey, ww * wh / 4 / 2) << "mostly the plain background";
    EXPECT_EQ(pixel(pl.o, 2, 2).r, kScreenGrey);
  }
}

TEST(SdlOutput, TheTableSaysWhatThisOutputDoes) {
  cli::sdl::Setup s = video_setup(320, 240);
  s.audio = true;
  Bare b(s);
  ASSERT_NE(b.o, nullptr);
  const orvi_backend &t = b.o->table;
  EXPECT_EQ(t.abi, 2u);
  EXPECT_STREQ(t.name, "sdl");
  EXPECT_EQ(t.hw_probe, nullptr);  // software decoding
  // PCM only: a bitstream is refused, so the engine decodes.
  EXPECT_NE(t.audio_configure_ex(t.user, 48000, 2, 1, "5.1", "ac3", nullptr, 0), 0);
  orvi_hdr hdr{};
  EXPECT_EQ(t.video_set_hdr(t.user, &hdr), 0);  // accepted, ignored
  EXPECT_EQ(t.audio_configure(t.user, 48000, 2, 1, "stereo"), -1);  // not float
  // A stream that declares nothing is written as 48 kHz stereo.
  EXPECT_EQ(t.audio_configure(t.user, 0, 0, 3, ""), 0);
  EXPECT_EQ(b.o->audio.rate, 48000);
  EXPECT_EQ(b.o->audio.channels, 2);
  EXPECT_EQ(t.audio_configure(t.user, 44100, 1, 3, "mono"), 0);
  EXPECT_EQ(b.o->audio.rate, 44100);
  EXPECT_EQ(b.o->audio.channels, 1);
  EXPECT_EQ(t.audio_clock(t.user), -1);  // nothing written yet
}

TEST(SdlOutput, TheAudioClockRunsInRealTime) {
  // The disk driver "plays" on a thread that sleeps 20 ms per buffer: in real
  // time on an idle machine, slower on a busy one, never faster. The clock
  // follows what it has played (checked every 100 ms or so), never goes
  // back, and so never runs ahead of the wall clock.
  Played pl("ramp.mkv");
  ASSERT_TRUE(pl.ok());
  int64_t last = -1, clock1 = -1;
  std::chrono::steady_clock::time_point wall1, next_check;
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (last < 1300 * kMs) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the clock stands at " << last;
    ASSERT_TRUE(host_step(&pl.h));
    const auto now = std::chrono::steady_clock::now();
    int64_t c = orvi_clock_now(pl.p);
    ASSERT_GE(c, last) << "the clock went back";
    last = c;
    if (clock1 < 0 && c >= 300 * kMs) {  // measured from after the start
      clock1 = c;
      wall1 = now;
    }
    if (now >= next_check) {
      expect_clock_follows_device(pl, 1.0);
      next_check = now + 100ms;
    }
  }
  // One device buffer taken early at either end, and the reading between.
  EXPECT_LE(orvi_clock_now(pl.p) - clock1, wall_ticks(wall1) + 50 * kMs);
  // The engine's clock is the device's.
  EXPECT_NE(std::string(orvi_status_json(pl.p)).find("\"backend\":\"sdl\""), std::string::npos);
}

TEST(SdlOutput, ASeekDropsTheQueuedAudio) {
  Played pl("ramp.mkv");
  ASSERT_TRUE(pl.ok());
  // Up to 300 ms are queued beyond the clock once the pump has come round
  // (less when the machine let the device play on meanwhile); none of it
  // may be heard after the seek.
  int64_t at = 0;
  std::chrono::steady_clock::time_point read_at;
  ASSERT_TRUE(step_until(pl, [&] {
    read_at = std::chrono::steady_clock::now();
    at = orvi_clock_now(pl.p);
    return at >= 800 * kMs && pl.o->audio.end_ticks - at > 200 * kMs;
  }));
  seek_to(&pl.h, 2000 * kMs);
  // What the device may have played between the reading and the flush.
  const int64_t meanwhile = wall_ticks(read_at);
  pl.run_to_end();
  EXPECT_TRUE(pl.h.finished);
  std::vector<float> heard = pl.heard();
  // Left channel, silence left out.
  std::vector<float> left;
  for (size_t i = 0; i + 1 < heard.size(); i += 2)
    if (heard[i] != 0.0f) left.push_back(heard[i]);
  ASSERT_GT(left.size(), 1000u);
  size_t jump = 0;
  for (size_t i = 1; i < left.size(); ++i)
    if (left[i] - left[i - 1] > 0.01f) jump = i;
  ASSERT_GT(jump, 0u) << "no seek heard";
  const double before = left[jump - 1] - 0.1, after = left[jump] - 0.1;  // tenths of the time
  EXPECT_LT(before * 10, (at + 60 * kMs + meanwhile) / 1e7) << "audio queued before the seek was heard";
  EXPECT_GE(after * 10, 2.0 - 1e-4);
  for (size_t i = jump + 1; i < left.size(); ++i) ASSERT_GT(left[i], left[i - 1]) << "at " << i;
  EXPECT_NEAR(left.back(), 0.4, 1e-3);
}

TEST(SdlOutput, PausingStopsTheClockAndTheDevice) {
  Played pl("ramp.mkv");
  ASSERT_TRUE(pl.ok());
  ASSERT_TRUE(pl.run_for(500ms));
  handle_key(&pl.h, SDLK_SPACE);
  EXPECT_TRUE(pl.h.paused);
  EXPECT_EQ(orvi_is_playing(pl.p), 0);
  const int64_t c1 = orvi_clock_now(pl.p);
  const int64_t writes = pl.o->audio.writes;
  ASSERT_TRUE(pl.run_for(300ms));
  EXPECT_NEAR(static_cast<double>(orvi_clock_now(pl.p)), static_cast<double>(c1), 2 * kMs);
  EXPECT_EQ(pl.o->audio.writes, writes);  // no pumping while paused

  // A seek while paused shows the frame at the target at once.
  const int64_t shown = pl.o->stats.shown;
  seek_to(&pl.h, 2000 * kMs);
  EXPECT_EQ(pl.o->stats.shown, shown + 1);
  EXPECT_NEAR(static_cast<double>(pl.o->pictures[pl.o->on_screen].pts), 2000.0 * kMs, 40.0 * kMs);
  ASSERT_TRUE(pl.run_for(200ms));
  EXPECT_EQ(pl.o->stats.shown, shown + 1);

  handle_key(&pl.h, SDLK_SPACE);
  EXPECT_EQ(orvi_is_playing(pl.p), 1);
  // It goes on from where it stood: with the device again, and no faster
  // than the wall clock (which a jump by the time spent paused would be).
  const auto resumed = std::chrono::steady_clock::now();
  const int64_t c2 = orvi_clock_now(pl.p);
  ASSERT_TRUE(step_until(pl, [&] { return orvi_clock_now(pl.p) >= c2 + 400 * kMs; }));
  EXPECT_LE(orvi_clock_now(pl.p) - c2, wall_ticks(resumed) + 60 * kMs);
  expect_clock_follows_device(pl, 1.0);
}

TEST(SdlOutput, KeysSeekChangeSpeedAndQuit) {
  Played pl("seek.mkv");
  ASSERT_TRUE(pl.ok());
  ASSERT_TRUE(pl.run_for(300ms));
  // A key seeks from the clock at the moment it is handled, which runs on
  // between the test's reading and the key by as much as the machine takes:
  // that much more is allowed beyond a frame (40 ms).
  auto t0 = std::chrono::steady_clock::now();
  int64_t c = orvi_clock_now(pl.p);
  handle_key(&pl.h, SDLK_RIGHT);  // + 5 s, accurate
  int64_t landed = orvi_last_seek_landed_ticks(pl.p);
  EXPECT_GE(landed, c + 5 * 10000000LL - 40 * kMs);
  EXPECT_LE(landed, c + 5 * 10000000LL + 40 * kMs + wall_ticks(t0));
  t0 = std::chrono::steady_clock::now();
  handle_key(&pl.h, SDLK_LEFT);  // back 5 s, from the clock that runs on from the landing
  EXPECT_GE(orvi_last_seek_landed_ticks(pl.p), landed - 5 * 10000000LL - 40 * kMs);
  EXPECT_LE(orvi_last_seek_landed_ticks(pl.p), landed - 5 * 10000000LL + 40 * kMs + wall_ticks(t0));
  handle_key(&pl.h, SDLK_DOWN);  // - 60 s: the start
  EXPECT_EQ(orvi_last_seek_landed_ticks(pl.p) < 50 * kMs, true);
  EXPECT_EQ(pl.h.note.rfind("seek 0.0 s", 0), 0u) << pl.h.note;

  handle_key(&pl.h, SDLK_RIGHTBRACKET);
  EXPECT_EQ(pl.h.note, "speed 1.25x");
  EXPECT_NE(std::string(orvi_status_json(pl.p)).find("\"rate\":1.250"), std::string::npos);
  for (int i = 0; i < 5; ++i) handle_key(&pl.h, SDLK_RIGHTBRACKET);
  EXPECT_DOUBLE_EQ(speed_of(&pl.h), 2.0);  // the top
  for (int i = 0; i < 9; ++i) handle_key(&pl.h, SDLK_LEFTBRACKET);
  EXPECT_DOUBLE_EQ(speed_of(&pl.h), 0.5);  // the bottom
  EXPECT_DOUBLE_EQ(pl.o->audio.speed, 0.5);

  handle_key(&pl.h, SDLK_s);
  EXPECT_EQ(pl.h.note, "no subtitle stream");

  // Keys arrive as SDL events.
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = SDLK_q;
  SDL_PushEvent(&e);
  EXPECT_FALSE(host_step(&pl.h));
  EXPECT_TRUE(pl.h.quit);
  EXPECT_FALSE(pl.h.finished);
}

TEST(SdlOutput, ASeekToTheStartWhilePausedShowsTheFirstFrame) {
  // The engine hands over the frame after the target too, early: the one
  // shown is the target's.
  Played pl("seek.mkv");
  ASSERT_TRUE(pl.ok());
  ASSERT_TRUE(pl.run_for(300ms));
  handle_key(&pl.h, SDLK_SPACE);
  ASSERT_TRUE(pl.h.paused);
  EXPECT_EQ(pl.h.note, "") << "the progress line says paused already";
  for (int64_t target : {int64_t{0}, 1000 * kMs, 0 * kMs}) {
    seek_to(&pl.h, target);
    ASSERT_GE(pl.o->on_screen, 0);
    EXPECT_EQ(pl.o->pictures[pl.o->on_screen].pts, orvi_last_seek_landed_ticks(pl.p)) << target;
    EXPECT_NEAR(static_cast<double>(pl.o->pictures[pl.o->on_screen].pts), static_cast<double>(target), 40.0 * kMs);
  }
  // The next frame waits for its time and comes when playing goes on.
  const int64_t first = pl.o->pictures[pl.o->on_screen].pts;
  handle_key(&pl.h, SDLK_SPACE);
  ASSERT_TRUE(step_until(pl, [&] { return pl.o->pictures[pl.o->on_screen].pts > first; }));
  EXPECT_LE(pl.o->pictures[pl.o->on_screen].pts, first + 80 * kMs);
}

TEST(SdlOutput, AFarKeyFrameIsShownWhileTheSeekGoesOnToItsTarget) {
  // seek.mkv has a key frame every 2 s: 3.9 s is decoded from 2.0 s.
  Played pl("seek.mkv");
  ASSERT_TRUE(pl.ok());
  handle_key(&pl.h, SDLK_SPACE);
  const int64_t shown = pl.o->stats.shown;
  seek_to(&pl.h, 3900 * kMs);
  EXPECT_EQ(pl.o->stats.shown, shown + 2) << "the key frame, then the target";
  EXPECT_NEAR(static_cast<double>(pl.o->pictures[pl.o->on_screen].pts), 3900.0 * kMs, 40.0 * kMs);
  // Near the key frame there is no need.
  seek_to(&pl.h, 2300 * kMs);
  EXPECT_EQ(pl.o->stats.shown, shown + 3);

  // --fast: the keys' seeks land on the key frame.
  pl.h.fast = true;
  seek_to(&pl.h, 3900 * kMs);
  EXPECT_NEAR(static_cast<double>(orvi_last_seek_landed_ticks(pl.p)), 2021.0 * kMs, 40.0 * kMs);
  EXPECT_EQ(pl.o->stats.shown, shown + 4);
}

TEST(SdlOutput, SeekKeysPressedDuringASeekAddUpToOne) {
  Played pl("seek.mkv");
  ASSERT_TRUE(pl.ok());
  handle_key(&pl.h, SDLK_SPACE);
  seek_to(&pl.h, 0);
  // Waiting in the queue while the first Right is handled: Right, space,
  // Left, Left; together they come back to where it started.
  for (SDL_Keycode k : {SDLK_RIGHT, SDLK_SPACE, SDLK_LEFT, SDLK_LEFT}) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = k;
    SDL_PushEvent(&e);
  }
  const uint32_t epoch = orvi_source_epoch(pl.p);
  const int64_t from = orvi_clock_now(pl.p);
  handle_key(&pl.h, SDLK_RIGHT);
  EXPECT_NEAR(static_cast<double>(orvi_last_seek_landed_ticks(pl.p)), static_cast<double>(from), 40.0 * kMs);
  EXPECT_LE(orvi_source_epoch(pl.p) - epoch, 2u) << "one seek (its key frame first, at most)";
  // The other key stays, to be answered next.
  SDL_Event left[4];
  ASSERT_EQ(SDL_PeepEvents(left, 4, SDL_GETEVENT, SDL_KEYDOWN, SDL_KEYDOWN), 1);
  EXPECT_EQ(left[0].key.keysym.sym, SDLK_SPACE);
}

TEST(SdlOutput, SeekingPastTheEndStopsOnTheLastFramePaused) {
  Played pl("seek.mkv");
  ASSERT_TRUE(pl.ok());
  ASSERT_TRUE(pl.run_for(200ms));
  for (SDL_Keycode key : {SDLK_UP, SDLK_RIGHT}) {
    handle_key(&pl.h, key);
    EXPECT_TRUE(pl.h.paused);
    EXPECT_EQ(orvi_is_playing(pl.p), 0);
    EXPECT_EQ(pl.h.note, "end");
    ASSERT_GE(pl.o->on_screen, 0);
    // The last frame starts at 6.021 - 0.040 s.
    EXPECT_NEAR(static_cast<double>(pl.o->pictures[pl.o->on_screen].pts), 5981.0 * kMs, 41.0 * kMs);
    ASSERT_TRUE(pl.run_for(100ms)) << "the window stays";
    EXPECT_FALSE(pl.h.finished);
  }
  // Playing on from there ends.
  handle_key(&pl.h, SDLK_SPACE);
  pl.run_to_end();
  EXPECT_TRUE(pl.h.finished);
  EXPECT_EQ(pl.h.ended_early_at, -1);
}

TEST(SdlOutput, TheSKeyCyclesTheSubtitleStreams) {
  Played pl("rich.mkv");
  ASSERT_TRUE(pl.ok());
  ASSERT_EQ(pl.h.subtitles, std::vector<int>{2});
  handle_key(&pl.h, SDLK_s);
  EXPECT_EQ(orvi_selected(pl.p, 2), 2);
  EXPECT_EQ(pl.h.note, "subtitles: stream 2");
  handle_key(&pl.h, SDLK_s);
  EXPECT_EQ(orvi_selected(pl.p, 2), -1);
  EXPECT_EQ(pl.h.note, "subtitles off");
  ASSERT_TRUE(pl.run_for(200ms));
}

// Switching the subtitles or the full screen during playback: every frame
// handed over is shown, none skipped or dropped late.
TEST(SdlOutput, TheSAndFKeysDropNoFrame) {
  for (const SDL_Keycode key : {SDLK_s, SDLK_f}) {
    Played pl("rich.mkv");
    ASSERT_TRUE(pl.ok());
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(pl.run_for(150ms)) << key;
      handle_key(&pl.h, key);
    }
    pl.run_to_end();
    EXPECT_TRUE(pl.h.finished) << key;
    EXPECT_EQ(pl.o->stats.skipped, 0) << key;
    EXPECT_EQ(pl.o->stats.shown, pl.o->stats.presented) << key;
    EXPECT_EQ(cli::status_int(pl.p, "dropped"), 0) << key;
  }
}

// The mean difference between neighbouring rows of the picture on screen:
// large where the two fields of a moving picture comb.
double combing(Output *o) {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(o->renderer, &w, &h);
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  if (w <= 0 || h < 2 || SDL_RenderReadPixels(o->renderer, nullptr, SDL_PIXELFORMAT_RGBA32, rgba.data(), w * 4))
    return -1;
  double sum = 0;
  for (int y = 0; y + 1 < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t at = (static_cast<size_t>(y) * w + x) * 4;
      sum += std::abs(rgba[at + 1] - rgba[at + 1 + static_cast<size_t>(w) * 4]);
    }
  return sum / (static_cast<double>(w) * (h - 1));
}

// interlaced.mkv: bars moving sideways, its fields 1/50 s apart. The file
// says it is interlaced, so bwdif is on from the start; d turns it off and on.
TEST(SdlOutput, InterlacedVideoIsDeinterlacedAndTheDKeyTogglesIt) {
  Played pl("interlaced.mkv");
  ASSERT_TRUE(pl.ok());
  EXPECT_TRUE(is_interlaced(pl.o->setup.field_order));
  EXPECT_TRUE(pl.o->deinterlace);
  auto after_frames = [&](int n) {
    const int64_t until = pl.o->stats.shown + n;
    return step_until(pl, [&] { return pl.o->stats.shown >= until; });
  };
  ASSERT_TRUE(after_frames(3));
  const double on = combing(pl.o);
  handle_key(&pl.h, SDLK_d);
  EXPECT_EQ(pl.h.note, "deinterlacing off");
  ASSERT_TRUE(after_frames(3));
  const double off = combing(pl.o);
  handle_key(&pl.h, SDLK_d);
  EXPECT_EQ(pl.h.note, "deinterlacing on");
  ASSERT_TRUE(after_frames(3));
  const double again = combing(pl.o);
  EXPECT_GT(off, 20) << on << " " << again;
  EXPECT_LT(on, off / 4) << off;
  EXPECT_LT(again, off / 4) << off;
  // Every frame is shown once, the one the filter held at the end too.
  pl.run_to_end();
  EXPECT_TRUE(pl.h.finished);
  EXPECT_EQ(pl.o->stats.shown + pl.o->stats.skipped, pl.o->stats.presented);
  EXPECT_EQ(pl.o->stats.presented, 50);

  // A progressive file is left alone.
  Played progressive("av.mkv");
  ASSERT_TRUE(progressive.ok());
  EXPECT_FALSE(progressive.o->deinterlace);
}

// Paused, a seek shows the frame at the target though bwdif waits for the next one.
TEST(SdlOutput, APausedSeekShowsTheInterlacedFrame) {
  Played pl("interlaced.mkv");
  ASSERT_TRUE(pl.ok());
  handle_key(&pl.h, SDLK_SPACE);
  seek_to(&pl.h, 1000 * kMs);
  ASSERT_GE(pl.o->on_screen, 0);
  EXPECT_EQ(pl.o->pictures[pl.o->on_screen].pts, 1000 * kMs);
  handle_key(&pl.h, SDLK_PERIOD);
  EXPECT_EQ(pl.o->pictures[pl.o->on_screen].pts, 1040 * kMs);
}

TEST(SdlOutput, VolumeAndMuteHoldAcrossSeeks) {
  // ramp.mkv: the left channel is 0.1 + t/10, the right its negative.
  Played pl("ramp.mkv");
  ASSERT_TRUE(pl.ok());
  for (int i = 0; i < 5; ++i) handle_key(&pl.h, SDLK_9);
  EXPECT_EQ(pl.h.note, "volume 50%");
  handle_key(&pl.h, SDLK_0);
  handle_key(&pl.h, SDLK_9);
  EXPECT_DOUBLE_EQ(pl.o->audio.volume, 0.5);
  seek_to(&pl.h, 1000 * kMs);
  ASSERT_TRUE(pl.run_for(500ms));
  EXPECT_DOUBLE_EQ(pl.o->audio.volume, 0.5) << "kept across a seek";
  // What the device played last (about 1.5 s in: 0.25 at full volume).
  std::vector<float> heard = read_floats(pl.dir.path / "audio.raw");
  heard.erase(std::remove(heard.begin(), heard.end(), 0.0f), heard.end());
  ASSERT_GE(heard.size(), 2u);
  const float left = heard[heard.size() - 2], right = heard.back();
  EXPECT_NEAR(left, 0.5f * 0.25f, 0.03f);
  EXPECT_FLOAT_EQ(right, -left);

  handle_key(&pl.h, SDLK_m);
  EXPECT_EQ(pl.h.note, "volume 50% (muted)");
  const size_t before = read_floats(pl.dir.path / "audio.raw").size();
  ASSERT_TRUE(pl.run_for(600ms));
  // After what was queued before (300 ms at most), silence.
  std::vector<float> later = read_floats(pl.dir.path / "audio.raw");
  ASSERT_GT(later.size(), before + 2 * 48000 * 4 / 10);
  for (size_t i = later.size() - 2 * 4800; i < later.size(); ++i) ASSERT_EQ(later[i], 0.0f) << i;
  handle_key(&pl.h, SDLK_m);
  EXPECT_EQ(pl.h.note, "volume 50%");
  for (int i = 0; i < 12; ++i) handle_key(&pl.h, SDLK_0);
  EXPECT_DOUBLE_EQ(pl.o->audio.volume, 1.0) << "the top";
}

TEST(SdlOutput, TheAKeyCyclesTheAudioStreams) {
  // 0.2 s in each of many streams, all written at the start.
  Played pl("many_streams.mka");
  ASSERT_TRUE(pl.ok());
  ASSERT_GE(pl.h.audios.size(), 3u);
  ASSERT_TRUE(step_until(pl, [&] { return orvi_clock_now(pl.p) >= 50 * kMs; }));
  const int first = orvi_selected(pl.p, 1);
  handle_key(&pl.h, SDLK_a);
  EXPECT_EQ(orvi_selected(pl.p, 1), pl.h.audios[1]);
  EXPECT_EQ(pl.h.note.rfind("audio: stream " + std::to_string(pl.h.audios[1]), 0), 0u) << pl.h.note;
  const int64_t writes = pl.o->audio.writes;
  ASSERT_TRUE(step_until(pl, [&] { return pl.o->audio.writes > writes; })) << "the new stream plays";
  for (size_t i = 2; i < pl.h.audios.size(); ++i) handle_key(&pl.h, SDLK_a);
  handle_key(&pl.h, SDLK_a);
  EXPECT_EQ(orvi_selected(pl.p, 1), first) << "round to the first";

  Played one("rich.mkv");
  ASSERT_TRUE(one.ok());
  handle_key(&one.h, SDLK_a);
  EXPECT_EQ(one.h.note, "one audio stream");
}

TEST(SdlOutput, ASubtitleStreamShowsItsCurrentLineAtOnce) {
  // The cue runs from 0.3 s to 1.5 s: switched on in the middle of it, while
  // paused, it is on screen without waiting for the next cue or a pump.
  Played pl("subbed.mkv");
  ASSERT_TRUE(pl.ok());
  ASSERT_TRUE(step_until(pl, [&] { return orvi_clock_now(pl.p) >= 600 * kMs; }));
  handle_key(&pl.h, SDLK_SPACE);
  ASSERT_EQ(pl.o->overlays[0].tex, nullptr);
  handle_key(&pl.h, SDLK_s);
  ASSERT_EQ(orvi_selected(pl.p, 2), 2);
  EXPECT_NE(pl.o->overlays[0].tex, nullptr);
  EXPECT_EQ(pl.o->stats.overlays, 1);
}

TEST(SdlOutput, PageKeysJumpBetweenChapters) {
  // rich.mkv: chapters at 0, 1 and 2 s ("Opening", "Middle", untitled).
  Played pl("rich.mkv");
  ASSERT_TRUE(pl.ok());
  handle_key(&pl.h, SDLK_SPACE);
  struct {
    SDL_Keycode key;
    const char *note;
    int64_t at;
  } steps[] = {
      {SDLK_PAGEDOWN, "chapter 2/3: Middle", 1000 * kMs},
      {SDLK_PAGEDOWN, "chapter 3/3", 2000 * kMs},
      {SDLK_PAGEDOWN, "last chapter", 2000 * kMs},
      {SDLK_PAGEUP, "chapter 2/3: Middle", 1000 * kMs},
      {SDLK_PAGEUP, "chapter 1/3: Opening", 0},
      {SDLK_PAGEUP, "chapter 1/3: Opening", 0},
  };
  for (const auto &st : steps) {
    handle_key(&pl.h, st.key);
    EXPECT_EQ(pl.h.note, st.note);
    EXPECT_NEAR(static_cast<double>(orvi_clock_now(pl.p)), static_cast<double>(st.at), 41.0 * kMs) << st.note;
  }
  // Well into a chapter, PgUp goes back to its own start.
  seek_to(&pl.h, 2600 * kMs);
  handle_key(&pl.h, SDLK_PAGEUP);
  EXPECT_EQ(pl.h.note, "chapter 3/3");

  Played none("seek.mkv");
  ASSERT_TRUE(none.ok());
  handle_key(&none.h, SDLK_PAGEDOWN);
  EXPECT_EQ(none.h.note, "no chapters");
}

TEST(SdlOutput, TheFullStopStepsOneFrameWhilePaused) {
  Played pl("seek.mkv");
  ASSERT_TRUE(pl.ok());
  handle_key(&pl.h, SDLK_SPACE);
  seek_to(&pl.h, 1000 * kMs);
  const int64_t from = pl.o->pictures[pl.o->on_screen].pts;
  const int64_t shown = pl.o->stats.shown;
  for (int i = 1; i <= 4; ++i) {
    handle_key(&pl.h, SDLK_PERIOD);
    EXPECT_EQ(pl.o->pictures[pl.o->on_screen].pts, from + i * 40 * kMs) << i;
    EXPECT_EQ(pl.o->stats.shown, shown + i);
    EXPECT_EQ(pl.o->stats.skipped, 0);
  }
  EXPECT_TRUE(pl.h.paused);
  // While playing, it pauses first.
  handle_key(&pl.h, SDLK_SPACE);
  handle_key(&pl.h, SDLK_PERIOD);
  EXPECT_TRUE(pl.h.paused);
  EXPECT_EQ(orvi_is_playing(pl.p), 0);
}

TEST(SdlOutput, ShiftSSavesThePictureOnScreenAsAPng) {
  TempDir cwd;
  const auto was = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path);
  {
    Played pl("seek.mkv");
    ASSERT_TRUE(pl.ok());
    handle_key(&pl.h, SDLK_SPACE);
    seek_to(&pl.h, 1000 * kMs);
    const int64_t at = pl.o->pictures[pl.o->on_screen].pts;
    handle_key(&pl.h, SDLK_s, KMOD_LSHIFT);
    char name[64];
    std::snprintf(name, sizeof name, "seek-%.3f.png", at / 1e7);
    EXPECT_EQ(pl.h.note, std::string("saved ") + name);
    const std::string png = slurp(cwd.path / name);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(orvi_selected(pl.p, 2), -1) << "not the subtitle key";
    // The same picture stays, and playing goes on from it.
    EXPECT_EQ(pl.o->pictures[pl.o->on_screen].pts, at);
    handle_key(&pl.h, SDLK_SPACE);
    ASSERT_TRUE(step_until(pl, [&] { return pl.o->pictures[pl.o->on_screen].pts > at; }));
    EXPECT_LE(pl.o->pictures[pl.o->on_screen].pts, at + 200 * kMs);
  }
  std::filesystem::current_path(was);
}

TEST(SdlOutput, TheMousePausesTogglesFullScreenAndSeeks) {
  Played pl("seek.mkv");
  ASSERT_TRUE(pl.ok());
  auto push = [](SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1); };
  SDL_Event click{};
  click.type = SDL_MOUSEBUTTONDOWN;
  click.button.button = SDL_BUTTON_LEFT;
  click.button.clicks = 1;
  push(click);
  ASSERT_TRUE(host_step(&pl.h));
  EXPECT_TRUE(pl.h.paused);
  push(click);
  ASSERT_TRUE(host_step(&pl.h));
  EXPECT_FALSE(pl.h.paused);
  // A double click: the first click pauses, the second resumes and goes full screen.
  push(click);
  click.button.clicks = 2;
  push(click);
  ASSERT_TRUE(host_step(&pl.h));
  EXPECT_FALSE(pl.h.paused);
  EXPECT_TRUE(SDL_GetWindowFlags(pl.o->window) & SDL_WINDOW_FULLSCREEN_DESKTOP);
  // Other buttons do nothing.
  click.button.button = SDL_BUTTON_RIGHT;
  push(click);
  ASSERT_TRUE(host_step(&pl.h));
  EXPECT_FALSE(pl.h.paused);

  // The wheel, paused at the start: two notches away at once are one seek
  // of 10 s, past the end of the 6 s clip; one back is 5 s before that.
  handle_key(&pl.h, SDLK_SPACE);
  seek_to(&pl.h, 0);
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.y = 1;
  push(wheel);
  push(wheel);
  ASSERT_TRUE(host_step(&pl.h));
  EXPECT_EQ(pl.h.note, "end");
  const int64_t last = pl.o->pictures[pl.o->on_screen].pts;
  EXPECT_NEAR(static_cast<double>(last), 5981.0 * kMs, 41.0 * kMs);
  wheel.wheel.y = -1;
  push(wheel);
  ASSERT_TRUE(host_step(&pl.h));
  EXPECT_NEAR(static_cast<double>(orvi_last_seek_landed_ticks(pl.p)), static_cast<double>(last - 5 * 10000000LL),
              41.0 * kMs);
}

TEST(SdlOutput, WhatAKeyDidShowsOnScreenForAWhile) {
  Played pl("seek.mkv");
  ASSERT_TRUE(pl.ok());
  handle_key(&pl.h, SDLK_SPACE);
  ASSERT_NE(pl.o->osd, nullptr) << "paused";
  handle_key(&pl.h, SDLK_RIGHTBRACKET);
  ASSERT_TRUE(host_step(&pl.h));
  ASSERT_NE(pl.o->osd, nullptr);
  EXPECT_EQ(pl.h.shown_note, "speed 1.25x");
  // White text at the top left of the picture, nothing of it further down.
  auto white_in = [&](int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < 160; ++x)
        if (pixel(pl.o, x, y).r > 200) n++;
    return n;
  };
  EXPECT_GT(white_in(0, 40), 20);
  EXPECT_EQ(white_in(120, 200), 0);
  // Its time over (moved here rather than waited for), it goes.
  pl.o->osd_until_ns = 1;
  ASSERT_TRUE(host_step(&pl.h));
  EXPECT_EQ(pl.o->osd, nullptr);
  EXPECT_EQ(white_in(0, 40), 0);
}

TEST(SdlOutput, TheSeekBarShowsOnMouseMovementAndDrags) {
  Played pl("seek.mkv");
  ASSERT_TRUE(pl.ok());
  handle_key(&pl.h, SDLK_SPACE);
  seek_to(&pl.h, 3000 * kMs);
  auto push = [](SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1); };
  SDL_Event move{};
  move.type = SDL_MOUSEMOTION;
  move.motion.x = 10;
  move.motion.y = 10;
  push(move);
  ASSERT_TRUE(host_step(&pl.h));
  ASSERT_GT(pl.o->bar_until_ns, 0);
  const SDL_Rect bar = seek_bar_rect(pl.o);
  // Half of the 6 s is behind the clock: light to the middle, dark after.
  const int y = bar.y + bar.h / 2;
  EXPECT_GT(pixel(pl.o, bar.w / 4, y).r, 200);
  EXPECT_EQ(pixel(pl.o, bar.w * 3 / 4, y).r, 64);

  // Pressed on the bar at a quarter, moved to the middle, let go there: no
  // pause toggled, the seek lands where it was let go.
  SDL_Event down{};
  down.type = SDL_MOUSEBUTTONDOWN;
  down.button.button = SDL_BUTTON_LEFT;
  down.button.clicks = 1;
  down.button.x = bar.w / 4;
  down.button.y = y;
  push(down);
  ASSERT_TRUE(host_step(&pl.h));
  EXPECT_TRUE(pl.h.dragging);
  EXPECT_TRUE(pl.h.paused);
  EXPECT_NEAR(static_cast<double>(orvi_last_seek_landed_ticks(pl.p)), 21.0 * kMs, 41.0 * kMs) << "fast: the key frame";
  move.motion.x = bar.w / 2;
  push(move);
  SDL_Event up = down;
  up.type = SDL_MOUSEBUTTONUP;
  up.button.x = bar.w / 2;
  push(up);
  ASSERT_TRUE(host_step(&pl.h));
  EXPECT_FALSE(pl.h.dragging);
  EXPECT_TRUE(pl.h.paused);
  EXPECT_NEAR(static_cast<double>(orvi_last_seek_landed_ticks(pl.p)), 3010.0 * kMs, 41.0 * kMs);
  // Its time over, the bar goes.
  pl.o->bar_until_ns = 1;
  ASSERT_TRUE(host_step(&pl.h));
  EXPECT_EQ(pl.o->bar_until_ns, 0);
  EXPECT_NE(pixel(pl.o, bar.w * 3 / 4, y).r, 64);
}

TEST(SdlOutput, AtDoubleSpeedTheAudioClockRunsTwiceAsFast) {
  Played pl("ramp.mkv");
  ASSERT_TRUE(pl.ok());
  for (int i = 0; i < 4; ++i) handle_key(&pl.h, SDLK_RIGHTBRACKET);
  ASSERT_DOUBLE_EQ(speed_of(&pl.h), 2.0);
  // The audio queued at normal speed plays out first (300 ms at most).
  const int64_t c0 = orvi_clock_now(pl.p);
  ASSERT_TRUE(step_until(pl, [&] { return orvi_clock_now(pl.p) >= c0 + 400 * kMs; }));
  // Then each second of the device is two of the clip: the clock follows
  // the device, and runs at most twice as fast as the wall clock.
  const auto t1 = std::chrono::steady_clock::now();
  const int64_t c1 = orvi_clock_now(pl.p);
  auto next_check = t1;
  ASSERT_TRUE(step_until(pl, [&] {
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_check) {
      expect_clock_follows_device(pl, 2.0);
      next_check = now + 100ms;
    }
    return orvi_clock_now(pl.p) >= c1 + 1000 * kMs;
  }));
  EXPECT_LE(orvi_clock_now(pl.p) - c1, 2 * wall_ticks(t1) + 100 * kMs);
}

TEST(SdlOutput, OtherSpeedsKeepThePitch) {
  // pcm48_mono.mkv: 1 s of a 440 Hz tone. Played at 2x and at 0.5x it
  // lasts half and twice as long, and is still 440 Hz: the zero crossings
  // the device played, over its length.
  for (const auto &[steps, speed] : {std::pair{4, 2.0}, std::pair{-4, 0.5}}) {
    SCOPED_TRACE(speed);
    Played pl("pcm48_mono.mkv");
    ASSERT_TRUE(pl.ok());
    for (int i = 0; i < std::abs(steps); ++i) handle_key(&pl.h, steps > 0 ? SDLK_RIGHTBRACKET : SDLK_LEFTBRACKET);
    ASSERT_DOUBLE_EQ(pl.o->audio.speed, speed);
    ASSERT_NE(pl.o->audio.tempo, nullptr);
    pl.run_to_end();
    ASSERT_TRUE(pl.h.finished);
    ASSERT_EQ(pl.o->audio.channels, 1);
    std::vector<float> heard = pl.heard();
    // The tone from its first sample to its last: the device's own silence
    // lies before and after it.
    const auto loud = [](float f) { return std::fabs(f) > 1e-3f; };
    const auto first = std::find_if(heard.begin(), heard.end(), loud);
    const auto last = std::find_if(heard.rbegin(), heard.rend(), loud).base();
    ASSERT_LT(first, last);
    const std::vector<float> tone(first, last);
    int crossings = 0;
    for (size_t i = 1; i < tone.size(); ++i)
      if ((tone[i - 1] < 0) != (tone[i] < 0)) crossings++;
    const double seconds = tone.size() / 48000.0;
    EXPECT_NEAR(seconds, 1.0 / speed, 0.1 / speed);
    EXPECT_NEAR(crossings / 2.0 / seconds, 440.0, 10.0);
  }
}

TEST(SdlOutput, ASubtitleCueAppearsOverThePictureAndGoes) {
  // The engine draws the cue (0.3 s to 1.5 s) and hands it to the slot.
  Played pl("subbed.mkv");
  ASSERT_TRUE(pl.ok());
  handle_key(&pl.h, SDLK_s);
  ASSERT_EQ(orvi_selected(pl.p, 2), 2);
  // Until the cue is handed over, which comes at the first pump within it:
  // the clock follows the device, which plays no more than the 300 ms
  // written ahead between two pump calls, so none can pass the cue by.
  ASSERT_TRUE(step_until(pl, [&] { return pl.o->overlays[0].tex != nullptr; }));
  EXPECT_GE(orvi_clock_now(pl.p), 300 * kMs) << "before its time";
  EXPECT_EQ(pl.o->stats.overlays, 1);
  // White text in the lower part of the black frame, nothing above it.
  const SDL_Rect a = pl.o->overlays[0].area;
  EXPECT_GT(a.y, 120);
  EXPECT_LE(a.y + a.h, 240);
  int white = 0;
  for (int y = a.y; y < a.y + a.h; ++y)
    for (int x = a.x; x < a.x + a.w; ++x)
      if (pixel(pl.o, x, y).r > 200) white++;
  EXPECT_GT(white, 20);
  EXPECT_LT(pixel(pl.o, 160, 40).r, 10);
  ASSERT_TRUE(step_until(pl, [&] { return pl.o->overlays[0].tex == nullptr; })) << "the cue stays";
  EXPECT_GE(orvi_clock_now(pl.p), 1500 * kMs) << "gone before its end";
  for (int y = a.y; y < a.y + a.h; ++y)
    for (int x = a.x; x < a.x + a.w; x += 4) ASSERT_LT(pixel(pl.o, x, y).r, 10) << x << "," << y;
}

TEST(SdlOutput, EachFrameFormatArrivesWithItsColours) {
  // Red on the left, blue on the right, in the layouts a decoder hands over:
  // planar 4:2:0 and NV12 go to SDL as they are, 4:4:4 through swscale.
  Bare b(video_setup(320, 240));
  ASSERT_NE(b.o, nullptr);
  Output *o = b.o;
  const int w = 320, h = 240;
  struct {
    AVPixelFormat format;
    int chroma_w, chroma_h;
    bool interleaved;
  } cases[] = {
      {AV_PIX_FMT_YUV420P, w / 2, h / 2, false},
      {AV_PIX_FMT_NV12, w / 2, h / 2, true},
      {AV_PIX_FMT_YUV444P, w, h, false},
  };
  int64_t pts = 0;
  for (const auto &c : cases) {
    std::vector<uint8_t> y(static_cast<size_t>(w) * h), u(static_cast<size_t>(c.chroma_w) * c.chroma_h * 2),
        v(u.size());
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) y[static_cast<size_t>(r) * w + x] = x < w / 2 ? kRed[0] : kBlue[0];
    for (int r = 0; r < c.chroma_h; ++r)
      for (int x = 0; x < c.chroma_w; ++x) {
        const uint8_t *src = x < c.chroma_w / 2 ? kRed : kBlue;
        if (c.interleaved) {
          u[(static_cast<size_t>(r) * c.chroma_w + x) * 2] = src[1];
          u[(static_cast<size_t>(r) * c.chroma_w + x) * 2 + 1] = src[2];
        } else {
          u[static_cast<size_t>(r) * c.chroma_w + x] = src[1];
          v[static_cast<size_t>(r) * c.chroma_w + x] = src[2];
        }
      }
    orvi_video_frame f{};
    f.width = w;
    f.height = h;
    f.format = c.format;
    f.data[0] = y.data();
    f.data[1] = u.data();
    f.linesize[0] = w;
    f.linesize[1] = c.interleaved ? c.chroma_w * 2 : c.chroma_w;
    if (!c.interleaved) {
      f.data[2] = v.data();
      f.linesize[2] = c.chroma_w;
    }
    present(o, &f, pts);
    show_due(o, pts);
    pts += 40 * kMs;
    Rgb left = pixel(o, 80, 120), right = pixel(o, 240, 120);
    EXPECT_GT(left.r, 200) << c.format;
    EXPECT_LT(left.b, 60) << c.format;
    EXPECT_LT(right.r, 60) << c.format;
    EXPECT_GT(right.b, 200) << c.format;
  }
  EXPECT_EQ(o->stats.shown, 3);
  EXPECT_EQ(o->stats.skipped, 0);
}

TEST(SdlOutput, OddSizesConvertedBySwscaleKeepTheirColours) {
  // 4:4:4 goes through swscale to 4:2:0, which writes whole blocks of pixels
  // past the end of a row that is not a multiple of 8 wide: the texture SDL
  // allocated must not receive them (valgrind sees what this cannot).
  for (int w : {1, 2, 3, 7, 9, 150, 152, 426, 1000})
    for (int h : {1, 3, 241}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
      Bare b(video_setup(w, h));
      ASSERT_NE(b.o, nullptr);
      // Tight rows, like a decoder's, with the room after the last one that
      // FFmpeg's frames have for the blocks swscale reads.
      const size_t plane = static_cast<size_t>(w) * h + 64;
      std::vector<uint8_t> planes[3] = {std::vector<uint8_t>(plane), std::vector<uint8_t>(plane),
                                        std::vector<uint8_t>(plane)};
      for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
          for (int k = 0; k < 3; ++k)
            planes[k][static_cast<size_t>(r) * w + x] = w < 8 || x < w / 2 ? kRed[k] : kBlue[k];
      orvi_video_frame f{};
      f.width = w;
      f.height = h;
      f.format = AV_PIX_FMT_YUV444P;
      for (int k = 0; k < 3; ++k) {
        f.data[k] = planes[k].data();
        f.linesize[k] = w;
      }
      present(b.o, &f, 0);
      show_due(b.o, 0);
      ASSERT_EQ(b.o->stats.shown, 1);
      int ww = 0, wh = 0;
      SDL_GetRendererOutputSize(b.o->renderer, &ww, &wh);
      const SDL_Rect r = fit(ww, wh, w, h, 1, 1);
      // The first rows' chroma follows the last row of luma in the texture.
      const Rgb corner = pixel(b.o, r.x, r.y);
      EXPECT_GT(corner.r, 200);
      EXPECT_LT(corner.b, 60);
      if (w < 8) continue;  // one colour: too narrow for two after 4:2:0
      const Rgb left = pixel(b.o, r.x + r.w / 4, r.y + r.h / 2), right = pixel(b.o, r.x + r.w * 3 / 4, r.y + r.h / 2);
      EXPECT_GT(left.r, 200);
      EXPECT_LT(left.b, 60);
      EXPECT_LT(right.r, 60);
      EXPECT_GT(right.b, 200);
    }
}
