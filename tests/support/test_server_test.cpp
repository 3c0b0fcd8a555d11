// The test server does what each switch says, seen from a plain HTTP
// client of the test's own (and, for HTTPS, from FFmpeg's).
#include "support/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/dict.h>
}

namespace {

// What get() brought back. The status stays 0 when the connection failed or the headers never came
// to an end.
struct Answer {
  int status = 0;
  std::string head;  // the status line and headers
  std::string body;
  bool stalled = false;  // a wait for more data ran out (see get())
  // Body bytes that had arrived when the gap was noted; means something only with stalled set.
  size_t stalled_at = 0;

  std::string header(const std::string &name) const {
    // The leading line break ties the match to the start of a header line, so a name inside
    // another header's value is not found. The case of the name must match too.
    const std::string key = "\r\n" + name + ": ";
    size_t at = head.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return head.substr(at, head.find("\r\n", at) - at);
  }
};

// One request over a fresh connection; reads until the server closes it.
// A gap of more than `gap_ms` in the body is noted once (where it fell) and
// waited out; the whole exchange is bounded by 20 s.
Answer get(int port, const std::string &path, const std::string &extra = "", int gap_ms = 10000) {
  Answer a;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return a;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    close(fd);
    return a;
  }
  // `extra` goes in just before the blank line that ends the request, so each header in it must
  // bring its own \r\n.
  const std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
  if (send(fd, req.data(), req.size(), 0) != static_cast<ssize_t>(req.size())) {
    close(fd);
    return a;
  }
  std::string all;
  int waited_ms = 0;
  while (waited_ms < 20000) {
    pollfd pf{fd, POLLIN, 0};
    const size_t head_end = all.find("\r\n\r\n");
    // gap_ms applies only once the headers are complete and until one gap is noted. Before and
    // after that the poll goes in steps of 1 s, so a slow start is not taken for a stall.
    const int wait = head_end != std::string::npos && !a.stalled ? gap_ms : 1000;
    const int r = poll(&pf, 1, wait);
    if (r == 0) {
      // Only polls that ran out are added up; time in which data keeps arriving does not count
      // towards the limit.
      waited_ms += wait;
      if (head_end != std::string::npos && !a.stalled) {
        a.stalled = true;
        // Takes off the headers and the 4 bytes of the blank line: with head_end 150 and 6154
        // bytes received, the body stood at 6000.
        a.stalled_at = all.size() - head_end - 4;
      }
      continue;
    }
    char buf[8192];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  const size_t head_end = all.find("\r\n\r\n");
  if (head_end == std::string::npos) return a;
  // Keeps the line break after the last header, which header() needs to find where that value
  // ends.
  a.head = all.substr(0, head_end + 2);
  a.body = all.substr(head_end + 4);
  // In "HTTP/1.0 200 OK" the code starts at offset 9, and atoi stops at the space after it.
  if (a.head.size() > 12) a.status = std::atoi(a.head.c_str() + 9);
  return a;
}

// A directory with a file of known bytes and a four-segment playlist.
struct Site {
  TempDir dir;
  std::string data;
  Site() {
    // The bytes run 3, 10, 17 and so on, repeating every 256. The offsets 1000, 5000 and 15000
    // used below are not multiples of 256, so data from the file's start would not pass for data
    // from there.
    for (int i = 0; i < 20000; ++i) data.push_back(static_cast<char>((i * 7 + 3) & 0xff));
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // server is started on the directory.
    std::ofstream(dir.path / "data.bin", std::ios::binary) << data;
    std::ofstream(dir.path / "list.m3u8") << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n"
                                              "#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n"
                                              "#EXTINF:1.0,\ns0.ts\n#EXTINF:1.0,\ns1.ts\n"
                                              "#EXTINF:1.0,\ns2.ts\n#EXTINF:1.0,\ns3.ts\n#EXT-X-ENDLIST\n";
    for (int i = 0; i < 4; ++i) std::ofstream(dir.path / ("s" + std::to_string(i) + ".ts")) << "segment" << i;
  }
};

// The segment URIs of a playlist, in order, and whether it ends.
std::vector<std::string> segments(const std::string &playlist, bool *ended) {
  std::vector<std::string> out;
  *ended = playlist.find("#EXT-X-ENDLIST") != std::string::npos;
  size_t at = 0;
  while (at < playlist.size()) {
    size_t nl = playlist.find('\n', at);
    // A last line without a newline still counts; nl + 1 then lies past the end and stops the
    // loop.
    if (nl == std::string::npos) nl = playlist.size();
    std::string line = playlist.substr(at, nl - at);
    if (!line.empty() && line[0] != '#') out.push_back(line);
    at = nl + 1;
  }
  return out;
}

class TestServerSwitches : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_python3()) GTEST_SKIP() << "python3 is not installed";
    // The empty certificate makes this a plain HTTP server, which is all get() can talk to.
    server = std::make_unique<TestServer>(TestServer::Options{site.dir.path.string(), "", ""});
    ASSERT_TRUE(server->up()) << "the test server did not start";
  }
  // Declared before the server so that it is destroyed after it: the server is stopped before its
  // directory is removed.
  Site site;
  std::unique_ptr<TestServer> server;
};

}  // namespace

TEST_F(TestServerSwitches, ServesFilesWholeAndByRange) {
  Answer whole = get(server->port, "/data.bin");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Content-Length"), std::to_string(site.data.size()));
  EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
  EXPECT_TRUE(whole.body == site.data) << whole.body.size() << " bytes";

  Answer part = get(server->port, "/data.bin", "Range: bytes=1000-\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("Content-Range"), "bytes 1000-19999/20000");
  EXPECT_TRUE(part.body == site.data.substr(1000)) << part.body.size() << " bytes";

  // Both ends of a range are included, so 10-19 is ten bytes.
  Answer closed = get(server->port, "/data.bin", "Range: bytes=10-19\r\n");
  EXPECT_EQ(closed.status, 206);
  EXPECT_TRUE(closed.body == site.data.substr(10, 10)) << closed.body.size() << " bytes";

  // The last byte is number 19999, so a range from 20000 has nothing to give.
  Answer beyond = get(server->port, "/data.bin", "Range: bytes=20000-\r\n");
  EXPECT_EQ(beyond.status, 416);

  // Without ranges: the whole file, as if no range was asked for.
  Answer rangeless = get(server->port, "/ranges=0/data.bin", "Range: bytes=1000-\r\n");
  EXPECT_EQ(rangeless.status, 200);
  EXPECT_EQ(rangeless.header("Accept-Ranges"), "");
  EXPECT_TRUE(rangeless.body == site.data) << rangeless.body.size() << " bytes";

  EXPECT_EQ(get(server->port, "/nothing.bin").status, 404);
  // get() sends the path as written, so the ".." reaches the server instead of being resolved by
  // the client.
  EXPECT_EQ(get(server->port, "/../etc/passwd").status, 404);
}

TEST_F(TestServerSwitches, AnswersTheStatusAskedFor) {
  for (int status : {403, 404, 500, 503}) {
    Answer a = get(server->port, "/status=" + std::to_string(status) + "/data.bin");
    EXPECT_EQ(a.status, status);
    EXPECT_TRUE(a.body.empty());
  }
  EXPECT_EQ(get(server->port, "/missing=s2.ts/s2.ts").status, 404);
  EXPECT_EQ(get(server->port, "/missing=s2.ts/s1.ts").status, 200);
}

TEST_F(TestServerSwitches, RedirectsAsManyTimesAsAsked) {
  std::string path = "/redirect=2/data.bin";
  int hops = 0;
  Answer a;
  // The bound of 5 ends the loop even if the server redirects for ever. Two redirects leave hops
  // at 2, as the third answer breaks out before the increment.
  for (; hops < 5; ++hops) {
    a = get(server->port, path);
    if (a.status != 302) break;
    path = a.header("Location");
  }
  EXPECT_EQ(hops, 2);
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(a.body == site.data) << a.body.size() << " bytes";
}

TEST_F(TestServerSwitches, MisstatesTheLength) {
  Answer shorter = get(server->port, "/length=-500/data.bin");
  EXPECT_EQ(shorter.header("Content-Length"), std::to_string(site.data.size() - 500));
  EXPECT_TRUE(shorter.body == site.data.substr(0, site.data.size() - 500)) << shorter.body.size() << " bytes";
  // Promises more than it has: the connection closes at the file's end.
  Answer longer = get(server->port, "/length=500/data.bin");
  EXPECT_EQ(longer.header("Content-Length"), std::to_string(site.data.size() + 500));
  // get() does not look at Content-Length, so the 20000 bytes arrive as they are although 20500
  // were promised.
  EXPECT_TRUE(longer.body == site.data) << longer.body.size() << " bytes";
}

TEST_F(TestServerSwitches, DropsTheConnectionAtTheByteAsked) {
  Answer a = get(server->port, "/drop=5000/data.bin");
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(a.body == site.data.substr(0, 5000)) << a.body.size() << " bytes";
  // An answer that starts after that byte is whole (a resumed read).
  Answer resumed = get(server->port, "/drop=5000/data.bin", "Range: bytes=5000-\r\n");
  EXPECT_TRUE(resumed.body == site.data.substr(5000)) << resumed.body.size() << " bytes";
}

TEST_F(TestServerSwitches, StallsAtTheByteAskedThenGoesOn) {
  // The 500 ms limit is shorter than the 1.5 s stall, so one poll runs out and marks the place;
  // the default of 10 s would sit through it unnoticed.
  Answer a = get(server->port, "/stall=6000:1.5/data.bin", "", 500);
  EXPECT_TRUE(a.stalled);
  EXPECT_EQ(a.stalled_at, 6000u);
  EXPECT_TRUE(a.body == site.data) << a.body.size() << " bytes";
  // A slow trickle still brings every byte.
  Answer slow = get(server->port, "/trickle=100000/data.bin", "Range: bytes=15000-\r\n");
  EXPECT_TRUE(slow.body == site.data.substr(15000)) << slow.body.size() << " bytes";
}

TEST_F(TestServerSwitches, RewritesPlaylists) {
  bool ended = false;
  Answer plain = get(server->port, "/list.m3u8");
  EXPECT_EQ(segments(plain.body, &ended), (std::vector<std::string>{"s0.ts", "s1.ts", "s2.ts", "s3.ts"}));
  EXPECT_TRUE(ended);

  Answer swapped = get(server->port, "/swap=1:2/list.m3u8");
  // Positions count from 0, so 1:2 exchanges s1.ts and s2.ts.
  EXPECT_EQ(segments(swapped.body, &ended), (std::vector<std::string>{"s0.ts", "s2.ts", "s1.ts", "s3.ts"}));

  // Live: two segments, then one more with each reload, then the end.
  const std::vector<std::string> all = {"s0.ts", "s1.ts", "s2.ts", "s3.ts"};
  // Each request moves the playlist on by one segment, so an extra request to this path inside the
  // loop would upset the expected counts.
  for (size_t shown = 2; shown <= 4; ++shown) {
    Answer live = get(server->port, "/live=2/list.m3u8");
    EXPECT_EQ(segments(live.body, &ended), std::vector<std::string>(all.begin(), all.begin() + shown));
    EXPECT_EQ(ended, shown == 4) << shown;
    // A playlist of type VOD may not change, so a growing one must not carry that tag.
    EXPECT_EQ(live.body.find("PLAYLIST-TYPE"), std::string::npos);
  }
  // Held: it stops growing and never ends.
  for (int i = 0; i < 4; ++i) {
    Answer held = get(server->port, "/live=1,hold=2/list.m3u8");
    // The first answer has one segment and the other three have two. The call also sets `ended`
    // for the check that follows.
    EXPECT_EQ(segments(held.body, &ended).size(), i == 0 ? 1u : 2u);
    EXPECT_FALSE(ended);
  }
  // Each switch set is a playlist of its own.
  EXPECT_EQ(segments(get(server->port, "/live=1,late=x:0/list.m3u8").body, &ended).size(), 1u);
}

TEST_F(TestServerSwitches, LogsEveryRequestWithItsHeaders) {
  (void)get(server->port, "/data.bin", "X-Probe: 42\r\nCookie: a=b\r\n");
  (void)get(server->port, "/setcookie=k=v/data.bin");
  std::vector<std::string> log = server->requests();
  // Each test has a server and log of its own, so exactly the two requests above are in it. The
  // one at the end of the test comes after this copy was taken.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find("\"path\": \"/data.bin\""), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("\"X-Probe\": \"42\""), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("\"Cookie\": \"a=b\""), std::string::npos) << log[0];
  EXPECT_EQ(get(server->port, "/setcookie=k=v/data.bin").header("Set-Cookie"), "k=v; Path=/");
}

TEST(TestServerTls, ServesOverHttpsWithACertificateMadeNow) {
  if (!have_python3() || !have_openssl()) GTEST_SKIP() << "python3 or openssl is not installed";
  Site site;
  TempDir keys;
  // The name must be the host used in the URL below, because tls_verify makes the client compare
  // the two.
  ASSERT_TRUE(make_certificate(keys.path, "localhost"));
  const std::string cert = (keys.path / "cert.pem").string();
  TestServer server({site.dir.path.string(), cert, (keys.path / "key.pem").string()});
  ASSERT_TRUE(server.up());
  AVDictionary *opts = nullptr;
  // The certificate is its own CA, so giving it as the CA file is what lets verification succeed.
  av_dict_set(&opts, "ca_file", cert.c_str(), 0);
  av_dict_set(&opts, "tls_verify", "1", 0);
  AVIOContext *io = nullptr;
  const std::string url = server.url("data.bin", "", "localhost");
  int r = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, nullptr, &opts);
  // avio_open2 leaves the options it did not use in the dictionary, so it is freed whether or not
  // the open worked.
  av_dict_free(&opts);
  ASSERT_EQ(r, 0) << url;
  // Ten bytes more than the file, so an answer that is too long shows up as a larger n instead of
  // being cut to fit.
  std::string got(site.data.size() + 10, '\0');
  int n = avio_read(io, reinterpret_cast<unsigned char *>(got.data()), static_cast<int>(got.size()));
  // Closed before the assertion, which returns from the test when it fails.
  avio_closep(&io);
  ASSERT_EQ(n, static_cast<int>(site.data.size()));
  got.resize(static_cast<size_t>(n));
  EXPECT_TRUE(got == site.data);
}
