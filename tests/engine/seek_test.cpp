#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "support/mem_source.h"
#include "support/player.h"
#include "support/recording_backend.h"

namespace {

// Pumps until the backend has been handed a video frame.
void pump_to_first_frame(orvi_player *p, RecordingBackend &rec) {
  for (int i = 0; i < 200 && rec.present_pts.empty(); ++i) ASSERT_GE(orvi_pump(p, 0), 0);
}

constexpr int64_t kHalfFrame = 200000;  // 25 fps

}  // namespace

class AccurateSeek : public ::testing::TestWithParam<const char *> {};

TEST_P(AccurateSeek, LandsOnTheFirstFrameAtOrAfterTargetLessHalfAFrame) {
  const std::string path = fixture(GetParam());
  const std::vector<ProbedFrame> frames = ffprobe_video_frames(path);
  ASSERT_GT(frames.size(), 100u);
  for (int64_t target : {9000000LL, 20000000LL, 33000000LL, 49600000LL, 12345678LL}) {
    RecordingBackend rec;
    PlayerPtr p = open_fixture(GetParam(), nullptr, &rec.table);
    ASSERT_TRUE(p);
    ASSERT_EQ(orvi_seek(p.get(), target, 0), 0) << orvi_last_error(p.get());
    int64_t want = first_frame_at_or_after(frames, target - kHalfFrame);
    EXPECT_EQ(orvi_last_seek_landed_ticks(p.get()), want) << GetParam() << " " << target;
    // The landed frame is the first one presented.
    orvi_select(p.get(), -1, -2, -1, -1);
    pump_to_first_frame(p.get(), rec);
    ASSERT_FALSE(rec.present_pts.empty());
    EXPECT_EQ(rec.present_pts[0], want) << GetParam() << " " << target;
  }
}

// MPEG-TS seeks by searching time stamps and can land after the target, or
// (near the end) after the last key frame before it, where nothing decodes:
// the re-seek with growing back-offs makes both good.
INSTANTIATE_TEST_SUITE_P(Containers, AccurateSeek, ::testing::Values("seek.mkv", "seek.ts"));

TEST(Seek, FastLandsOnTheKeyFrame) {
  const std::vector<ProbedFrame> frames = ffprobe_video_frames(fixture("seek.mkv"));
  PlayerPtr p = open_fixture("seek.mkv");
  ASSERT_TRUE(p);
  for (int64_t target : {33000000LL, 20000000LL, 45000000LL}) {
    ASSERT_EQ(orvi_seek(p.get(), target, 1), 0);
    EXPECT_EQ(orvi_last_seek_landed_ticks(p.get()), key_frame_at_or_before(frames, target)) << target;
  }
}

TEST(Seek, TargetsAreClamped) {
  const std::vector<ProbedFrame> frames = ffprobe_video_frames(fixture("seek.mkv"));
  ASSERT_FALSE(frames.empty());
  PlayerPtr p = open_fixture("seek.mkv");
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_seek(p.get(), -50000000, 0), 0);
  EXPECT_EQ(orvi_last_seek_landed_ticks(p.get()), frames[0].ticks);  // the first frame from 0
  ASSERT_EQ(orvi_seek(p.get(), orvi_duration_ticks(p.get()) + 100000000, 0), 0);
  int64_t landed = orvi_last_seek_landed_ticks(p.get());
  EXPECT_LE(landed, orvi_duration_ticks(p.get()));
  EXPECT_GE(landed, orvi_duration_ticks(p.get()) - 800000);
}

// Video starting after the source's start (0.5 s after its audio): a target
// before the first frame lands on that frame, and it is presented.
TEST(Seek, ATargetBeforeTheFirstFrameLandsOnIt) {
  const std::vector<ProbedFrame> frames = ffprobe_video_frames(fixture("a0v5.mkv"));
  ASSERT_FALSE(frames.empty());
  ASSERT_GT(frames[0].ticks, 4000000);
  for (int fast : {0, 1}) {
    for (int64_t target : {int64_t{1}, int64_t{1000000}, frames[0].ticks - kHalfFrame - 1}) {
      RecordingBackend rec;
      PlayerPtr p = open_fixture("a0v5.mkv", nullptr, &rec.table);
      ASSERT_TRUE(p);
      ASSERT_EQ(orvi_seek(p.get(), target, fast), 0) << orvi_last_error(p.get());
      EXPECT_EQ(orvi_last_seek_landed_ticks(p.get()), frames[0].ticks) << target << " fast " << fast;
      pump_to_first_frame(p.get(), rec);
      ASSERT_FALSE(rec.present_pts.empty());
      EXPECT_EQ(rec.present_pts[0], frames[0].ticks) << target << " fast " << fast;
    }
  }
}

// A raw elementary stream has neither time stamps nor an index to seek by:
// a seek decodes from its first byte, counting frames, and what follows the
// landing plays. (A failed attempt to seek by time reads it to its end.)
TEST(Seek, ARawStreamIsSoughtByDecodingFromItsStart) {
  struct {
    int64_t target;
    int64_t landed;
    size_t frames;
  } cases[] = {{0, 0, 50}, {10000000, 10000000, 25}, {14000000, 14000000, 15}};
  for (const auto &c : cases) {
    RecordingBackend rec;
    PlayerPtr p = open_fixture("raw.h264", nullptr, &rec.table);
    ASSERT_TRUE(p);
    ASSERT_EQ(orvi_seek(p.get(), c.target, 0), 0) << orvi_last_error(p.get());
    EXPECT_EQ(orvi_last_seek_landed_ticks(p.get()), c.landed) << c.target;
    orvi_play(p.get());
    ASSERT_EQ(pump_to_end(p.get()), 2) << orvi_last_error(p.get());
    ASSERT_EQ(rec.present_pts.size(), c.frames) << c.target;
    EXPECT_EQ(rec.present_pts.front(), c.landed) << c.target;
    EXPECT_EQ(rec.present_pts.back(), 19600000) << c.target;
  }
}

TEST(Seek, AudioOnlyLandsOnTheClampedTarget) {
  PlayerPtr p = open_fixture("seek.mkv");
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_select(p.get(), -2, -1, -1, -1), 0);
  ASSERT_EQ(orvi_seek(p.get(), 12345678, 0), 0);
  EXPECT_EQ(orvi_last_seek_landed_ticks(p.get()), 12345678);
  EXPECT_EQ(orvi_clock_now(p.get()), 12345678);  // system clock anchored, not playing
}

TEST(Seek, BackendHearsFlushThenDiscontinuity) {
  for (uint32_t abi : {1u, 2u}) {
    RecordingBackend rec;
    rec.table.abi = abi;
    PlayerPtr p = open_fixture("seek.mkv", nullptr, &rec.table);
    ASSERT_TRUE(p);
    rec.clear();
    ASSERT_EQ(orvi_seek(p.get(), -7, 0), 0);
    ASSERT_EQ(orvi_seek(p.get(), 33000000, 0), 0);
    std::vector<std::string> want = {"audio_flush", "subtitle_clear", "audio_flush",
                                     "subtitle_clear"};
    if (abi == 2)
      want = {"audio_flush", "audio_discontinuity 0", "subtitle_clear", "audio_flush",
              "audio_discontinuity 33000000", "subtitle_clear"};
    EXPECT_EQ(rec.lines({"audio_flush", "audio_discontinuity", "subtitle_clear"}), want) << abi;

    rec.clear();
    rec.fixed_clock = 7000000;
    ASSERT_EQ(orvi_flush(p.get()), 0);
    std::vector<std::string> flush_want = {"audio_flush"};
    if (abi == 2) flush_want.push_back("audio_discontinuity 7000000");
    EXPECT_EQ(rec.lines({"audio_flush", "audio_discontinuity", "subtitle_clear"}), flush_want);
  }
}

// A flush tells the backend where the clock stood before the flush forgets
// the audio: late audio, there, leaves the clock to the system clock.
TEST(Seek, FlushReadsTheClockBeforeItForgetsTheAudio) {
  RecordingBackend rec;
  PlayerPtr p = open_fixture("seek.mkv", nullptr, &rec.table);
  ASSERT_TRUE(p);
  rec.fixed_clock = 7000000;
  orvi_clock_audio_late(p.get(), 3000000);
  rec.clear();
  ASSERT_EQ(orvi_flush(p.get()), 0);
  EXPECT_EQ(rec.lines({"audio_flush", "audio_discontinuity", "audio_clock"}),
            (std::vector<std::string>{"audio_flush", "audio_discontinuity 3000000"}));
  EXPECT_EQ(orvi_clock_now(p.get()), 7000000);  // the audio is no longer late
}

TEST(Seek, EverySeekAndFlushRaisesTheEpochOnce) {
  PlayerPtr p = open_fixture("seek.mkv");
  ASSERT_TRUE(p);
  EXPECT_EQ(orvi_source_epoch(p.get()), 0u);
  ASSERT_EQ(orvi_seek(p.get(), 10000000, 0), 0);
  EXPECT_EQ(orvi_source_epoch(p.get()), 1u);
  ASSERT_EQ(orvi_seek(p.get(), 30000000, 1), 0);
  EXPECT_EQ(orvi_source_epoch(p.get()), 2u);
  ASSERT_EQ(orvi_flush(p.get()), 0);
  EXPECT_EQ(orvi_source_epoch(p.get()), 3u);
  for (int i = 0; i < ORVI_MAX_STREAMS; ++i) EXPECT_EQ(p->cue_cursor[i], -1);
}

TEST(Seek, SeekResetsTheEngine) {
  PlayerPtr p = open_fixture("seek.mkv");
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_install_fake_backend(p.get(), nullptr), 0);
  orvi_play(p.get());
  ASSERT_EQ(pump_to_end(p.get(), 2000), 2);
  ASSERT_EQ(orvi_eof(p.get()), 1);
  ASSERT_EQ(orvi_seek(p.get(), 20000000, 0), 0);
  EXPECT_EQ(orvi_eof(p.get()), 0);
  EXPECT_EQ(p->clock.audio_end_ticks, 0);
  EXPECT_EQ(p->clock.audio_clock_valid, 0);
  EXPECT_EQ(p->pending_packet, nullptr);
  EXPECT_EQ(orvi_q_depth(&p->streams[0].q), 0);
  // The audio read while decoding forward is kept from the landing on.
  const orvi_q &aq = p->streams[1].q;
  for (int32_t i = aq.head; i < aq.tail; ++i) {
    const AVPacket *a = aq.items[i];
    EXPECT_GT(orvi_pts(p.get(), p->streams[1].st->time_base, a->pts + a->duration),
              orvi_last_seek_landed_ticks(p.get()));
  }
  // Playback resumes from the landing and runs to the end again.
  EXPECT_EQ(pump_to_end(p.get(), 2000), 2);
}

TEST(Seek, FailureChangesNothing) {
  // Without a host seek the source cannot go back: a target ahead is read
  // on to, one that playback has passed is refused.
  MemSource m = MemSource::from_file(fixture("seek.ts"));
  orvi_io io = m.io(false, false);
  RecordingBackend rec;
  PlayerPtr p(orvi_open_io(&io, "seek.ts", nullptr));
  ASSERT_TRUE(p) << orvi_last_open_error();
  ASSERT_EQ(orvi_install_backend(p.get(), &rec.table), 0);
  ASSERT_EQ(orvi_seek(p.get(), 30000000, 0), 0) << orvi_last_error(p.get());
  const int64_t landed = orvi_last_seek_landed_ticks(p.get());
  EXPECT_GE(landed, 30000000 - 200000);
  rec.clear();
  EXPECT_EQ(orvi_seek(p.get(), 10000000, 0), -7);
  EXPECT_EQ(orvi_last_error_code(p.get()), -7);
  EXPECT_STREQ(orvi_last_error(p.get()), "seek: the source cannot seek back");
  EXPECT_EQ(orvi_source_epoch(p.get()), 1u);
  EXPECT_EQ(orvi_last_seek_landed_ticks(p.get()), landed);
  EXPECT_EQ(rec.count("audio_flush"), 0);
  // The frame landed on still comes first.
  for (int i = 0; i < 50 && rec.present_pts.empty(); ++i) ASSERT_GE(orvi_pump(p.get(), 0), 0);
  ASSERT_FALSE(rec.present_pts.empty());
  EXPECT_EQ(rec.present_pts[0], landed);
}

TEST(Seek, MissingOrClosed) {
  EXPECT_EQ(orvi_seek(nullptr, 0, 0), -4);
  EXPECT_EQ(orvi_flush(nullptr), -4);
  EXPECT_EQ(orvi_source_epoch(nullptr), 0u);
  EXPECT_EQ(orvi_last_seek_landed_ticks(nullptr), 0);
  PlayerPtr bare = bare_player(false);
  EXPECT_EQ(orvi_seek(bare.get(), 0, 0), -4);  // no demuxer
  bare->closed = 1;
  EXPECT_EQ(orvi_seek(bare.get(), 0, 0), -10);
}

TEST(Seek, FallbackAfterASeekKeepsTheKeyFrame) {
  // The fake ends its decoder's input at the seek's hw_flush, so the first
  // packet after the seek is refused and the stream falls back to software.
  // That packet is the key frame: without it the software decoder would drop
  // the whole first group of pictures.
  PlayerPtr p = open_fixture("seek.mkv");
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_install_fake_backend(p.get(), "{\"hw\":\"h264\"}"), 0);
  ASSERT_EQ(orvi_seek(p.get(), 0, 0), 0);  // opens the emulated decoder
  ASSERT_EQ(orvi_seek(p.get(), 0, 0), 0);  // flushes it
  orvi_play(p.get());
  ASSERT_EQ(pump_to_end(p.get(), 3000), 2);
  EXPECT_EQ(p->presented + p->dropped, static_cast<int64_t>(ffprobe_video_frames(fixture("seek.mkv")).size()));
  ASSERT_EQ(p->nb_fallbacks, 1);
  EXPECT_EQ(p->fallbacks[0].reason, orvi_fallback_reason::failed);
  EXPECT_EQ(p->hw_frames, 0);
}

TEST(Seek, AudioResumesAtTheLandingWithADelayingDecoder) {
  // With B-frames the decoder gives the landing frame only after reading
  // packets beyond it; the audio among them is what plays next.
  PlayerPtr p = open_fixture("seek_b.mkv");
  ASSERT_TRUE(p);
  RecordingBackend rec;
  ASSERT_EQ(orvi_install_backend(p.get(), &rec.table), 0);
  for (int64_t target : {33000000LL, 12000000LL}) {
    ASSERT_EQ(orvi_seek(p.get(), target, 0), 0);
    const int64_t landed = orvi_last_seek_landed_ticks(p.get());
    rec.clear();
    for (int i = 0; i < 50 && rec.count("audio_write") == 0; ++i) ASSERT_GE(orvi_pump(p.get(), 0), 0);
    std::vector<const RecCall *> writes = rec.of("audio_write");
    ASSERT_FALSE(writes.empty());
    const int64_t first_audio = writes[0]->b;  // the pts argument
    EXPECT_LE(first_audio, landed) << target;
    EXPECT_GT(first_audio, landed - 213334) << target;  // within one AAC frame of 1024 samples
  }
}
