// Paths of the generated test media, and what ffprobe says about them.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libavformat/version.h>

// The path of a generated fixture, from the ORVI_FIXTURES directory.
inline std::string fixture(const char *name) {
  const char *dir = std::getenv("ORVI_FIXTURES");
  return std::string(dir ? dir : "fixtures") + "/" + name;
}

// Names each case of a table of fixtures after its file ("seek.mkv" gives
// "seek_mkv"), for INSTANTIATE_TEST_SUITE_P; the table's records have a
// `name`.
struct NamedAfterFixture {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param> &info) const {
    std::string n = info.param.name;
    for (char &ch : n)
      if (ch == '.') ch = '_';
    return n;
  }
};

// Files of the build tree (the shared library, the command-line host) and
// of the source tree.
inline std::string build_path(const char *name) { return std::string(ORVI_BUILD_DIR) + "/" + name; }
inline std::string source_path(const char *name) { return std::string(ORVI_SOURCE_DIR) + "/" + name; }

// MD5 lists in md5sum's form, by file name: the fixture step writes one for
// what it made (fixtures.md5 in the fixture directory), and the manifest
// (below) holds what every machine with the same FFmpeg must make.
inline std::map<std::string, std::string> md5_list(const std::string &path) {
  std::map<std::string, std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (line.size() > 34 && line[32] == ' ') out[line.substr(34)] = line.substr(0, 32);
  return out;
}

// What was taken from FFmpeg's bytes (the fixture manifest, the pinned
// transcripts) is kept for libavformat 59 (FFmpeg 5.1, Debian 12) in the
// common files, and for another libavformat major version N, where its bytes
// differ, in files of its own: tests/fixtures/manifest-lavfN.md5 and
// tests/engine/pinned/lavfN/. A build compares with its version's file when
// there is one, else with the common one, and records into its version's.
inline constexpr int kCommonLavfMajor = 59;
inline bool lavf_is_common() { return LIBAVFORMAT_VERSION_MAJOR == kCommonLavfMajor; }
inline std::string lavf_name() { return "lavf" + std::to_string(LIBAVFORMAT_VERSION_MAJOR); }
// Of a common file and the version's own (both relative to the source tree):
// the one this build records into, and the one it compares with.
inline std::string recorded_path(const std::string &common, const std::string &own) {
  return source_path((lavf_is_common() ? common : own).c_str());
}
inline std::string expected_path(const std::string &common, const std::string &own) {
  const std::string path = recorded_path(common, own);
  return std::ifstream(path) ? path : source_path(common.c_str());
}
inline constexpr const char *kCommonManifest = "tests/fixtures/manifest.md5";
inline std::string own_manifest() { return "tests/fixtures/manifest-" + lavf_name() + ".md5"; }
inline std::string manifest_path() { return expected_path(kCommonManifest, own_manifest()); }

// Empty when the fixture is the one the manifest names, else the line that
// says why every result pinned on it would differ.
inline std::string fixture_manifest_mismatch(const std::string &name) {
  static const std::map<std::string, std::string> want = md5_list(manifest_path());
  static const std::map<std::string, std::string> made = md5_list(fixture("fixtures.md5"));
  auto w = want.find(name), m = made.find(name);
  if (w == want.end()) return "fixture " + name + " is not in the manifest";
  if (m == made.end()) return "fixture " + name + " was not made";
  if (w->second != m->second)
    return "fixture " + name + " differs from the manifest: made by a different FFmpeg build?";
  return "";
}

// For tests whose expectations were taken from a fixture's bytes (read sizes,
// offsets, bit rates): a fixture that is not the one of the manifest stops
// the test with the line that says so, not with a number that moved.
#define ASSERT_FIXTURE_AS_IN_MANIFEST(name)                                        \
  do {                                                                             \
    if (const std::string why_ = fixture_manifest_mismatch(name); !why_.empty()) \
      FAIL() << why_;                                                              \
  } while (0)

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

// A format field ffprobe prints as a number (start_time, bit_rate...); 0
// when it prints none.
inline double ffprobe_format_number(const std::string &path, const char *field) {
  std::string cmd = std::string("ffprobe -v error -show_entries format=") + field + " -of csv=p=0 '" + path + "'";
  double v = 0;
  if (FILE *f = popen(cmd.c_str(), "r")) {
    if (std::fscanf(f, "%lf", &v) != 1) v = 0;
    pclose(f);
  }
  return v;
}

// The source's start as ffprobe gives it, in ticks: times are measured from
// it. A muxer may place it before 0 (FFmpeg 7 keeps AAC's priming there).
inline int64_t ffprobe_start_ticks(const std::string &path) {
  return std::llround(ffprobe_format_number(path, "start_time") * 1e7);
}

// One video frame as ffprobe decodes it.
struct ProbedFrame {
  int64_t ticks;  // from the source's start (the container's start time)
  bool key;
};

// The frames of the first video stream of a file, in decoding output order.
inline std::vector<ProbedFrame> ffprobe_video_frames(const std::string &path) {
  std::vector<ProbedFrame> out;
  const double start = ffprobe_format_number(path, "start_time");
  std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries frame=key_frame,best_effort_timestamp_time "
        "-of csv=p=0 '" + path + "'";
  FILE *f = popen(cmd.c_str(), "r");
  if (!f) return out;
  int key;
  double t;
  while (std::fscanf(f, "%d,%lf%*[^\n]", &key, &t) == 2)
    out.push_back({std::llround((t - start) * 1e7), key != 0});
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
