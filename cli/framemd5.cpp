extern "C" {
#include <libavutil/pixdesc.h>
}

#include "commands.h"

namespace cli {
namespace {

// Arguments are checked in full before the file is opened, so a usage error returns kExitUsage
// with no player to release. Once open_or_report has returned a player, every way out closes it
// exactly once: directly, or through the failed lambda.
int run(const std::vector<std::string> &args) {
  std::vector<std::string> pos;
  std::vector<std::pair<std::string, std::string>> opts;
  if (!split_args("framemd5", args, {"--stream", "--pix-fmt", "--threads"}, &pos, &opts)) return kExitUsage;
  if (pos.empty()) {
    fail("framemd5", "missing FILE");
    return kExitUsage;
  }
  if (pos.size() > 1) {
    fail("framemd5", "unexpected argument '%s'", pos[1].c_str());
    return kExitUsage;
  }
  OpenArgs oa;
  oa.file = pos[0];
  // Minus one stands for an option not given. The range passed to parse_int starts at 0, so a
  // stream number from the user cannot be mistaken for it.
  long long stream = -1;
  long long threads = -1;
  std::string pix_fmt;
  for (const auto &[name, value] : opts) {
    if (name == "--config") oa.config = value;
    if (name == "--stream" && !parse_int("framemd5", "--stream", value, 0, 63, &stream)) return kExitUsage;
    if (name == "--pix-fmt") pix_fmt = value;
    if (name == "--threads" && !parse_threads("framemd5", value, &threads)) return kExitUsage;
  }
  // A misspelt format name is caught before the open and so counts as a usage error, not as a
  // failed run. An empty name skips the lookup and is later passed as a null pointer.
  if (!pix_fmt.empty() && av_get_pix_fmt(pix_fmt.c_str()) == AV_PIX_FMT_NONE) {
    fail("framemd5", "unknown pixel format '%s'", pix_fmt.c_str());
    return kExitUsage;
  }

  orvi_player *p = open_or_report("framemd5", oa);
  if (!p) return kExitFail;
  if (!apply_threads("framemd5", p, threads, 1, oa.config)) {
    orvi_close(p);
    return kExitFail;
  }
  // Callers build the text from the player's own data (its last error, its stream count), so the
  // string must be complete before the player is closed here.
  auto failed = [&](const std::string &why) {
    fail("framemd5", "%s: %s", oa.file.c_str(), why.c_str());
    orvi_close(p);
    return kExitFail;
  };
  // The lookup can itself give a negative number when no video stream is selected, hence the same
  // test again on the next line.
  if (stream < 0) stream = orvi_selected(p, 0);
  if (stream < 0) return failed("no video stream");
  // Positions count from 0: with two streams, --stream 2 is refused here.
  if (stream >= orvi_nb_streams(p))
    return failed("no stream " + std::to_string(stream) + " (the source has " +
                std::to_string(orvi_nb_streams(p)) + ")");

  int r = orvi_framemd5(p, static_cast<int>(stream), pix_fmt.empty() ? nullptr : pix_fmt.c_str());
  if (r == ORVI_ERR_INVALID) return failed("stream " + std::to_string(stream) + " is not video");
  if (r < 0) return failed(user_message(r, orvi_last_error(p)));
  // Printed before r is compared with 2, so the header still reaches stdout when no frame was
  // decoded, even though the command then fails.
  std::fputs(orvi_framemd5_text(p), stdout);
  if (r == 2) return failed("stream " + std::to_string(stream) + ": no frame decoded");
  orvi_close(p);
  return kExitOk;
}

}  // namespace

const Command kFramemd5 = {
    "framemd5", "print the MD5 of every frame of a video stream",
    "usage: orvi framemd5 FILE [--stream N] [--pix-fmt NAME] [--threads N] [--config JSON]\n"
    "\n"
    "Decodes one video stream of FILE from its start and prints the MD5 digest\n"
    "of every frame's pixels in FFmpeg's framemd5 text format: a '#' header,\n"
    "then one line per frame with its time (in the header's time base), size\n"
    "and digest.\n"
    "\n"
    "  --stream N      the stream's position in the stream table (default: the\n"
    "                  selected video stream, i.e. the first)\n"
    "  --pix-fmt NAME  hash the frames after conversion to this FFmpeg pixel\n"
    "                  format, e.g. rgb24 (default: as decoded)\n"
    "  --threads N     decode on N threads, 0 as many as suit the machine's\n"
    "                  cores (default 1: on the calling thread alone); the\n"
    "                  lines are the same whatever N\n"
    "  --config JSON   configuration for the open\n"
    "\n"
    "Exit status: 0 printed, 1 the source cannot be opened, the stream is not\n"
    "video or no frame was decoded (the header is printed still), 2 usage error.\n",
    run};

}  // namespace cli
