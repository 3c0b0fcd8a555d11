// Damaged sources played end to end: every run must end (finished, an error
// code, or still going at the call limit) without a crash or a leak.
#include <gtest/gtest.h>

#include "support/mem_source.h"
#include "support/player.h"

namespace {

// Overwrites about one byte in `every` with a deterministic pseudo-random value.
void damage(std::vector<uint8_t> &data, uint32_t seed, size_t every) {
  uint32_t x = seed;
  auto next = [&x] { return x = x * 1103515245u + 12345u; };
  for (size_t i = 0; i < data.size(); ++i)
    if (next() % every == 0) data[i] = static_cast<uint8_t>(next() >> 16);
}

}  // namespace

class Corrupt : public ::testing::TestWithParam<const char *> {};

TEST_P(Corrupt, PlaysOrFailsCleanly) {
  const MemSource clean = MemSource::from_file(fixture(GetParam()));
  ASSERT_FALSE(clean.data.empty());
  int played = 0;
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    MemSource m = clean;
    damage(m.data, seed, seed % 2 ? 200 : 2000);
    orvi_io io = m.io();
    PlayerPtr p(orvi_open_io(&io, GetParam(), nullptr));
    if (!p) continue;  // refused at open: that is a clean end too
    played++;
    const char *fake = seed % 3 == 0 ? "{\"hw\":\"all\",\"hw_fail_frame\":5}" : nullptr;
    ASSERT_EQ(orvi_install_fake_backend(p.get(), fake), 0);
    orvi_info_json(p.get());
    int r = 0;
    for (int i = 0; i < 3000; ++i) {
      r = orvi_pump(p.get(), 0);
      if (r == 2 || r < 0) break;
      if (i == 100) orvi_seek(p.get(), orvi_duration_ticks(p.get()) / 2, seed % 2);
    }
    EXPECT_TRUE(r == 2 || r == 1 || r == -3 || r == -5 || r == -11) << GetParam() << " seed " << seed << ": " << r;
    orvi_status_json(p.get());
    orvi_buffer_status(p.get());
  }
  EXPECT_GT(played, 15);  // most damaged sources still open
}

INSTANTIATE_TEST_SUITE_P(Clips, Corrupt, ::testing::Values("av.mkv", "av.mp4", "seek.ts", "pq.mkv"));
