#include <gtest/gtest.h>

#include <unistd.h>

#include "support/run.h"

TEST(CliProbe, PrintsStreamsTimingAndConfiguration) {
  RunResult r = run_cli("probe '" + fixture("av.mkv") + "' --config '{\"drop_ms\":50}'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("streams: 2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("duration: 2.0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("start_time: 0.000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("config: {\"read_size\":65536,\"drop_ms\":50,"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(CliProbe, ReportsOpenErrors) {
  RunResult r = run_cli("probe /nonexistent/clip.mkv");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "orvi probe: cannot open /nonexistent/clip.mkv: error -2: avformat_open_input: No such "
            "file or directory\n");
}

TEST(CliProbe, UsageErrorsAndHelp) {
  struct {
    const char *args;
    int status;
    const char *err_has;
  } cases[] = {
      {"probe", 2, "missing FILE"},
      {"probe a b", 2, "unexpected argument 'b'"},
      {"probe --bogus x", 2, "unknown option '--bogus'"},
      {"probe x --config", 2, "--config needs a JSON text"},
      {"frobnicate", 2, "unknown command 'frobnicate'"},
      {"", 2, "usage: orvi"},
  };
  for (const auto &c : cases) {
    RunResult r = run_cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.args << ": " << r.err;
  }
  for (const char *help : {"probe --help", "version --help", "--help"}) {
    RunResult r = run_cli(help);
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_NE(r.out.find("usage: orvi"), std::string::npos) << help;
  }
  RunResult v = run_cli("version");
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "1.2.0\n");
}
