#include <gtest/gtest.h>

#include "support/run.h"

TEST(CliProbe, PrintsStreamsTimingAndConfiguration) {
  CliRun r = run_cli({"probe", fixture("av.mkv"), "--config", "{\"drop_ms\":50}"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("streams: 2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("duration: 2.0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("start_time: 0.000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("config: {\"read_size\":65536,\"drop_ms\":50,"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(CliProbe, ReportsOpenErrors) {
  CliRun r = run_cli({"probe", "/nonexistent/clip.mkv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "orvi probe: cannot open /nonexistent/clip.mkv: error -2: avformat_open_input: No such "
            "file or directory\n");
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
  for (const auto &c : cases) {
    CliRun r = run_cli(c.args);
    EXPECT_EQ(r.status, 2) << c.err_has;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  }
  for (std::vector<std::string> help : {std::vector<std::string>{"probe", "--help"},
                                        {"version", "--help"}, {"--help"}}) {
    CliRun r = run_cli(help);
    EXPECT_EQ(r.status, 0) << help[0];
    EXPECT_NE(r.out.find("usage: orvi"), std::string::npos) << help[0];
  }
  CliRun v = run_cli({"version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "1.2.0\n");
}
