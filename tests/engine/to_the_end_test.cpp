// Files of the kinds people have, played to their end through the fake
// backend: read errors, nothing to play, refused packets, a stream whose
// decoder cannot open, a failing backend decoder, audio that starts late,
// frames without time stamps, low-rate audio and a far time stamp. Each
// plays to its end (2), with what ffprobe decodes presented and written.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/engine.h"
#include "support/mem_source.h"
#include "support/player.h"
#include "support/recording_backend.h"
#include "support/remux.h"
#include "support/run.h"

namespace {

// Makes the clip of a case in dir; returns its path, "" when it failed.
using Make = std::function<std::string(const std::filesystem::path &dir)>;

Make fixture_file(const char *name) {
  return [name](const std::filesystem::path &) { return fixture(name); };
}

// interleave.mkv with a few audio packets damaged.
std::string damaged_audio(const std::filesystem::path &dir) {
  RemuxSource src = remux_read(fixture("interleave.mkv"));
  for (size_t n : {100, 101, 102, 250}) damage_packet(src, 1, n, 0, 16, 0xff);
  std::string path = (dir / "damaged_audio.mkv").string();
  return remux_write(src, path).empty() ? path : "";
}

// interleave.mkv with every audio packet damaged: its decoder refuses them all.
std::string all_audio_damaged(const std::filesystem::path &dir) {
  RemuxSource src = remux_read(fixture("interleave.mkv"));
  for (size_t n = 0; n < 600; ++n) damage_packet(src, 1, n, 1, 16, 0xff);
  std::string path = (dir / "all_audio_damaged.mkv").string();
  return remux_write(src, path).empty() ? path : "";
}

// interleave.mkv with a few video packets damaged.
std::string damaged_video(const std::filesystem::path &dir) {
  RemuxSource src = remux_read(fixture("interleave.mkv"));
  for (size_t n : {30, 31, 120}) damage_packet(src, 0, n, 4, 64, 0x00);
  std::string path = (dir / "damaged_video.mkv").string();
  return remux_write(src, path).empty() ? path : "";
}

// interleave.mkv with its AAC configuration overwritten: the audio decoder
// cannot be opened.
std::string broken_audio_config(const std::filesystem::path &dir) {
  RemuxSource src = remux_read(fixture("interleave.mkv"));
  AVCodecParameters *par = src.params[1].get();
  for (int i = 0; i < par->extradata_size; ++i) par->extradata[i] = 0xff;
  std::string path = (dir / "broken_audio_config.mkv").string();
  return remux_write(src, path).empty() ? path : "";
}

constexpr int kNone = -1;  // no audio to write
constexpr int kAll = -2;   // what ffprobe decodes

struct Case {
  const char *name;
  Make make;
  const char *fake;    // the fake's options
  int error;           // the one error the pump reports, 0 none
  const char *message; // its message's beginning
  int video;           // frames presented: kAll, kNone or a count
  int dropped;         // frames dropped
  int audio;           // audio writes: kAll, kNone, or more than ffprobe's count (silence first)
  bool waits = false;  // the clock runs on the system clock until the audio comes
};

constexpr int kMoreThanAll = -3;

const Case kCases[] = {
    // A read error ends reading, is reported once, and what was queued plays.
    {"read_error", fixture_file("garbage_bintext.bin"), nullptr, -11,
     "av_read_frame: Input/output error", kAll, 0, kNone},
    // Nothing to play: finished at once.
    {"no_streams", fixture_file("no_streams.mp4"), nullptr, 0, "", kNone, 0, kNone},
    // A refused packet is skipped: FLAC's last packet in NUT carries only new
    // extradata; damaged AAC packets.
    {"flac_extradata_packet", fixture_file("ffv1_flac.nut"), nullptr, 0, "", kAll, 0, kAll},
    {"damaged_audio_packets", damaged_audio, nullptr, 0, "", kAll, 0, kAll},
    {"damaged_video_packets", damaged_video, nullptr, 0, "", kAll, 0, kAll},
    // A decoder that refuses every packet ends its stream, once.
    {"audio_refuses_every_packet", all_audio_damaged, nullptr, -3,
     "stream 1: 128 packets refused in a row, the last with audio send_packet: ", 300, 0, kNone},
    // The audio decoder cannot be opened: reported once, the video plays on
    // its own clock.
    {"audio_decoder_fails", broken_audio_config, nullptr, -3,
     "stream 1: avcodec_open2: ", 300, 0, kNone},
    // Audio 1 s after the video: silence first, no frame lost. Audio 11 s
    // after: the system clock runs until it begins.
    {"audio_1s_late", fixture_file("audio_late_1s.mkv"), nullptr, 0, "", kAll, 0, kMoreThanAll},
    {"audio_11s_late", fixture_file("audio_late_11s.mkv"), nullptr, 0, "", kAll, 0,
     kAll, true},
    // Audio that ends before the video: the end comes once the last frame
    // has been presented.
    {"audio_ends_1s_early", fixture_file("short_audio.mkv"), nullptr, 0, "", kAll, 0,
     kAll},
    {"twelve_seconds", fixture_file("interleave.mkv"), nullptr, 0, "", kAll, 0, kAll},
    // Frames without time stamps: raw H.264, and the last frame of MPEG-4
    // with B-frames in AVI.
    {"raw_h264", fixture_file("raw.h264"), nullptr, 0, "", kAll, 0, kNone},
    {"mpeg4_b_frames_avi", fixture_file("mpeg4_b.avi"), nullptr, 0, "", kAll, 0, kNone},
    // 8 kHz audio in packets of 4,096 samples.
    {"low_rate_audio", fixture_file("u8_8k.wav"), nullptr, 0, "", kNone, 0, kAll},
    // An MP3 with a cover: the picture once, the sound whole.
    {"cover_picture", fixture_file("seek3_cover.mp3"), nullptr, 0, "", 1, 0, kAll},
    // One frame 6,553 s beyond the end: dropped once the source is read.
    {"far_time_stamp", fixture_file("ctts_far.mp4"), nullptr, 0, "", 49, 1, kAll},
};

}  // namespace

class ToTheEnd : public ::testing::TestWithParam<Case> {};

TEST_P(ToTheEnd, PlaysWhatFfprobeDecodes) {
  const Case &c = GetParam();
  TempDir dir;
  const std::string path = c.make(dir.path);
  ASSERT_FALSE(path.empty());
  PlayerPtr p(orvi_open_path(path.c_str(), nullptr));
  ASSERT_TRUE(p) << orvi_last_open_error();
  const int v = p->sel_video, a = p->sel_audio;
  FakePlay r = play_through_fake(p.get(), c.fake);

  // The first 2 is the end: a host that stops there has seen everything.
  ASSERT_EQ(r.result, 2) << orvi_last_error(p.get());
  if (c.error) {
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].first, c.error);
    EXPECT_EQ(r.errors[0].second.rfind(c.message, 0), 0u) << r.errors[0].second;
  } else {
    EXPECT_TRUE(r.errors.empty()) << r.errors[0].second;
  }
  EXPECT_EQ(orvi_pump(p.get(), 0), 2);

  const int video = c.video == kAll ? ffprobe_frames(path, v) : c.video == kNone ? 0 : c.video;
  EXPECT_EQ(r.presented, video);
  EXPECT_EQ(r.dropped, c.dropped);
  if (c.audio == kNone) {
    EXPECT_EQ(r.audio_writes, 0);
  } else if (c.audio == kMoreThanAll) {
    EXPECT_GT(r.audio_writes, ffprobe_frames(path, a));
  } else {
    EXPECT_EQ(r.audio_writes, ffprobe_frames(path, a));
  }
  EXPECT_EQ(r.audio_waited, c.waits);
}

INSTANTIATE_TEST_SUITE_P(Clips, ToTheEnd, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// A callback source whose read fails once (FFmpeg keeps the error), or an
// MP4 whose host gives no seek (its demuxer cannot reach the samples): reading
// ends with one error, and what was read before plays to the end.
TEST(ToTheEnd, CallbackSourcesWhoseReadsFail) {
  struct {
    const char *name;
    int fail_read_after_open;  // 0: never
    bool with_seek;
    bool plays;  // something was read before the error
  } cases[] = {{"interleave.mkv", 3, true, true}, {"interleave.mp4", 3, true, true}, {"av.mp4", 0, false, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " fail " + std::to_string(c.fail_read_after_open) +
                 (c.with_seek ? "" : " without seek"));
    MemSource m = MemSource::from_file(fixture(c.name));
    orvi_io io = m.io(c.with_seek, true);
    PlayerPtr p(orvi_open_io(&io, c.name, nullptr));
    ASSERT_TRUE(p) << orvi_last_open_error();
    if (c.fail_read_after_open) m.fail_read_at = m.reads + c.fail_read_after_open;
    FakePlay r = play_through_fake(p.get());
    ASSERT_EQ(r.result, 2);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].first, ORVI_ERR_IO);
    EXPECT_EQ(r.errors[0].second.rfind("av_read_frame: ", 0), 0u) << r.errors[0].second;
    EXPECT_EQ(p->eof, 1);
    EXPECT_EQ(r.presented + r.audio_writes > 0, c.plays);
  }
}

// A backend decoder that fails midway: the software decoder takes over at
// the next key frame, and the pump reports no error.
TEST(ToTheEnd, BackendDecoderFailingMidwayResumesAtAKeyFrame) {
  PlayerPtr p = open_fixture("vp9.webm");
  ASSERT_TRUE(p);
  FakePlay r = play_through_fake(p.get(), R"({"hw":"vp9","hw_fail_frame":15})");
  ASSERT_EQ(r.result, 2);
  EXPECT_TRUE(r.errors.empty()) << r.errors[0].second;
  ASSERT_EQ(p->nb_fallbacks, 1);
  EXPECT_EQ(p->fallbacks[0].reason, orvi_fallback_reason::failed);
  EXPECT_EQ(p->hw_frames, 14);
  // Key frames every 10 frames (0.4 s): the software frames run from the
  // one at 0.8 s to the end, none missing, none with decoding errors.
  EXPECT_EQ(p->sw_frames, 30);
  EXPECT_EQ(p->dropped, 0);
  EXPECT_EQ(p->streams[0].refused_packets, 0);
  const std::string log = orvi_fake_log_json(p.get());
  EXPECT_NE(log.find(",5200000,8000000,8400000,"), std::string::npos) << log;
}

// Audio that starts a second after the picture (its first frame at
// 0.979 s, AAC's priming before 1 s): silence in the stream's own format
// fills the gap, block after block with its own time, up to the first
// decoded audio; after a seek into the gap, from the landing.
TEST(ToTheEnd, SilenceBeforeAudioThatStartsLate) {
  const int64_t first_audio = 9790000;
  for (int64_t target : {int64_t{-1}, int64_t{5000000}}) {
    SCOPED_TRACE(target);
    RecordingBackend rec;
    PlayerPtr p = open_fixture("audio_late_1s.mkv", nullptr, &rec.table);
    ASSERT_TRUE(p);
    if (target >= 0) {
      ASSERT_EQ(orvi_seek(p.get(), target, 0), 0);
    }
    const int64_t from = target >= 0 ? orvi_last_seek_landed_ticks(p.get()) : 0;
    for (int i = 0; i < 100 && rec.count("audio_write") < 60; ++i) ASSERT_GE(orvi_pump(p.get(), 0), 0);
    std::vector<const RecCall *> writes = rec.of("audio_write");
    ASSERT_GE(writes.size(), 60u);
    int64_t samples = 0;
    size_t i = 0;
    for (; i < writes.size() && writes[i]->b < first_audio; ++i) {
      EXPECT_EQ(writes[i]->b, from + samples * 10000000 / 48000) << i;  // one block after the other
      EXPECT_EQ(writes[i]->c, writes[i]->a * 4);                       // mono float
      for (float f : writes[i]->head) EXPECT_EQ(f, 0.0f);
      samples += writes[i]->a;
    }
    EXPECT_NEAR(samples, (first_audio - from) * 48000 / 10000000, 1);
    ASSERT_LT(i, writes.size());
    EXPECT_EQ(writes[i]->b, first_audio);  // then the first decoded audio
    EXPECT_EQ(p->dropped, 0);
  }
}

// Frames without time stamps (raw H.264) follow one another by their
// duration.
TEST(ToTheEnd, FramesWithoutTimeStampsFollowOneAnother) {
  RecordingBackend rec;
  PlayerPtr p = open_fixture("raw.h264", nullptr, &rec.table);
  ASSERT_TRUE(p);
  ASSERT_EQ(pump_to_end(p.get()), 2);
  ASSERT_EQ(static_cast<int>(rec.present_pts.size()), ffprobe_frames(fixture("raw.h264"), 0));
  for (size_t i = 0; i < rec.present_pts.size(); ++i) EXPECT_EQ(rec.present_pts[i], static_cast<int64_t>(i) * 400000);
}
