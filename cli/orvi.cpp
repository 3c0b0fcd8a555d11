// orvi: the command-line host of the engine.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "orvi.h"

namespace {

// 2 is for a command line that cannot be carried out as written, 1 for a well-formed one that
// failed while running.
constexpr int kExitUsage = 2;
constexpr int kExitFail = 1;

// The command list here is written by hand, so a change to kCommands needs a matching change in
// this text.
void usage_main(FILE *out) {
  std::fputs(
      "usage: orvi <command> [options]\n"
      "\n"
      "commands:\n"
      "  version                 print the library version\n"
      "  probe FILE              open FILE and print its streams, timing and configuration\n"
      "  info FILE               print the JSON description of FILE\n"
      "  chapters FILE           list the chapters of FILE\n"
      "  attachments FILE        list (and extract) the attachments of FILE\n"
      "  play FILE               play FILE to its end through the fake backend\n"
      "\n"
      "Run 'orvi <command> --help' for the options of a command.\n",
      out);
}

// One entry of the command table. run receives the words after the command name and returns the
// process's exit status.
struct Command {
  const char *name;
  const char *usage;
  int (*run)(const std::vector<std::string> &args);
};

// Options of the commands that open a source. Each command accepts FILE and
// --config JSON, plus the options it names in `accepts`.
enum Option : unsigned { kOptPretty = 1u << 0, kOptExtract = 1u << 1 };

// An empty file means no FILE was seen, and an empty config means the open gets no configuration.
struct OpenArgs {
  std::string file;
  std::string config;
  bool pretty = false;
  std::string extract;  // empty: list only
};

bool is_help(const std::string &a) { return a == "--help" || a == "-h"; }

// Parses the arguments of cmd; false after printing an error.
bool parse_open_args(const char *cmd, const std::vector<std::string> &args, OpenArgs *out,
                     unsigned accepts = 0) {
  for (size_t i = 0; i < args.size(); ++i) {
    // Options and FILE may come in either order, since each argument is classified on its own.
    const std::string &a = args[i];
    if (a == "--config") {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "orvi %s: --config needs a JSON text\n", cmd);
        return false;
      }
      // The value is taken whatever it looks like, even with a leading '-'; the increment keeps
      // the loop from reading it again as an argument.
      out->config = args[++i];
    } else if (a == "--pretty" && (accepts & kOptPretty)) {
      out->pretty = true;
    } else if (a == "--extract" && (accepts & kOptExtract)) {
      // An empty directory is refused because an empty extract already means "list only".
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        std::fprintf(stderr, "orvi %s: --extract needs a directory\n", cmd);
        return false;
      }
      // A lone "-" is excluded from the option test and ends up as FILE.
      out->extract = args[++i];
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      std::fprintf(stderr, "orvi %s: unknown option '%s'\n", cmd, a.c_str());
      return false;
    } else if (out->file.empty()) {
      out->file = a;
    } else {
      std::fprintf(stderr, "orvi %s: unexpected argument '%s'\n", cmd, a.c_str());
      return false;
    }
  }
  // Also catches an empty string given as FILE, which leaves the field as it was.
  if (out->file.empty()) {
    std::fprintf(stderr, "orvi %s: missing FILE\n", cmd);
    return false;
  }
  return true;
}

// On success the caller owns the player and must pass it to orvi_close. On null the error has been
// printed already, so callers just return kExitFail.
orvi_player *open_or_report(const char *cmd, const OpenArgs &oa) {
  orvi_player *p = orvi_open_path(oa.file.c_str(), oa.config.empty() ? nullptr : oa.config.c_str());
  // With no player to ask, the code and text come from the open-error functions that take no
  // handle.
  if (!p)
    std::fprintf(stderr, "orvi %s: cannot open %s: error %d: %s\n", cmd, oa.file.c_str(),
                 orvi_last_open_error_code(), orvi_last_open_error());
  return p;
}

int cmd_version(const std::vector<std::string> &args) {
  if (!args.empty()) {
    std::fprintf(stderr, "orvi version: unexpected argument '%s'\n", args[0].c_str());
    return kExitUsage;
  }
  std::printf("%s\n", orvi_version());
  return 0;
}

int cmd_probe(const std::vector<std::string> &args) {
  OpenArgs oa;
  if (!parse_open_args("probe", args, &oa)) return kExitUsage;
  orvi_player *p = open_or_report("probe", oa);
  if (!p) return kExitFail;
  std::printf("streams: %d\n", orvi_nb_streams(p));
  // Ticks are converted to double before the division, which keeps the fraction that "%.3f"
  // prints.
  std::printf("duration: %.3f\n", static_cast<double>(orvi_duration_ticks(p)) / ORVI_TICKS_PER_SECOND);
  std::printf("start_time: %.3f\n",
              static_cast<double>(orvi_start_time_ticks(p)) / ORVI_TICKS_PER_SECOND);
  std::printf("config: %s\n", orvi_get_config(p));
  orvi_close(p);
  return 0;
}

// Indents compact JSON for people: two spaces per level, one member or
// element per line, ": " after keys; empty objects and arrays stay "{}" and
// "[]". Strings are copied untouched.
std::string indent_json(const char *json) {
  std::string out;
  int depth = 0;
  bool in_string = false;
  auto newline = [&](int d) {
    out += '\n';
    out.append(static_cast<size_t>(d) * 2, ' ');
  };
  // For example, {"a":[1,2],"b":{}} puts "a": [ at two spaces, 1 and 2 at four, the closing ] at
  // two, and "b": {} on one line.
  for (const char *c = json; *c; ++c) {
    const char ch = *c;
    if (in_string) {
      out += ch;
      // The character after a backslash is copied together with it, so an escaped quote does not
      // end the string. The c[1] test keeps the pointer from stepping over the terminating zero.
      if (ch == '\\' && c[1]) {
        out += *++c;
      } else if (ch == '"') {
        in_string = false;
      }
      continue;
    }
    switch (ch) {
      case '"':
        in_string = true;
        out += ch;
        break;
      case '{':
      case '[':
        out += ch;
        // Looks ahead for the matching closer, so an empty pair is written whole and depth stays
        // unchanged.
        if (c[1] == (ch == '{' ? '}' : ']')) {
          out += *++c;
        } else {
          newline(++depth);
        }
        break;
      case '}':
      case ']':
        // The depth drops before the line break, which aligns the closer with the line that opened
        // it. It never goes below 0, even on unbalanced input, so newline gets no negative width.
        newline(depth > 0 ? --depth : 0);
        out += ch;
        break;
      case ',':
        out += ch;
        newline(depth);
        break;
      case ':': out += ": "; break;
      default: out += ch;
    }
  }
  return out;
}

int cmd_info(const std::vector<std::string> &args) {
  OpenArgs oa;
  if (!parse_open_args("info", args, &oa, kOptPretty)) return kExitUsage;
  orvi_player *p = open_or_report("info", oa);
  if (!p) return kExitFail;
  // The engine's text is used in place, so the printing has to finish before orvi_close.
  const char *json = orvi_info_json(p);
  if (oa.pretty)
    std::printf("%s\n", indent_json(json).c_str());
  else
    std::printf("%s\n", json);
  orvi_close(p);
  return 0;
}

// Takes a chapter field as decimal text. strtoll yields 0 when there are no digits, so an empty
// field shows as 0.000.
double seconds(const char *ticks) {
  return static_cast<double>(std::strtoll(ticks, nullptr, 10)) / ORVI_TICKS_PER_SECOND;
}

int cmd_chapters(const std::vector<std::string> &args) {
  OpenArgs oa;
  if (!parse_open_args("chapters", args, &oa)) return kExitUsage;
  orvi_player *p = open_or_report("chapters", oa);
  if (!p) return kExitFail;
  const int n = orvi_chapter_count(p);
  std::printf("chapters: %d\n", n);
  for (int i = 0; i < n; ++i) {
    // Each field reply reuses one buffer: take the numbers before the title.
    const double start = seconds(orvi_chapter_field(p, i, "start_ticks"));
    const double end = seconds(orvi_chapter_field(p, i, "end_ticks"));
    // Copied because the title fetched in the printf call reuses the same buffer.
    const std::string id = orvi_chapter_field(p, i, "id");
    std::printf("%d  start %.3f  end %.3f  id %s  %s\n", i, start, end, id.c_str(),
                orvi_chapter_field(p, i, "title"));
  }
  orvi_close(p);
  return 0;
}

// The file name an attachment is extracted under: the last path component of
// its "filename" tag ('/' and '\\' both separate), so that no tag can name a
// place outside the target directory. Empty when no usable name remains.
std::string extract_name(const std::string &tag) {
  const size_t cut = tag.find_last_of("/\\");
  // "fonts/a.ttf" and "C:\\fonts\\a.ttf" both give "a.ttf"; a tag ending in a separator gives an
  // empty name.
  std::string name = cut == std::string::npos ? tag : tag.substr(cut + 1);
  // Both names denote directories, so they are turned into the empty result that extract_one
  // skips.
  if (name == "." || name == "..") name.clear();
  return name;
}

// Makes dir when missing (one level); false after printing why it cannot be used.
bool ensure_dir(const std::string &dir) {
  struct stat sb {};
  // A path that exists is accepted only if it is a directory. When stat fails for whatever reason,
  // mkdir is tried and its errno supplies the message.
  if (stat(dir.c_str(), &sb) == 0) {
    if (S_ISDIR(sb.st_mode)) return true;
    std::fprintf(stderr, "orvi attachments: %s is not a directory\n", dir.c_str());
    return false;
  }
  if (mkdir(dir.c_str(), 0777) == 0) return true;
  std::fprintf(stderr, "orvi attachments: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
  return false;
}

// Writes attachment n into dir; false after printing why not.
bool extract_one(orvi_player *p, int n, const std::string &dir) {
  // Held as a string because the error message below still needs the tag after further work on the
  // name.
  const std::string tag = orvi_attachment_field(p, n, "filename");
  const std::string name = extract_name(tag);
  if (name.empty()) {
    std::fprintf(stderr, "orvi attachments: attachment %d: no usable file name in '%s'; skipped\n", n,
                 tag.c_str());
    return false;
  }
  // The first call passes no buffer and only asks for the size; a negative result is an error
  // code.
  const int size = orvi_attachment_data(p, n, nullptr, 0);
  if (size < 0) {
    std::fprintf(stderr, "orvi attachments: attachment %d: no data (error %d)\n", n, size);
    return false;
  }
  std::vector<unsigned char> data(static_cast<size_t>(size));
  // An empty attachment skips the read, since an empty vector may have no storage to point to, and
  // goes on to produce an empty file. Otherwise the second call must deliver exactly the size
  // announced.
  if (size > 0 && orvi_attachment_data(p, n, data.data(), size) != size) {
    std::fprintf(stderr, "orvi attachments: attachment %d: cannot read its data\n", n);
    return false;
  }
  const std::string path = dir + "/" + name;
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "orvi attachments: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // stdio buffers its output, so a full disk may show up only when fclose flushes. The close is
  // done before either result is tested, which releases the file after a short write too.
  const bool closed = std::fclose(f) == 0;
  if (!ok || !closed) {
    std::fprintf(stderr, "orvi attachments: cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("wrote %s (%d bytes)\n", path.c_str(), size);
  return true;
}

int cmd_attachments(const std::vector<std::string> &args) {
  OpenArgs oa;
  if (!parse_open_args("attachments", args, &oa, kOptExtract)) return kExitUsage;
  // The directory is prepared before the source is opened, so an unusable target is reported
  // without any work on FILE.
  if (!oa.extract.empty() && !ensure_dir(oa.extract)) return kExitFail;
  orvi_player *p = open_or_report("attachments", oa);
  if (!p) return kExitFail;
  const int n = orvi_attachment_count(p);
  std::printf("attachments: %d\n", n);
  for (int i = 0; i < n; ++i) {
    // The fields are copied one at a time, because a later reply may overwrite an earlier one;
    // only the last one is passed straight to printf.
    const std::string stream = orvi_attachment_field(p, i, "stream");
    const std::string bytes = orvi_attachment_field(p, i, "bytes");
    const std::string mimetype = orvi_attachment_field(p, i, "mimetype");
    std::printf("%d  stream %s  %s bytes  %s  %s\n", i, stream.c_str(), bytes.c_str(),
                mimetype.empty() ? "-" : mimetype.c_str(), orvi_attachment_field(p, i, "filename"));
  }
  // Extraction starts after the whole list is printed. One failed attachment does not stop the
  // others, but a single failure is enough for exit status 1.
  int failed = 0;
  if (!oa.extract.empty())
    for (int i = 0; i < n; ++i)
      if (!extract_one(p, i, oa.extract)) ++failed;
  orvi_close(p);
  return failed ? kExitFail : 0;
}

// Parses an integer option value; false after printing an error.
bool parse_int(const char *cmd, const char *opt, const std::string &v, long long lo, long long hi,
               long long *out) {
  char *end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a leftover value would
  // make a good number look bad.
  errno = 0;
  long long n = std::strtoll(v.c_str(), &end, 10);
  // "12x" fails because end stops at the x. The empty string needs its own test: there end points
  // at the terminator, as it does after a complete number. Both lo and hi are allowed values.
  if (v.empty() || *end || errno || n < lo || n > hi) {
    std::fprintf(stderr, "orvi %s: %s needs a whole number from %lld to %lld, not '%s'\n", cmd, opt,
                 lo, hi, v.c_str());
    return false;
  }
  *out = n;
  return true;
}

bool parse_seconds(const char *cmd, const char *opt, const std::string &v, double *out) {
  char *end = nullptr;
  double d = std::strtod(v.c_str(), &end);
  // strtod accepts forms such as "1e3", and also "inf" and "nan"; isfinite turns the last two
  // away, along with numbers too large for a double. Negative times pass.
  if (v.empty() || *end || !std::isfinite(d)) {
    std::fprintf(stderr, "orvi %s: %s needs a time in seconds, not '%s'\n", cmd, opt, v.c_str());
    return false;
  }
  *out = d;
  return true;
}

// The overload for tick counts already in numeric form; the one above parses text.
double seconds(int64_t ticks) { return static_cast<double>(ticks) / ORVI_TICKS_PER_SECOND; }

// An integer member of the engine's status report.
long long status_int(orvi_player *p, const char *key) {
  std::string text = orvi_status_json(p);
  std::string k = std::string("\"") + key + "\":";
  size_t at = text.find(k);
  // With key "dropped" and text {"dropped":3,"x":1}, at is 1 and the key text is 10 long, so atoll
  // starts at the 3 and stops at the comma. A missing key reads as 0.
  return at == std::string::npos ? 0 : std::atoll(text.c_str() + at + k.size());
}

// The defaults here are what play does when an option is absent.
struct PlayArgs {
  OpenArgs open;
  std::string fake;
  long long video = -1, audio = -1;  // -1 keep the default selection, -2 none
  long long budget = 20;
  double start = 0;
  // Kept apart from start because --start 0 is a request of its own: it seeks and prints where it
  // landed.
  bool has_start = false;
  bool fast = false;
  long long seek_test = 0;
  bool status = false;
};

bool parse_play_args(const std::vector<std::string> &args, PlayArgs *pa) {
  // Collects what is not specific to play; parse_open_args handles FILE, --config and unknown
  // options from it, so their rules and messages are the same as in the other commands.
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    // Advances the loop's own i through the capture. The reference a stays bound to the option's
    // element, so it can still name the option after the value is taken.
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
      // --config travels with its value, so that a value which looks like a play option is not
      // picked up by this loop. If the value is missing, parse_open_args reports it.
      rest.push_back(a);
      if (i + 1 < args.size()) rest.push_back(args[++i]);
    } else {
      rest.push_back(a);
    }
  }
  return parse_open_args("play", rest, &pa->open);
}

// Seeks to N evenly spaced positions and reports where each landed.
bool run_seek_test(orvi_player *p, long long n, int fast) {
  int64_t dur = orvi_duration_ticks(p);
  for (long long i = 0; i < n; ++i) {
    // A duration of 10 s and n = 4 give targets of 0, 2.5, 5 and 7.5 s; the end itself is not
    // tried. Multiplying as double avoids integer overflow for long sources, and without a
    // positive duration each target is 0.
    int64_t target = dur > 0 ? static_cast<int64_t>(static_cast<double>(dur) * i / n) : 0;
    // The steady clock is unaffected by changes to the system time, and only the seek lies between
    // the two readings.
    auto t0 = std::chrono::steady_clock::now();
    int r = orvi_seek(p, target, fast);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (r != 0) {
      std::fprintf(stderr, "orvi play: seek to %.3f failed: error %d: %s\n", seconds(target), r,
                   orvi_last_error(p));
      // The player stays open here; cmd_play closes it when it sees false.
      return false;
    }
    std::printf("seek %lld: target %.3f landed %.3f in %.2f ms\n", i + 1, seconds(target),
                seconds(orvi_last_seek_landed_ticks(p)), ms);
  }
  return true;
}

// Runs in a fixed order: select streams, install the fake backend, optional seek test, optional
// start seek, pump to the end, then print counters. Each exit after the open closes the player.
int cmd_play(const std::vector<std::string> &args) {
  PlayArgs pa;
  if (!parse_play_args(args, &pa)) return kExitUsage;
  orvi_player *p = open_or_report("play", pa.open);
  if (!p) return kExitFail;
  // The message is printed before the close because orvi_last_error reads from the player. It
  // returns the exit status, so callers can write return fail(...).
  auto fail = [&](const char *what, int code) {
    std::fprintf(stderr, "orvi play: %s: error %d: %s\n", what, code, orvi_last_error(p));
    orvi_close(p);
    return kExitFail;
  };

  int r = orvi_select(p, static_cast<int32_t>(pa.video), static_cast<int32_t>(pa.audio), -1, -1);
  if (r != 0) return fail("cannot select the streams", r);
  // One of the two is enough, so audio-only and video-only playback pass; choosing none for both
  // ends here.
  if (orvi_selected(p, 0) < 0 && orvi_selected(p, 1) < 0) {
    // Printed directly rather than through fail, as there is no engine error code to go with it.
    std::fprintf(stderr, "orvi play: %s has no video or audio stream selected\n", pa.open.file.c_str());
    orvi_close(p);
    return kExitFail;
  }
  r = orvi_install_fake_backend(p, pa.fake.empty() ? nullptr : pa.fake.c_str());
  if (r != 0) return fail("cannot install the fake backend", r);

  if (pa.seek_test > 0 && !run_seek_test(p, pa.seek_test, pa.fast ? 1 : 0)) {
    orvi_close(p);
    return kExitFail;
  }
  // After a seek test the position is wherever the last seek landed. Without --start this seeks
  // back to 0, the default of start, so playback does not begin in the middle.
  if (pa.has_start || pa.seek_test > 0) {
    int64_t target = static_cast<int64_t>(pa.start * ORVI_TICKS_PER_SECOND);
    r = orvi_seek(p, target, pa.fast ? 1 : 0);
    if (r != 0) return fail("cannot seek", r);
    if (pa.has_start) std::printf("start: landed %.3f\n", seconds(orvi_last_seek_landed_ticks(p)));
  }

  // Checked once: when stderr is redirected, show does nothing and the log gets no carriage
  // returns.
  const bool tty = isatty(STDERR_FILENO);
  const double duration = seconds(orvi_duration_ticks(p));
  auto last_shown = std::chrono::steady_clock::now();
  auto show = [&](bool final) {
    if (!tty) return;
    // The carriage return makes each update overwrite the previous one; only the final call adds a
    // newline.
    std::fprintf(stderr, "\r%8.3f / %.3f s  presented %lld  dropped %lld%s", seconds(orvi_clock_now(p)),
                 duration, status_int(p, "presented"), status_int(p, "dropped"), final ? "\n" : "");
  };

  orvi_play(p);
  for (;;) {
    r = orvi_pump(p, static_cast<int32_t>(pa.budget));
    // A negative result is an error and 2 means the end was reached; other results keep the loop
    // going.
    if (r < 0 || r == 2) break;
    auto now = std::chrono::steady_clock::now();
    // Limits the progress line to about ten updates a second, since each one fetches the status
    // report twice.
    if (now - last_shown > std::chrono::milliseconds(100)) {
      show(false);
      last_shown = now;
    }
  }
  // The end can be reported while the last frame still waits for its time
  // (on the system clock): give it until the clock reaches the duration.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // The one-second deadline ends the wait even if the clock never reaches the duration. A pump
  // error replaces r, which stops this loop and leads to the failure exit below.
  while (r == 2 && orvi_clock_now(p) < orvi_duration_ticks(p) && std::chrono::steady_clock::now() < end) {
    int more = orvi_pump(p, 10);
    if (more < 0) r = more;
  }
  // Comes before the error test so that the progress line is finished with a newline and a message
  // starts on a line of its own.
  show(true);
  if (r < 0) return fail("playback failed", r);

  int frames_writes = 0, dropped = 0, repeated = 0, overlays = 0;
  orvi_fake_counters(p, &frames_writes, &dropped, &repeated, &overlays);
  int presented = orvi_fake_video_frames(p);
  std::printf("result: finished\n");
  std::printf("presented: %d\n", presented);
  // The first counter covers video frames and audio writes together, so the video part is
  // subtracted: 500 in total with 300 presented leaves 200.
  std::printf("audio_writes: %d\n", frames_writes - presented);
  std::printf("dropped: %d\n", dropped);
  std::printf("repeated: %d\n", repeated);
  std::printf("overlays: %d\n", overlays);
  // This figure comes from the engine's status report, whereas "dropped" above is the fake
  // backend's counter.
  std::printf("dropped_late: %lld\n", status_int(p, "dropped"));
  if (pa.status) {
    std::printf("status: %s\n", orvi_status_json(p));
    std::printf("buffers: %s\n", orvi_buffer_status(p));
  }
  orvi_close(p);
  return 0;
}

// main matches the first argument against these names and prints the usage text itself on --help.
// Each entry follows the member order of Command: name, usage, run.
const Command kCommands[] = {
    {"version", "usage: orvi version\n\nPrints the library version.\n", cmd_version},
    {"probe",
     "usage: orvi probe FILE [--config JSON]\n"
     "\n"
     "Opens FILE (a path or URL), prints the stream count, the duration and\n"
     "start time in seconds, and the configuration in force as JSON.\n"
     "\n"
     "  --config JSON   configuration for the open, e.g. '{\"open_timeout_ms\":5000}'\n"
     "\n"
     "Exit status: 0 opened, 1 the source cannot be opened, 2 usage error.\n",
     cmd_probe},
    {"info",
     "usage: orvi info FILE [--config JSON] [--pretty]\n"
     "\n"
     "Opens FILE and prints the library's JSON description of it: format,\n"
     "chapters, attachments, streams, selections and bytes read.\n"
     "\n"
     "  --config JSON   configuration for the open\n"
     "  --pretty        indent the document for reading\n"
     "\n"
     "Exit status: 0 opened, 1 the source cannot be opened, 2 usage error.\n",
     cmd_info},
    {"chapters",
     "usage: orvi chapters FILE [--config JSON]\n"
     "\n"
     "Lists the chapters of FILE: index, start and end in seconds from the\n"
     "source's start, id and title.\n"
     "A source with fewer chapters than the configured \"chapters_min\" (2 by\n"
     "default) lists none; e.g. --config '{\"chapters_min\":1}'.\n"
     "\n"
     "Exit status: 0 opened, 1 the source cannot be opened, 2 usage error.\n",
     cmd_chapters},
    {"attachments",
     "usage: orvi attachments FILE [--config JSON] [--extract DIR]\n"
     "\n"
     "Lists the attachments of FILE (fonts and other files): index, stream,\n"
     "size, MIME type and file name.\n"
     "\n"
     "  --extract DIR   also write each attachment into DIR (created when\n"
     "                  missing), named after the last path component of its\n"
     "                  file name; an attachment whose name is empty, \".\" or\n"
     "                  \"..\" is skipped with an error\n"
     "\n"
     "Exit status: 0 listed (and all extracted), 1 the source cannot be opened or\n"
     "an attachment cannot be written, 2 usage error.\n",
     cmd_attachments},
    {"play",
     "usage: orvi play FILE [options]\n"
     "\n"
     "Opens FILE, installs the built-in fake backend and plays the source to its\n"
     "end with the pump, as fast as decoding allows (the fake's audio clock follows\n"
     "the audio written). On a terminal a progress line is shown on stderr. At the\n"
     "end the fake's counters are printed as 'key: value' lines.\n"
     "\n"
     "  --config JSON     configuration for the open\n"
     "  --fake JSON       options of the fake backend, e.g. '{\"hw\":\"h264\"}'\n"
     "  --video N|none    video stream to play (default: the first)\n"
     "  --audio N|none    audio stream to play (default: the first)\n"
     "  --budget MS       time budget of each pump call (default 20)\n"
     "  --start SECONDS   seek there (accurately) before playing\n"
     "  --fast            make the seeks fast (land on key frames)\n"
     "  --seek-test N     first seek to N evenly spaced positions, printing where\n"
     "                    each landed and how long it took\n"
     "  --status          print the final status and buffer reports\n"
     "\n"
     "Exit status: 0 played to the end, 1 open or playback failed, 2 usage error.\n",
     cmd_play},
};

}  // namespace

int main(int argc, char **argv) {
  // Problems reach the user through the engine's own error texts.
  av_log_set_level(AV_LOG_QUIET);
  if (argc < 2) {
    usage_main(stderr);
    return kExitUsage;
  }
  std::string name = argv[1];
  // Tested before the table, so "help" prints the general text and any words after it are ignored.
  if (is_help(name) || name == "help") {
    usage_main(stdout);
    return 0;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const Command &c : kCommands) {
    if (name != c.name) continue;
    // The help scan covers all arguments before run is called, so "orvi play --help" works without
    // a FILE. It does not tell options from values: a --help in a value's place counts too.
    for (const std::string &a : args) {
      if (is_help(a)) {
        std::fputs(c.usage, stdout);
        return 0;
      }
    }
    return c.run(args);
  }
  std::fprintf(stderr, "orvi: unknown command '%s'\n\n", name.c_str());
  usage_main(stderr);
  return kExitUsage;
}
