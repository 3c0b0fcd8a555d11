// FFmpeg logs to stderr by default; the tests keep their output readable.
extern "C" {
#include <libavutil/log.h>
}

namespace {
const bool g_quiet = [] {
  av_log_set_level(AV_LOG_QUIET);
  return true;
}();
}  // namespace
