/*
 * Writes a new file from the video of one input and the audio of another by handing three paths
 * and an optional format name to a single library call. Everything before that call checks the
 * arguments; everything after it either rewords the library's error or prints the paths used.
 */
#include "commands.h"

namespace cli {
namespace {

// The library's message in the user's terms.
std::string combine_failure(int code, const char *message) {
  const std::string m = message;
  // rfind limited to position 0 matches only at the very start, so the same words later in a
  // message, say within a path, do not count.
  auto starts = [&](const char *prefix) { return m.rfind(prefix, 0) == 0; };
  // Cuts the five characters of "open ": "open a.mp4: No such file" becomes "cannot open a.mp4: No
  // such file".
  if (starts("open ")) return "cannot open " + m.substr(5);
  if (starts("no muxer for ")) return "no output format of that name or for that file name";
  // The path is dropped here because run puts the output's name in front: "out.mkv: cannot be
  // written".
  if (starts("cannot write ")) return "cannot be written";
  if (starts("output is a source: ")) return "is one of the inputs";
  // These messages are bare step names, so they are compared whole.
  if (m == "write_header") return "the output format cannot take these streams";
  if (m == "write_frame" || m == "write_trailer") return "write failed";
  if (m == "stream copy" || m == "packet alloc") return "out of memory";
  return user_message(code, message);
}

int run(const std::vector<std::string> &args) {
  std::vector<std::string> pos;
  std::vector<std::pair<std::string, std::string>> opts;
  // split_args accepts --config for every command, which is why the loop below has to refuse it.
  if (!split_args("combine", args, {"--format"}, &pos, &opts)) return kExitUsage;
  if (pos.size() < 3) {
    fail("combine", "needs VIDEO AUDIO OUT (see 'orvi combine --help')");
    return kExitUsage;
  }
  if (pos.size() > 3) {
    fail("combine", "unexpected argument '%s'", pos[3].c_str());
    return kExitUsage;
  }
  std::string format;
  for (const auto &[name, value] : opts) {
    if (name == "--config") {
      fail("combine", "--config does not apply (no source is played)");
      return kExitUsage;
    }
    // When the option is repeated the last value wins; an empty one counts as not given and
    // reaches the library as a null pointer.
    if (name == "--format") format = value;
  }
  int r = orvi_combine(pos[0].c_str(), pos[1].c_str(), pos[2].c_str(), format.empty() ? nullptr : format.c_str());
  if (r != 0) {
    // The output's name leads even when an input is at fault: "orvi combine: out.mkv: cannot open
    // a.mp4: ...".
    fail("combine", "%s: %s", pos[2].c_str(), combine_failure(r, orvi_combine_last_error()).c_str());
    return kExitFail;
  }
  std::printf("video: %s\n", pos[0].c_str());
  std::printf("audio: %s\n", pos[1].c_str());
  std::printf("output: %s\n", pos[2].c_str());
  return kExitOk;
}

}  // namespace

const Command kCombine = {
    "combine", "copy the video of one file and the audio of another into a new file",
    "usage: orvi combine VIDEO AUDIO OUT [--format NAME]\n"
    "\n"
    "Writes OUT with two streams, copied without re-encoding: first the best\n"
    "video stream of VIDEO, then the best audio stream of AUDIO, interleaved by\n"
    "time. Nothing is trimmed: the output lasts as long as the longer of the two.\n"
    "Prints the inputs and the output as 'key: value' lines.\n"
    "\n"
    "  --format NAME   FFmpeg muxer to write with, e.g. matroska (default, or\n"
    "                  when NAME is unknown: chosen from OUT's extension)\n"
    "\n"
    "Exit status: 0 written, 1 an input cannot be used or the output cannot be\n"
    "written, 2 usage error.\n",
    run};

}  // namespace cli
