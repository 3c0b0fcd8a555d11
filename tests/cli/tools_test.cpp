// The grab, framemd5 and combine commands of the command-line host.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/command.h"
#include "support/fixture_files.h"
#include "support/run.h"

namespace fs = std::filesystem;

namespace {

// gtest builds a new fixture object for each test, so each test has its own tmp, which serves both
// as the first argument of run_cli and as the place for the files a command writes.
class CliTools : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running. With an empty tmp.path, out() would
  // give bare relative names and the commands would write into the working directory.
  void SetUp() override { ASSERT_FALSE(tmp.path.empty()); }
  std::string out(const char *name) const { return (tmp.path / name).string(); }
  TempDir tmp;
};

}  // namespace

TEST_F(CliTools, GrabWritesAPngAndSaysWhat) {
  const std::string png = out("frame.png");
  CliRun r = run_cli(tmp.path, {"grab", fixture("av.mkv"), "1.3", png});
  ASSERT_EQ(r.status, 0) << r.err;
  // The report is compared whole, so the order of its five lines is fixed. Without --size the
  // picture has the stream's own 160x120, and the time given as 1.3 comes back with three
  // decimals.
  EXPECT_EQ(r.out, "format: png\nwidth: 160\nheight: 120\ntime: 1.300\npath: " + png + "\n");
  EXPECT_EQ(r.err, "");
  // The same pixels as the tool's frame at 1.3 s.
  EXPECT_EQ(command_output("ffmpeg -nostdin -loglevel error -i '" + png + "' -f rawvideo -pix_fmt rgba - | md5sum"),
            command_output("ffmpeg -nostdin -loglevel error -ss 1.3 -i '" + fixture("av.mkv") +
                           "' -frames:v 1 -sws_flags bilinear -pix_fmt rgba -f rawvideo - | md5sum"));

  // A 0 in --size keeps the stream's own value for that side and does not follow the aspect ratio:
  // 64x0 on a 160x120 picture gives 64x120, where keeping the ratio would give 64x48.
  const std::string small = out("small.png");
  r = run_cli(tmp.path, {"grab", fixture("av.mkv"), "0", small, "--size", "64x0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("width: 64\nheight: 120\n"), std::string::npos) << r.out;
  EXPECT_EQ(command_output("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + small + "'"),
            "64,120\n");
}

TEST_F(CliTools, GrabFailures) {
  // The directory none is not created in tmp, so the frame can be decoded but the file cannot be
  // opened for writing.
  const std::string missing_dir = (tmp.path / "none" / "f.png").string();
  struct {
    std::vector<std::string> args;
    // 1 means the arguments were understood and the work failed, 2 means the command line was
    // refused. Messages with status 2 speak of the arguments and not of the source file.
    int status;
    std::string err;
  } cases[] = {
      {{"grab", fixture("av.mkv"), "0", missing_dir}, 1,
       "orvi grab: " + fixture("av.mkv") + " at 0.000 s: cannot write " + missing_dir + "\n"},
      {{"grab", fixture("av.mkv"), "60", out("late.png")}, 1,
       "orvi grab: " + fixture("av.mkv") + " at 60.000 s: the stream ends before 60.000 s\n"},
      {{"grab", fixture("aac44_stereo.mkv"), "0", out("a.png")}, 1,
       "orvi grab: " + fixture("aac44_stereo.mkv") + " at 0.000 s: no video stream\n"},
      {{"grab", "/nonexistent/clip.mkv", "0", out("a.png")}, 1,
       "orvi grab: /nonexistent/clip.mkv: No such file or directory\n"},
      {{"grab", fixture("av.mkv"), "0"}, 2, "orvi grab: needs FILE SECONDS OUT (see 'orvi grab --help')\n"},
      {{"grab", fixture("av.mkv"), "0", "a.png", "b.png"}, 2, "orvi grab: unexpected argument 'b.png'\n"},
      {{"grab", fixture("av.mkv"), "soon", "a.png"}, 2, "orvi grab: SECONDS needs a time in seconds, not 'soon'\n"},
      {{"grab", fixture("av.mkv"), "-1", "a.png"}, 2,
       "orvi grab: SECONDS must be from 0 to 920000000000, not '-1'\n"},
      {{"grab", fixture("av.mkv"), "0", "a.png", "--size", "64"}, 2,
       "orvi grab: --size needs WIDTHxHEIGHT, each from 0 to 65535 (0: the stream's own), not '64'\n"},
      {{"grab", fixture("av.mkv"), "0", "a.png", "--size", "-4x4"}, 2,
       "orvi grab: --size needs WIDTHxHEIGHT, each from 0 to 65535 (0: the stream's own), not '-4x4'\n"},
      {{"grab", fixture("av.mkv"), "0", "a.png", "--size"}, 2, "orvi grab: --size needs a value\n"},
      {{"grab", fixture("av.mkv"), "0", "a.png", "--bogus", "1"}, 2, "orvi grab: unknown option '--bogus'\n"},
      {{"grab", fixture("av.mkv"), "0", "a.png", "--config", "[1]"}, 2,
       "orvi grab: --config must be a JSON object, e.g. '{\"drop_ms\":50}'\n"},
  };
  for (const auto &c : cases) {
    CliRun r = run_cli(tmp.path, c.args);
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_EQ(r.err, c.err);
    // A failed grab leaves standard output empty, so a script reading the report is not given half
    // of one.
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CliTools, Framemd5PrintsTheText) {
  // Runs once with the stream's own pixel format and once converted to rgb24. The first element
  // spells out its type because a list of bare braces would give the loop nothing to deduce from.
  for (std::vector<std::string> extra : {std::vector<std::string>{}, {"--pix-fmt", "rgb24"}}) {
    std::vector<std::string> args = {"framemd5", fixture("seek_b.mkv")};
    args.insert(args.end(), extra.begin(), extra.end());
    CliRun r = run_cli(tmp.path, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The reference is ffmpeg's own framemd5 output for the first video stream. grep drops the
    // header lines, so just the frame lines are compared. The converted run names the bilinear
    // method because the scaler's choice affects the pixels and so the checksums.
    std::string theirs = command_output("ffmpeg -nostdin -loglevel error -i '" + fixture("seek_b.mkv") +
                                        "' -map 0:v:0 " + (extra.empty() ? "" : "-pix_fmt rgb24 -sws_flags bilinear ") +
                                        "-f framemd5 - | grep -v '^#'");
    std::string ours;
    // Copies the lines that do not start with #, newline included. If the last line has no
    // newline, end becomes the index of the last character: for the text ab, end is 1, substr
    // takes 2 characters and at becomes 2, which ends the loop.
    for (size_t at = 0; at < r.out.size();) {
      size_t end = r.out.find('\n', at);
      if (end == std::string::npos) end = r.out.size() - 1;
      if (r.out[at] != '#') ours += r.out.substr(at, end + 1 - at);
      at = end + 1;
    }
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(r.out.rfind("#format: frame checksums\n", 0), 0u);
  }
  // --stream takes the index in the source, while the text numbers its one stream 0: source stream
  // 1 appears as #dimensions 0.
  CliRun second = run_cli(tmp.path, {"framemd5", fixture("late_start.mkv"), "--stream", "1"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("#dimensions 0: 96x64\n"), std::string::npos);
}

TEST_F(CliTools, Framemd5Failures) {
  const std::string av = fixture("av.mkv");
  struct {
    std::vector<std::string> args;
    int status;
    std::string err;
    // How standard output must begin. The noidr.mkv case needs it, because the header has already
    // been printed when it turns out that no frame can be decoded.
    std::string out_starts;
  } cases[] = {
      {{"framemd5", av, "--stream", "1"}, 1, "orvi framemd5: " + av + ": stream 1 is not video\n", ""},
      {{"framemd5", av, "--stream", "5"}, 1, "orvi framemd5: " + av + ": no stream 5 (the source has 2)\n", ""},
      {{"framemd5", fixture("aac44_stereo.mkv")}, 1,
       "orvi framemd5: " + fixture("aac44_stereo.mkv") + ": no video stream\n", ""},
      {{"framemd5", fixture("noidr.mkv")}, 1, "orvi framemd5: " + fixture("noidr.mkv") + ": stream 0: no frame decoded\n",
       "#format: frame checksums\n"},
      {{"framemd5", av, "--pix-fmt", "nonsense"}, 2, "orvi framemd5: unknown pixel format 'nonsense'\n", ""},
      {{"framemd5", av, "--stream", "x"}, 2, "orvi framemd5: --stream needs a whole number from 0 to 63, not 'x'\n", ""},
      {{"framemd5"}, 2, "orvi framemd5: missing FILE\n", ""},
      {{"framemd5", av, av}, 2, "orvi framemd5: unexpected argument '" + av + "'\n", ""},
  };
  for (const auto &c : cases) {
    CliRun r = run_cli(tmp.path, c.args);
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.substr(0, c.out_starts.size()), c.out_starts);
    // An empty out_starts compares two empty strings above and would accept any output, so these
    // cases check for emptiness separately.
    if (c.out_starts.empty()) {
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST_F(CliTools, CombineWritesTheFileOrSaysWhyNot) {
  // The name both.mp4 is used with --format matroska, so the format ffprobe finds below shows that
  // the option wins over the file name.
  const std::string v = fixture("av.mkv"), a = fixture("aac44_stereo.mkv"), o = out("both.mp4");
  CliRun r = run_cli(tmp.path, {"combine", v, a, o, "--format", "matroska"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "video: " + v + "\naudio: " + a + "\noutput: " + o + "\n");
  EXPECT_EQ(command_output("ffprobe -v error -show_entries format=format_name:stream=codec_type "
                           "-of default=nw=1:nk=1 '" + o + "'"),
            "video\naudio\nmatroska,webm\n");

  // The case that names an input as its output works on a copy in tmp, so a command that did
  // overwrite it would not destroy the shared fixture.
  const std::string copy = out("copy.mkv");
  fs::copy_file(v, copy);
  struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"combine", a, a, o}, 1, "orvi combine: " + o + ": no video in " + a + "\n"},
      {{"combine", "/nonexistent/v.mkv", a, o}, 1, "orvi combine: " + o + ": cannot open /nonexistent/v.mkv\n"},
      {{"combine", v, a, out("plain"), "--format", "nothing"}, 1,
       "orvi combine: " + out("plain") + ": no output format of that name or for that file name\n"},
      {{"combine", copy, a, copy}, 1, "orvi combine: " + copy + ": is one of the inputs\n"},
      {{"combine", v, a, out("o.adts"), "--format", "adts"}, 1,
       "orvi combine: " + out("o.adts") + ": the output format cannot take these streams\n"},
      {{"combine", v, a}, 2, "orvi combine: needs VIDEO AUDIO OUT (see 'orvi combine --help')\n"},
      {{"combine", v, a, o, "x"}, 2, "orvi combine: unexpected argument 'x'\n"},
      {{"combine", v, a, o, "--format"}, 2, "orvi combine: --format needs a value\n"},
      {{"combine", v, a, o, "--config", "{}"}, 2, "orvi combine: --config does not apply (no source is played)\n"},
  };
  for (const auto &c : cases) {
    CliRun f = run_cli(tmp.path, c.args);
    EXPECT_EQ(f.status, c.status) << c.err;
    EXPECT_EQ(f.err, c.err);
    EXPECT_EQ(f.out, "");
  }
}

TEST_F(CliTools, HelpForEachCommand) {
  for (const char *cmd : {"grab", "framemd5", "combine"}) {
    CliRun r = run_cli(tmp.path, {cmd, "--help"});
    EXPECT_EQ(r.status, 0) << cmd;
    // The space after the command name belongs to the match, so the usage line must name this
    // command and not a longer word starting with it.
    EXPECT_EQ(r.out.rfind(std::string("usage: orvi ") + cmd + " ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Exit status: 0"), std::string::npos) << r.out;
  }
  CliRun list = run_cli(tmp.path, {"--help"});
  for (const char *cmd : {"  grab ", "  framemd5 ", "  combine "})
    EXPECT_NE(list.out.find(cmd), std::string::npos) << cmd;
}

// --threads: the same text and pictures on any number of decoder threads;
// counts out of range are usage errors, as in a configuration.
TEST_F(CliTools, ThreadsChangeNothingButTheCores) {
  const std::string clip = fixture("skip_hevc.mkv");
  // The run without --threads is the reference that the others must match byte for byte; 0 and 64
  // are the two ends of the accepted range.
  CliRun one = run_cli(tmp.path, {"framemd5", clip});
  ASSERT_EQ(one.status, 0) << one.err;
  for (const char *n : {"0", "4", "64"}) {
    CliRun r = run_cli(tmp.path, {"framemd5", clip, "--threads", n});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, one.out) << n << " threads";
  }
  // --threads wins over the configuration's count.
  CliRun both = run_cli(tmp.path, {"framemd5", clip, "--config", "{\"decoder_threads\":3}", "--threads", "2"});
  ASSERT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(both.out, one.out);

  const std::string a = out("a.png"), b = out("b.png");
  ASSERT_EQ(run_cli(tmp.path, {"grab", clip, "1.3", a}).status, 0);
  CliRun g = run_cli(tmp.path, {"grab", clip, "1.3", b, "--threads", "4"});
  ASSERT_EQ(g.status, 0) << g.err;
  EXPECT_EQ(file_bytes(a), file_bytes(b));

  // No status field is needed, as these are all usage errors with status 2. -1 and 65 lie just
  // outside the range, and a bad count inside --config is refused like one given to --threads.
  struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"framemd5", clip, "--threads", "-1"}, "orvi framemd5: --threads needs a whole number from 0 to 64, not '-1'\n"},
      {{"framemd5", clip, "--threads", "65"}, "orvi framemd5: --threads needs a whole number from 0 to 64, not '65'\n"},
      {{"framemd5", clip, "--threads"}, "orvi framemd5: --threads needs a value\n"},
      {{"grab", clip, "1", a, "--threads", "x"}, "orvi grab: --threads needs a whole number from 0 to 64, not 'x'\n"},
      {{"grab", clip, "1", a, "--config", "{\"decoder_threads\":-3}"},
       "orvi grab: --config: decoder_threads must be from 0 to 64\n"},
  };
  for (const auto &c : refused) {
    CliRun r = run_cli(tmp.path, c.args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  for (const char *cmd : {"framemd5", "grab", "play"}) {
    CliRun h = run_cli(tmp.path, {cmd, "--help"});
    EXPECT_NE(h.out.find("--threads N"), std::string::npos) << cmd;
  }
}
