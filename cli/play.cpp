#include <unistd.h>

#include <chrono>

#include "commands.h"
#include "output.h"
#include "progress.h"

namespace cli {
namespace {

struct PlayArgs {
  OpenArgs open;
  std::string fake;
  std::string output = "auto";
  long long video = -1, audio = -1;  // -1 keep the default selection, -2 none
  long long budget = 20;
  double start = 0;
  bool has_start = false;
  bool fast = false;
  long long seek_test = 0;
  bool status = false;
};

bool parse_play_args(const std::vector<std::string> &args, PlayArgs *pa) {
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    auto value = [&](std::string *out) {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "orvi play: %s needs a value\n", a.c_str());
        return false;
      }
      *out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--fake") {
      if (!value(&pa->fake)) return false;
    } else if (a == "--output") {
      if (!value(&pa->output)) return false;
      if (!valid_output(pa->output)) {
        std::fprintf(stderr, "orvi play: --output is sdl, fake or auto, not '%s'\n", pa->output.c_str());
        return false;
      }
    } else if (a == "--video" || a == "--audio") {
      if (!value(&v)) return false;
      long long *dst = a == "--video" ? &pa->video : &pa->audio;
      if (v == "none") {
        *dst = -2;
      } else if (!parse_int("play", a.c_str(), v, 0, 63, dst)) {
        return false;
      }
    } else if (a == "--budget") {
      if (!value(&v) || !parse_int("play", "--budget", v, 0, 60000, &pa->budget)) return false;
    } else if (a == "--start") {
      if (!value(&v) || !parse_seconds("play", "--start", v, &pa->start)) return false;
      pa->has_start = true;
    } else if (a == "--fast") {
      pa->fast = true;
    } else if (a == "--seek-test") {
      if (!value(&v) || !parse_int("play", "--seek-test", v, 1, 100000, &pa->seek_test)) return false;
    } else if (a == "--status") {
      pa->status = true;
    } else if (a == "--config") {
      rest.push_back(a);
      if (i + 1 < args.size()) rest.push_back(args[++i]);
    } else {
      rest.push_back(a);
    }
  }
  if (pa->output == "sdl" && !pa->fake.empty()) {
    std::fprintf(stderr, "orvi play: --fake applies to the fake output, not to --output sdl\n");
    return false;
  }
  return parse_open_args("play", rest, &pa->open);
}

// Seeks to N evenly spaced positions and reports where each landed.
bool run_seek_test(orvi_player *p, long long n, int fast) {
  int64_t dur = orvi_duration_ticks(p);
  for (long long i = 0; i < n; ++i) {
    int64_t target = dur > 0 ? static_cast<int64_t>(static_cast<double>(dur) * i / n) : 0;
    auto t0 = std::chrono::steady_clock::now();
    int r = orvi_seek(p, target, fast);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (r != 0) {
      std::fprintf(stderr, "orvi play: seek to %.3f failed: error %d: %s\n", seconds(target), r,
                   orvi_last_error(p));
      return false;
    }
    std::printf("seek %lld: target %.3f landed %.3f in %.2f ms\n", i + 1, seconds(target),
                seconds(orvi_last_seek_landed_ticks(p)), ms);
  }
  return true;
}

int run(const std::vector<std::string> &args) {
  PlayArgs pa;
  if (!parse_play_args(args, &pa)) return kExitUsage;
  orvi_player *p = open_or_report("play", pa.open);
  if (!p) return kExitFail;
  sdl::Output *window = nullptr;
  auto fail = [&](const char *what, int code) {
    std::fprintf(stderr, "orvi play: %s: error %d: %s\n", what, code, orvi_last_error(p));
    orvi_close(p);
    close_sdl(window);
    return kExitFail;
  };

  int r = orvi_select(p, static_cast<int32_t>(pa.video), static_cast<int32_t>(pa.audio), -1, -1);
  if (r != 0) return fail("cannot select the streams", r);
  if (orvi_selected(p, 0) < 0 && orvi_selected(p, 1) < 0) {
    std::fprintf(stderr, "orvi play: %s has no video or audio stream selected\n", pa.open.file.c_str());
    orvi_close(p);
    return kExitFail;
  }
  if (!install_output(p, pa.output, pa.open.file, pa.fake, &window)) {
    orvi_close(p);
    return kExitFail;
  }

  if (pa.seek_test > 0 && !run_seek_test(p, pa.seek_test, pa.fast ? 1 : 0)) {
    orvi_close(p);
    close_sdl(window);
    return kExitFail;
  }
  if (pa.has_start || pa.seek_test > 0) {
    int64_t target = static_cast<int64_t>(pa.start * ORVI_TICKS_PER_SECOND);
    r = orvi_seek(p, target, pa.fast ? 1 : 0);
    if (r != 0) return fail("cannot seek", r);
    if (pa.has_start) std::printf("start: landed %.3f\n", seconds(orvi_last_seek_landed_ticks(p)));
  }
  if (window) return play_sdl(p, window, pa.status);

  const bool tty = isatty(STDERR_FILENO);
  const double duration = seconds(orvi_duration_ticks(p));
  auto last_shown = std::chrono::steady_clock::now();
  auto show = [&](bool final) {
    if (!tty) return;
    Progress pr{seconds(orvi_clock_now(p)), duration, false, status_int(p, "dropped"),
                status_number(p, "mean_abs_drift_ms"), ""};
    std::fprintf(stderr, "%s%s", progress_line(pr).c_str(), final ? "\n" : "");
  };

  orvi_play(p);
  for (;;) {
    r = orvi_pump(p, static_cast<int32_t>(pa.budget));
    if (r < 0 || r == 2) break;
    auto now = std::chrono::steady_clock::now();
    if (now - last_shown > std::chrono::milliseconds(100)) {
      show(false);
      last_shown = now;
    }
  }
  // The end can be reported while the last frame still waits for its time
  // (on the system clock): give it until the clock reaches the duration.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (r == 2 && orvi_clock_now(p) < orvi_duration_ticks(p) && std::chrono::steady_clock::now() < end) {
    int more = orvi_pump(p, 10);
    if (more < 0) r = more;
  }
  show(true);
  if (r < 0) return fail("playback failed", r);

  int frames_writes = 0, dropped = 0, repeated = 0, overlays = 0;
  orvi_fake_counters(p, &frames_writes, &dropped, &repeated, &overlays);
  int presented = orvi_fake_video_frames(p);
  std::printf("result: finished\n");
  std::printf("presented: %d\n", presented);
  std::printf("audio_writes: %d\n", frames_writes - presented);
  std::printf("dropped: %d\n", dropped);
  std::printf("repeated: %d\n", repeated);
  std::printf("overlays: %d\n", overlays);
  std::printf("dropped_late: %lld\n", status_int(p, "dropped"));
  if (pa.status) {
    std::printf("status: %s\n", orvi_status_json(p));
    std::printf("buffers: %s\n", orvi_buffer_status(p));
  }
  orvi_close(p);
  return 0;
}

}  // namespace

const Command kPlay = {
    "play", "play FILE in a window, or to its end through the fake backend",
    "usage: orvi play FILE [options]\n"
    "\n"
    "Opens FILE and plays it. With the SDL output the picture shows in a window\n"
    "and the sound on the audio device, in real time; this output is SDR, HDR\n"
    "metadata is ignored. With the fake backend the source plays to its end with\n"
    "the pump as fast as decoding allows (the fake's audio clock follows the audio\n"
    "written). On a terminal a progress line is shown on stderr. At the end the\n"
    "counters are printed as 'key: value' lines.\n"
    "\n"
    "Keys in the window: space pause/resume, left/right seek 5 s, up/down seek\n"
    "60 s, f fullscreen, s next subtitle stream (or none), [ ] speed 0.5x to 2x,\n"
    "q or Esc quit (as does closing the window).\n"
    "\n"
    "  --output OUT      sdl, fake or auto (default): auto plays through SDL when\n"
    "                    a display and an audio device can be opened, else through\n"
    "                    the fake. SDL's own variables apply (SDL_VIDEODRIVER,\n"
    "                    SDL_AUDIODRIVER, ...); its dummy and offscreen drivers\n"
    "                    count as a display only when named there\n"
    "  --config JSON     configuration for the open\n"
    "  --fake JSON       options of the fake backend, e.g. '{\"hw\":\"h264\"}'\n"
    "                    (chooses the fake unless --output says otherwise)\n"
    "  --video N|none    video stream to play (default: the first)\n"
    "  --audio N|none    audio stream to play (default: the first)\n"
    "  --budget MS       time budget of each pump call with the fake (default 20)\n"
    "  --start SECONDS   seek there (accurately) before playing\n"
    "  --fast            make the seeks fast (land on key frames)\n"
    "  --seek-test N     first seek to N evenly spaced positions, printing where\n"
    "                    each landed and how long it took\n"
    "  --status          print the final status and buffer reports\n"
    "\n"
    "Exit status: 0 played to the end or stopped by the user, 1 open or playback\n"
    "failed (or --output sdl cannot open a window or the audio device), 2 usage error.\n",
    run};

}  // namespace cli
