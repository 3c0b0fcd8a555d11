/*
 * Grabs one frame at a given time into a picture file and reports the result as 'key: value'
 * lines. The three positional arguments and the options are validated first, then the player is
 * opened, its threads are set and the time is converted to ticks for the library call. The
 * player's last error is recorded just before that call, so that a failure can be told apart from
 * a message left by an earlier step, and grab_failure words it accordingly. Once opened, the
 * player is closed on every path, after the last use of text obtained from it.
 */
#include <cmath>

#include "commands.h"

namespace cli {
namespace {

// What a failure means in the user's terms: the library's message without
// its "grab: " prefix, or a text for the code when it left none.
std::string grab_failure(int code, const std::string &message, bool own) {
  if (own) {
    std::string m = user_message(code, message.c_str());
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test;
    // the 6 is the length of "grab: ".
    return m.rfind("grab: ", 0) == 0 ? m.substr(6) : m;
  }
  switch (code) {
    case ORVI_ERR_OPEN: return "no usable picture size";
    case ORVI_ERR_DECODER: return "no frame decoded at or after that time";
    default: return user_message(code, "");
  }
}

int run(const std::vector<std::string> &args) {
  std::vector<std::string> pos;
  std::vector<std::pair<std::string, std::string>> opts;
  if (!split_args("grab", args, {"--size", "--threads"}, &pos, &opts)) return kExitUsage;
  if (pos.size() < 3) {
    fail("grab", "needs FILE SECONDS OUT (see 'orvi grab --help')");
    return kExitUsage;
  }
  if (pos.size() > 3) {
    fail("grab", "unexpected argument '%s'", pos[3].c_str());
    return kExitUsage;
  }
  OpenArgs oa;
  oa.file = pos[0];
  // Zero means that side was not given. It goes to the library as it is, and the report below then
  // takes that side from the stream.
  int width = 0, height = 0;
  long long threads = -1;
  for (const auto &[name, value] : opts) {
    if (name == "--config") oa.config = value;
    if (name == "--size" && !parse_size("grab", "--size", value, 65535, &width, &height)) return kExitUsage;
    if (name == "--threads" && !parse_threads("grab", value, &threads)) return kExitUsage;
  }
  double at = 0;
  if (!parse_seconds("grab", "SECONDS", pos[1], &at)) return kExitUsage;
  // The upper bound keeps the tick count within 64 bits: at ten million ticks a second, 9.2e11 s
  // gives 9.2e18, just under the int64_t limit of about 9.22e18.
  if (at < 0 || at > 9.2e11) {
    fail("grab", "SECONDS must be from 0 to 920000000000, not '%s'", pos[1].c_str());
    return kExitUsage;
  }
  const std::string &out = pos[2];
  if (out.empty()) {
    fail("grab", "OUT must name a file");
    return kExitUsage;
  }

  orvi_player *p = open_or_report("grab", oa);
  if (!p) return kExitFail;
  if (!apply_threads("grab", p, threads, 1, oa.config)) {
    orvi_close(p);
    return kExitFail;
  }
  const int64_t ticks = std::llround(at * ORVI_TICKS_PER_SECOND);
  // Copied into a string because the text has to outlive the grab, which may replace the player's
  // message.
  const std::string before = orvi_last_error(p);
  const int before_code = orvi_last_error_code(p);
  int r = orvi_grab_frame_to_file(p, ticks, width, height, out.c_str());
  if (r < 0) {
    // A change in either the code or the text shows that the grab left its own message. If neither
    // changed, the text may be stale and the wording is chosen from r instead.
    const bool own = orvi_last_error_code(p) != before_code || before != orvi_last_error(p);
    fail("grab", "%s at %.3f s: %s", oa.file.c_str(), at, grab_failure(r, orvi_last_error(p), own).c_str());
    orvi_close(p);
    return kExitFail;
  }
  const char *stream = orvi_stream_json(p, orvi_selected(p, 0));
  std::printf("format: %s\n", r == 1 ? "png" : "ppm");
  // Each side falls back separately: with --size 640x0 the width printed is 640 and the height is
  // the stream's.
  std::printf("width: %lld\n", width > 0 ? width : json_int(stream, "width", 0));
  std::printf("height: %lld\n", height > 0 ? height : json_int(stream, "height", 0));
  // This is the time asked for, not the time of the frame that was found, which can be later.
  std::printf("time: %.3f\n", at);
  std::printf("path: %s\n", out.c_str());
  orvi_close(p);
  return kExitOk;
}

}  // namespace

const Command kGrab = {
    "grab", "write the frame at a time of FILE as a picture file",
    "usage: orvi grab FILE SECONDS OUT [--size WxH] [--threads N] [--config JSON]\n"
    "\n"
    "Writes the first frame of the selected video stream at or after SECONDS to\n"
    "OUT, as PNG (or as binary PPM when FFmpeg has no PNG encoder), whatever\n"
    "OUT's extension. Prints the format, size, time and path as 'key: value'\n"
    "lines.\n"
    "\n"
    "  --size WxH      scale the picture to W x H pixels; a side of 0 keeps the\n"
    "                  stream's own (default: the stream's size)\n"
    "  --threads N     decode on N threads, 0 as many as suit the machine's\n"
    "                  cores (default 1: on the calling thread alone)\n"
    "  --config JSON   configuration for the open\n"
    "\n"
    "Exit status: 0 written, 1 the source cannot be opened or the frame cannot\n"
    "be grabbed or written, 2 usage error.\n",
    run};

}  // namespace cli
