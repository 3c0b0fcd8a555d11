// `orvi probe URL` and `orvi play URL` against the tests' own server: the
// network's failures read plainly, and a certificate's refusal says which
// it is (the CLI reads FFmpeg's log for that).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run.h"
#include "support/test_server.h"

// Asks the local server for a given failure through the path of the URL, then checks the exit
// status and the text shown. The server must be up first, because its address goes into every URL.
TEST(CliNet, ProbeAndPlayShowNetworkErrorsPlainly) {
  if (!have_python3()) GTEST_SKIP() << "python3 is not installed";
  TestServer server;
  ASSERT_TRUE(server.up());
  struct Case {
    const char *command;
    std::string url;
    const char *says;
  };
  // 403 and 404 are reported by name, but 500 appears only as "5xx", because FFmpeg has a single
  // error code for all server errors.
  const std::vector<Case> cases = {
      {"probe", server.url("status=404/av.mkv"), "HTTP 404 Not Found from 127.0.0.1"},
      {"play", server.url("status=403/av.mkv"), "HTTP 403 Forbidden from 127.0.0.1"},
      {"probe", server.url("status=500/av.mkv"), "HTTP 5xx server error from 127.0.0.1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    std::vector<std::string> args = {c.command, c.url};
    // Only play needs an output; the fake one lets it run without a real device.
    if (std::string(c.command) == "play") args.insert(args.end(), {"--output", "fake"});
    CliRun r = run_cli(args);
    EXPECT_EQ(r.status, 1);
    // The entire error output is compared, so a stray FFmpeg log line would fail the test.
    EXPECT_EQ(r.err, std::string("orvi ") + c.command + ": " + c.url + ": " + c.says + "\n");
  }
  // The short limit of 300 ms keeps the wait brief. The message is matched only up to the colon,
  // since the port varies.
  CliRun t = run_cli({"probe", server.url("silent=1/av.mkv"), "--config", R"({"open_timeout_ms":300})"});
  EXPECT_EQ(t.status, 1);
  EXPECT_NE(t.err.find("timed out after 300 ms waiting for 127.0.0.1:"), std::string::npos) << t.err;
}

TEST(CliNet, AStallBeyondTheReadTimeOutIsAWarningAndWhatCamePlays) {
  if (!have_python3()) GTEST_SKIP() << "python3 is not installed";
  TestServer server;
  ASSERT_TRUE(server.up());
  const std::string url = server.url("seek3.mkv", "stall=150000:20");
  CliRun r = run_cli({"play", url, "--output", "fake", "--config", R"({"read_timeout_ms":500})"});
  // A stall in mid-stream is not fatal: exactly one warning is printed, and playback of what
  // arrived still ends as finished.
  EXPECT_EQ(r.err, "orvi play: warning: read time-out: no data from the server for 500 ms (read_timeout_ms)\n");
  EXPECT_NE(r.out.find("result: finished\n"), std::string::npos) << r.out;
}

// Three probes of one server separate the two causes of refusal: first only trust is missing, then
// only the name is wrong, and finally both are right.
TEST(CliNet, ACertificateRefusalSaysWhichItIs) {
  if (!have_python3() || !have_openssl()) GTEST_SKIP() << "python3 or openssl is not installed";
  TempDir keys;
  ASSERT_TRUE(make_certificate(keys.path, "localhost"));
  const std::string cert = (keys.path / "cert.pem").string();
  TestServer https({"", cert, (keys.path / "key.pem").string()});
  ASSERT_TRUE(https.up());
  // The host in this URL matches the name in the certificate, so the missing trust is the only
  // thing left to refuse.
  const std::string untrusted = https.url("av.mkv", "", "localhost");
  CliRun a = run_cli({"probe", untrusted});
  EXPECT_EQ(a.status, 1);
  EXPECT_EQ(a.err, "orvi probe: " + untrusted +
                       ": TLS: the certificate of localhost is not trusted (no CA in the system's bundle signs it)\n");
  const std::string misnamed = https.url("av.mkv");
  CliRun b = run_cli({"probe", misnamed, "--config", R"({"ca_file":")" + cert + "\"}"});
  EXPECT_EQ(b.status, 1);
  EXPECT_EQ(b.err, "orvi probe: " + misnamed + ": TLS: the certificate is not issued for 127.0.0.1 (name mismatch)\n");
  CliRun ok = run_cli({"probe", untrusted, "--config", R"({"ca_file":")" + cert + "\"}"});
  EXPECT_EQ(ok.status, 0) << ok.err;
}
