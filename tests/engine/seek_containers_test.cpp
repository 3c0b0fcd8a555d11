// Seeks in every container: the landing against what ffprobe decodes (an
// accurate seek lands on the first frame at or after the target, a fast one
// on the key frame at or before it), every frame after the landing shown,
// and the sound resuming where the picture does.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/player.h"
#include "support/recording_backend.h"

namespace {

constexpr int64_t kSample = 10000000 / 48000 + 1;  // one sample period, rounded up

struct Clip {
  const char *name;
  bool video;  // with a video stream; else the audio alone (or under a cover) is sought
  bool cover;  // the video stream is an attached picture
};

const Clip kClips[] = {
    {"seek3.mkv", true, false},        {"seek3.mp4", true, false},  {"seek3_frag.mp4", true, false},
    {"seek3.ts", true, false},         {"seek3_offset.ts", true, false}, {"seek3_hevc.ts", true, false},
    {"seek3.mpg", true, false},        {"seek3.ogv", true, false},  {"seek3.flv", true, false},
    {"seek3_b.avi", true, false},      {"seek3.opus", false, false}, {"seek3_cover.mp3", false, true},
};

// Targets 1 ms before a frame: the 20th, 42nd and 51st of the video, or the
// same times without video.
std::vector<int64_t> targets_of(const std::vector<ProbedFrame> &frames) {
  std::vector<int64_t> out;
  for (size_t n : {19u, 41u, 50u}) out.push_back((frames.size() > n ? frames[n].ticks : n * 400000) - 10000);
  return out;
}

}  // namespace

class SeekIn : public ::testing::TestWithParam<Clip> {};

TEST_P(SeekIn, LandsRightWithTheSoundWhereThePictureIs) {
  const Clip &c = GetParam();
  const std::string path = fixture(c.name);
  const std::vector<ProbedFrame> frames = c.video ? ffprobe_video_frames(path) : std::vector<ProbedFrame>{};
  if (c.video) {
    ASSERT_GT(frames.size(), 60u);
  }
  for (int64_t target : targets_of(frames)) {
    for (int fast : {0, 1}) {
      SCOPED_TRACE(std::string(fast ? "fast" : "accurate") + " seek to " + std::to_string(target));
      RecordingBackend rec;
      PlayerPtr p = open_fixture(c.name, nullptr, &rec.table);
      ASSERT_TRUE(p);
      ASSERT_EQ(orvi_seek(p.get(), target, fast), 0) << orvi_last_error(p.get());
      const int64_t landed = orvi_last_seek_landed_ticks(p.get());
      if (c.video) {
        EXPECT_EQ(landed, fast ? key_frame_at_or_before(frames, target) : first_frame_at_or_after(frames, target));
      } else {
        EXPECT_EQ(landed, target);
      }

      rec.clear();
      for (int i = 0; i < 300 && rec.count("video_present") < 20 && !(c.cover && rec.count("audio_write") > 20);
           ++i)
        ASSERT_GE(orvi_pump(p.get(), 0), 0) << orvi_last_error(p.get());

      // Every frame from the landing on, in order.
      if (c.video) {
        size_t at = 0;
        while (at < frames.size() && frames[at].ticks < landed) ++at;
        ASSERT_GE(rec.present_pts.size(), 20u);
        for (size_t i = 0; i < 20 && at + i < frames.size(); ++i)
          EXPECT_EQ(rec.present_pts[i], frames[at + i].ticks) << i;
        EXPECT_EQ(p->dropped, 0);
      }
      // The picture of a cover, once.
      if (c.cover) {
        EXPECT_EQ(rec.count("video_present"), 1);
      }

      // The first audio written starts at the landing, and what follows
      // follows on without a gap (within the 1 ms of container time stamps).
      std::vector<const RecCall *> writes = rec.of("audio_write");
      ASSERT_GT(writes.size(), 10u);
      EXPECT_GE(writes[0]->b, landed - kSample);
      EXPECT_LE(writes[0]->b, landed + kSample);
      for (size_t i = 1; i < 10; ++i)
        EXPECT_NEAR(writes[i]->b, writes[i - 1]->b + writes[i - 1]->a * 10000000 / 48000, 10000) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, SeekIn, ::testing::ValuesIn(kClips), NamedAfterFixture());
