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

// An environment variable the test build sets, or "" when absent.
inline std::string test_env(const char *name) {
  const char *v = std::getenv(name);
  return v ? v : "";
}
