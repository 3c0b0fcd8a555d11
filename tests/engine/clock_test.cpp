#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/core.h"
#include "engine/engine.h"
#include "support/fake_time.h"
#include "support/player.h"
#include "support/recording_backend.h"

namespace {

TEST(Clock, MissingHandle) {
  EXPECT_EQ(orvi_clock_now(nullptr), 0);
  EXPECT_EQ(orvi_play(nullptr), ORVI_ERR_INVALID);
  EXPECT_EQ(orvi_pause(nullptr), ORVI_ERR_INVALID);
  EXPECT_EQ(orvi_is_playing(nullptr), 0);
  EXPECT_EQ(orvi_eof(nullptr), 0);
  EXPECT_EQ(orvi_set_rate(nullptr, 1.0), ORVI_ERR_INVALID);
  EXPECT_EQ(orvi_set_audio_delay(nullptr, 5), ORVI_ERR_INVALID);
}

TEST(Clock, SystemClockStandsStillBeforePlay) {
  FakeTime time;
  PlayerPtr p = open_fixture("av.mkv", R"({"clock_system":true})");
  ASSERT_TRUE(p);
  time.install(p.get());
  EXPECT_EQ(orvi_clock_now(p.get()), 0);
  time.advance_ms(5);
  EXPECT_EQ(orvi_clock_now(p.get()), 0);
  EXPECT_EQ(orvi_is_playing(p.get()), 0);
}

// Zero is excluded and 8.0 included; NaN and infinity are refused too.
TEST(Clock, RateOutsideZeroToEightIsRefused) {
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  struct {
    double rate;
    int want;
  } cases[] = {{0.0, -4}, {-1.0, -4}, {8.5, -4}, {std::nan(""), -4},
               {std::numeric_limits<double>::infinity(), -4}, {8.0, 0}, {0.25, 0}};
  for (const auto &c : cases) {
    // Reset for each case, so a refused rate can be seen to leave the old value in place.
    p->rate = 1.0;
    EXPECT_EQ(orvi_set_rate(p.get(), c.rate), c.want) << c.rate;
    EXPECT_EQ(p->rate, c.want == 0 ? c.rate : 1.0) << c.rate;
  }
}

// Two stretches of 30 ms played, each followed by 30 ms paused: the clock
// counts the played ones alone.
TEST(Clock, PausedTimeDoesNotCount) {
  FakeTime time;
  PlayerPtr p = open_fixture("av.mkv", R"({"clock_system":true})");
  ASSERT_TRUE(p);
  time.install(p.get());
  for (int segment = 0; segment < 2; ++segment) {
    ASSERT_EQ(orvi_play(p.get()), 0);
    EXPECT_EQ(orvi_play(p.get()), 0);  // already playing: nothing moves
    time.advance_ms(30);
    ASSERT_EQ(orvi_pause(p.get()), 0);
    int64_t paused_at = orvi_clock_now(p.get());
    EXPECT_EQ(paused_at, (segment + 1) * 300000);
    time.advance_ms(30);
    EXPECT_EQ(orvi_clock_now(p.get()), paused_at);
    EXPECT_EQ(orvi_pause(p.get()), 0);
  }
  EXPECT_EQ(orvi_clock_now(p.get()), 600000);
}

TEST(Clock, RateScalesTheSystemClockWithoutAJump) {
  FakeTime time;
  PlayerPtr p = open_fixture("av.mkv", R"({"clock_system":true})");
  ASSERT_TRUE(p);
  time.install(p.get());
  set_clock(p.get(), 50000000);
  ASSERT_EQ(orvi_play(p.get()), 0);
  time.advance_ms(20);
  ASSERT_EQ(orvi_set_rate(p.get(), 2.0), 0);
  const int64_t at_change = p->clock.anchor_ticks;
  EXPECT_EQ(at_change, 50000000 + 200000);
  EXPECT_EQ(orvi_clock_now(p.get()), at_change);  // no jump at the change
  time.advance_ms(20);
  EXPECT_EQ(orvi_clock_now(p.get()) - at_change, 2 * 200000);
}

TEST(Clock, AudioClockMinusDelayAndItsLastReading) {
  RecordingBackend be(RecordingBackend::Hw::kNone);
  PlayerPtr p = open_fixture("av.mkv", nullptr, &be.table);
  ASSERT_TRUE(p);
  set_clock(p.get(), 777);  // what the system clock shows while not playing
  ASSERT_EQ(orvi_set_audio_delay(p.get(), 1000000), 0);

  be.fixed_clock = -1;
  EXPECT_EQ(orvi_clock_now(p.get()), 777);  // not known yet: the system clock
  be.fixed_clock = 5000000;
  EXPECT_EQ(orvi_clock_now(p.get()), 4000000);
  be.fixed_clock = -1;
  EXPECT_EQ(orvi_clock_now(p.get()), 4000000);  // the last reading stays
  orvi_clock_reset(p.get());                     // as a seek or flush does
  EXPECT_EQ(orvi_clock_now(p.get()), 777);

  // Playing anchors the system clock at the reading.
  be.fixed_clock = 7000000;
  ASSERT_EQ(orvi_play(p.get()), 0);
  EXPECT_EQ(p->clock.anchor_ticks, 6000000);
}

// A device plays what was written in real time, so when the last audio has
// been written it has up to the read-ahead still to play: the clock follows
// it to the end, also for a host that never starts the system clock, and the
// rate (which moves only the system clock) does not hurry the last frames.
// The device and the player share a time that the pump's idle sleeps move.
TEST(Clock, TheDeviceClockLeadsUntilTheLastAudioIsHeard) {
  for (const double rate : {0.0, 8.0}) {
    SCOPED_TRACE(rate);
    FakeTime time;
    RecordingBackend be(RecordingBackend::Hw::kNone);
    be.plays_in_real_time = true;
    be.time_ns = &time.ns;
    PlayerPtr p = open_fixture("av.mkv", nullptr, &be.table);
    ASSERT_TRUE(p);
    time.install(p.get());
    if (rate > 0) {
      ASSERT_EQ(orvi_set_rate(p.get(), rate), 0);
      ASSERT_EQ(orvi_play(p.get()), 0);
    }
    // A hang guard: the clip lasts 2 s of the shared time.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int r = 0;
    while ((r = orvi_pump(p.get(), 5)) != 2 && std::chrono::steady_clock::now() < give_up) ASSERT_GE(r, 0);
    ASSERT_EQ(r, 2) << "stalled at " << orvi_clock_now(p.get());
    EXPECT_EQ(p->presented + p->dropped, 50);
    EXPECT_EQ(p->dropped, 0);  // the shared time never runs while the engine works
    // Every frame was due by the device's own reading (25 fps: 40 ms a frame).
    int64_t heard = -1;
    for (const RecCall &c : be.calls) {
      if (c.slot == "audio_clock") heard = c.a;
      if (c.slot == "video_present") {
        EXPECT_GE(heard, c.a - 400000) << "frame at " << c.a;
      }
    }
  }
}

TEST(Clock, SystemClockNeverAsksTheBackend) {
  RecordingBackend be(RecordingBackend::Hw::kNone);
  be.fixed_clock = 5000000;
  PlayerPtr p = open_fixture("av.mkv", R"({"clock_system":true})", &be.table);
  ASSERT_TRUE(p);
  set_clock(p.get(), 123);
  EXPECT_EQ(orvi_clock_now(p.get()), 123);
  EXPECT_EQ(be.count("audio_clock"), 0);
}

TEST(Clock, VideoOnlyClockIsTheAnchorAndIgnoresRealTimeAndDelay) {
  FakeTime time;
  RecordingBackend be(RecordingBackend::Hw::kNone);
  be.fixed_clock = 9000000;
  PlayerPtr p = open_fixture("av.mkv", nullptr, &be.table);
  ASSERT_TRUE(p);
  time.install(p.get());
  p->sel_audio = -1;
  ASSERT_EQ(orvi_set_audio_delay(p.get(), 300), 0);
  ASSERT_EQ(orvi_play(p.get()), 0);
  set_clock(p.get(), 2400000);
  time.advance_ms(5);
  EXPECT_EQ(orvi_clock_now(p.get()), 2400000);
  EXPECT_TRUE(orvi_clock_video_driven(p.get()));
  EXPECT_EQ(be.count("audio_clock"), 0);
  p->sel_video = -1;  // nothing selected: the system clock, which runs
  EXPECT_FALSE(orvi_clock_video_driven(p.get()));
  EXPECT_EQ(orvi_clock_now(p.get()), 2400000 + 50000);
}

// Seeking and flushing forget the audio, each through the clock's reset:
// nothing written, heard, late, draining or ended is left.
TEST(Clock, SeekAndFlushForgetTheAudio) {
  for (const bool seek : {false, true}) {
    for (const bool ended : {false, true}) {
      SCOPED_TRACE(std::string(seek ? "seek" : "flush") + (ended ? ", audio ended" : ", audio draining and late"));
      RecordingBackend be(RecordingBackend::Hw::kNone);
      be.fixed_clock = 5000000;
      PlayerPtr p = open_fixture("av.mkv", nullptr, &be.table);
      ASSERT_TRUE(p);
      const orvi_clock &c = p->clock;
      ASSERT_EQ(orvi_clock_read(p.get()), 5000000);
      if (ended) {
        // The backend has played all that was written: the audio ends at once.
        orvi_clock_audio_written(p.get(), 4000000, 1000000);
        orvi_clock_audio_drain(p.get(), true, 5000000, 5000000);
        ASSERT_EQ(c.audio_ended, 1);
      } else {
        orvi_clock_audio_written(p.get(), 5000000, 1000000000);
        orvi_clock_audio_drain(p.get(), true, 5000000, 5000000);
        ASSERT_EQ(c.audio_draining, 1);
        orvi_clock_audio_late(p.get(), 5000000);
        ASSERT_EQ(c.audio_waiting, 1);
      }
      ASSERT_EQ(c.audio_clock_valid, 1);
      ASSERT_NE(c.audio_end_ticks, 0);
      ASSERT_NE(c.audio_block_ticks, 0);
      ASSERT_EQ(seek ? orvi_seek(p.get(), 0, 1) : orvi_flush(p.get()), 0);
      EXPECT_EQ(c.audio_clock_valid, 0);
      EXPECT_EQ(c.audio_end_ticks, 0);
      EXPECT_EQ(c.audio_block_ticks, 0);
      EXPECT_EQ(c.audio_ended, 0);
      EXPECT_EQ(c.audio_draining, 0);
      EXPECT_EQ(c.audio_waiting, 0);
      be.fixed_clock = 6000000;
      EXPECT_EQ(orvi_clock_now(p.get()), 6000000);  // the backend's clock again
    }
  }
}

TEST(Clock, EofReportsThePumpFlag) {
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  EXPECT_EQ(orvi_eof(p.get()), 0);
  p->eof = 1;
  EXPECT_EQ(orvi_eof(p.get()), 1);
}

}  // namespace
