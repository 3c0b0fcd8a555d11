// Playing from the tests' own server as a player would: every frame, with
// and without byte ranges and over HLS; a stall shorter than the read
// time-out only delays, a longer one ends the source once with -11; a
// dropped connection resumes where the server allows ranges, else it is
// reported once and what was queued plays out. What is shown is always a
// run of the file's own frames, in order.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvi.h"
#include "support/fixtures.h"
#include "support/player.h"
#include "support/recording_backend.h"
#include "support/test_server.h"

namespace {

// ffprobe prints microseconds; the frames may lie on a 90 kHz grid.
constexpr int64_t kPrinted = 10;

struct Played {
  std::vector<int64_t> shown;
  std::vector<std::pair<int, std::string>> errors;
  int last = 0;
};

// Plays to the end on the recording backend, whose clock follows the audio
// written, so the source is read as fast as it comes. The pump goes on after
// an error, as a host may; 60 s at most (a hang guard).
Played play(const std::string &url, const std::string &config = "") {
  Played out;
  RecordingBackend rec;
  PlayerPtr p(orvi_open_path(url.c_str(), config.c_str()));
  if (!p) {
    out.errors.emplace_back(orvi_last_open_error_code(), orvi_last_open_error());
    return out;
  }
  if (orvi_install_backend(p.get(), &rec.table) != 0) return out;
  orvi_play(p.get());
  const int64_t give_up = orvi_now_ns() + 60 * 1000000000LL;
  while (orvi_now_ns() < give_up) {
    out.last = orvi_pump(p.get(), 20);
    if (out.last == 2) break;
    if (out.last < 0) out.errors.emplace_back(out.last, orvi_last_error(p.get()));
    if (out.errors.size() > 5) break;
  }
  out.shown = rec.present_pts;
  return out;
}

// The frames shown are frames of the file, one after the other from the
// first: the first `n` of ffprobe's list.
void expect_run_of_frames(const std::vector<int64_t> &shown, const std::vector<ProbedFrame> &frames) {
  ASSERT_LE(shown.size(), frames.size());
  for (size_t i = 0; i < shown.size(); ++i) ASSERT_NEAR(shown[i], frames[i].ticks, kPrinted) << "frame " << i;
}

class NetPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_python3()) GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(server.up());
  }
  TestServer server;
};

}  // namespace

TEST_F(NetPlay, EveryFrameWithAndWithoutRangesAndOverHls) {
  struct Case {
    const char *file;
    const char *switches;
  };
  const Case cases[] = {{"seek3.mkv", ""},       {"seek3.mkv", "ranges=0"}, {"interleave.mp4", ""},
                        {"seek3.ts", "ranges=0"}, {"hls_a.m3u8", ""},         {"seek3.mkv", "trickle=2000000"},
                        {"seek3.mkv", "redirect=2"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.switches);
    const std::vector<ProbedFrame> frames = ffprobe_video_frames(fixture(c.file));
    ASSERT_FALSE(frames.empty());
    Played r = play(server.url(c.file, c.switches));
    EXPECT_TRUE(r.errors.empty()) << r.errors[0].second;
    EXPECT_EQ(r.last, 2);
    EXPECT_EQ(r.shown.size(), frames.size());
    expect_run_of_frames(r.shown, frames);
  }
}

TEST_F(NetPlay, AShortStallOnlyDelays) {
  const std::vector<ProbedFrame> frames = ffprobe_video_frames(fixture("seek3.mkv"));
  Played r = play(server.url("seek3.mkv", "stall=150000:0.3"), R"({"read_timeout_ms":3000})");
  EXPECT_TRUE(r.errors.empty()) << r.errors[0].second;
  EXPECT_EQ(r.last, 2);
  EXPECT_EQ(r.shown.size(), frames.size());
  expect_run_of_frames(r.shown, frames);
}

TEST_F(NetPlay, ALongStallEndsTheSourceOnceAtTheReadTimeOut) {
  const std::vector<ProbedFrame> frames = ffprobe_video_frames(fixture("seek3.mkv"));
  for (const char *switches : {"stall=150000:20", "ranges=0,stall=150000:20"}) {
    SCOPED_TRACE(switches);
    Played r = play(server.url("seek3.mkv", switches), R"({"read_timeout_ms":500})");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].first, ORVI_ERR_IO);
    EXPECT_EQ(r.errors[0].second, "read time-out: no data from the server for 500 ms (read_timeout_ms)");
    EXPECT_EQ(r.last, 2);
    // What came before the stall plays out.
    EXPECT_GT(r.shown.size(), 10u);
    EXPECT_LT(r.shown.size(), frames.size());
    expect_run_of_frames(r.shown, frames);
  }
}

TEST_F(NetPlay, ADroppedConnectionResumesWithRanges) {
  const std::vector<ProbedFrame> frames = ffprobe_video_frames(fixture("seek3.mkv"));
  Played r = play(server.url("seek3.mkv", "drop=150000"));
  EXPECT_TRUE(r.errors.empty()) << r.errors[0].second;
  EXPECT_EQ(r.shown.size(), frames.size());
  expect_run_of_frames(r.shown, frames);
  // Read again from where it broke off.
  bool resumed = false;
  for (const std::string &req : server.requests()) resumed |= req.find("\"Range\": \"bytes=150000-") != std::string::npos;
  EXPECT_TRUE(resumed);
}

TEST_F(NetPlay, ADroppedConnectionWithoutRangesIsReportedOnceAndWhatCamePlaysOut) {
  for (const char *file : {"seek3.mkv", "seek3.ts"}) {
    SCOPED_TRACE(file);
    const std::vector<ProbedFrame> frames = ffprobe_video_frames(fixture(file));
    Played r = play(server.url(file, "ranges=0,drop=150000"));
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].first, ORVI_ERR_IO);
    EXPECT_EQ(r.errors[0].second.rfind("av_read_frame: the connection to the server was lost (", 0), 0u)
        << r.errors[0].second;
    EXPECT_EQ(r.last, 2);
    EXPECT_GT(r.shown.size(), 10u);
    EXPECT_LT(r.shown.size(), frames.size());
    expect_run_of_frames(r.shown, frames);
  }
}
