// Paths of the generated test media, and what ffprobe says about them.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The path of a generated fixture, from the ORVI_FIXTURES directory.
inline std::string fixture(const char *name) {
  const char *dir = std::getenv("ORVI_FIXTURES");
  return std::string(dir ? dir : "fixtures") + "/" + name;
}

// Files of the build tree (the shared library, the command-line host) and
// of the source tree.
inline std::string build_path(const char *name) { return std::string(ORVI_BUILD_DIR) + "/" + name; }
inline std::string source_path(const char *name) { return std::string(ORVI_SOURCE_DIR) + "/" + name; }

// The number of frames ffprobe decodes from one stream of a file, -1 when
// it cannot tell.
inline int ffprobe_frames(const std::string &path, int stream) {
  std::string cmd = "ffprobe -v error -count_frames -select_streams " + std::to_string(stream) +
                    " -show_entries stream=nb_read_frames -of csv=p=0 '" + path + "'";
  FILE *f = popen(cmd.c_str(), "r");
  if (!f) return -1;
  int n = -1;
  if (std::fscanf(f, "%d", &n) != 1) n = -1;
  pclose(f);
  return n;
}

// One video frame as ffprobe decodes it.
struct ProbedFrame {
  int64_t ticks;  // from the source's start (the container's start time)
  bool key;
};

// The frames of the first video stream of a file, in decoding output order.
inline std::vector<ProbedFrame> ffprobe_video_frames(const std::string &path) {
  std::vector<ProbedFrame> out;
  double start = 0;
  std::string cmd = "ffprobe -v error -show_entries format=start_time -of csv=p=0 '" + path + "'";
  if (FILE *f = popen(cmd.c_str(), "r")) {
    if (std::fscanf(f, "%lf", &start) != 1) start = 0;
    pclose(f);
  }
  cmd = "ffprobe -v error -select_streams v:0 -show_entries frame=key_frame,best_effort_timestamp_time "
        "-of csv=p=0 '" + path + "'";
  FILE *f = popen(cmd.c_str(), "r");
  if (!f) return out;
  int key;
  double t;
  while (std::fscanf(f, "%d,%lf%*[^\n]", &key, &t) == 2)
    out.push_back({std::llround((t - (start > 0 ? start : 0)) * 1e7), key != 0});
  pclose(f);
  return out;
}

// The first frame at or after t, and the key frame at or before t; -1 when
// there is none.
inline int64_t first_frame_at_or_after(const std::vector<ProbedFrame> &frames, int64_t t) {
  for (const ProbedFrame &f : frames)
    if (f.ticks >= t) return f.ticks;
  return -1;
}
inline int64_t key_frame_at_or_before(const std::vector<ProbedFrame> &frames, int64_t t) {
  int64_t best = -1;
  for (const ProbedFrame &f : frames)
    if (f.key && f.ticks <= t && f.ticks > best) best = f.ticks;
  return best;
}
