// Playback of sources and host moves that would otherwise crash or stand still.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "support/player.h"

namespace {

int fake_audio_writes(orvi_player *p) {
  int frames_and_writes = 0;
  orvi_fake_counters(p, &frames_and_writes, nullptr, nullptr, nullptr);
  return frames_and_writes - orvi_fake_video_frames(p);
}

}  // namespace

TEST(Robustness, AudioThatChangesItsLayout) {
  // Stereo for a second, then mono: the resampler built for two planes must
  // not be fed one.
  PlayerPtr p = open_fixture("stereo_then_mono.aac");
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_install_fake_backend(p.get(), nullptr), 0);
  ASSERT_EQ(pump_to_end(p.get()), 2) << orvi_last_error(p.get());
  EXPECT_EQ(fake_audio_writes(p.get()), 96);
  EXPECT_EQ(p->streams[0].swr_channels, 2);  // still written as the stream declares
}

TEST(Robustness, GapInVideoTimeStamps) {
  // Video alone drives the clock; the frame after the gap lies a second
  // beyond it and must still come.
  PlayerPtr p = open_fixture("gap.mkv");
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_install_fake_backend(p.get(), nullptr), 0);
  ASSERT_EQ(pump_to_end(p.get()), 2);
  EXPECT_EQ(p->presented + p->dropped, 38);
  EXPECT_EQ(p->dropped, 0);
}

TEST(Robustness, AudioEndingBeforeTheVideo) {
  // The fake's clock stops at the end of the last audio written; the last
  // second of video plays on the system clock from there.
  PlayerPtr p = open_fixture("short_audio.mkv");
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_install_fake_backend(p.get(), nullptr), 0);
  ASSERT_EQ(orvi_play(p.get()), 0);
  ASSERT_EQ(pump_to_end(p.get(), 1000, 20), 2);
  // The end can come while the last frame waits for its time; it follows.
  for (int i = 0; i < 10 && p->streams[0].cur_frame; ++i) ASSERT_GE(orvi_pump(p.get(), 20), 0);
  EXPECT_EQ(p->presented + p->dropped, 50);
  EXPECT_EQ(p->clock.audio_ended, 1);
  ASSERT_EQ(orvi_seek(p.get(), 0, 0), 0);
  EXPECT_EQ(p->clock.audio_ended, 0);  // a seek gives the audio clock back
}

TEST(Robustness, KeptPacketOfADeselectedStream) {
  // With the video queue full and a video packet kept aside (the system
  // clock stands: nothing falls due), the host turns to audio only: the kept
  // packet must not block reading for good.
  PlayerPtr p = open_fixture("av.mkv", "{\"video_queue\":8,\"clock_system\":true}");
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_install_fake_backend(p.get(), nullptr), 0);
  for (int i = 0; i < 100 && !p->pending_packet; ++i) ASSERT_GE(orvi_pump(p.get(), 0), 0);
  ASSERT_NE(p->pending_packet, nullptr);
  ASSERT_EQ(p->pending_packet->stream_index, 0);
  ASSERT_EQ(orvi_select(p.get(), -2, -1, -1, -1), 0);
  ASSERT_EQ(orvi_set_config(p.get(), "{\"clock_system\":false}"), 0);  // the fake's clock again
  ASSERT_EQ(pump_to_end(p.get()), 2);
  EXPECT_EQ(fake_audio_writes(p.get()), 95);
}

TEST(Robustness, PacketsLeftInADeselectedQueue) {
  // The audio queue keeps what it holds when audio is deselected; nothing
  // takes from it any more, so it must not hold back the end.
  PlayerPtr p = open_fixture("av.mkv", "{\"clock_system\":true}");
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_install_fake_backend(p.get(), nullptr), 0);
  for (int i = 0; i < 40; ++i) ASSERT_GE(orvi_pump(p.get(), 0), 0);
  ASSERT_EQ(orvi_select(p.get(), -1, -2, -1, -1), 0);
  ASSERT_GT(orvi_q_depth(&p->streams[1].q), 0);
  ASSERT_EQ(orvi_set_config(p.get(), "{\"clock_system\":false}"), 0);  // video drives the clock
  ASSERT_EQ(pump_to_end(p.get()), 2);
  EXPECT_EQ(p->presented + p->dropped, 50);
  EXPECT_GT(orvi_q_depth(&p->streams[1].q), 0);  // kept until a seek or flush
}
