// orvi subs: the cues of a subtitle stream (or of a time window) as JSON lines.
#include <cmath>
#include <cstring>

#include "commands.h"

namespace cli {
namespace {

struct SubsArgs {
  OpenArgs open;
  long long stream = -1;  // -1: the first external file, else the first subtitle stream
  // Order matters: the first one becomes the default stream.
  std::vector<std::string> external;
  double delay = 0;
  bool window = false;
  double from = 0, to = 0;
};

// Takes the options that belong to this command and keeps the other arguments in w.rest for
// parse_open_args. On false, sa may be partly filled and must not be used.
bool parse_subs_args(const std::vector<std::string> &args, SubsArgs *sa) {
  ArgWalk w{"subs", args};
  std::string a;
  while (w.next(&a)) {
    std::string v;
    if (a == "--stream") {
      if (!w.value(&v) || !parse_int("subs", "--stream", v, 0, 63, &sa->stream)) return false;
    } else if (a == "--external") {
      if (!w.value(&v)) return false;
      sa->external.push_back(v);
    } else if (a == "--delay") {
      if (!w.value(&v) || !parse_delay("subs", "--delay", v, &sa->delay)) return false;
    } else if (a == "--window") {
      std::string from, to;
      // Checked before either value is taken, so that a missing TO is reported with a message
      // naming both.
      if (w.at + 2 > args.size()) {
        fail("subs", "--window needs FROM and TO in seconds");
        return false;
      }
      if (!w.value(&from) || !w.value(&to) || !parse_seconds("subs", "--window", from, &sa->from) ||
          !parse_seconds("subs", "--window", to, &sa->to))
        return false;
      // Equal ends pass: a window may be a single moment.
      if (sa->to < sa->from) {
        fail("subs", "--window ends before it starts");
        return false;
      }
      sa->window = true;
    } else {
      w.keep();
    }
  }
  return parse_open_args("subs", w.rest, &sa->open);
}

// Prints the elements of a JSON array of flat objects, one per line.
void print_elements(const std::string &array) {
  // Counts braces outside strings and prints from each outermost opening brace to its match;
  // brackets and commas between elements are skipped. [{"a":"}"},{"b":1}] gives {"a":"}"} and
  // {"b":1}, and an empty array prints nothing.
  int depth = 0;
  bool in_string = false;
  size_t start = 0;
  for (size_t i = 0; i < array.size(); ++i) {
    const char c = array[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      if (depth++ == 0) start = i;
    } else if (c == '}' && --depth == 0) {
      std::printf("%s\n", array.substr(start, i - start + 1).c_str());
    }
  }
}

int run(const std::vector<std::string> &args) {
  SubsArgs sa;
  if (!parse_subs_args(args, &sa)) return kExitUsage;
  orvi_player *p = open_or_report("subs", sa.open);
  if (!p) return kExitFail;
  auto give_up = [&](const std::string &msg) {
    fail("subs", "%s", msg.c_str());
    orvi_close(p);
    return kExitFail;
  };

  int first_external = -1;
  for (const std::string &file : sa.external) {
    const int r = orvi_add_external_subtitle(p, file.c_str());
    // A negative result is an error; otherwise it is the index of the new stream.
    if (r < 0) return give_up("cannot add " + file + ": " + user_message(r, orvi_last_error(p)));
    if (first_external < 0) first_external = r;
  }
  // --stream wins, then the first external file, then the first subtitle stream found. The loop
  // does not run once a stream is chosen.
  int stream = static_cast<int>(sa.stream);
  if (stream < 0) stream = first_external;
  for (int i = 0; i < orvi_nb_streams(p) && stream < 0; ++i)
    if (std::strstr(orvi_stream_json(p, i), "\"kind\":\"subtitle\"")) stream = i;
  if (stream < 0) return give_up(sa.open.file + " has no subtitle stream");
  // The index is compared with the stream count before its JSON is requested. The external files
  // are already added, so --stream may name one of them.
  if (stream >= orvi_nb_streams(p) || !std::strstr(orvi_stream_json(p, stream), "\"kind\":\"subtitle\""))
    return give_up("stream " + std::to_string(stream) + " is not a subtitle stream");
  // Set before any cue is read, so that the shift applies to all the output.
  orvi_set_subtitle_delay(p, ticks_of(sa.delay));
  orvi_sub_count(p);  // loads the cues of the source

  std::vector<char> buf(1 << 16);
  if (sa.window) {
    for (;;) {
      // ORVI_ERR_INVALID is taken as a buffer that is too small: the same window is asked for
      // again with twice the room. Other errors end the command.
      const int n = orvi_sub_peek_window(p, stream, ticks_of(sa.from), ticks_of(sa.to), buf.data(),
                                         static_cast<int32_t>(buf.size()));
      if (n >= 0) break;
      if (n != ORVI_ERR_INVALID || buf.size() > (1u << 30)) return give_up("cannot read the window: " + user_message(n, ""));
      buf.resize(buf.size() * 2);  // did not fit
    }
    print_elements(buf.data());
  } else {
    for (;;) {
      // 0 is a cue and 2 the end of the stream. The buffer keeps its larger size for the cues that
      // follow.
      const int r = orvi_next_subtitle(p, stream, buf.data(), static_cast<int32_t>(buf.size()));
      if (r == 2) break;
      if (r == ORVI_ERR_INVALID && buf.size() <= (1u << 30)) {
        buf.resize(buf.size() * 2);  // did not fit; the same cue comes again
        continue;
      }
      if (r != 0) return give_up("cannot read the cues: " + user_message(r, ""));
      // Each cue is printed as it is read, so a later error exits with failure after the earlier
      // lines are already out.
      std::printf("%s\n", buf.data());
    }
  }
  orvi_close(p);
  return kExitOk;
}

}  // namespace

const Command kSubs = {
    "subs", "print the cues of a subtitle stream as JSON lines",
    "usage: orvi subs FILE [--stream N] [--external SUBFILE]... [--delay SECONDS]\n"
    "                 [--window FROM TO] [--config JSON] [--]\n"
    "\n"
    "Prints the cues of one subtitle stream of FILE, one JSON object per line, in\n"
    "the order the stream delivers them: stream, start_ticks, end_ticks, kind\n"
    "(text or image), text (the packet's text) and ass (the decoded event line).\n"
    "\n"
    "  --stream N          the subtitle stream (default: the first external file\n"
    "                      added, else the first subtitle stream of FILE)\n"
    "  --external SUBFILE  add a subtitle file as a stream of its own (repeatable,\n"
    "                      at most 8)\n"
    "  --delay SECONDS     shift every reported time (at most 600 s either way)\n"
    "  --window FROM TO    instead, the text cues overlapping FROM..TO seconds,\n"
    "                      sorted by start, with ordinal, start_ms and end_ms, the\n"
    "                      plain text and the event text\n"
    "  --config JSON       configuration for the open\n"
    "  --                  what follows is FILE, even when it starts with '-'\n"
    "\n"
    "Exit status: 0 printed, 1 the source or a file cannot be opened or has no\n"
    "such subtitle stream, 2 usage error.\n",
    run};

}  // namespace cli
