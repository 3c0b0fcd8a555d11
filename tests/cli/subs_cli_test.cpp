// The subtitle side of the command-line host: play with subtitle streams,
// and sub-frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/run.h"

namespace {

// Width and height from a PNG file's IHDR chunk; 0, 0 when it is no PNG.
std::pair<uint32_t, uint32_t> png_size(const std::string &data) {
  if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || data.compare(12, 4, "IHDR") != 0)
    return {0, 0};
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(data[at])) << 24) | (uint32_t(uint8_t(data[at + 1])) << 16) |
           (uint32_t(uint8_t(data[at + 2])) << 8) | uint32_t(uint8_t(data[at + 3]));
  };
  return {be32(16), be32(20)};
}

}  // namespace

TEST(CliSubs, PlayReportsTheOverlays) {
  CliRun r = run_cli({"play", fixture("subs_srt.mkv"), "--sub", "1", "--sub2", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\noverlays: 20\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\noverlay: 0.100 160x120\noverlay: 0.100 160x120\noverlay: 0.600 160x120\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("overlay: 4.600 160x120\noverlay: 4.600 160x120\n")) << r.out;

  r = run_cli({"play", fixture("subs_srt.mkv"), "--sub", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("stream 0 is not a subtitle"), std::string::npos) << r.err;
  r = run_cli({"play", fixture("subs_srt.mkv"), "--sub2", "x"});
  EXPECT_EQ(r.status, 2);
}

TEST(CliSubs, SubFrameWritesAPicture) {
  TempDir dir;
  struct {
    const char *file;
    const char *at;
    std::vector<std::string> extra;
    const char *out_has;
    uint32_t w, h;
  } cases[] = {
      {"subs_srt.mkv", "0.2", {}, "overlay: 160x120 at 0,0\ncue_start: 0.100\ncue_duration: 0.300\n", 160, 120},
      {"subs_ass.mkv", "1", {"--size", "640x480"}, "size: 640x480\noverlay: 320x240 at 0,0\n", 640, 480},
      {"pgs.mkv", "0.5", {"--sub", "0"}, "overlay: 64x16 at 40,180\n", 1280, 720},
      {"subs_srt.mkv", "0.45", {}, "overlay: none\n", 160, 120},
  };
  for (const auto &c : cases) {
    const std::string out = (dir.path / "out.png").string();
    std::vector<std::string> args = {"sub-frame", fixture(c.file), c.at, out};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    CliRun r = run_cli(dir.path, args);
    ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind("file: " + out + "\n", 0), 0u) << r.out;
    EXPECT_EQ(png_size(slurp(out)), std::make_pair(c.w, c.h)) << c.file;
  }
}

TEST(CliSubs, SubFrameFailures) {
  TempDir dir;
  const std::string out = (dir.path / "x.png").string();
  struct {
    std::vector<std::string> args;
    int status;
    const char *err_has;
  } cases[] = {
      {{"sub-frame", fixture("av.mkv"), "1", out}, 1, "has no subtitle stream"},
      {{"sub-frame", fixture("subs_srt.mkv"), "1", out, "--sub", "0"}, 1, "stream 0 is not a subtitle"},
      {{"sub-frame", fixture("subs_srt.mkv"), "1", "/nonexistent-orvi/x.png"}, 1, "cannot write"},
      {{"sub-frame", fixture("subs_srt.mkv"), "1"}, 2, "needs FILE SECONDS OUT.png"},
      {{"sub-frame", fixture("subs_srt.mkv"), "later", out}, 2, "SECONDS needs a time in seconds"},
      {{"sub-frame", fixture("subs_srt.mkv"), "1", out, "--size", "12"}, 2, "--size needs WxH"},
      {{"sub-frame", fixture("subs_srt.mkv"), "1", out, "--bogus"}, 2, "unknown option '--bogus'"},
      {{"sub-frame", "/nonexistent.mkv", "1", out}, 1, "cannot open /nonexistent.mkv"},
  };
  for (const auto &c : cases) {
    CliRun r = run_cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.err_has;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  }
  CliRun h = run_cli({"sub-frame", "--help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out.rfind("usage: orvi sub-frame FILE SECONDS OUT.png", 0), 0u);
}
