/*
 * Checks the conversions from stream timestamps to ticks of 100 ns, the media kind mapping and the
 * clock, on literal values without opening a source. The offset test sets only the start time of a
 * zeroed player, so those conversions must need nothing else from it.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/avutil.h>
}

#include "core/core.h"

// With a time base of 1/3, -1 is -3333333.33 ticks and gives -3333333, where flooring would give
// -3333334. A zero denominator or a missing timestamp gives 0.
TEST(Time, ConvertsTimestampsToTicks) {
  struct {
    AVRational tb;
    int64_t ts;
    int64_t want;
  } cases[] = {
      {{1, 1000}, 1234, 12340000},
      {{1, 90000}, 90000, 10000000},
      {{1, 3}, -1, -3333333},  // truncation toward zero
      {{1, 0}, 5, 0},
      {{1, 1000}, AV_NOPTS_VALUE, 0},
      {{1, 1}, INT64_MAX / 2, INT64_MAX},  // beyond 64 bits once scaled: saturated
      {{1, 1}, -(INT64_MAX / 2), INT64_MIN},
  };
  for (const auto &c : cases) EXPECT_EQ(orvi_ts(c.tb, c.ts), c.want) << c.tb.num << "/" << c.tb.den << " " << c.ts;
}

// A negative start is the source's start as a positive one is (it was not
// subtracted before): times are measured from it, as the ffmpeg tool's.
TEST(Time, SubtractsTheStartOffsetWhateverItsSign) {
  orvi_player p{};
  p.start_time_ticks = 14000000;
  // The missing timestamp counts as 0 and the offset still comes off, leaving minus the start.
  EXPECT_EQ(orvi_pts(&p, AVRational{1, 1000}, AV_NOPTS_VALUE), -14000000);
  EXPECT_EQ(orvi_pts(&p, AVRational{1, 1000}, 2000), 6000000);
  EXPECT_EQ(orvi_pts_ticks(&p, 20000000), 6000000);
  p.start_time_ticks = -5000000;
  EXPECT_EQ(orvi_pts(&p, AVRational{1, 1000}, 1000), 15000000);
  EXPECT_EQ(orvi_pts(&p, AVRational{1, 1000}, -500), 0);
  EXPECT_EQ(orvi_pts(&p, AVRational{1, 1000}, AV_NOPTS_VALUE), 5000000);
  EXPECT_EQ(orvi_pts_ticks(&p, -5000000), 0);
  EXPECT_EQ(orvi_pts(nullptr, AVRational{1, 1000}, 1000), 10000000);
  EXPECT_EQ(orvi_pts_ticks(nullptr, 7), 7);
}

// Kinds are not FFmpeg's numbers shifted by one: data is 2 there and 4 here.
TEST(Time, MapsMediaTypesToKinds) {
  EXPECT_EQ(orvi_kind_of(AVMEDIA_TYPE_VIDEO), 1);
  EXPECT_EQ(orvi_kind_of(AVMEDIA_TYPE_AUDIO), 2);
  EXPECT_EQ(orvi_kind_of(AVMEDIA_TYPE_DATA), 4);
  EXPECT_EQ(orvi_kind_of(AVMEDIA_TYPE_SUBTITLE), 3);
  EXPECT_EQ(orvi_kind_of(AVMEDIA_TYPE_ATTACHMENT), 0);
  EXPECT_EQ(orvi_kind_of(-1), 0);
  EXPECT_EQ(orvi_kind_of(99), 0);
  EXPECT_STREQ(orvi_kind_name(1), "video");
  EXPECT_STREQ(orvi_kind_name(2), "audio");
  EXPECT_STREQ(orvi_kind_name(3), "subtitle");
  EXPECT_STREQ(orvi_kind_name(4), "data");
  for (int k : {0, 5, -1}) EXPECT_STREQ(orvi_kind_name(k), "unknown");
}

TEST(Time, MonotonicClockAdvances) {
  int64_t a = orvi_now_ns();
  int64_t b = orvi_now_ns();
  EXPECT_GT(a, 0);
  // Equal readings pass, since both calls can fall within one clock step.
  EXPECT_GE(b, a);
}
