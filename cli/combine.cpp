#include "commands.h"

namespace cli {
namespace {

int run(const std::vector<std::string> &args) {
  std::vector<std::string> pos;
  std::vector<std::pair<std::string, std::string>> opts;
  if (!split_args("combine", args, {"--format"}, &pos, &opts)) return kExitUsage;
  if (pos.size() < 3) {
    std::fprintf(stderr, "orvi combine: needs VIDEO AUDIO OUT (see 'orvi combine --help')\n");
    return kExitUsage;
  }
  if (pos.size() > 3) {
    std::fprintf(stderr, "orvi combine: unexpected argument '%s'\n", pos[3].c_str());
    return kExitUsage;
  }
  std::string format;
  for (const auto &[name, value] : opts) {
    if (name == "--config") {
      std::fprintf(stderr, "orvi combine: --config does not apply (no source is played)\n");
      return kExitUsage;
    }
    if (name == "--format") format = value;
  }
  int r = orvi_combine(pos[0].c_str(), pos[1].c_str(), pos[2].c_str(), format.empty() ? nullptr : format.c_str());
  if (r != 0) {
    std::fprintf(stderr, "orvi combine: error %d: %s\n", r, orvi_combine_last_error());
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
