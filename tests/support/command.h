// Runs a shell command and takes what it prints, byte for byte: for
// comparing with what the ffmpeg and ffprobe tools compute.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::string command_output(const std::string &cmd) {
  std::string out;
  FILE *f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

inline std::vector<uint8_t> command_bytes(const std::string &cmd) {
  std::string s = command_output(cmd);
  return std::vector<uint8_t>(s.begin(), s.end());
}
