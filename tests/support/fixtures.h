// Paths of the generated test media, and what ffprobe says about them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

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
