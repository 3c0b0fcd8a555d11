// orvi play through the SDL output, run as a program: SDL's dummy video
// driver, its disk audio driver, no display at all, and a real window under
// Xvfb when that is installed.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "orvi.h"
#include "support/sdl_env.h"

namespace {

using namespace std::chrono_literals;

// The PCM the engine writes for a clip, captured by a sink whose clock is
// the end of what was written, as the fake backend's is.
struct Capture {
  std::vector<float> samples;
  int channels = 0;
  int64_t end = -1;
};

int32_t capture_configure(void *user, int32_t, int32_t channels, int32_t, const char *) {
  static_cast<Capture *>(user)->channels = channels > 0 ? channels : 2;
  return 0;
}
int capture_write(void *user, uint8_t *const *planes, const int32_t *, int32_t n, int64_t pts) {
  auto *c = static_cast<Capture *>(user);
  const float *f = reinterpret_cast<const float *>(planes[0]);
  c->samples.insert(c->samples.end(), f, f + static_cast<size_t>(n) * c->channels);
  if (pts >= 0) c->end = pts + static_cast<int64_t>(n) * ORVI_TICKS_PER_SECOND / 48000;
  return 0;
}
int64_t capture_clock(void *user) { return static_cast<Capture *>(user)->end; }

Capture capture_audio(const char *clip) {
  Capture c;
  orvi_backend b{};
  b.abi = 2;
  b.name = "capture";
  b.user = &c;
  b.audio_configure = capture_configure;
  b.audio_write = capture_write;
  b.audio_clock = capture_clock;
  orvi_player *p = orvi_open_path(fixture(clip).c_str(), nullptr);
  if (!p) return c;
  orvi_install_backend(p, &b);
  orvi_play(p);
  for (int i = 0; i < 100000 && orvi_pump(p, 0) != 2; ++i) {
  }
  orvi_close(p);
  return c;
}

// The "key: value" line of key in a report, "" when missing.
std::string line_of(const std::string &out, const std::string &key) {
  const std::string text = "\n" + out;
  size_t at = text.find("\n" + key + ": ");
  if (at == std::string::npos) return "";
  size_t end = text.find('\n', at + 1);
  return text.substr(at + 1, end - at - 1);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// What a device played with the silence left out: SDL writes silence when
// the queue runs dry, as it may on a loaded machine between two pump calls.
std::vector<float> without_silence(const std::vector<float> &samples) {
  std::vector<float> out;
  std::copy_if(samples.begin(), samples.end(), std::back_inserter(out), [](float f) { return f != 0.0f; });
  return out;
}

// A frame a loaded machine gets to late is presented all the same (drop_ms
// of a minute): the counts of the real-time runs then depend on the clip alone.
const char kNoLateDrops[] = "{\"drop_ms\":60000}";

// Every frame presented is either shown or, when the host loop fell behind
// and a later one was due too, skipped: once, never both.
void expect_each_frame_once(const std::string &out, const std::string &line_of_presented) {
  long long presented = -1, shown = -1, skipped = -1;
  std::sscanf(line_of_presented.c_str(), "presented: %lld", &presented);
  const std::string text = "\n" + out;
  const size_t s1 = text.find("\nshown: "), s2 = text.find("\nskipped: ");
  if (s1 != std::string::npos) shown = std::atoll(text.c_str() + s1 + 8);
  if (s2 != std::string::npos) skipped = std::atoll(text.c_str() + s2 + 10);
  EXPECT_GT(shown, 0) << out;
  EXPECT_GE(skipped, 0) << out;
  EXPECT_EQ(shown + skipped, presented) << out;
}

}  // namespace

TEST(CliPlaySdl, ShowsEveryFrameOnceAndPlaysTheFakesAudio) {
  TempDir dir;
  ScopedEnv env;
  set_headless_sdl(&env, dir.path / "audio.raw");
  auto t0 = std::chrono::steady_clock::now();
  CliRun r = run_cli(dir.path, {"play", fixture("av.mkv"), "--output", "sdl", "--config", kNoLateDrops});
  const double took = seconds_since(t0);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char *line : {"result: finished", "output: sdl", "presented: 50", "audio_writes: 95", "dropped_late: 0"})
    EXPECT_EQ(line_of(r.out, std::string(line).substr(0, std::string(line).find(':'))), line) << r.out;
  expect_each_frame_once(r.out, "presented: 50");
  // Real time: the clip lasts 2 s.
  EXPECT_GT(took, 1.9);

  // The device played exactly what the engine wrote, in order.
  Capture c = capture_audio("av.mkv");
  ASSERT_FALSE(c.samples.empty());
  std::vector<float> heard = without_silence(read_floats(dir.path / "audio.raw"));
  EXPECT_GE(find_run(heard, without_silence(c.samples)), 0)
      << heard.size() << " samples heard, " << c.samples.size() << " written";
}

TEST(CliPlaySdl, TheDeviceGetsTheWholeClipAndNothingElse) {
  // Float PCM that the engine passes through untouched: 3 s of stereo, no
  // sample of it 0.
  TempDir dir;
  ScopedEnv env;
  set_headless_sdl(&env, dir.path / "audio.raw");
  CliRun r = run_cli(dir.path, {"play", fixture("ramp.mkv"), "--output", "sdl", "--video", "none"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Silence before and after (and wherever the queue ran dry); besides it
  // every sample pair of the clip, once, in order.
  std::vector<float> heard = without_silence(read_floats(dir.path / "audio.raw"));
  ASSERT_FALSE(heard.empty());
  const size_t frames = heard.size() / 2;
  EXPECT_NEAR(static_cast<double>(frames), 3 * 48000, 1024) << "one audio frame";
  for (size_t i = 0; i + 3 < heard.size(); i += 2) {
    ASSERT_FLOAT_EQ(heard[i + 1], -heard[i]) << "at " << i;
    ASSERT_GT(heard[i + 2], heard[i]) << "at " << i;
  }
  EXPECT_NEAR(heard.front(), 0.1, 1e-6);
  EXPECT_NEAR(heard[heard.size() - 2], 0.4, 1e-3);
}

TEST(CliPlaySdl, VideoAloneAndAudioAlonePlayInRealTime) {
  TempDir dir;
  ScopedEnv env;
  set_headless_sdl(&env, dir.path / "audio.raw");
  auto t0 = std::chrono::steady_clock::now();
  CliRun v = run_cli(dir.path, {"play", fixture("video_only.mkv"), "--output", "sdl", "--config", kNoLateDrops});
  double took = seconds_since(t0);
  ASSERT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(line_of(v.out, "presented"), "presented: 25") << v.out;
  expect_each_frame_once(v.out, "presented: 25");
  // Paced by the clock: no faster than the clip (1 s). How much slower a
  // loaded machine makes it is no concern here; a minute is a hang.
  EXPECT_GT(took, 0.9);
  EXPECT_LT(took, 60.0);

  t0 = std::chrono::steady_clock::now();
  CliRun a = run_cli(dir.path, {"play", fixture("pcm48_mono.mkv"), "--output", "sdl"});
  took = seconds_since(t0);
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(line_of(a.out, "presented"), "presented: 0") << a.out;
  EXPECT_GT(took, 0.9);
}

TEST(CliPlaySdl, WithoutADisplayItFailsAndAutoFallsBack) {
  ScopedEnv env;
  set_no_display(&env);
  CliRun r = run_cli({"play", fixture("av.mkv"), "--output", "sdl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "orvi play: cannot play through SDL: no display to open a window on (DISPLAY and "
            "WAYLAND_DISPLAY are not set)\n");
  EXPECT_EQ(r.out, "");

  // The default is auto: the fake's results, and stderr kept for errors.
  const std::string fake =
      "result: finished\npresented: 50\naudio_writes: 95\ndropped: 0\nrepeated: 0\noverlays: 0\n"
      "dropped_late: 0\n";
  for (std::vector<std::string> args : {std::vector<std::string>{"play", fixture("av.mkv")},
                                        {"play", fixture("av.mkv"), "--output", "auto"},
                                        {"play", fixture("av.mkv"), "--output", "fake"}}) {
    CliRun f = run_cli(args);
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out, fake);
    EXPECT_EQ(f.err, "");
  }

  // On a terminal a person is told why.
  CliRun t = run_cli_on_terminal({"play", fixture("av.mkv")});
  EXPECT_EQ(t.status, 0) << t.out;
  EXPECT_NE(t.out.find("orvi play: no display to open a window on (DISPLAY and WAYLAND_DISPLAY are not "
                       "set); playing through the fake backend\r\n"),
            std::string::npos)
      << t.out;
  EXPECT_NE(t.out.find("result: finished"), std::string::npos) << t.out;
}

TEST(CliPlaySdl, WithoutAnAudioDeviceSdlFails) {
  ScopedEnv env;
  env.set("SDL_VIDEODRIVER", "dummy").set("SDL_AUDIODRIVER", "no-such-driver");
  CliRun r = run_cli({"play", fixture("av.mkv"), "--output", "sdl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("orvi play: cannot play through SDL: no audio device: ", 0), 0u) << r.err;
  // Video alone needs no device.
  r = run_cli({"play", fixture("video_only.mkv"), "--output", "sdl"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(CliPlaySdl, UsageErrors) {
  struct {
    std::vector<std::string> args;
    const char *err;
  } cases[] = {
      {{"play", fixture("av.mkv"), "--output", "window"}, "orvi play: --output is sdl, fake or auto, not 'window'\n"},
      {{"play", fixture("av.mkv"), "--output"}, "orvi play: --output needs a value\n"},
      {{"play", fixture("av.mkv"), "--output", "sdl", "--fake", "{}"},
       "orvi play: --fake applies to the fake output, not to --output sdl\n"},
  };
  for (const auto &c : cases) {
    CliRun r = run_cli(c.args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  CliRun help = run_cli({"play", "--help"});
  EXPECT_NE(help.out.find("--output OUT"), std::string::npos);
  EXPECT_NE(help.out.find("HDR"), std::string::npos);
}

TEST(CliPlaySdl, AFileCutShortSaysItEndedEarly) {
  // The first half of a 6 s clip: playback stops where the data does, says
  // so, and exits with its own status.
  TempDir dir;
  ScopedEnv env;
  set_headless_sdl(&env, dir.path / "audio.raw");
  const std::string whole = slurp(fixture("seek.mkv"));
  const std::filesystem::path cut = dir.path / "cut.mkv";
  std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
  auto t0 = std::chrono::steady_clock::now();
  CliRun r = run_cli(dir.path, {"play", cut.string(), "--output", "sdl", "--config", kNoLateDrops});
  const double took = seconds_since(t0);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(line_of(r.out, "result"), "result: ended early") << r.out;
  EXPECT_EQ(r.err.rfind("orvi play: the file ended early: its data stops at ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(" of 6.021 s"), std::string::npos) << r.err;
  double at = 0;
  ASSERT_EQ(std::sscanf(r.err.c_str(), "orvi play: the file ended early: its data stops at %lf", &at), 1);
  EXPECT_GT(at, 1.0);
  EXPECT_LT(at, 5.0);
  // No waiting for the rest of the duration: at most the margin a loaded
  // machine needs beyond the data that was there.
  EXPECT_LT(took, 60.0);
  // The whole clip ends as it should.
  r = run_cli(dir.path, {"play", fixture("seek.mkv"), "--output", "sdl", "--config", kNoLateDrops});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(line_of(r.out, "result"), "result: finished");
  CliRun help = run_cli({"play", "--help"});
  EXPECT_NE(help.out.find("3 the file ended early"), std::string::npos);
}

TEST(CliPlaySdl, SigtermOrClosingTheWindowStopsCleanly) {
  // SDL turns SIGTERM and SIGINT into the same quit event as closing the window.
  TempDir dir;
  ScopedEnv env;
  set_headless_sdl(&env, dir.path / "audio.raw");
  Background run(dir.path, {"play", fixture("seek.mkv"), "--output", "sdl"});
  // Once the device writes, SDL is up and has its signal handlers (a SIGTERM
  // before them would simply kill the program); the clip lasts 6 s.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  std::error_code ec;
  while (std::filesystem::file_size(dir.path / "audio.raw", ec) == 0 || ec) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the device never started: " << run.err();
    std::this_thread::sleep_for(20ms);
  }
  kill(run.pid, SIGTERM);
  EXPECT_EQ(run.wait(60s), 0) << run.err();
  EXPECT_EQ(run.out().rfind("result: stopped\noutput: sdl\n", 0), 0u) << run.out();
}

namespace {

constexpr size_t kShotBytes = 640 * 480 * 3;

// ffmpeg grabbing the whole X screen ten times a second into a file of raw
// RGB frames, until stopped.
struct ScreenGrab {
  pid_t pid = -1;
  std::filesystem::path file;
  ScreenGrab(const std::string &display, std::filesystem::path f) : file(std::move(f)) {
    pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execlp("ffmpeg", "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0",
             "-framerate", "10", "-video_size", "640x480", "-i", display.c_str(), "-f", "rawvideo", "-pix_fmt",
             "rgb24", file.c_str(), nullptr);
      _exit(127);
    }
  }
  size_t frames() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    return ec ? 0 : static_cast<size_t>(size) / kShotBytes;
  }
  bool running() {
    if (pid <= 0) return false;
    if (waitpid(pid, nullptr, WNOHANG) != pid) return true;
    pid = -1;
    return false;
  }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGINT);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~ScreenGrab() { stop(); }
};

// Plays args in a window under Xvfb with the screen grabbed all along, and
// answers the first grab (640 x 480 RGB) for which `shows` holds, or the
// last one when none does; "" when that cannot be done here (the test is
// skipped). Whatever the load, the grabs cover the whole playback: the
// grabbing is under way before the player starts.
std::string screenshot_while_playing(const std::vector<std::string> &args,
                                     const std::function<bool(const std::string &)> &shows, std::string *skip) {
  if (!have_xvfb()) {
    *skip = "Xvfb is not installed";
    return "";
  }
  Xvfb x;
  if (!x.ready()) {
    *skip = "Xvfb did not start";
    return "";
  }
  TempDir dir;
  ScreenGrab grab(x.display, dir.path / "shots.rgb");
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (grab.frames() == 0 && grab.running()) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "ffmpeg grabbed nothing in a minute";
      return "";
    }
    std::this_thread::sleep_for(20ms);
  }
  if (grab.frames() == 0) {
    *skip = "ffmpeg cannot grab the X screen";
    return "";
  }
  ScopedEnv env;
  env.set("DISPLAY", x.display.c_str()).set("WAYLAND_DISPLAY", nullptr).set("SDL_VIDEODRIVER", nullptr);
  // A file of its own: SDL 2.30 and later write the disk driver's samples
  // only to a regular file or a pipe, not to /dev/null.
  env.set("SDL_AUDIODRIVER", "disk").set("SDL_DISKAUDIOFILE", (dir.path / "audio.raw").c_str());
  // Under the sanitizers: SDL's X11 side opens D-Bus, whose library keeps
  // its allocations to the end of the process. Memory errors still count.
  const char *asan = std::getenv("ASAN_OPTIONS");
  const std::string no_leaks = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
  env.set("ASAN_OPTIONS", no_leaks.c_str());
  Background run(dir.path, args);
  EXPECT_EQ(run.wait(60s), 0) << run.err();
  EXPECT_EQ(run.out().rfind("result: finished\n", 0), 0u) << run.out();
  grab.stop();
  const std::string shots = slurp(grab.file);
  std::string shot;
  for (size_t at = 0; at + kShotBytes <= shots.size(); at += kShotBytes) {
    shot = shots.substr(at, kShotBytes);
    if (shows(shot)) break;
  }
  return shot;
}

std::vector<int> rgb_at(const std::string &px, int x, int y) {
  const auto *p = reinterpret_cast<const uint8_t *>(px.data()) + (static_cast<size_t>(y) * 640 + x) * 3;
  return std::vector<int>{p[0], p[1], p[2]};
}

}  // namespace

TEST(CliPlaySdl, TheWindowUnderXvfbShowsThePicture) {
  // No window manager: the 320x240 window sits in the middle of the screen.
  auto left_of = [](const std::string &px) { return rgb_at(px, 160 + 80, 120 + 120); };
  auto right_of = [](const std::string &px) { return rgb_at(px, 160 + 240, 120 + 120); };
  std::string skip;
  std::string px = screenshot_while_playing(
      {"play", fixture("red_blue.mkv"), "--output", "sdl"},
      [&](const std::string &shot) { return left_of(shot)[0] > 200 && right_of(shot)[2] > 200; }, &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_EQ(px.size(), 640u * 480 * 3);
  std::vector<int> left = left_of(px), right = right_of(px);
  EXPECT_GT(left[0], 200);
  EXPECT_LT(left[2], 60);
  EXPECT_LT(right[0], 60);
  EXPECT_GT(right[2], 200);
  EXPECT_EQ(rgb_at(px, 20, 20), (std::vector<int>{0, 0, 0}));
}

TEST(CliPlaySdl, TheWindowUnderXvfbShowsTheSubtitle) {
  // A black picture with white text from 0.3 s to 1.5 s: white pixels in the
  // window's upper and lower halves.
  auto white = [](const std::string &px, int from_y, int to_y) {
    int n = 0;
    for (int y = from_y; y < to_y; ++y)
      for (int x = 160; x < 480; ++x)
        if (rgb_at(px, x, y)[0] > 200) n++;
    return n;
  };
  std::string skip;
  std::string px = screenshot_while_playing({"play", fixture("subbed.mkv"), "--output", "sdl", "--sub", "2"},
                                            [&](const std::string &shot) { return white(shot, 240, 360) > 50; },
                                            &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_EQ(px.size(), 640u * 480 * 3);
  EXPECT_EQ(white(px, 120, 240), 0);
  EXPECT_GT(white(px, 240, 360), 50);
}

TEST(CliPlaySdl, TheWindowUnderXvfbShowsBothSubtitleSlots) {
  // Red ASS text at the top (primary) and a white SRT line at the bottom
  // (secondary, an external file), both from 0.5 s to 1.5 s: one screenshot
  // shows both, each slot through its own image.
  // Pixels in the window's upper (red) or lower (white) half.
  auto pixels = [](const std::string &px, int from_y, bool want_red) {
    int n = 0;
    for (int y = from_y; y < from_y + 120; ++y)
      for (int x = 160; x < 480; ++x) {
        const std::vector<int> c = rgb_at(px, x, y);
        if (c[0] > 200 && (want_red ? c[1] < 60 && c[2] < 60 : c[1] > 200 && c[2] > 200)) n++;
      }
    return n;
  };
  auto red = [&](const std::string &px) { return pixels(px, 120, true); };
  auto white = [&](const std::string &px) { return pixels(px, 240, false); };
  std::string skip;
  std::string px = screenshot_while_playing(
      {"play", fixture("subs_ass.mkv"), "--output", "sdl", "--sub", "1", "--external", fixture("subs.srt"), "--sub2",
       "2"},
      [&](const std::string &shot) { return red(shot) > 50 && white(shot) > 10; }, &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_EQ(px.size(), 640u * 480 * 3);
  EXPECT_GT(red(px), 50);
  EXPECT_GT(white(px), 10);
}
