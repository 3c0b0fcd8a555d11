/*
 * Formats playback state as one terminal line and reads numbers from the status report by text
 * search.
 */
#include "progress.h"

#include <cstdio>
#include <cstdlib>

namespace cli {

std::string progress_line(const Progress &pr) {
  char line[256];
  // Both state words fill seven characters, so pausing does not shift the fields after them.
  std::snprintf(line, sizeof line, "\r%8.3f / %.3f s  %s  dropped %lld  drift %+.1f ms%s%s\033[K",
                pr.position_s, pr.duration_s, pr.paused ? "paused " : "playing", pr.dropped,
                pr.drift_ms, pr.note.empty() ? "" : "  ", pr.note.c_str());
  return line;
}

double status_number(orvi_player *p, const char *key) {
  std::string text = orvi_status_json(p);
  std::string k = std::string("\"") + key + "\":";
  size_t at = text.find(k);
  return at == std::string::npos ? 0 : std::strtod(text.c_str() + at + k.size(), nullptr);
}

}  // namespace cli
