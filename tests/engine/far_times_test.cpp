// Time stamps, audio delays and backend clocks at the ends of the 64-bit
// range: every sum and difference of ticks saturates. The sanitizer build
// (make asan-test) stops at the first signed overflow, so these runs there
// are the check that none is left.
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/player.h"
#include "support/recording_backend.h"
#include "support/remux.h"
#include "support/run.h"

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// av.mkv whose packets from 1 s on lie 10^12 s later: beyond what ticks
// can hold, so their times saturate.
std::string jumping_clip(const std::filesystem::path &dir) {
  RemuxSource src = remux_read(fixture("av.mkv"));
  for (RemuxPacket &rp : src.packets) {
    if (rp.seconds < 1) continue;
    const AVRational tb = src.time_bases[rp.pkt->stream_index];
    const int64_t jump = av_rescale_q(1000000000000LL, AVRational{1, 1}, tb);
    std::shared_ptr<AVPacket> moved(av_packet_clone(rp.pkt.get()), [](AVPacket *p) { av_packet_free(&p); });
    moved->pts += jump;
    moved->dts += jump;
    rp.pkt = moved;
  }
  const std::string path = (dir / "jump.mkv").string();
  return remux_write(src, path).empty() ? path : "";
}

// Pumps a while, reading the reports on the way; the results stay valid.
void pump_and_report(orvi_player *p, int calls) {
  for (int i = 0; i < calls; ++i) {
    int r = orvi_pump(p, 0);
    ASSERT_GE(r, 0) << orvi_last_error(p);
    orvi_status_json(p);
    orvi_buffer_status(p);
    if (r == 2) return;
  }
}

}  // namespace

TEST(FarTimes, JumpsDelaysAndClocksAtTheEndsOfTheRange) {
  TempDir dir;
  const std::string path = jumping_clip(dir.path);
  ASSERT_FALSE(path.empty());
  struct {
    int64_t delay;
    bool fixed_clock;  // the backend's clock stands near the upper end
  } cases[] = {{0, false}, {kMin, false}, {kMax, false}, {kMin + 1, false}, {0, true}, {kMin, true}, {kMax, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE("delay " + std::to_string(c.delay) + (c.fixed_clock ? " fixed clock" : ""));
    RecordingBackend rec;
    if (c.fixed_clock) rec.fixed_clock = kMax - 1;
    PlayerPtr p(orvi_open_path(path.c_str(), nullptr));
    ASSERT_TRUE(p);
    ASSERT_EQ(orvi_install_backend(p.get(), &rec.table), 0);
    ASSERT_EQ(orvi_set_audio_delay(p.get(), c.delay), 0);
    orvi_play(p.get());
    pump_and_report(p.get(), 300);
    orvi_seek(p.get(), kMax, 0);
    pump_and_report(p.get(), 50);
  }
}

// Without a delay the jump plays through: the audio and the video jump
// together, and the end comes.
TEST(FarTimes, ATimeStampJumpPlaysThrough) {
  TempDir dir;
  const std::string path = jumping_clip(dir.path);
  ASSERT_FALSE(path.empty());
  PlayerPtr p(orvi_open_path(path.c_str(), nullptr));
  ASSERT_TRUE(p);
  FakePlay r = play_through_fake(p.get());
  EXPECT_EQ(r.result, 2);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.presented + r.dropped, ffprobe_frames(path, 0));
}

// A positive audio delay makes the picture follow later; the audio written
// ahead is measured on the audio heard, so a delay beyond that lead does not
// shut the audio out for good.
TEST(FarTimes, AnAudioDelayBeyondTheLeadPlaysOn) {
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_set_audio_delay(p.get(), 5000000), 0);  // 0.5 s
  FakePlay r = play_through_fake(p.get());
  ASSERT_EQ(r.result, 2);
  EXPECT_EQ(r.presented, ffprobe_frames(fixture("av.mkv"), 0));
  EXPECT_EQ(r.audio_writes, ffprobe_frames(fixture("av.mkv"), 1));
}
