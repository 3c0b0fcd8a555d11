#include <gtest/gtest.h>

#include <sstream>

#include "support/run.h"

TEST(CliPlay, PlaysToTheEndAndPrintsTheCounters) {
  CliRun r = run_cli({"play", fixture("av.mkv")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "result: finished\npresented: 50\naudio_writes: 95\ndropped: 0\nrepeated: 0\n"
            "overlays: 0\ndropped_late: 0\n");
  EXPECT_EQ(r.err, "");  // no progress line without a terminal
}

TEST(CliPlay, OnTheSystemClockTheLastFrameIsShownToo) {
  // Real time: about two seconds. A frame a loaded machine gets to late is
  // presented all the same (drop_ms of a minute), so all 50 must come.
  CliRun r = run_cli({"play", fixture("av.mkv"), "--config", "{\"clock_system\":true,\"drop_ms\":60000}"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\npresented: 50\n"), std::string::npos) << r.out;
}

TEST(CliPlay, SeeksAndReports) {
  CliRun r = run_cli({"play", fixture("seek.mkv"), "--start", "3.3", "--status", "--audio", "none"});
  EXPECT_EQ(r.status, 0) << r.err;
  // rfind with position 0 tests only the start of the text, so the landing line must come first.
  EXPECT_EQ(r.out.rfind("start: landed 3.301\nresult: finished\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nstatus: {\"playing\":1,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nbuffers: {\"video_packets\":0,"), std::string::npos) << r.out;

  r = run_cli({"play", fixture("seek.mkv"), "--seek-test", "3", "--fast"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  int seeks = 0;
  while (std::getline(lines, line))
    if (line.rfind("seek ", 0) == 0) seeks++;
  EXPECT_EQ(seeks, 3) << r.out;
  // With --fast a seek may land far from its target: the third asks for 4.014 and lands about two
  // seconds earlier.
  EXPECT_NE(r.out.find("seek 3: target 4.014 landed 2.021 in "), std::string::npos) << r.out;
}

// A failure the pump reports once (here a read error of a source that opens
// but cannot be read) is a warning: what was read plays to the end.
TEST(CliPlay, PlaysOnAfterAFailureThePumpReports) {
  CliRun r = run_cli({"play", fixture("garbage_bintext.bin"), "--output", "fake"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("result: finished\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nerrors: 1\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "orvi play: warning: Input/output error\n");
}

// Through the fake, on decoder threads or not, the same frames play (in real
// time: a frame a loaded machine gets to late is presented all the same).
TEST(CliPlay, ThreadsPlayTheSame) {
  const char *config = "{\"drop_ms\":60000}";
  CliRun one = run_cli({"play", fixture("seek_b.mkv"), "--output", "fake", "--config", config});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.out.find("\npresented: 150\n"), std::string::npos) << one.out;
  for (const char *n : {"0", "4"}) {
    CliRun r = run_cli({"play", fixture("seek_b.mkv"), "--output", "fake", "--config", config, "--threads", n});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, one.out) << n << " threads";
  }
  CliRun bad = run_cli({"play", fixture("seek_b.mkv"), "--threads", "-2"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "orvi play: --threads needs a whole number from 0 to 64, not '-2'\n");
}

TEST(CliPlay, Failures) {
  // Status 1 is a well-formed command that could not be carried out, 2 a wrong command line:
  // --video 1 is in range but names no video stream, so 1; --video x is no number, so 2.
  struct {
    std::vector<std::string> args;
    int status;
    const char *err_has;
  } cases[] = {
      {{"play", fixture("av.mkv"), "--video", "none", "--audio", "none"}, 1,
       "has no video or audio stream selected"},
      {{"play", fixture("av.mkv"), "--video", "1"}, 1,
       "orvi play: cannot select the streams: stream 1 is not video\n"},
      {{"play", fixture("av.mkv"), "--video", "x"}, 2, "--video needs a whole number from 0 to 63"},
      {{"play", fixture("av.mkv"), "--budget"}, 2, "--budget needs a value"},
      {{"play", fixture("av.mkv"), "--start", "soon"}, 2, "--start needs a time in seconds"},
      {{"play", "/nonexistent.mkv"}, 1, "orvi play: /nonexistent.mkv: No such file or directory\n"},
      {{"play"}, 2, "missing FILE"},
  };
  for (const auto &c : cases) {
    CliRun r = run_cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.err_has;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  }
  CliRun help = run_cli({"play", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: orvi play FILE [options]", 0), 0u);
}
