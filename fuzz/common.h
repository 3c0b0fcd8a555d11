// Shared by the fuzz targets: quiet FFmpeg, a bare player record for the
// calls that need no source, values taken off the input, the sources the
// subtitle targets work on, and the one way a target reports a finding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// Takes values off the front of the input, zeros once it runs out.
struct Bytes {
  const uint8_t *d;
  size_t n;
  template <typename T>
  T take() {
    T v{};
    size_t k = n < sizeof v ? n : sizeof v;
    std::memcpy(&v, d, k);
    d += k;
    n -= k;
    return v;
  }
  // Up to len bytes as they stand (NULs included).
  std::string text(size_t len) {
    if (len > n) len = n;
    std::string s(reinterpret_cast<const char *>(d), len);
    d += len;
    n -= len;
    return s;
  }
};

// A file of the seed directory's sources/ (made by make-seeds.sh), read
// whole; ORVI_FUZZ_SEEDS names another seed directory. Stops the run when
// the file is missing: the target has nothing to work on.
inline std::string source_path(const char *name) {
  const char *dir = std::getenv("ORVI_FUZZ_SEEDS");
#ifdef ORVI_FUZZ_SEEDS_DIR
  if (!dir) dir = ORVI_FUZZ_SEEDS_DIR;
#endif
  return std::string(dir ? dir : ".") + "/sources/" + name;
}
inline std::vector<uint8_t> source_bytes(const char *name) {
  const std::string path = source_path(name);
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (b.empty()) {
    std::fprintf(stderr, "%s is missing: make the seeds first (make fuzz-build)\n", path.c_str());
    std::exit(1);
  }
  return b;
}

inline bool is_utf8(const std::string &s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<uint8_t>(s[i]);
    size_t k = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    if (k == 9 || (k > 0 && i + k >= s.size())) return false;
    uint32_t cp = k == 0 ? c : c & (0x3f >> k);
    for (size_t j = 1; j <= k; ++j) {
      const auto d = static_cast<uint8_t>(s[i + j]);
      if ((d >> 6) != 2) return false;
      cp = cp << 6 | (d & 0x3f);
    }
    if ((k == 1 && cp < 0x80) || (k == 2 && cp < 0x800) || (k == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += k + 1;
  }
  return true;
}
