// Shared by the fuzz targets: quiet FFmpeg, a bare player record for the
// calls that need no source, and the one way a target reports a finding.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "core/core.h"
#include "orvi.h"

// A broken property: say which and stop, so that the fuzzer keeps the input.
[[noreturn]] inline void finding(const std::string &what) {
  std::fprintf(stderr, "finding: %s\n", what.c_str());
  std::fflush(stderr);
  __builtin_trap();
}

inline void quiet_ffmpeg() { av_log_set_level(AV_LOG_QUIET); }

// A zero-filled player with the open defaults, as an open leaves it before
// the source is reached. It lives for the whole run.
inline orvi_player *bare_player() {
  static orvi_player *p = [] {
    auto *q = static_cast<orvi_player *>(std::calloc(1, sizeof(orvi_player)));
    orvi_cfg_defaults(&q->cfg);
    q->sel_video = q->sel_audio = q->sel_sub_primary = q->sel_sub_secondary = -1;
    q->rate = 1.0;
    return q;
  }();
  return p;
}

inline bool is_json(const char *text) {
  if (!text) return false;
  orvi_json_doc *d = orvi_json_read(text, std::strlen(text));
  orvi_json_free(d);
  return d != nullptr;
}
