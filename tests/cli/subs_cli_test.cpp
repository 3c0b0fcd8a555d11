// The subtitle side of the command-line host: play with subtitle streams,
// and sub-frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/run.h"

namespace {

// Width and height from a PNG file's IHDR chunk; 0, 0 when it is no PNG.
std::pair<uint32_t, uint32_t> png_size(const std::string &data) {
  // The 24 bytes run through the end of the height: 8 of signature, 4 of chunk length, 4 of chunk
  // type, then width and height at 4 each. The size test has to come first, since compare() throws
  // when its start lies past the end and be32 indexes without a check.
  if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || data.compare(12, 4, "IHDR") != 0)
    return {0, 0};
  // PNG stores integers with the high byte first, so bytes 00 00 02 80 give 2 * 256 + 128 = 640.
  // The cast to uint8_t comes before the widening one: where char is signed, 0x80 would otherwise
  // spread ones over the upper bits.
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(data[at])) << 24) | (uint32_t(uint8_t(data[at + 1])) << 16) |
           (uint32_t(uint8_t(data[at + 2])) << 8) | uint32_t(uint8_t(data[at + 3]));
  };
  return {be32(16), be32(20)};
}

// The "overlay: START WxH" lines of a play report.
struct OverlayLine {
  // Kept as the text that was printed, so tests compare "0.100" exactly, with no floating-point
  // rounding.
  std::string start;
  int w, h;
};
std::vector<OverlayLine> overlay_lines(const std::string &out) {
  std::vector<OverlayLine> lines;
  // The newline ties a match to the start of a line, and the colon right after "overlay" keeps the
  // "overlays: N" total out. Searching on from at + 1 steps off the newline just matched, without
  // which the loop would find the same line forever.
  for (size_t at = out.find("\noverlay: "); at != std::string::npos; at = out.find("\noverlay: ", at + 1)) {
    char start[32] = {};
    int w = 0, h = 0;
    // "overlay: 0.750 64x16" yields "0.750", 64 and 16. The width of 31 leaves room for the
    // terminator in start[32], and a line that lacks any of the three fields is left out.
    if (std::sscanf(out.c_str() + at, "\noverlay: %31s %dx%d", start, &w, &h) == 3) lines.push_back({start, w, h});
  }
  return lines;
}

}  // namespace

TEST(CliSubs, PlayReportsTheOverlays) {
  // Both slots show the same stream: the fake, with one overlay slot, gets
  // them in one image per change.
  CliRun r = run_cli({"play", fixture("subs_srt.mkv"), "--sub", "1", "--sub2", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Ten cues give ten images, not twenty, because the two slots are drawn together. Cues start
  // every half second from 0.1 s, so the last is at 0.1 + 9 * 0.5 = 4.6 s.
  EXPECT_NE(r.out.find("\noverlays: 10\n"), std::string::npos) << r.out;
  const std::vector<OverlayLine> lines = overlay_lines(r.out);
  ASSERT_EQ(lines.size(), 10u) << r.out;
  EXPECT_EQ(lines[0].start, "0.100");
  EXPECT_EQ(lines[1].start, "0.600");
  EXPECT_EQ(lines[9].start, "4.600");
  for (const OverlayLine &l : lines) EXPECT_TRUE(l.w > 0 && l.w < 160 && l.h > 0 && l.h < 60) << r.out;

  // Stream 0 is a valid number that the file cannot satisfy, hence status 1; "x" is no stream
  // number at all, hence the usage status 2.
  r = run_cli({"play", fixture("subs_srt.mkv"), "--sub", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("stream 0 is not a subtitle"), std::string::npos) << r.err;
  r = run_cli({"play", fixture("subs_srt.mkv"), "--sub2", "x"});
  EXPECT_EQ(r.status, 2);
}

TEST(CliSubs, SubFrameWritesAPicture) {
  TempDir dir;
  // Cue 0 runs from 0.1 s for 0.3 s, so 0.2 falls inside it, while 0.45 falls in the gap before
  // the next cue at 0.6: the picture is still written, with no overlay. Rows without --size expect
  // the file's own dimensions.
  struct {
    const char *file;
    const char *at;
    std::vector<std::string> extra;
    const char *out_has;
    uint32_t w, h;
  } cases[] = {
      {"subs_srt.mkv", "0.2", {}, "size: 160x120\noverlay: ", 160, 120},
      {"subs_srt.mkv", "0.2", {}, "\ncue_start: 0.100\ncue_duration: 0.300\n", 160, 120},
      {"subs_ass.mkv", "1", {"--size", "640x480"}, "size: 640x480\noverlay: ", 640, 480},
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
    // rfind with position 0 can match only at the very start, so this asks that the report begin
    // with the file line.
    EXPECT_EQ(r.out.rfind("file: " + out + "\n", 0), 0u) << r.out;
    // A file that is no PNG reads as 0x0 and so fails here too.
    EXPECT_EQ(png_size(slurp(out)), std::make_pair(c.w, c.h)) << c.file;
  }
}

TEST(CliSubs, SubFrameFailures) {
  TempDir dir;
  const std::string out = (dir.path / "x.png").string();
  // Status 1 is for a well-formed command that cannot be carried out, 2 for a command line that is
  // itself wrong.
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
      {{"sub-frame", fixture("subs_srt.mkv"), "1", out, "--size", "12"}, 2, "--size needs WIDTHxHEIGHT"},
      {{"sub-frame", fixture("subs_srt.mkv"), "1", out, "--bogus"}, 2, "unknown option '--bogus'"},
      {{"sub-frame", "/nonexistent.mkv", "1", out}, 1, "orvi sub-frame: /nonexistent.mkv: "},
  };
  for (const auto &c : cases) {
    CliRun r = run_cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.err_has;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  }
  // Options may also come before the positional arguments, with "--" marking where the options
  // end.
  CliRun ok = run_cli({"sub-frame", "--sub", "1", "--", fixture("subs_srt.mkv"), "0.2", out});
  EXPECT_EQ(ok.status, 0) << ok.err;
  CliRun h = run_cli({"sub-frame", "--help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out.rfind("usage: orvi sub-frame FILE SECONDS OUT.png", 0), 0u);
}

TEST(CliSubs, SubsPrintsJsonLines) {
  CliRun r = run_cli({"subs", fixture("subs_srt.mkv")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 10);
  // Times are in ticks of 10,000,000 a second: 0.1 s is 1000000 and 0.4 s is 4000000.
  EXPECT_EQ(r.out.rfind("{\"stream\":1,\"start_ticks\":1000000,\"end_ticks\":4000000,\"kind\":\"text\","
                        "\"text\":\"Cue 0\",\"ass\":\"0,0,Default,,0,0,0,,Cue 0\"}\n",
                        0),
            0u)
      << r.out;

  // An external file is the stream shown unless --stream says otherwise; the
  // delay shifts every time.
  r = run_cli({"subs", fixture("av.mkv"), "--external", fixture("subs.srt"), "--delay", "1.5"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first cue of subs.srt starts at 0.5 s; with the 1.5 s delay that makes 2.0 s, or 20000000
  // ticks. Its end moves by the same amount, so the duration stays 1 s.
  EXPECT_EQ(r.out,
            "{\"stream\":2,\"start_ticks\":20000000,\"end_ticks\":30000000,\"kind\":\"text\",\"text\":\"First "
            "line\",\"ass\":\"0,0,Default,,0,0,0,,First line\"}\n"
            "{\"stream\":2,\"start_ticks\":35000000,\"end_ticks\":43000000,\"kind\":\"text\",\"text\":\"Second "
            "line\",\"ass\":\"1,0,Default,,0,0,0,,Second line\"}\n");

  r = run_cli({"subs", fixture("subs_srt.mkv"), "--window", "0.5", "1.2"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Overlapping the window is enough: cue 2 is listed though it ends at 1.4 s, past the 1.2 s
  // limit. Cue 0 ended at 0.4 s and cue 3 starts at 1.6 s, so both stay out.
  EXPECT_EQ(r.out,
            "{\"stream\":1,\"ordinal\":1,\"start_ms\":600,\"end_ms\":900,\"start_ticks\":6000000,\"end_ticks\":"
            "9000000,\"text\":\"Cue 1\",\"ass\":\"Cue 1\"}\n"
            "{\"stream\":1,\"ordinal\":2,\"start_ms\":1100,\"end_ms\":1400,\"start_ticks\":11000000,\"end_ticks\":"
            "14000000,\"text\":\"Cue 2\",\"ass\":\"Cue 2\"}\n");

  // A window of any size, however far out its ends lie.
  r = run_cli({"subs", fixture("subs_srt.mkv"), "--window", "-1e300", "1e300"});
  // Neither end fits a 64-bit tick count, and the first begins with a dash as an option does, yet
  // every cue must come back.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 10) << r.out;

  // Enough cues to outgrow the first reply buffer.
  r = run_cli({"subs", fixture("many_cues.mkv"), "--window", "0", "1000"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The exact count shows that no cue is lost or repeated when the reply grows.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4096);
}

TEST(CliSubs, SubsFailures) {
  struct {
    std::vector<std::string> args;
    int status;
    // A std::string because one row builds its text with operator+; a const char * into that
    // temporary would dangle.
    std::string err_has;
  } cases[] = {
      {{"subs", fixture("av.mkv")}, 1, "has no subtitle stream"},
      {{"subs", fixture("subs_srt.mkv"), "--stream", "0"}, 1, "stream 0 is not a subtitle stream"},
      {{"subs", fixture("subs_srt.mkv"), "--external", fixture("av.mkv")}, 1,
       "cannot add " + fixture("av.mkv") + ": external subtitle: no subtitle stream"},
      {{"subs", fixture("subs_srt.mkv"), "--window", "2", "1"}, 2, "--window ends before it starts"},
      {{"subs", fixture("subs_srt.mkv"), "--window", "2"}, 2, "--window needs FROM and TO"},
      {{"subs", fixture("subs_srt.mkv"), "--delay", "x"}, 2, "--delay needs a time in seconds"},
      // Beyond the engine's 600 s the delay would be cut, or, far beyond,
      // turn into its opposite.
      {{"subs", fixture("subs_srt.mkv"), "--delay", "700"}, 2, "--delay must be from -600 to 600 seconds"},
      {{"subs", fixture("subs_srt.mkv"), "--delay", "1e300"}, 2, "--delay must be from -600 to 600 seconds"},
      {{"play", fixture("subs_srt.mkv"), "--sub", "1", "--sub-delay", "-601"}, 2,
       "--sub-delay must be from -600 to 600 seconds"},
      {{"subs"}, 2, "missing FILE"},
  };
  for (const auto &c : cases) {
    CliRun r = run_cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.err_has;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  }
  CliRun h = run_cli({"subs", "--help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out.rfind("usage: orvi subs FILE", 0), 0u);
}

TEST(CliSubs, PlayWithExternalFileAndDelay) {
  CliRun r = run_cli({"play", fixture("av.mkv"), "--external", fixture("subs.srt"), "--sub-delay", "0.25"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The cue at 0.5 s moves to 0.75 s. The file's second cue, at 2.0 s, moves to 2.25 s, past the
  // end of the 2 s clip, so one overlay remains.
  EXPECT_NE(r.out.find("\noverlays: 1\ndropped_late: 0\noverlay: 0.750 "), std::string::npos) << r.out;
  // An assertion that stops the test, since the next line reads element 0.
  ASSERT_EQ(overlay_lines(r.out).size(), 1u) << r.out;
  EXPECT_LT(overlay_lines(r.out)[0].w, 160) << r.out;
  r = run_cli({"play", fixture("av.mkv"), "--external", fixture("av.mkv")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("external subtitle: no subtitle stream"), std::string::npos) << r.err;
}

// Without --sub, play shows the subtitle stream flagged default (else the
// first flagged forced); --sub picks another, --sub none shows none.
TEST(CliSubs, PlayShowsTheDefaultSubtitleStream) {
  struct {
    const char *file;
    std::vector<std::string> extra;
    // The closing comma makes the number match whole, so 2 cannot pass for 20; -1 stands for no
    // stream selected.
    const char *selected;
    bool overlays;
  } cases[] = {
      {"default_sub.mkv", {}, "\"sub_primary\":2,", true},        // stream 2 is flagged default
      {"default_sub.mkv", {"--sub", "1"}, "\"sub_primary\":1,", true},
      {"default_sub.mkv", {"--sub", "none"}, "\"sub_primary\":-1,", false},
      {"rich.mkv", {}, "\"sub_primary\":2,", true},               // forced, not default
      {"av.mkv", {}, "\"sub_primary\":-1,", false},               // no subtitle stream
  };
  for (const auto &c : cases) {
    // The output is named because the default, auto, depends on whether a display is available.
    std::vector<std::string> args = {"play", fixture(c.file), "--output", "fake", "--status"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    CliRun r = run_cli(args);
    ASSERT_EQ(r.status, 0) << c.file << r.err;
    EXPECT_NE(r.out.find(c.selected), std::string::npos) << c.file << "\n" << r.out;
    // Both sides are booleans: the left one is true when the report has no zero count, which must
    // agree with whether the row expects overlays.
    EXPECT_EQ(r.out.find("\noverlays: 0\n") == std::string::npos, c.overlays) << c.file << "\n" << r.out;
  }
  // "none" is matched as a whole word; another word that is no number is a usage error.
  CliRun bad = run_cli({"play", fixture("default_sub.mkv"), "--sub", "nothing"});
  EXPECT_EQ(bad.status, 2);
}
