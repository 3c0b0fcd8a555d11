#include <gtest/gtest.h>

#include <vector>

#include "core/ffcompat.h"

// The count of presentation times out of order follows FFmpeg's own (which
// chooses a frame's best_effort_timestamp by it): a frame counts when its pts
// is not after the time before, which is the last frame's pts, else its dts;
// a flush forgets that time but keeps the count.
TEST(FfCompat, PtsOrderCountsAsFfmpegDoes) {
  constexpr int64_t N = AV_NOPTS_VALUE;
  struct Frame {
    int64_t pts, dts;
    bool flush_before = false;
  };
  struct {
    const char *what;
    std::vector<Frame> frames;
    int64_t faulty;
  } cases[] = {
      {"in order", {{0, 0}, {1, 1}, {2, 2}}, 0},
      {"a pts repeated", {{0, 0}, {1, 1}, {1, 2}}, 1},
      {"a pts going back", {{0, 0}, {3, 1}, {1, 2}, {2, 3}}, 1},
      {"the first frame never counts", {{5, 0}}, 0},
      {"no pts: the dts stands in as the time before", {{0, 0}, {N, 4}, {3, 5}}, 1},
      {"no pts, no dts: the time before stays", {{0, 0}, {N, N}, {1, 2}}, 0},
      {"a flush forgets the time", {{5, 5}, {0, 0, true}, {1, 1}}, 0},
      {"a flush keeps the count", {{5, 5}, {4, 6}, {0, 0, true}}, 1},
  };
  for (const auto &c : cases) {
    orvi_pts_order o{};
    orvi_frame_ptr f(av_frame_alloc());
    ASSERT_TRUE(f);
    for (const Frame &fr : c.frames) {
      if (fr.flush_before) orvi_pts_order_flush(&o);
      f->pts = fr.pts;
      f->pkt_dts = fr.dts;
      orvi_pts_order_note(&o, f.get());
    }
    EXPECT_EQ(o.faulty, c.faulty) << c.what;
  }
}
