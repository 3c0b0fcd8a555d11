// Every generated fixture, found in the fixture directory at run time, so that
// sweeps over "all the media" take in each area's own fixtures as they come.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/fixtures.h"

// The names of the fixtures, sorted; shard k of n takes every n-th from k,
// so a sweep can run as n tests side by side.
inline std::vector<std::string> fixture_files(int shard = 0, int shards = 1) {
  std::vector<std::string> all;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(fixture(""), ec)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || name.rfind("tmp.", 0) == 0 || name[0] == '.' || name == "fixtures.md5")
      continue;
    // A playlist is no media of its own: copied elsewhere (or cut short, when
    // it then lacks its end and reads as a live playlist that never grows)
    // it names segments that are not there. The network tests serve them.
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".m3u8") == 0) continue;
    all.push_back(name);
  }
  std::sort(all.begin(), all.end());
  std::vector<std::string> mine;
  for (size_t i = 0; i < all.size(); ++i)
    if (static_cast<int>(i % static_cast<size_t>(shards)) == shard) mine.push_back(all[i]);
  return mine;
}

inline std::vector<uint8_t> file_bytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Sweeps over the fixtures read two knobs: ORVI_SWEEP_SCALE=N tries N times as
// many cases, ORVI_SWEEP_SAMPLE=N runs one case in N (the sanitizer builds,
// several times slower, take a sample).
inline int sweep_knob(const char *name) {
  const char *s = std::getenv(name);
  const int n = s ? std::atoi(s) : 1;
  return n > 0 ? n : 1;
}
inline int sweep_scale() { return sweep_knob("ORVI_SWEEP_SCALE"); }
inline int sweep_sample() { return sweep_knob("ORVI_SWEEP_SAMPLE"); }
