/*
 * Plays a source from the command line, either in an SDL window or by pumping the engine against
 * the fake backend until it ends. Parsed arguments gather in PlayArgs, and run then applies them
 * in order: external subtitles, stream selection, passthrough, output, threads, seeks. External
 * files come before the selection because they add streams that may be selected. With a window,
 * play_sdl takes over the player and closes both; otherwise run pumps, prints the counters and
 * closes the player itself. The helpers in between read the engine's JSON reports by plain text
 * search, so they depend on those reports having no blanks around colons.
 */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "output.h"
#include "progress.h"

namespace cli {
namespace {

// Kept apart from -1 and -2 so that run can tell "no --sub given", where it picks a stream itself,
// from an explicit "none", which it must respect.
constexpr long long kSubUnset = -3;

// Everything the command line can set, with defaults that stand for "not given". parse_play_args
// fills it, and run later replaces an unset sub with the stream it picked.
struct PlayArgs {
  OpenArgs open;
  std::string fake;
  std::string output = "auto";
  long long video = -1, audio = -1;  // -1 keep the default selection, -2 none
  // Subtitle slots: -1 none, -2 none asked for (--sub none); the primary
  // starts at kSubUnset, for the default stream.
  long long sub = kSubUnset, sub2 = -1;
  std::vector<std::string> external;
  double sub_delay = 0;
  long long budget = 20;
  double start = 0;
  // Needed because 0 is a valid start: --start 0 still seeks and prints where it landed, while
  // leaving the option out does neither.
  bool has_start = false;
  bool fast = false;
  long long seek_test = 0;
  long long threads = -1;  // not given
  bool status = false;
  std::string passthrough;  // codecs to pass through as a bitstream
  bool has_passthrough = false;
};

// Names separated by commas or blanks, as the "passthrough" option takes
// them, each one the engine can pass through: the engine compares them
// exactly, so "AC3" or "ac-3" would silently leave the audio on PCM.
bool valid_codec_list(const std::string &v) {
  if (v.empty() || v.size() > 63) return false;
  bool any = false;
  // Each pass skips separators, then cuts one name. For "ac3, dts" the first name spans 0 to 3;
  // the next starts at 5, where no separator follows, so min turns npos into the length 8.
  for (size_t at = 0; (at = v.find_first_not_of(", ", at)) != std::string::npos;) {
    const size_t end = std::min(v.find_first_of(", ", at), v.size());
    const std::string name = v.substr(at, end - at);
    if (name != "ac3" && name != "eac3" && name != "dts" && name != "truehd" && name != "all") return false;
    any = true;
    at = end;
  }
  // Still false for a list made of separators alone, such as ", ", which is refused although it is
  // not empty.
  return any;
}

// The fake's options with "spdif" set to list. A "spdif" member of the
// host's own options comes first and therefore wins; text that is no JSON
// object is left as it is (the fake ignores it).
std::string fake_options_with_spdif(const std::string &fake, const std::string &list) {
  // The list goes into the JSON without escaping, which works because valid_codec_list has let
  // through nothing but known names, commas and blanks.
  const std::string member = "\"spdif\":\"" + list + "\"";
  if (fake.empty()) return "{" + member + "}";
  size_t open = fake.find_first_not_of(" \t\n\r");
  size_t close = fake.find_last_not_of(" \t\n\r");
  // The last test refuses a lone brace, where the first and the last character are the same one.
  if (open == std::string::npos || fake[open] != '{' || fake[close] != '}' || close == open) return fake;
  // A comma is needed only after an existing member: {} becomes {"spdif":"ac3"}, while
  // {"hw":"h264"} becomes {"hw":"h264","spdif":"ac3"}. Blanks after the closing brace are kept.
  bool empty = fake.find_first_not_of(" \t\n\r", open + 1) == close;
  return fake.substr(0, close) + (empty ? "" : ",") + member + fake.substr(close);
}

// Handles the options of play itself and sets the others aside for parse_open_args, which runs
// last and fills in the file and its configuration. It returns false at the first bad value, with
// nothing opened yet. A repeated option overwrites the earlier value, except --external, which
// accumulates.
bool parse_play_args(const std::vector<std::string> &args, PlayArgs *pa) {
  ArgWalk w{"play", args};
  std::string a;
  while (w.next(&a)) {
    std::string v;
    if (a == "--fake") {
      if (!w.value(&pa->fake) || !check_json("play", "--fake", pa->fake)) return false;
    } else if (a == "--output") {
      if (!w.value(&pa->output)) return false;
      if (!valid_output(pa->output)) {
        fail("play", "--output is sdl, fake or auto, not '%s'", pa->output.c_str());
        return false;
      }
    } else if (a == "--video" || a == "--audio") {
      if (!w.value(&v)) return false;
      long long *dst = a == "--video" ? &pa->video : &pa->audio;
      // The sentinel cannot clash with a stream number, as those are parsed with a lower bound of
      // 0.
      if (v == "none") {
        *dst = -2;
      } else if (!parse_int("play", a.c_str(), v, 0, 63, dst)) {
        return false;
      }
    } else if (a == "--sub" || a == "--sub2") {
      if (!w.value(&v)) return false;
      long long *dst = a == "--sub" ? &pa->sub : &pa->sub2;
      if (v == "none") {
        *dst = -2;
      } else if (!parse_int("play", a.c_str(), v, 0, 63, dst)) {
        return false;
      }
    } else if (a == "--external") {
      if (!w.value(&v)) return false;
      pa->external.push_back(v);
    } else if (a == "--sub-delay") {
      if (!w.value(&v) || !parse_delay("play", "--sub-delay", v, &pa->sub_delay)) return false;
    } else if (a == "--budget") {
      if (!w.value(&v) || !parse_int("play", "--budget", v, 0, 60000, &pa->budget)) return false;
    } else if (a == "--start") {
      if (!w.value(&v) || !parse_seconds("play", "--start", v, &pa->start)) return false;
      pa->has_start = true;
    } else if (a == "--fast") {
      pa->fast = true;
    } else if (a == "--seek-test") {
      if (!w.value(&v) || !parse_int("play", "--seek-test", v, 1, 100000, &pa->seek_test)) return false;
    } else if (a == "--threads") {
      if (!w.value(&v) || !parse_threads("play", v, &pa->threads)) return false;
    } else if (a == "--status") {
      pa->status = true;
    } else if (a == "--passthrough") {
      if (!w.value(&pa->passthrough)) return false;
      if (!valid_codec_list(pa->passthrough)) {
        std::fprintf(stderr,
                     "orvi play: --passthrough needs codec names separated by commas or blanks "
                     "(ac3, eac3, dts, truehd, all), not '%s'\n",
                     pa->passthrough.c_str());
        return false;
      }
      pa->has_passthrough = true;
    } else {
      // Not one of the options above: it may be FILE or something the open understands, so the
      // judgement is left to parse_open_args.
      w.keep();
    }
  }
  // Tested after the loop because the two options may come in either order.
  if (pa->output == "sdl" && !pa->fake.empty()) {
    fail("play", "--fake applies to the fake output, not to --output sdl");
    return false;
  }
  return parse_open_args("play", w.rest, &pa->open);
}

// Seeks to N evenly spaced positions and reports where each landed.
bool run_seek_test(orvi_player *p, long long n, int fast) {
  // A duration of 0 or less sends every seek to position 0, so the test still runs on a source of
  // unknown length.
  int64_t dur = orvi_duration_ticks(p);
  for (long long i = 0; i < n; ++i) {
    // The product is formed in double, since ticks times i could overflow 64 bits on a long source
    // with many steps. For 100 s and n = 4 the targets are 0, 25, 50 and 75 s; the end itself is
    // not sought.
    int64_t target = dur > 0 ? static_cast<int64_t>(static_cast<double>(dur) * i / n) : 0;
    auto t0 = std::chrono::steady_clock::now();
    int r = orvi_seek(p, target, fast);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (r != 0) {
      char what[64];
      std::snprintf(what, sizeof what, "seek to %.3f failed", seconds(target));
      fail_player("play", what, p);
      return false;
    }
    std::printf("seek %lld: target %.3f landed %.3f in %.2f ms\n", i + 1, seconds(target),
                seconds(orvi_last_seek_landed_ticks(p)), ms);
  }
  return true;
}

// The subtitle stream a viewer expects to see without asking: the first one
// flagged default, else the first flagged forced; -1 for none.
long long default_subtitle(orvi_player *p) {
  // The flag is the outer loop, so a default stream wins over a forced one that comes earlier:
  // with stream 2 forced and stream 4 default, the result is 4.
  for (const char *flag : {"\"default\":1", "\"forced\":1"})
    for (int i = 0; i < orvi_nb_streams(p); ++i) {
      const char *js = orvi_stream_json(p, i);
      if (std::strstr(js, "\"kind\":\"subtitle\"") && std::strstr(js, flag)) return i;
    }
  return -1;
}

// One line per subtitle overlay the fake recorded: its start and size.
void print_overlays(orvi_player *p) {
  // Copied, so that the offsets below refer to text that stays put while it is scanned.
  const std::string log = orvi_fake_log_json(p);
  size_t at = log.find("\"subtitles\":[");
  while (at != std::string::npos) {
    // Starting one past the previous match moves the search on to the next object. The loop ends
    // at the first object that does not have a time, width and height in this order, or when none
    // is left.
    at = log.find("{\"pts\":", at + 1);
    long long pts = 0;
    int w = 0, h = 0;
    if (at == std::string::npos || std::sscanf(log.c_str() + at, "{\"pts\":%lld,\"w\":%d,\"h\":%d}", &pts, &w, &h) != 3)
      break;
    std::printf("overlay: %.3f %dx%d\n", seconds(pts), w, h);
  }
}

// A string member of the status report, empty when absent.
std::string status_text(const std::string &status, const char *key) {
  // The opening quote is part of the search text, so a member of that name holding a number is not
  // matched.
  const std::string k = std::string("\"") + key + "\":\"";
  size_t at = status.find(k);
  if (at == std::string::npos) return "";
  at += k.size();
  return status.substr(at, status.find('"', at) - at);
}

// An integer member of one object of the status report.
long long member_int(const std::string &object, const char *key) {
  const std::string k = std::string("\"") + key + "\":";
  size_t at = object.find(k);
  // atoll stops at the first character that is not part of the number, so the comma or brace that
  // follows needs no handling. A missing member cannot be told from a real 0.
  return at == std::string::npos ? 0 : std::atoll(object.c_str() + at + k.size());
}

// The audio output mode and, for a bitstream, its transport.
void print_audio_out(orvi_player *p, bool always) {
  const std::string status = orvi_status_json(p);
  const std::string out = status_text(status, "audio_out");
  const bool bitstream = out.rfind("bitstream:", 0) == 0;
  // The caller passes true when --passthrough was given, so a fall back to PCM is reported too.
  // Without the option, a plain PCM run prints nothing here.
  if (!always && !bitstream) return;
  std::printf("audio_out: %s\n", out.c_str());
  if (!bitstream) return;
  const char *const key = "\"audio_transport\":{";
  size_t at = status.find(key);
  // Cut off at the first closing brace so that member_int cannot pick up a member of the same
  // name, such as "bytes", from another part of the report. This relies on the object holding no
  // nested one.
  std::string transport = at == std::string::npos ? "" : status.substr(at, status.find('}', at) - at);
  std::printf("transport_rate: %lld\n", member_int(transport, "rate"));
  std::printf("transport_channels: %lld\n", member_int(transport, "channels"));
  std::printf("bursts: %lld\n", member_int(transport, "bursts"));
  std::printf("burst_bytes: %lld\n", member_int(transport, "bytes"));
}

int run(const std::vector<std::string> &args) {
  PlayArgs pa;
  if (!parse_play_args(args, &pa)) return kExitUsage;
  orvi_player *p = open_or_report("play", pa.open);
  if (!p) return kExitFail;
  sdl::Output *window = nullptr;
  // Closes in the order the output needs: the player first, because it points at the table inside
  // the window. window is captured by reference, so the lambda also serves before an output is
  // installed, when it is still null and close_sdl accepts that. The name hides cli::fail, which
  // has to be qualified further down.
  auto fail = [&](const char *what, int) {
    fail_player("play", what, p);
    orvi_close(p);
    close_sdl(window);
    return kExitFail;
  };

  for (const std::string &file : pa.external) {
    const int r = orvi_add_external_subtitle(p, file.c_str());
    if (r < 0) return fail(("cannot add " + file).c_str(), r);
    // r is the new stream's number. Later files find sub already set, and so does --sub none,
    // whose -2 differs from kSubUnset.
    if (pa.sub == kSubUnset) pa.sub = r;  // the first file added is shown unless --sub says otherwise
  }
  // Reached with sub unset only when no external file was added, so an added file takes precedence
  // over streams flagged default in the source.
  if (pa.sub == kSubUnset) pa.sub = default_subtitle(p);
  orvi_set_subtitle_delay(p, ticks_of(pa.sub_delay));
  int r = orvi_select(p, static_cast<int32_t>(pa.video), static_cast<int32_t>(pa.audio),
                      static_cast<int32_t>(pa.sub), static_cast<int32_t>(pa.sub2));
  if (r != 0) return fail("cannot select the streams", r);
  // Asked of the player after the selection and not of the arguments, which covers both --video
  // none --audio none and a source that has neither kind.
  if (orvi_selected(p, 0) < 0 && orvi_selected(p, 1) < 0) {
    cli::fail("play", "%s has no video or audio stream selected", pa.open.file.c_str());
    orvi_close(p);
    return kExitFail;
  }
  if (pa.has_passthrough) {
    r = orvi_set_config(p, ("{\"passthrough\":\"" + pa.passthrough + "\"}").c_str());
    if (r != 0) return fail("cannot set the passthrough option", r);
  }
  // The fake is given the same codec list that the engine was. Since the options are then not
  // empty, install_output also takes the fake for --output auto without trying SDL.
  const std::string fake = pa.has_passthrough ? fake_options_with_spdif(pa.fake, pa.passthrough) : pa.fake;
  if (!install_output(p, pa.output, pa.open.file, fake, &window)) {
    // There is no window to close here, because install_output leaves the pointer null when it
    // fails.
    orvi_close(p);
    return kExitFail;
  }
  // A window is watched: its picture decodes on as many cores as suit it.
  if (!apply_threads("play", p, pa.threads, window ? 0 : 1, pa.open.config)) {
    orvi_close(p);
    close_sdl(window);
    return kExitFail;
  }

  if (pa.seek_test > 0 && !run_seek_test(p, pa.seek_test, pa.fast ? 1 : 0)) {
    orvi_close(p);
    close_sdl(window);
    return kExitFail;
  }
  // After a seek test the player stands at the last test position. Without --start, pa.start is 0,
  // so this brings playback back to the beginning.
  if (pa.has_start || pa.seek_test > 0) {
    int64_t target = ticks_of(pa.start);
    r = orvi_seek(p, target, pa.fast ? 1 : 0);
    if (r != 0) return fail("cannot seek", r);
    if (pa.has_start) std::printf("start: landed %.3f\n", seconds(orvi_last_seek_landed_ticks(p)));
  }
  // Both the player and the window belong to play_sdl from here and are closed by it, so nothing
  // may touch them afterwards.
  if (window) return play_sdl(p, window, pa.status, pa.fast);

  const bool tty = isatty(STDERR_FILENO);
  const double duration = seconds(orvi_duration_ticks(p));
  auto last_shown = std::chrono::steady_clock::now();
  // Each line overwrites the one before it, so the last call adds a newline to keep later output
  // from landing on top of it. Nothing is shown when stderr is not a terminal.
  auto show = [&](bool final) {
    if (!tty) return;
    Progress pr{seconds(orvi_clock_now(p)), duration, false, status_int(p, "dropped"),
                status_number(p, "mean_abs_drift_ms"), ""};
    std::fprintf(stderr, "%s%s", progress_line(pr).c_str(), final ? "\n" : "");
  };

  orvi_play(p);
  PumpWatch watch;
  for (;;) {
    r = orvi_pump(p, static_cast<int32_t>(pa.budget));
    // Two ways out: note declines to go on, or the pump returns 2. r keeps the last result and is
    // tested after the loop, where a negative value means failure.
    if (!watch.note("play", p, r) || r == 2) break;
    auto now = std::chrono::steady_clock::now();
    // Limits the terminal to about ten updates a second however short the pump's budget is; a
    // budget of 0 would otherwise redraw on every call.
    if (now - last_shown > std::chrono::milliseconds(100)) {
      show(false);
      last_shown = now;
    }
  }
  show(true);
  if (r < 0) return fail("playback failed", r);

  int frames_writes = 0, dropped = 0, repeated = 0, overlays = 0;
  orvi_fake_counters(p, &frames_writes, &dropped, &repeated, &overlays);
  int presented = orvi_fake_video_frames(p);
  std::printf("result: finished\n");
  std::printf("presented: %d\n", presented);
  // The first counter covers frames and audio writes together, so the frames are taken out: 1000
  // in all with 240 presented leaves 760 audio writes.
  std::printf("audio_writes: %d\n", frames_writes - presented);
  std::printf("dropped: %d\n", dropped);
  std::printf("repeated: %d\n", repeated);
  std::printf("overlays: %d\n", overlays);
  // Comes from the engine's status report, whereas "dropped" above is the fake's own counter, so
  // the two can differ.
  std::printf("dropped_late: %lld\n", status_int(p, "dropped"));
  if (watch.errors) std::printf("errors: %d\n", watch.errors);
  print_audio_out(p, pa.has_passthrough);
  // Skipped when both slots hold one of the negative values for "none", so no overlay lines are
  // looked for when no subtitle was selected.
  if (pa.sub >= 0 || pa.sub2 >= 0) print_overlays(p);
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
    "counters are printed as 'key: value' lines; for the fake with --passthrough\n"
    "(or whenever the audio went out as a bitstream) also the audio output mode,\n"
    "'pcm' or 'bitstream:CODEC', and for a bitstream its transport rate and\n"
    "channels, bursts and burst bytes; with subtitles, one 'overlay: START WxH'\n"
    "line per overlay handed to the backend.\n"
    "\n"
    "Keys in the window: space pause/resume, left/right seek 5 s, up/down seek\n"
    "60 s (keys pressed while a seek runs add up to one seek; past the end the\n"
    "last frame stays, paused), PgUp/PgDn previous/next chapter, f fullscreen,\n"
    "s next subtitle stream (or none; its current line shows at once), a next\n"
    "audio stream, 9/0 volume down/up, m mute (both kept while the player runs),\n"
    ". next frame (pausing), S (shift+s) save the picture on screen as\n"
    "NAME-SECONDS.png in the working directory, [ ] speed 0.5x to 2x (the sound\n"
    "keeps its pitch), d deinterlacing on/off (on by itself for a file that says\n"
    "it is interlaced), q or Esc quit (as does closing the window). What a key did\n"
    "shows in the window for two seconds, with the position and the duration.\n"
    "The mouse: a click pauses or resumes, a double click toggles full screen,\n"
    "the wheel seeks 5 s a notch; moving it shows the seek bar, which can be\n"
    "clicked or dragged. A file without a picture shows its title and tags.\n"
    "\n"
    "  --output OUT      sdl, fake or auto (default): auto plays through SDL when\n"
    "                    a display and an audio device can be opened, else through\n"
    "                    the fake. SDL's own variables apply (SDL_VIDEODRIVER,\n"
    "                    SDL_AUDIODRIVER, ...); its dummy and offscreen drivers\n"
    "                    count as a display only when named there\n"
    "  --config JSON     configuration for the open\n"
    "  --fake JSON       options of the fake backend, e.g. '{\"hw\":\"h264\"}'\n"
    "                    (it and --passthrough choose the fake unless --output\n"
    "                    says otherwise)\n"
    "  --video N|none    video stream to play (default: the first)\n"
    "  --audio N|none    audio stream to play (default: the first)\n"
    "  --sub N|none      subtitle stream drawn in the primary overlay slot\n"
    "                    (default: the first flagged default, else the first\n"
    "                    flagged forced, else none)\n"
    "  --sub2 N|none     subtitle stream drawn in the secondary slot\n"
    "  --external FILE   add a subtitle file as a stream (repeatable); the first\n"
    "                    one is drawn in the primary slot unless --sub is given\n"
    "  --sub-delay SECS  show the subtitles that much later (negative: earlier)\n"
    "  --budget MS       time budget of each pump call with the fake (default 20)\n"
    "  --start SECONDS   seek there (accurately) before playing\n"
    "  --fast            make the seeks fast (land on key frames), those of\n"
    "                    --start and --seek-test and the keys' in the window\n"
    "  --seek-test N     first seek to N evenly spaced positions, printing where\n"
    "                    each landed and how long it took\n"
    "  --threads N       decode the picture on N threads, 0 as many as suit the\n"
    "                    machine's cores (default: 0 in a window, else 1, on the\n"
    "                    calling thread alone)\n"
    "  --status          print the final status and buffer reports\n"
    "  --passthrough LIST\n"
    "                    send the listed audio codecs (ac3, eac3, dts, truehd,\n"
    "                    separated by commas or blanks, or all) to the backend as\n"
    "                    an IEC 61937 bitstream; the fake accepts the same list\n"
    "                    unless --fake gives its own \"spdif\" option\n"
    "  --                the options end: FILE may start with '-'\n"
    "\n"
    "Exit status: 0 played to the end or stopped by the user, 1 open or playback\n"
    "failed (or --output sdl cannot open a window or the audio device), 2 usage error,\n"
    "3 the file ended early: in the window its data stopped more than half a second\n"
    "before its duration (a file cut short, or read errors); the report then says\n"
    "'result: ended early' and stderr where the data stops.\n",
    run};

}  // namespace cli
