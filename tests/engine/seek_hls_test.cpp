// HLS, from disk and from the tests' server: seeks land on the frames
// ffprobe lists, the very start included (the playlist's MPEG-TS starts at
// 1.4 s, and the demuxer refuses a time before the first packet it read);
// of a master playlist's variants the largest picture plays, and selecting
// the other between seeks plays that one.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/player.h"
#include "support/recording_backend.h"
#include "support/test_server.h"

namespace {

// ffprobe prints microseconds; the frames lie on a 90 kHz grid.
constexpr int64_t kPrinted = 10;

struct Source {
  const char *name;
  bool served;  // through the test server, else from disk
};

// Opens the playlist with a backend whose clock the test sets.
PlayerPtr open_playlist(const std::string &where, RecordingBackend &rec) {
  PlayerPtr p(orvi_open_path(where.c_str(), nullptr));
  if (p && orvi_install_backend(p.get(), &rec.table) != 0) p.reset();
  return p;
}

// Lets the clock reach `at` and pumps until nothing more is due.
void show_at(orvi_player *p, RecordingBackend &rec, int64_t at) {
  rec.fixed_clock = at;
  for (int i = 0; i < 256; ++i) {
    const int r = orvi_pump(p, 0);
    ASSERT_GE(r, 0) << orvi_last_error(p);
    if (r != 0) break;
  }
}

class HlsSeek : public ::testing::TestWithParam<Source> {};

TEST_P(HlsSeek, AccurateSeeksLandOnTheFramesFfprobeLists) {
  const Source &src = GetParam();
  if (src.served && !have_python3()) GTEST_SKIP() << "python3 is not installed";
  const std::vector<ProbedFrame> frames = ffprobe_video_frames(fixture("hls_a.m3u8"));
  ASSERT_EQ(frames.size(), 300u);
  TestServer server;
  if (src.served) {
    ASSERT_TRUE(server.up());
  }
  const std::string where = src.served ? server.url("hls_a.m3u8") : fixture("hls_a.m3u8");
  RecordingBackend rec;
  PlayerPtr p = open_playlist(where, rec);
  ASSERT_TRUE(p) << orvi_last_open_error();
  orvi_play(p.get());
  const int64_t half = 200000;  // 25 fps
  // Targets, in order: the start and before the first frame, across the
  // segments (each 4 s), back to the start from the middle and the end.
  const int64_t targets[] = {0,        -50000000, frames[0].ticks - 100000, 10000000, 39990000, 40000000,
                             0,        frames[1].ticks,  80000000 - 10000,  frames[299].ticks,  0,
                             60000000, frames[150].ticks + 190000};
  for (int64_t target : targets) {
    SCOPED_TRACE("seek to " + std::to_string(target));
    ASSERT_EQ(orvi_seek(p.get(), target, 0), 0) << orvi_last_error(p.get());
    const int64_t want = first_frame_at_or_after(frames, (target < 0 ? 0 : target) - half);
    const int64_t landed = orvi_last_seek_landed_ticks(p.get());
    EXPECT_NEAR(landed, want, kPrinted);
    const size_t shown = rec.present_pts.size();
    ASSERT_NO_FATAL_FAILURE(show_at(p.get(), rec, landed));
    ASSERT_GT(rec.present_pts.size(), shown);
    EXPECT_EQ(rec.present_pts[shown], landed);
  }
}

INSTANTIATE_TEST_SUITE_P(Where, HlsSeek, ::testing::Values(Source{"disk", false}, Source{"served", true}),
                         [](const ::testing::TestParamInfo<Source> &i) { return std::string(i.param.name); });

TEST(HlsVariants, TheLargestPicturePlaysAndSelectingTheOtherSwitches) {
  if (!have_python3()) GTEST_SKIP() << "python3 is not installed";
  TestServer server;
  ASSERT_TRUE(server.up());
  RecordingBackend rec;
  PlayerPtr p = open_playlist(server.url("hls_master.m3u8"), rec);
  ASSERT_TRUE(p) << orvi_last_open_error();
  orvi_player *pl = p.get();
  ASSERT_EQ(orvi_nb_streams(pl), 4);
  // Variant a (160x120) is listed first, b (320x240) second.
  EXPECT_EQ(orvi_selected(pl, 0), 2);
  EXPECT_EQ(orvi_selected(pl, 1), 3);
  EXPECT_NE(std::string(orvi_info_json(pl)).find("\"selected\":{\"video\":2,\"audio\":3,"), std::string::npos);

  orvi_play(pl);
  ASSERT_NO_FATAL_FAILURE(show_at(pl, rec, 0));
  ASSERT_EQ(rec.present_pts.size(), 1u);
  EXPECT_EQ(rec.last_sw_frame.width, 320);

  const std::vector<ProbedFrame> frames = ffprobe_video_frames(fixture("hls_a.m3u8"));
  ASSERT_FALSE(frames.empty());
  // The smaller variant from 6 s on, then the larger again from 2 s: 2 s of
  // frames each, one after the other.
  for (const auto &[video, audio, width, target] :
       std::vector<std::tuple<int, int, int, int64_t>>{{0, 1, 160, 60000000}, {2, 3, 320, 20000000}}) {
    SCOPED_TRACE(width);
    ASSERT_EQ(orvi_select(pl, video, audio, -1, -1), 0) << orvi_last_error(pl);
    ASSERT_EQ(orvi_seek(pl, target, 0), 0) << orvi_last_error(pl);
    const int64_t want = first_frame_at_or_after(frames, target - 200000);
    const int64_t landed = orvi_last_seek_landed_ticks(pl);
    EXPECT_NEAR(landed, want, kPrinted);
    const size_t shown = rec.present_pts.size();
    for (int64_t t = landed; t < landed + 20000000; t += 400000) ASSERT_NO_FATAL_FAILURE(show_at(pl, rec, t));
    ASSERT_GE(rec.present_pts.size(), shown + 50);
    EXPECT_EQ(rec.present_pts[shown], landed);
    EXPECT_EQ(rec.last_sw_frame.width, width);
    for (size_t i = shown + 1; i < rec.present_pts.size(); ++i)
      ASSERT_NEAR(rec.present_pts[i] - rec.present_pts[i - 1], 400000, 1) << i;
  }
}

}  // namespace
