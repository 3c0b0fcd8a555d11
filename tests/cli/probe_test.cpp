/*
 * Runs the orvi command line through run_cli and compares exit status, standard output and
 * standard error with what a user should see. Three statuses are told apart: 0 for success, 1 for
 * a file that cannot be opened, 2 for a command line that is refused. Besides probe, the cases go
 * through info, chapters, attachments, play, version and help, so a change to shared argument
 * handling shows up here. Each test makes its own runs and keeps nothing for the next.
 */
#include <gtest/gtest.h>

#include "support/run.h"

TEST(CliProbe, PrintsStreamsTimingAndConfiguration) {
  CliRun r = run_cli({"probe", fixture("av.mkv"), "--config", "{\"drop_ms\":50}"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("streams: 2\n"), std::string::npos) << r.out;
  // A prefix on purpose: 2.021 would pass, 2.1 would not.
  EXPECT_NE(r.out.find("duration: 2.0"), std::string::npos) << r.out;
  char start[64];
  // Ticks are 100 ns, so dividing by 1e7 gives seconds: 210000 ticks print as 0.021. The expected
  // value is taken from the fixture at run time, not written down here.
  std::snprintf(start, sizeof start, "start_time: %.3f\n",
                static_cast<double>(ffprobe_start_ticks(fixture("av.mkv"))) / 1e7);
  EXPECT_NE(r.out.find(start), std::string::npos) << r.out;
  // read_size was not passed in, so the printed configuration is the merged one, not an echo of
  // the argument. The match depends on key order, and the closing comma keeps 50 from matching
  // 500.
  EXPECT_NE(r.out.find("config: {\"read_size\":65536,\"drop_ms\":50,"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(CliProbe, ReportsOpenErrors) {
  CliRun r = run_cli({"probe", "/nonexistent/clip.mkv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "orvi probe: /nonexistent/clip.mkv: No such file or directory\n");
  // Unlike the path above, this one gets past the file lookup and fails on its content; the status
  // is 1 all the same.
  r = run_cli({"probe", fixture("garbage.bin")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "orvi probe: " + fixture("garbage.bin") + ": Invalid data found when processing input\n");
}

TEST(CliProbe, UsageErrorsAndHelp) {
  struct {
    std::vector<std::string> args;
    const char *err_has;
  } cases[] = {
      {{"probe"}, "missing FILE"},
      {{"probe", "a", "b"}, "unexpected argument 'b'"},
      {{"probe", "--bogus", "x"}, "unknown option '--bogus'"},
      {{"probe", "x", "--config"}, "--config needs a JSON text"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{}, "usage: orvi"},
  };
  // With no arguments the usage text goes to standard error with status 2; when asked for, as
  // below, it goes to standard output with status 0.
  for (const auto &c : cases) {
    CliRun r = run_cli(c.args);
    EXPECT_EQ(r.status, 2) << c.err_has;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  }
  // The first element spells out its type so that the list's element type can be deduced; the bare
  // braces after it then convert.
  for (std::vector<std::string> help : {std::vector<std::string>{"probe", "--help"},
                                        {"version", "--help"}, {"--help"}}) {
    CliRun r = run_cli(help);
    EXPECT_EQ(r.status, 0) << help[0];
    EXPECT_NE(r.out.find("usage: orvi"), std::string::npos) << help[0];
  }
  CliRun v = run_cli({"version"});
  EXPECT_EQ(v.status, 0);
  // Compared whole, here and for --version below: a new version number has to be changed in both.
  EXPECT_EQ(v.out, "1.2.0\n");
  v = run_cli({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "orvi 1.2.0\n");
  for (std::vector<std::string> top : {std::vector<std::string>{"-h"}, {"help"}, {"--help"}}) {
    CliRun r = run_cli(top);
    EXPECT_EQ(r.status, 0);
    // rfind from position 0 can match only at the very start, so this means "begins with".
    EXPECT_EQ(r.out.rfind("usage: orvi <command> [options]\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("  play "), std::string::npos) << r.out;
  }
  CliRun h = run_cli({"help", "chapters"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out.rfind("usage: orvi chapters FILE", 0), 0u) << h.out;
  h = run_cli({"help", "frobnicate"});
  EXPECT_EQ(h.status, 2);
  EXPECT_EQ(h.err, "orvi help: unknown command 'frobnicate'\n");
}

// "--" ends the options: what follows is a file name, --help included.
TEST(CliProbe, DoubleDashEndsTheOptions) {
  CliRun r = run_cli({"probe", "--config", "{\"drop_ms\":7}", "--", fixture("av.mkv")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"drop_ms\":7,"), std::string::npos) << r.out;
  const struct {
    std::vector<std::string> args;
    const char *err;
  } cases[] = {
      {{"probe", "--", "--help"}, "orvi probe: --help: No such file or directory\n"},
      {{"info", "--", "-h"}, "orvi info: -h: No such file or directory\n"},
      {{"chapters", "--", "--config"}, "orvi chapters: --config: No such file or directory\n"},
      {{"play", "--", "--fake"}, "orvi play: --fake: No such file or directory\n"},
      {{"play", "--budget", "5", "--", "-"}, "orvi play: -: "},
  };
  // Status 1 rather than 2 is the proof: the word was tried as a file name, not parsed as an
  // option.
  for (const auto &c : cases) {
    CliRun f = run_cli(c.args);
    EXPECT_EQ(f.status, 1) << c.err << f.out;
    EXPECT_EQ(f.err.rfind(c.err, 0), 0u) << f.err;
  }
  // The limit of one file still holds after "--".
  r = run_cli({"probe", "--", fixture("av.mkv"), "extra"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "orvi probe: unexpected argument 'extra'\n");
}

// JSON the library would ignore is refused before anything is opened.
TEST(CliProbe, JsonThatIsNotAnObjectIsAUsageError) {
  const struct {
    std::vector<std::string> args;
    const char *err;
  } cases[] = {
      {{"probe", "/nonexistent.mkv", "--config", "{drop_ms:5}"},
       "orvi probe: --config is not valid JSON: Missing a name for object member (at byte 1)\n"},
      {{"info", "/nonexistent.mkv", "--config", "[1]"},
       "orvi info: --config must be a JSON object, e.g. '{\"drop_ms\":50}'\n"},
      {{"chapters", "/nonexistent.mkv", "--config", "{\"a\":1,}"}, "orvi chapters: --config is not valid JSON"},
      {{"attachments", "/nonexistent.mkv", "--config", "{} {}"}, "orvi attachments: --config is not valid JSON"},
      {{"play", "/nonexistent.mkv", "--config", "nope"}, "orvi play: --config is not valid JSON"},
      {{"play", "/nonexistent.mkv", "--fake", "{\"hw\":}"}, "orvi play: --fake is not valid JSON"},
      {{"play", "/nonexistent.mkv", "--fake", "\"h264\""}, "orvi play: --fake must be a JSON object"},
  };
  // The files do not exist, so opening one first would give status 1; a 2 shows the JSON was
  // checked before. Comparing only the beginning lets most entries leave out the parser's own
  // detail.
  for (const auto &c : cases) {
    CliRun r = run_cli(c.args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
  CliRun ok = run_cli({"probe", fixture("av.mkv"), "--config", ""});
  EXPECT_EQ(ok.status, 0) << ok.err;
}
