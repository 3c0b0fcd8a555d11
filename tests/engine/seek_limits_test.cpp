#include <gtest/gtest.h>

#include <cstdint>

#include "support/player.h"

TEST(SeekLimits, FarTargetOnASourceWithoutDuration) {
  // Nothing clamps the target when the duration is unknown (a live stream):
  // the landing bounds and the clock must not overflow.
  PlayerPtr p = open_fixture("seek.mkv");
  ASSERT_TRUE(p);
  p->duration_ticks = 0;
  ASSERT_EQ(orvi_seek(p.get(), INT64_MAX, 0), 0);
  EXPECT_EQ(orvi_last_seek_landed_ticks(p.get()), INT64_MAX);
  ASSERT_EQ(orvi_select(p.get(), -2, -2, -1, -1), 0);
  orvi_play(p.get());
  EXPECT_EQ(orvi_clock_now(p.get()), INT64_MAX);
}
