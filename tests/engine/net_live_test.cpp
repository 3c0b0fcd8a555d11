// A live HLS playlist from the tests' own server (4 segments of 1 s, shown
// two at first and one more at each reload): it plays what is there, waits
// for the segments to come, and ends (2) when the playlist ends; one that
// stops growing ends at the read time-out; seeks inside what is listed land
// on the frames; the status report has no duration.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvi.h"
#include "support/fixtures.h"
#include "support/player.h"
#include "support/recording_backend.h"
#include "support/test_server.h"

namespace {

constexpr int64_t kPrinted = 10;  // ffprobe prints microseconds

class NetLive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_python3()) GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(server.up());
    frames = ffprobe_video_frames(fixture("hls_live.m3u8"));
    ASSERT_EQ(frames.size(), 100u);
  }
  int playlist_requests() const {
    int n = 0;
    for (const std::string &r : server.requests()) n += r.find("hls_live.m3u8") != std::string::npos;
    return n;
  }
  TestServer server;
  std::vector<ProbedFrame> frames;
};

// Pumps until the end, an error, or 30 s (a hang guard); the errors seen.
std::vector<std::string> pump_out(orvi_player *p, int *last) {
  std::vector<std::string> errors;
  const int64_t give_up = orvi_now_ns() + 30 * 1000000000LL;
  while (orvi_now_ns() < give_up && errors.size() < 5) {
    *last = orvi_pump(p, 20);
    if (*last == 2) break;
    if (*last < 0) errors.push_back(orvi_last_error(p));
  }
  return errors;
}

}  // namespace

TEST_F(NetLive, PlaysWhatComesAndEndsWithThePlaylist) {
  RecordingBackend rec;
  PlayerPtr p(orvi_open_path(server.url("hls_live.m3u8", "live=2").c_str(), nullptr));
  ASSERT_TRUE(p) << orvi_last_open_error();
  EXPECT_EQ(orvi_duration_ticks(p.get()), 0);
  const std::string status = orvi_status_json(p.get());
  EXPECT_NE(status.find("\"duration_ticks\":0,"), std::string::npos) << status;
  EXPECT_NE(status.find("\"remote\":1,"), std::string::npos) << status;
  ASSERT_EQ(orvi_install_backend(p.get(), &rec.table), 0);
  orvi_play(p.get());
  int last = 0;
  const std::vector<std::string> errors = pump_out(p.get(), &last);
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(last, 2);
  ASSERT_EQ(rec.present_pts.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) ASSERT_NEAR(rec.present_pts[i], frames[i].ticks, kPrinted) << i;
  // The playlist was read again until it ended.
  EXPECT_GE(playlist_requests(), 3);
}

TEST_F(NetLive, APlaylistThatStopsGrowingEndsAtTheReadTimeOut) {
  RecordingBackend rec;
  PlayerPtr p(orvi_open_path(server.url("hls_live.m3u8", "live=1,hold=2").c_str(), R"({"read_timeout_ms":1500})"));
  ASSERT_TRUE(p) << orvi_last_open_error();
  ASSERT_EQ(orvi_install_backend(p.get(), &rec.table), 0);
  orvi_play(p.get());
  int last = 0;
  const std::vector<std::string> errors = pump_out(p.get(), &last);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "read time-out: no data from the server for 1500 ms (read_timeout_ms)");
  EXPECT_EQ(last, 2);
  // The two segments listed played.
  ASSERT_EQ(rec.present_pts.size(), 50u);
  for (size_t i = 0; i < 50; ++i) ASSERT_NEAR(rec.present_pts[i], frames[i].ticks, kPrinted) << i;
}

TEST_F(NetLive, SeeksInsideTheListedSegmentsLandOnTheFrames) {
  RecordingBackend rec;
  // All four listed from the start, the end only at the next reload.
  PlayerPtr p(orvi_open_path(server.url("hls_live.m3u8", "live=4").c_str(), nullptr));
  ASSERT_TRUE(p) << orvi_last_open_error();
  ASSERT_EQ(orvi_install_backend(p.get(), &rec.table), 0);
  orvi_play(p.get());
  for (int64_t target : {25000000LL, 5000000LL, 0LL, 30000000LL}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(orvi_seek(p.get(), target, 0), 0) << orvi_last_error(p.get());
    const int64_t landed = orvi_last_seek_landed_ticks(p.get());
    EXPECT_NEAR(landed, first_frame_at_or_after(frames, target - 200000), kPrinted);
    const size_t shown = rec.present_pts.size();
    rec.fixed_clock = landed;
    for (int i = 0; i < 256 && orvi_pump(p.get(), 0) == 0; ++i) {
    }
    ASSERT_GT(rec.present_pts.size(), shown);
    EXPECT_EQ(rec.present_pts[shown], landed);
  }
}
