// Seeks on sources that cannot seek back: a host source without a seek
// callback, and HTTP from a server that ignores byte ranges. Each seek
// either fails with -7, and playback goes on with the frame after the last
// one shown, or lands where it says: the first frame shown afterwards is the
// landing, the frame at the target (or, fast, the key frame before it), and
// the frames after it follow without a gap. Nothing is shown twice.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "support/fixtures.h"
#include "support/mem_source.h"
#include "support/player.h"
#include "support/recording_backend.h"
#include "support/test_server.h"

namespace {

constexpr int64_t kSample = 10000000 / 48000 + 1;  // one sample period, rounded up

struct Clip {
  const char *name;
  bool audio;  // with an audio stream
};

// No MP4: without a host seek its demuxer cannot reach the samples at all
// (the HTTP cases below take MP4).
const Clip kClips[] = {
    {"seek3.mkv", true}, {"vp9.webm", false}, {"seek3.ts", true},  {"seek3_hevc.ts", true}, {"seek3.ogv", true},
    {"seek3_b.avi", true}, {"seek3.mpg", true}, {"seek3.flv", true},
    {"raw.h264", false},  // no time stamps: decoded on from where it is
};

// A seek to just before frame `at` (a share of the clip's frames; 1.0 is
// past the end), or relative to the frame to be shown next.
struct Step {
  double at;
  int from_next;  // used when at < 0: this many frames after the next one
  bool fast;
};

const Step kSteps[] = {
    {0.40, 0, false},  // ahead, past a key frame
    {0.55, 0, true},   // ahead, its key frame maybe passed
    {0.25, 0, false},  // back
    {-1, -3, false},   // back by a few frames
    {-1, -2, true},
    {-1, 0, false},    // the frame shown next
    {-1, 2, false},    // a few frames ahead
    {-1, 1, true},
    {0.80, 0, true},   // ahead, past a key frame
    {0.10, 0, true},   // far back
    {0.95, 0, false},
    {1.50, 0, true},   // beyond the end
};

// The frames a plain playback of the file shows (every one, the video
// alone driving the clock), with ffprobe's key frames among them.
std::vector<ProbedFrame> frames_shown(const std::string &path) {
  std::vector<ProbedFrame> out;
  RecordingBackend rec;
  PlayerPtr p(orvi_open_path(path.c_str(), nullptr));
  if (!p || orvi_install_backend(p.get(), &rec.table) != 0 || orvi_select(p.get(), -1, -2, -2, -2) != 0) return out;
  if (pump_to_end(p.get(), 20000) != 2 || p->dropped != 0) return out;
  std::vector<int64_t> keys;
  for (const ProbedFrame &f : ffprobe_video_frames(path))
    if (f.key) keys.push_back(f.ticks);
  for (int64_t t : rec.present_pts) out.push_back({t, std::find(keys.begin(), keys.end(), t) != keys.end()});
  return out;
}

// Plays with an audio clock the test sets, so that frames come exactly when
// the test lets them, and records every frame shown.
struct Play {
  const std::vector<ProbedFrame> &frames;
  RecordingBackend rec;
  PlayerPtr p;
  int64_t frame_ticks = 400000;

  explicit Play(const std::vector<ProbedFrame> &f) : frames(f) {
    if (frames.size() > 1) frame_ticks = frames[1].ticks - frames[0].ticks;
  }

  // Lets the clock reach `at` and pumps until nothing more is due.
  void show_at(int64_t at) {
    rec.fixed_clock = at;
    for (int i = 0; i < 64; ++i) {
      const int r = orvi_pump(p.get(), 0);
      ASSERT_GE(r, 0) << orvi_last_error(p.get());
      if (r != 0) break;
    }
  }

  int index_of(int64_t ticks) const {
    for (size_t i = 0; i < frames.size(); ++i)
      if (frames[i].ticks == ticks) return static_cast<int>(i);
    return -1;
  }

  // The frame after the last one shown.
  int next_index() const { return rec.present_pts.empty() ? 0 : index_of(rec.present_pts.back()) + 1; }

  // Shows the next n frames one by one: they must be the frames that follow.
  void step(int n) {
    for (int i = 0; i < n && next_index() < static_cast<int>(frames.size()); ++i) {
      const int want = next_index();
      const size_t shown = rec.present_pts.size();
      show_at(frames[want].ticks);
      ASSERT_GT(rec.present_pts.size(), shown) << "frame " << want << " at " << frames[want].ticks << " not shown";
      ASSERT_EQ(rec.present_pts[shown], frames[want].ticks) << "not the frame after the last one shown";
    }
  }
};

// A source whose frames ffprobe lists; the engine sees it through `open`.
void seek_around(const std::string &path, const Clip &c, const std::function<PlayerPtr(RecordingBackend &)> &open) {
  const std::vector<ProbedFrame> frames = frames_shown(path);
  ASSERT_GT(frames.size(), 40u);
  Play play(frames);
  play.p = open(play.rec);
  ASSERT_TRUE(play.p) << orvi_last_open_error();
  orvi_player *p = play.p.get();
  ASSERT_FALSE(orvi_can_seek_back(p));
  orvi_play(p);
  ASSERT_NO_FATAL_FAILURE(play.step(static_cast<int>(frames.size() / 5)));

  const int n = static_cast<int>(frames.size());
  for (const Step &s : kSteps) {
    const int next = play.next_index();
    const int at = s.at >= 0 ? static_cast<int>(s.at * n) : std::min(next + s.from_next, n - 1);
    int64_t target = at < n ? frames[at].ticks - 10000 : frames.back().ticks + 10000000;
    // Where the duration is known the target is held to it (it may fall
    // short of the last frame where only the first fragment told).
    const int64_t duration = orvi_duration_ticks(p);
    if (duration > 0 && target > duration) target = duration;
    // The frame an accurate seek lands on: the first at or after target - H.
    int k = 0;
    while (k < n && frames[k].ticks < target - play.frame_ticks / 2) ++k;
    SCOPED_TRACE(std::string(s.fast ? "fast" : "accurate") + " seek to " + std::to_string(target) + " (frame " +
                 std::to_string(k) + "), frame " + std::to_string(next) + " next");
    const uint32_t epoch = orvi_source_epoch(p);
    const int64_t landed_before = orvi_last_seek_landed_ticks(p);
    const int flushes = play.rec.count("audio_flush");
    const size_t shown = play.rec.present_pts.size();
    const int r = orvi_seek(p, target, s.fast ? 1 : 0);

    if (k < next) {
      // Passed: refused, and nothing changed.
      ASSERT_EQ(r, ORVI_ERR_SEEK);
      EXPECT_STREQ(orvi_last_error(p), "seek: the source cannot seek back");
      EXPECT_EQ(orvi_source_epoch(p), epoch);
      EXPECT_EQ(orvi_last_seek_landed_ticks(p), landed_before);
      EXPECT_EQ(play.rec.count("audio_flush"), flushes);
      ASSERT_NO_FATAL_FAILURE(play.step(3));
      continue;
    }

    ASSERT_EQ(r, 0) << orvi_last_error(p);
    EXPECT_EQ(orvi_source_epoch(p), epoch + 1);
    const int64_t landed = orvi_last_seek_landed_ticks(p);
    if (k >= n) {
      // Nothing left to show there: the source plays out.
      play.show_at(landed + 10000000);
      EXPECT_EQ(play.rec.present_pts.size(), shown);
      EXPECT_EQ(pump_to_end(p, 2000), 2);
      break;
    }
    const int64_t at_target = frames[k].ticks;
    const int64_t key = key_frame_at_or_before(frames, target);
    if (s.fast && key >= frames[next].ticks) {
      EXPECT_TRUE(landed == key || landed == at_target) << landed;
    } else {
      EXPECT_EQ(landed, at_target);
    }
    const size_t writes_before = play.rec.of("audio_write").size();
    play.show_at(landed);
    ASSERT_GT(play.rec.present_pts.size(), shown) << "nothing shown at the landing " << landed;
    EXPECT_EQ(play.rec.present_pts[shown], landed) << "the landing is not the frame shown first";
    // The sound starts with the picture.
    if (c.audio) {
      std::vector<const RecCall *> writes = play.rec.of("audio_write");
      ASSERT_GT(writes.size(), writes_before);
      EXPECT_NEAR(writes[writes_before]->b, landed, kSample);
    }
    ASSERT_NO_FATAL_FAILURE(play.step(3));
  }
  // Reading on never goes back: every frame shown comes after the one before.
  const std::vector<int64_t> &all = play.rec.present_pts;
  EXPECT_LE(all.size(), frames.size());
  for (size_t i = 1; i < all.size(); ++i) EXPECT_GT(all[i], all[i - 1]) << i;
  EXPECT_EQ(p->dropped, 0);
}

// Without a seek callback: read once, from start to end.
class NoSeekCallback : public ::testing::TestWithParam<Clip> {};

TEST_P(NoSeekCallback, SeeksLandWhereTheySayOrFailAndPlaybackGoesOn) {
  const Clip &c = GetParam();
  const std::string path = fixture(c.name);
  MemSource m = MemSource::from_file(path);
  ASSERT_FALSE(m.data.empty());
  orvi_io io = m.io(false, true);
  seek_around(path, c, [&](RecordingBackend &rec) {
    PlayerPtr p(orvi_open_io(&io, c.name, nullptr));
    if (p && orvi_install_backend(p.get(), &rec.table) != 0) p.reset();
    return p;
  });
  EXPECT_EQ(m.seeks, 0);
}

INSTANTIATE_TEST_SUITE_P(Containers, NoSeekCallback, ::testing::ValuesIn(kClips), NamedAfterFixture());

// What reads the source elsewhere and comes back (a frame grab, the frame
// checksums, the scan for a local source's cues) is refused there, and
// playback goes on with the frame after the last one shown.
TEST(NoSeekCallbackTools, WhatGoesBackIsRefusedAndPlaybackGoesOn) {
  struct Case {
    const char *what;
    std::function<int(orvi_player *)> call;  // its result, or the last error's code
    const char *message;
  };
  const Case cases[] = {
      {"grab",
       [](orvi_player *p) {
         std::vector<uint8_t> out(32 * 24 * 4);
         return orvi_grab_frame(p, 10000000, 32, 24, out.data(), static_cast<int>(out.size()));
       },
       "grab: seek failed"},
      {"framemd5", [](orvi_player *p) { return orvi_framemd5(p, orvi_selected(p, 0), nullptr); },
       "framemd5: the source cannot seek back"},
      {"subtitle scan",
       [](orvi_player *p) {
         EXPECT_EQ(orvi_sub_count(p), 0);
         return orvi_last_error_code(p);
       },
       "subtitles: the source cannot seek back to scan"},
  };
  const std::string path = fixture("rich.mkv");
  const std::vector<ProbedFrame> frames = frames_shown(path);
  ASSERT_GT(frames.size(), 20u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MemSource m = MemSource::from_file(path);
    orvi_io io = m.io(false, true);
    Play play(frames);
    // A local source: its cues are scanned for, not collected as they come.
    play.p.reset(orvi_open_io(&io, "rich.mkv", "{\"remote\":false}"));
    ASSERT_TRUE(play.p) << orvi_last_open_error();
    orvi_player *p = play.p.get();
    ASSERT_EQ(orvi_install_backend(p, &play.rec.table), 0);
    orvi_play(p);
    ASSERT_NO_FATAL_FAILURE(play.step(10));
    const uint32_t epoch = orvi_source_epoch(p);
    EXPECT_EQ(c.call(p), ORVI_ERR_SEEK);
    EXPECT_STREQ(orvi_last_error(p), c.message);
    EXPECT_EQ(orvi_source_epoch(p), epoch);
    ASSERT_NO_FATAL_FAILURE(play.step(5));
    EXPECT_EQ(m.seeks, 0);
  }
}

}  // namespace

namespace {

const Clip kHttpClips[] = {
    {"seek3.mkv", true}, {"interleave.mp4", true}, {"seek3.ts", true}, {"seek3.ogv", true}, {"seek3_b.avi", true},
};

}  // namespace

class RangelessHttp : public ::testing::TestWithParam<Clip> {};

TEST_P(RangelessHttp, SeeksLandWhereTheySayOrFailAndPlaybackGoesOn) {
  if (!have_python3()) GTEST_SKIP() << "python3 is not installed";
  const Clip &c = GetParam();
  TestServer server;
  ASSERT_TRUE(server.up()) << "the HTTP server did not start";
  // A server that ignores byte ranges, as Python's http.server does.
  const std::string url = server.url(c.name, "ranges=0");
  seek_around(fixture(c.name), c, [&](RecordingBackend &rec) {
    PlayerPtr p(orvi_open_path(url.c_str(), nullptr));
    // FFmpeg reads such a source as a stream.
    if (p && p->fmt->pb && p->fmt->pb->seekable != 0) ADD_FAILURE() << "the server answered a range";
    if (p && orvi_install_backend(p.get(), &rec.table) != 0) p.reset();
    return p;
  });
}

INSTANTIATE_TEST_SUITE_P(Containers, RangelessHttp, ::testing::ValuesIn(kHttpClips), NamedAfterFixture());
