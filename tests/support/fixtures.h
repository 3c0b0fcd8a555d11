// Paths of the generated test media.
#pragma once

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
