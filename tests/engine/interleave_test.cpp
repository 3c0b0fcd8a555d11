// Badly interleaved sources play to their end: a stream whose packets lie
// further on in the file than the other's must not stop or starve playback.
#include <string>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/core.h"
#include "engine/engine.h"
#include "support/player.h"
#include "support/remux.h"
#include "support/run.h"

namespace {

enum class Want { kEverything, kAudioLate, kVideoLate };

struct Case {
  const char *name;
  const char *fixture;
  AVMediaType late;   // stored after the other stream, in chunks of chunk_s
  double chunk_s;
  int64_t hold_max_ticks;  // 0: the default ceiling
  Want want;
};

const Case kCases[] = {
    {"audio_3s_after_video", "interleave.mkv", AVMEDIA_TYPE_AUDIO, 3, 0, Want::kEverything},
    {"audio_5s_after_video", "interleave.mkv", AVMEDIA_TYPE_AUDIO, 5, 0, Want::kEverything},
    {"audio_10s_after_video", "interleave.mkv", AVMEDIA_TYPE_AUDIO, 10, 0, Want::kEverything},
    {"video_3s_after_audio", "interleave.mkv", AVMEDIA_TYPE_VIDEO, 3, 0, Want::kEverything},
    {"video_5s_after_audio", "interleave.mkv", AVMEDIA_TYPE_VIDEO, 5, 0, Want::kEverything},
    {"video_10s_after_audio", "interleave.mkv", AVMEDIA_TYPE_VIDEO, 10, 0, Want::kEverything},
    {"audio_ending_3s_early", "audio_ends_early.mkv", AVMEDIA_TYPE_UNKNOWN, 0, 0, Want::kEverything},
    // Beyond a ceiling lowered to 4 s: starving audio lets the clock run on
    // the system clock (its late audio is dropped); starving video lets the
    // audio play on (its late frames are dropped).
    {"audio_10s_after_video_beyond_4s", "interleave.mkv", AVMEDIA_TYPE_AUDIO, 10, 4 * ORVI_TICKS, Want::kAudioLate},
    {"video_10s_after_audio_beyond_4s", "interleave.mkv", AVMEDIA_TYPE_VIDEO, 10, 4 * ORVI_TICKS, Want::kVideoLate},
};

}  // namespace

class Interleave : public ::testing::TestWithParam<Case> {};

TEST_P(Interleave, PlaysToTheEnd) {
  const Case &c = GetParam();
  TempDir dir;
  std::string path = fixture(c.fixture);
  if (c.late != AVMEDIA_TYPE_UNKNOWN) {
    RemuxSource src = remux_read(path);
    ASSERT_FALSE(src.packets.empty());
    store_late(src, c.late, c.chunk_s);
    path = (dir.path / "clip.mkv").string();
    ASSERT_EQ(remux_write(src, path), "");
  }
  const int frames = ffprobe_frames(path, 0), audio_frames = ffprobe_frames(path, 1);
  ASSERT_GT(frames, 0);
  ASSERT_GT(audio_frames, 0);

  // The system clock takes over where the audio ends or is late: the
  // stepped one, so what is late depends on the clip alone.
  PlayerPtr p(orvi_open_path(path.c_str(), nullptr));
  ASSERT_TRUE(p);
  p->hold_max_ticks = c.hold_max_ticks;
  FakePlay r = play_through_fake(p.get());
  EXPECT_TRUE(r.errors.empty()) << r.errors[0].second;
  ASSERT_EQ(r.result, 2) << orvi_last_error(p.get());
  EXPECT_EQ(r.presented + r.dropped, frames);
  switch (c.want) {
    case Want::kEverything:
      EXPECT_EQ(r.presented, frames);
      EXPECT_EQ(r.audio_writes, audio_frames);
      EXPECT_FALSE(r.audio_waited);
      break;
    case Want::kAudioLate:
      EXPECT_EQ(r.presented, frames);
      EXPECT_TRUE(r.audio_waited);
      EXPECT_LT(r.audio_writes, audio_frames);
      EXPECT_GT(r.audio_writes, audio_frames / 4);  // the audio comes back each time
      break;
    case Want::kVideoLate:
      EXPECT_GT(r.dropped, 0);
      EXPECT_GT(r.presented, frames / 4);  // the video comes back each time
      EXPECT_EQ(r.audio_writes, audio_frames);
      break;
  }
  // Held beyond capacity, up to the ceiling: about 4 s of packets.
  if (c.hold_max_ticks > 0) {
    if (c.late == AVMEDIA_TYPE_AUDIO) {
      EXPECT_GT(r.max_video_packets, 64);
      EXPECT_LE(r.max_video_packets, 4 * 25 + 1);
    } else {
      EXPECT_GT(r.max_audio_packets, 64);
      EXPECT_LE(r.max_audio_packets, 4 * 47 + 1);
    }
  }
  // Chunks longer than a queue holds were held beyond its capacity, and the
  // buffer report shows it while keeping the configured capacity.
  if (c.want == Want::kEverything && c.chunk_s >= 5) {
    EXPECT_GT(c.late == AVMEDIA_TYPE_AUDIO ? r.max_video_packets : r.max_audio_packets, 64);
  }
  const std::string buffers = orvi_buffer_status(p.get());
  EXPECT_NE(buffers.find("\"video_capacity\":64,"), std::string::npos) << buffers;
  EXPECT_NE(buffers.find("\"audio_capacity\":64,"), std::string::npos) << buffers;
}

INSTANTIATE_TEST_SUITE_P(Clips, Interleave, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// While a stream starves, the buffer report counts the packets held beyond
// the capacity it reports.
TEST(Interleave, BufferReportShowsWhatIsHeldBeyondCapacity) {
  TempDir dir;
  RemuxSource src = remux_read(fixture("interleave.mkv"));
  store_late(src, AVMEDIA_TYPE_AUDIO, 10);
  const std::string path = (dir.path / "clip.mkv").string();
  ASSERT_EQ(remux_write(src, path), "");
  PlayerPtr p(orvi_open_path(path.c_str(), nullptr));
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_install_fake_backend(p.get(), nullptr), 0);
  for (int i = 0; i < 1000 && orvi_q_depth(&p->streams[0].q) <= 100; ++i) ASSERT_GE(orvi_pump(p.get(), 0), 0);
  const int held = orvi_q_depth(&p->streams[0].q);
  ASSERT_GT(held, 100);
  const std::string want = "{\"video_packets\":" + std::to_string(held) + ",\"video_capacity\":64,";
  EXPECT_EQ(std::string(orvi_buffer_status(p.get())).rfind(want, 0), 0u) << orvi_buffer_status(p.get());
}
