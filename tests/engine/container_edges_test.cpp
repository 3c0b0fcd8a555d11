// Clips of the kinds where containers and codecs are at their edges: MPEG-TS
// time stamps that wrap their 33 bits near the start, Ogg pages timed by
// their last packet, MPEG-4 Part 2 B-frames packed into one AVI chunk, audio
// that changes its format in mid-stream, raw elementary streams without time
// stamps, and Matroska beside them. Each is played to its end and sought,
// against what ffprobe decodes: every frame presented, accurate seeks on the
// first frame at or after half a frame before the target, fast ones on the
// key frame at or before it, and the sound resuming at the landing without
// gaps beyond those of the container's time stamps.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/mem_source.h"
#include "support/player.h"
#include "support/recording_backend.h"
#include "support/remux.h"
#include "support/run.h"

namespace {

// ffprobe prints times in microseconds: a start time that is not a whole
// number of them leaves its frame times up to half a microsecond off.
constexpr int64_t kPrinted = 5;

struct Clip {
  const char *name;
  std::vector<int> near;         // seeks 1 ms before and after these frames
  bool audio = true;             // with a sound to follow; else a raw video stream
  bool audio_gaps = false;       // the container's audio times have gaps
  bool wraps = false;            // MPEG-TS stamps on both sides of their 33-bit wrap
};

const Clip kClips[] = {
    // The first 8 audio packets lie before the wrap.
    {"seek3_wrap.ts", {0, 1, 2, 5, 30, 60}, true, false, true},
    {"seek3.ogv", {19, 41, 60}},
    // Its key chunks give out the frame packed with the key frame first.
    {"seek3_xvid.avi", {22, 23, 24, 34, 46, 47, 60}},
    // The 48 kHz audio is timed at 44.1 kHz's frame spacing.
    {"seek3_switch.ts", {30, 55, 60, 65, 70}, true, true},
    {"seek3.h264", {19, 41, 60}, false},
    {"seek3.hevc", {19, 41, 60}, false},
    {"seek3.mkv", {19, 41, 60}},
};

// The frames of a raw elementary stream, which carry no time stamps: one
// every 40 ms (25 fps) from 0, key frames as ffprobe decodes them.
std::vector<ProbedFrame> untimed_frames(const std::string &path) {
  std::vector<ProbedFrame> out;
  std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries frame=key_frame -of csv=p=0 '" + path + "'";
  FILE *f = popen(cmd.c_str(), "r");
  if (!f) return out;
  int key;
  while (std::fscanf(f, "%d%*[^\n]", &key) == 1) out.push_back({static_cast<int64_t>(out.size()) * 400000, key != 0});
  pclose(f);
  return out;
}

// ffprobe's frames; the last ones of packed MPEG-4 Part 2 come out without
// a time, and are counted, not compared.
// The source's start in ticks, where ffprobe's start time is that of the
// stream after the wrap: the earliest stream start, those more than half
// the wrap later taken before it.
int64_t unwrapped_start(const std::string &path) {
  std::string cmd = "ffprobe -v error -show_entries stream=start_pts -of csv=p=0 '" + path + "'";
  FILE *f = popen(cmd.c_str(), "r");
  if (!f) return 0;
  const long long wrap = 1LL << 33;
  std::vector<long long> starts;
  long long s;
  while (std::fscanf(f, "%lld%*[^\n]", &s) == 1) starts.push_back(s);
  pclose(f);
  if (starts.empty()) return 0;
  const long long first = *std::min_element(starts.begin(), starts.end());
  long long start = first;
  for (long long x : starts) start = std::min(start, x - first > wrap / 2 ? x - wrap : x);
  return start * 10000000 / 90000;
}

std::vector<ProbedFrame> frames_of(const Clip &c, size_t *count) {
  const std::string path = fixture(c.name);
  std::vector<ProbedFrame> frames = c.audio ? ffprobe_video_frames(path) : untimed_frames(path);
  if (c.wraps) {
    const int64_t shift = ffprobe_start_ticks(path) - unwrapped_start(path);
    for (ProbedFrame &f : frames) f.ticks += shift;
  }
  const int n = ffprobe_frames(path, 0);
  *count = n > 0 ? static_cast<size_t>(n) : frames.size();
  return frames;
}

struct Played {
  std::vector<int64_t> present;
  int dropped = 0;
  std::vector<const RecCall *> writes;
};

// Pumps to the end (bounded).
void play_on(orvi_player *p, RecordingBackend &rec, Played &out) {
  for (int i = 0; i < 20000; ++i) {
    int r = orvi_pump(p, 0);
    ASSERT_GE(r, 0) << orvi_last_error(p);
    if (r == 2) break;
  }
  out.present = rec.present_pts;
  out.dropped = static_cast<int>(p->dropped);
  out.writes = rec.of("audio_write");
}

}  // namespace

class AtTheEdges : public ::testing::TestWithParam<Clip> {};

TEST_P(AtTheEdges, PlaysEveryFrameToTheEnd) {
  const Clip &c = GetParam();
  const std::string path = fixture(c.name);
  size_t count = 0;
  const std::vector<ProbedFrame> frames = frames_of(c, &count);
  ASSERT_GT(frames.size(), 60u);
  RecordingBackend rec;
  PlayerPtr p = open_fixture(c.name, nullptr, &rec.table);
  ASSERT_TRUE(p);
  // A wrap at the start leaves the duration what it would be without one.
  if (c.wraps) {
    EXPECT_NEAR(orvi_duration_ticks(p.get()), 30210000, kPrinted);
  }
  Played r;
  play_on(p.get(), rec, r);
  ASSERT_EQ(r.present.size(), count);
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_NEAR(r.present[i], frames[i].ticks, kPrinted) << i;
  EXPECT_EQ(r.dropped, 0);
  if (c.audio) {
    EXPECT_EQ(static_cast<int>(r.writes.size()), ffprobe_frames(path, p->streams[p->sel_audio].index));
  }
}

TEST_P(AtTheEdges, SeeksLandWithTheSoundWhereThePictureIs) {
  const Clip &c = GetParam();
  const std::string path = fixture(c.name);
  size_t count = 0;
  const std::vector<ProbedFrame> frames = frames_of(c, &count);
  ASSERT_GT(frames.size(), 60u);
  std::vector<int64_t> targets = {-2000000};
  for (int n : c.near) {
    ASSERT_LT(static_cast<size_t>(n), frames.size());
    targets.push_back(frames[n].ticks - 10000);
    targets.push_back(frames[n].ticks + 10000);
  }
  for (int64_t target : targets) {
    for (int fast : {0, 1}) {
      SCOPED_TRACE(std::string(fast ? "fast" : "accurate") + " seek to " + std::to_string(target));
      RecordingBackend rec;
      PlayerPtr p = open_fixture(c.name, nullptr, &rec.table);
      ASSERT_TRUE(p);
      ASSERT_EQ(orvi_seek(p.get(), target, fast), 0) << orvi_last_error(p.get());
      const int64_t t = target < 0 ? 0 : target;
      const int64_t landed = orvi_last_seek_landed_ticks(p.get());
      // An accurate seek lands on the first frame at or after half a frame
      // before the target.
      int64_t want = fast ? key_frame_at_or_before(frames, t) : first_frame_at_or_after(frames, t - 200000);
      // Before the first frame, both land on it.
      if (want < 0 || t <= frames[0].ticks) want = frames[0].ticks;
      EXPECT_NEAR(landed, want, kPrinted);

      rec.clear();
      Played r;
      play_on(p.get(), rec, r);
      // Every frame from the landing on, in order, to the end.
      size_t at = 0;
      while (at < frames.size() && frames[at].ticks < landed - kPrinted) ++at;
      ASSERT_EQ(r.present.size(), count - at);
      for (size_t i = 0; i < r.present.size() && at + i < frames.size(); ++i) EXPECT_NEAR(r.present[i], frames[at + i].ticks, kPrinted) << i;
      EXPECT_EQ(r.dropped, 0);
      if (!c.audio) continue;

      // The sound resumes at the landing within a sample, and goes on
      // without a gap.
      ASSERT_GT(r.writes.size(), 3u);
      const int rate = rec.of("audio_configure").empty() ? 48000 : static_cast<int>(rec.of("audio_configure")[0]->a);
      const int64_t sample = 10000000 / rate + 1;
      EXPECT_GE(r.writes[0]->b, landed - sample);
      EXPECT_LE(r.writes[0]->b, landed + sample);
      for (size_t i = 1; i < r.writes.size() && !c.audio_gaps; ++i) {
        const int64_t end = r.writes[i - 1]->b + r.writes[i - 1]->a * 10000000 / rate;
        // Within the 1 ms of container time stamps.
        EXPECT_NEAR(r.writes[i]->b, end, 10000) << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, AtTheEdges, ::testing::ValuesIn(kClips),
                         NamedAfterFixture());

// A raw elementary stream has no duration of its own: it is estimated, and
// marked so in the description, from a count of its access units (a local
// source), from the bit rate of its first packets (a remote one), and not at
// all where the source cannot be read again.
TEST(AtTheEdges, RawStreamsReportAnEstimatedDuration) {
  struct {
    const char *name;
    const char *config;
    bool seekable;
    int64_t low, high;  // the duration in ticks
    int estimated;
  } cases[] = {
      {"seek3.h264", nullptr, true, 30000000, 30000000, 1},
      {"seek3.hevc", nullptr, true, 30000000, 30000000, 1},
      {"seek3.h264", R"({"remote":true})", true, 27000000, 33000000, 1},
      {"seek3.h264", nullptr, false, 0, 0, 0},
      {"seek3.mkv", nullptr, true, 30000000, 30300000, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.config ? c.config : "") + (c.seekable ? "" : " without seek"));
    MemSource m = MemSource::from_file(fixture(c.name));
    orvi_io io = m.io(c.seekable, c.seekable);
    PlayerPtr p(orvi_open_io(&io, c.name, c.config));
    ASSERT_TRUE(p) << orvi_last_open_error();
    EXPECT_GE(orvi_duration_ticks(p.get()), c.low);
    EXPECT_LE(orvi_duration_ticks(p.get()), c.high);
    const std::string info = orvi_info_json(p.get());
    EXPECT_NE(info.find("\"duration_estimated\":" + std::to_string(c.estimated) + ","), std::string::npos) << info;
    // Playback starts at the start all the same.
    RecordingBackend rec;
    ASSERT_EQ(orvi_install_backend(p.get(), &rec.table), 0);
    Played r;
    play_on(p.get(), rec, r);
    EXPECT_EQ(r.present.size(), 75u);
  }
}

// Matroska times its blocks in milliseconds, which AAC's 1,024 samples at
// 48 or 44.1 kHz do not fill: each block's time lies up to half a
// millisecond from where the one before ended. The sound is timed by its
// samples instead: from the open, and after a seek, every block follows the
// one before it to the tick; a block further off than a millisecond and a
// half keeps its own time.
TEST(AtTheEdges, MatroskaAudioFollowsOnSampleBySample) {
  for (const char *name : {"seek3.mkv", "aac44_stereo.mkv", "av.mkv"}) {
    for (int64_t target : {int64_t{-1}, int64_t{3990000}, int64_t{6190000}}) {
      SCOPED_TRACE(std::string(name) + " from " + std::to_string(target));
      RecordingBackend rec;
      PlayerPtr p = open_fixture(name, nullptr, &rec.table);
      ASSERT_TRUE(p);
      if (target >= 0) {
        ASSERT_EQ(orvi_seek(p.get(), target, 0), 0) << orvi_last_error(p.get());
      }
      rec.clear();
      Played r;
      play_on(p.get(), rec, r);
      ASSERT_GT(r.writes.size(), 10u);
      const int64_t rate = rec.of("audio_configure").empty() ? 48000 : rec.of("audio_configure")[0]->a;
      int off = 0;
      for (size_t i = 1; i < r.writes.size(); ++i) {
        const int64_t end = r.writes[i - 1]->b + r.writes[i - 1]->a * 10000000 / rate;
        if (std::llabs(r.writes[i]->b - end) > 1) {
          ++off;
          ADD_FAILURE() << i << ": " << r.writes[i]->b << " after " << end;
        }
      }
      EXPECT_EQ(off, 0);
    }
  }
}

// A real gap in Matroska audio (50 ms from the 40th block on) keeps the
// container's time there; the blocks around it follow on sample by sample.
TEST(AtTheEdges, MatroskaAudioKeepsARealGap) {
  TempDir dir;
  RemuxSource src = remux_read(fixture("seek3.mkv"));
  ASSERT_FALSE(src.packets.empty());
  int64_t gap_at = -1;
  for (RemuxPacket &rp : src.packets) {
    if (rp.type != AVMEDIA_TYPE_AUDIO || rp.ordinal < 40) continue;
    rp.pkt->pts += 50;
    rp.pkt->dts += 50;
    if (rp.ordinal == 40) gap_at = rp.pkt->pts * 10000;
  }
  const std::string path = (dir.path / "audio_gap.mkv").string();
  ASSERT_EQ(remux_write(src, path), "");
  RecordingBackend rec;
  PlayerPtr p(orvi_open_path(path.c_str(), nullptr));
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_install_backend(p.get(), &rec.table), 0);
  Played r;
  play_on(p.get(), rec, r);
  ASSERT_GT(r.writes.size(), 100u);
  std::vector<int64_t> jumps;
  for (size_t i = 1; i < r.writes.size(); ++i) {
    const int64_t end = r.writes[i - 1]->b + r.writes[i - 1]->a * 10000000 / 48000;
    if (std::llabs(r.writes[i]->b - end) > 1) jumps.push_back(r.writes[i]->b);
  }
  EXPECT_EQ(jumps, std::vector<int64_t>{gap_at - p->start_time_ticks});
}
