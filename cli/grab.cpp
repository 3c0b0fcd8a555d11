#include <cmath>

#include "commands.h"

namespace cli {
namespace {

// What a failure means when the library left no message of its own.
const char *grab_failure(int code) {
  switch (code) {
    case ORVI_ERR_OPEN: return "no usable picture size";
    case ORVI_ERR_DECODER: return "no frame decoded at or after that time";
    case ORVI_ERR_NOMEM: return "out of memory";
    default: return "failed";
  }
}

int run(const std::vector<std::string> &args) {
  std::vector<std::string> pos;
  std::vector<std::pair<std::string, std::string>> opts;
  if (!split_args("grab", args, {"--size"}, &pos, &opts)) return kExitUsage;
  if (pos.size() < 3) {
    std::fprintf(stderr, "orvi grab: needs FILE SECONDS OUT (see 'orvi grab --help')\n");
    return kExitUsage;
  }
  if (pos.size() > 3) {
    std::fprintf(stderr, "orvi grab: unexpected argument '%s'\n", pos[3].c_str());
    return kExitUsage;
  }
  OpenArgs oa;
  oa.file = pos[0];
  int width = 0, height = 0;
  for (const auto &[name, value] : opts) {
    if (name == "--config") oa.config = value;
    if (name == "--size" && !parse_size("grab", "--size", value, 65535, &width, &height)) return kExitUsage;
  }
  double at = 0;
  if (!parse_seconds("grab", "SECONDS", pos[1], &at)) return kExitUsage;
  if (at < 0 || at > 9.2e11) {
    std::fprintf(stderr, "orvi grab: SECONDS must be from 0 to 920000000000, not '%s'\n", pos[1].c_str());
    return kExitUsage;
  }
  const std::string &out = pos[2];
  if (out.empty()) {
    std::fprintf(stderr, "orvi grab: OUT must name a file\n");
    return kExitUsage;
  }

  orvi_player *p = open_or_report("grab", oa);
  if (!p) return kExitFail;
  const int64_t ticks = std::llround(at * ORVI_TICKS_PER_SECOND);
  const std::string before = orvi_last_error(p);
  const int before_code = orvi_last_error_code(p);
  int r = orvi_grab_frame_to_file(p, ticks, width, height, out.c_str());
  if (r < 0) {
    bool own = orvi_last_error_code(p) != before_code || before != orvi_last_error(p);
    std::fprintf(stderr, "orvi grab: cannot grab %s at %.3f s: error %d: %s\n", oa.file.c_str(), at, r,
                 own ? orvi_last_error(p) : grab_failure(r));
    orvi_close(p);
    return kExitFail;
  }
  const char *stream = orvi_stream_json(p, orvi_selected(p, 0));
  std::printf("format: %s\n", r == 1 ? "png" : "ppm");
  std::printf("width: %lld\n", width > 0 ? width : json_int(stream, "width", 0));
  std::printf("height: %lld\n", height > 0 ? height : json_int(stream, "height", 0));
  std::printf("time: %.3f\n", at);
  std::printf("path: %s\n", out.c_str());
  orvi_close(p);
  return kExitOk;
}

}  // namespace

const Command kGrab = {
    "grab", "write the frame at a time of FILE as a picture file",
    "usage: orvi grab FILE SECONDS OUT [--size WxH] [--config JSON]\n"
    "\n"
    "Writes the first frame of the selected video stream at or after SECONDS to\n"
    "OUT, as PNG (or as binary PPM when FFmpeg has no PNG encoder), whatever\n"
    "OUT's extension. Prints the format, size, time and path as 'key: value'\n"
    "lines.\n"
    "\n"
    "  --size WxH      scale the picture to W x H pixels; a side of 0 keeps the\n"
    "                  stream's own (default: the stream's size)\n"
    "  --config JSON   configuration for the open\n"
    "\n"
    "Exit status: 0 written, 1 the source cannot be opened or the frame cannot\n"
    "be grabbed or written, 2 usage error.\n",
    run};

}  // namespace cli
