// Opening URLs from the tests' own server: each failure says what failed
// and where; the open time-out holds against a server that never answers;
// TLS verifies by default, and ca_file and tls_verify work; the headers of
// the configuration reach the server, through redirects and for every
// segment of a playlist.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvi.h"
#include "support/player.h"
#include "support/test_server.h"

namespace {

// A port on 127.0.0.1 where nothing listens: bound, then closed.
int closed_port() {
  // The port field stays 0 from the zeroed address, so bind lets the kernel pick a free port and
  // getsockname then tells which one. The socket is bound but never listens, and it is closed
  // before the number is used.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Stays 0 when bind or getsockname fails, so the caller gets port 0 rather than an error.
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// One open that must fail. The config is JSON text handed to the open as it stands, so an empty
// one arrives as an empty string, not as null.
struct Refusal {
  const char *what;
  std::string url;
  std::string config;
  std::string message;  // the whole open error, or its start when it ends with "..."
};

// Opens the URL, expects no player, then compares the error code and text the failed open left
// behind. The text belongs to the last open, so it is read before another one starts.
void expect_refused(const Refusal &r) {
  SCOPED_TRACE(r.what);
  const int64_t t0 = orvi_now_ns();
  PlayerPtr p(orvi_open_path(r.url.c_str(), r.config.c_str()));
  // A hang guard, far beyond any time-out here.
  EXPECT_LT(orvi_now_ns() - t0, 15 * 1000000000LL);
  // A failed ASSERT returns from this helper only; a caller looping over a table still runs its
  // remaining cases.
  ASSERT_FALSE(p);
  EXPECT_EQ(orvi_last_open_error_code(), ORVI_ERR_OPEN);
  const std::string got = orvi_last_open_error();
  // The size must exceed 3 so that a bare "..." is compared literally and does not become an empty
  // prefix that matches anything. For "abc..." the first three characters of both texts are
  // compared; a shorter actual text fails.
  if (r.message.size() > 3 && r.message.compare(r.message.size() - 3, 3, "...") == 0)
    EXPECT_EQ(got.substr(0, r.message.size() - 3), r.message.substr(0, r.message.size() - 3)) << got;
  else
    EXPECT_EQ(got, r.message);
}

class NetOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed ASSERT in SetUp keeps the test body from running, so the tests can rely
    // on a server that is up.
    if (!have_python3()) GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(http.up());
  }
  // GoogleTest builds a new fixture object for each test, so each gets its own server.
  TestServer http;
};

}  // namespace

// FFmpeg has separate error codes for 401, 403 and 404, which keep their own wording, while 410
// and 500 fall into the general 4xx and 5xx texts. Status errors name the host alone; the
// time-out, refusal and handshake errors name the port too.
TEST_F(NetOpen, HttpFailuresSayWhatFailed) {
  // Taken once, ahead of the table, because the URL and the expected message must carry the same
  // number.
  const int nobody = closed_port();
  const std::string at = "127.0.0.1:" + std::to_string(http.port);
  const std::vector<Refusal> cases = {
      {"404", http.url("status=404/av.mkv"), "", "avformat_open_input: HTTP 404 Not Found from 127.0.0.1"},
      {"403", http.url("status=403/av.mkv"), "", "avformat_open_input: HTTP 403 Forbidden from 127.0.0.1"},
      {"401", http.url("status=401/av.mkv"), "", "avformat_open_input: HTTP 401 Unauthorized from 127.0.0.1"},
      {"410", http.url("status=410/av.mkv"), "", "avformat_open_input: HTTP 4xx client error from 127.0.0.1"},
      {"500", http.url("status=500/av.mkv"), "", "avformat_open_input: HTTP 5xx server error from 127.0.0.1"},
      {"no such file", http.url("nothing.mkv"), "", "avformat_open_input: HTTP 404 Not Found from 127.0.0.1"},
      {"refused", "http://127.0.0.1:" + std::to_string(nobody) + "/av.mkv", "",
       "avformat_open_input: connection refused by 127.0.0.1:" + std::to_string(nobody)},
      {"never answers", http.url("silent=1/av.mkv"), R"({"open_timeout_ms":400})",
       "avformat_open_input: timed out after 400 ms waiting for " + at + " (open_timeout_ms)"},
      {"not TLS", "https://" + at + "/av.mkv", "",
       "avformat_open_input: TLS handshake with " + at + " failed (not a TLS server?)"},
  };
  for (const Refusal &r : cases) expect_refused(r);
}

// The expected text is the one a silent server gets, so a stall part way through is put down to
// the same open time-out.
TEST_F(NetOpen, AStallInTheHeaderEndsAtTheOpenTimeOut) {
  const std::string at = "127.0.0.1:" + std::to_string(http.port);
  expect_refused({"stall", http.url("stall=100:30/seek3.mkv"), R"({"open_timeout_ms":400})",
                  "avformat_open_input: timed out after 400 ms waiting for " + at + " (open_timeout_ms)"});
}

TEST_F(NetOpen, RedirectsAreFollowed) {
  PlayerPtr p(orvi_open_path(http.url("redirect=3/av.mkv").c_str(), nullptr));
  ASSERT_TRUE(p) << orvi_last_open_error();
  EXPECT_EQ(orvi_nb_streams(p.get()), 2);
}

TEST_F(NetOpen, HeadersUserAgentAndCookiesReachTheServer) {
  // In a raw literal \r\n stays as backslash escapes, so it is the JSON parser that turns them
  // into the line ends between the headers.
  const char *config = R"({"http_headers":"X-Token: 7\r\nUser-Agent: orvi-test/1\r\nCookie: session=abc\r\n"})";
  for (const char *file : {"redirect=1/av.mkv", "hls_a.m3u8"}) {
    SCOPED_TRACE(file);
    // A new server for each file keeps its request log free of the other file's requests.
    TestServer server;
    ASSERT_TRUE(server.up());
    PlayerPtr p(orvi_open_path(server.url(file).c_str(), config));
    ASSERT_TRUE(p) << orvi_last_open_error();
    ASSERT_EQ(orvi_install_fake_backend(p.get(), nullptr), 0);
    // Playing to the end, not just opening, brings in the requests for the playlist's later
    // segments.
    ASSERT_EQ(pump_to_end(p.get(), 20000), 2) << orvi_last_error(p.get());
    const std::vector<std::string> log = server.requests();
    ASSERT_GE(log.size(), 2u);  // the redirect and the file; the playlist and its segments
    for (const std::string &req : log) {
      // The search covers the quoted name and value together, so a header with a longer or altered
      // value does not match.
      EXPECT_NE(req.find("\"X-Token\": \"7\""), std::string::npos) << req;
      EXPECT_NE(req.find("\"User-Agent\": \"orvi-test/1\""), std::string::npos) << req;
      EXPECT_NE(req.find("\"Cookie\": \"session=abc\""), std::string::npos) << req;
    }
  }
}

TEST(NetOpenTls, VerifiesByDefaultAndCaFileAndTlsVerifyWork) {
  if (!have_python3() || !have_openssl()) GTEST_SKIP() << "python3 or openssl is not installed";
  TempDir keys;
  ASSERT_TRUE(make_certificate(keys.path, "localhost"));
  const std::string cert = (keys.path / "cert.pem").string();
  TestServer https({"", cert, (keys.path / "key.pem").string()});
  ASSERT_TRUE(https.up());
  // The pieces join into {"ca_file":"<path>"}. The path goes in unescaped, so it must hold no
  // quote or backslash.
  const std::string ca = R"({"ca_file":")" + cert + "\"}";
  const std::string refused = "avformat_open_input: TLS: the certificate of ";
  // Not signed by any CA the system trusts; trusted through ca_file but
  // issued for localhost, not 127.0.0.1.
  expect_refused({"self-signed", https.url("av.mkv", "", "localhost"), "",
                  refused + "localhost is not trusted (no CA in the system's bundle signs it) or not issued for "
                            "that name (tls_verify false skips the check)"});
  // The CA file is the right one here, which leaves the name as the only mismatch; the message
  // covers both causes because it does not tell them apart.
  expect_refused({"name mismatch", https.url("av.mkv"), ca,
                  refused + "127.0.0.1 is not trusted (no CA in " + cert +
                      " signs it) or not issued for that name (tls_verify false skips the check)"});
  // Trusted and named: it opens; without verification too.
  for (const auto &[url, config] : std::vector<std::pair<std::string, std::string>>{
           {https.url("av.mkv", "", "localhost"), ca}, {https.url("av.mkv"), R"({"tls_verify":false})"}}) {
    PlayerPtr p(orvi_open_path(url.c_str(), config.c_str()));
    ASSERT_TRUE(p) << url << " " << config << ": " << orvi_last_open_error();
    EXPECT_EQ(orvi_nb_streams(p.get()), 2);
  }
  // Plain HTTP to the TLS port.
  const std::string at = "127.0.0.1:" + std::to_string(https.port);
  expect_refused({"http to https", "http://" + at + "/av.mkv", "",
                  "avformat_open_input: " + at + " closed the connection without an answer"});
}
