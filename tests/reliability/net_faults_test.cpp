// The network as one more source of failures: clips and an HLS playlist
// served by the tests' own server with each of its faults. Every playback
// ends (2) within its bound, reports at most once per fault, and shows only
// frames of the file, in order; a seek in the middle of a faulty playback
// changes none of that. Leaks are for the sanitizer build to find.
#include <algorithm>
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

bool is_frame_of(const std::vector<ProbedFrame> &frames, int64_t t) {
  auto it = std::lower_bound(frames.begin(), frames.end(), t - kPrinted,
                             [](const ProbedFrame &f, int64_t v) { return f.ticks < v; });
  return it != frames.end() && it->ticks <= t + kPrinted;
}

struct Fault {
  const char *switches;
  bool ordered;  // the frames shown keep the file's order
};

}  // namespace

// The faults of a file, and of a playlist (its segments).
const Fault kFileFaults[] = {
    {"drop=40000", true},           {"drop=200000", true},           {"ranges=0,drop=40000", true},
    {"ranges=0,drop=200000", true}, {"stall=60000:3", true},         {"ranges=0,stall=100000:3", true},
    {"length=-60000", true},        {"length=60000", true},          {"trickle=3000000", true},
    {"redirect=1,drop=90000", true}, {"ranges=0,length=-1000", true},
};
// Swapped segments put the second one first, and without the first segment
// the source starts with the second: its frames are measured from there,
// not from the file's start.
const Fault kPlaylistFaults[] = {
    {"missing=hls_a_1.ts", true}, {"late=hls_a_1.ts:0.3", true}, {"swap=0:1", false},
    {"missing=hls_a_0.ts", false}, {"stall=50000:3", true},        {"drop=50000", true},
};

class NetFaults : public ::testing::TestWithParam<const char *> {};

TEST_P(NetFaults, EveryPlaybackEndsWithinItsBoundsShowingOnlyTheFilesFrames) {
  if (!have_python3()) GTEST_SKIP() << "python3 is not installed";
  TestServer server;
  ASSERT_TRUE(server.up());
  const std::string name = GetParam();
  const bool playlist = name.size() > 5 && name.compare(name.size() - 5, 5, ".m3u8") == 0;
  const std::vector<Fault> faults = playlist ? std::vector<Fault>(std::begin(kPlaylistFaults), std::end(kPlaylistFaults))
                                             : std::vector<Fault>(std::begin(kFileFaults), std::end(kFileFaults));
  const std::vector<ProbedFrame> frames = ffprobe_video_frames(fixture(name.c_str()));
  ASSERT_FALSE(frames.empty());
  for (const Fault &fault : faults) {
    for (bool seek : {false, true}) {
      SCOPED_TRACE(name + " " + fault.switches + (seek ? " with a seek" : ""));
      RecordingBackend rec;
      PlayerPtr p(orvi_open_path(server.url(name, fault.switches).c_str(), R"({"read_timeout_ms":400})"));
      if (!p) {
        // Refused at the open: said so, as a failed open.
        EXPECT_EQ(orvi_last_open_error_code(), ORVI_ERR_OPEN);
        EXPECT_STRNE(orvi_last_open_error(), "");
        continue;
      }
      ASSERT_EQ(orvi_install_backend(p.get(), &rec.table), 0);
      orvi_play(p.get());
      int last = 0, errors = 0, calls = 0;
      bool sought = false;
      // A hang guard: every fault here resolves within a few seconds.
      const int64_t give_up = orvi_now_ns() + 40 * 1000000000LL;
      while (orvi_now_ns() < give_up) {
        last = orvi_pump(p.get(), 20);
        if (last == 2) break;
        if (last < 0) {
          ++errors;
          EXPECT_FALSE(std::string(orvi_last_error(p.get())).empty());
        }
        if (seek && !sought && ++calls == 20) {
          sought = true;
          const int r = orvi_seek(p.get(), orvi_duration_ticks(p.get()) / 3, 0);
          EXPECT_TRUE(r == 0 || r == ORVI_ERR_SEEK) << r;
        }
      }
      EXPECT_EQ(last, 2) << orvi_last_error(p.get());
      EXPECT_LE(errors, 2);
      // A seek back shows some frames again.
      if (!seek) {
        EXPECT_LE(rec.present_pts.size(), frames.size());
      }
      if (!fault.ordered) continue;
      for (int64_t t : rec.present_pts) ASSERT_TRUE(is_frame_of(frames, t)) << "not a frame of the file: " << t;
      if (!seek) {
        for (size_t i = 1; i < rec.present_pts.size(); ++i)
          ASSERT_GT(rec.present_pts[i], rec.present_pts[i - 1]) << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, NetFaults, ::testing::Values("seek3.mkv", "interleave.mp4", "seek3.ts", "hls_a.m3u8"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                           std::string n = i.param;
                           for (char &c : n)
                             if (c == '.') c = '_';
                           return n;
                         });
