// Software video decoders on FFmpeg's threads (the host's decoder_threads)
// give what the single-threaded ones give: the same frames, times and pixels
// through playback, flushes, accurate and fast seeks and the drain at the
// end; the same checksums and grabs; the same refusals and fallbacks. Each
// clip is driven the same way with 1 and with 4 threads and the records are
// compared whole.
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
#include <libavutil/pixdesc.h>
}

#include "core/core.h"
#include "support/fixtures.h"
#include "support/player.h"
#include "support/recording_backend.h"
#include "support/remux.h"
#include "support/run.h"

namespace {

std::string config_with(int threads) { return "{\"decoder_threads\":" + std::to_string(threads) + "}"; }

// The MD5 of a picture's visible bytes, plane by plane.
std::string picture_md5(const orvi_video_frame *f) {
  const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
  if (!d) return "?";
  AVMD5 *md5 = av_md5_alloc();
  av_md5_init(md5);
  for (int i = 0; i < 4 && f->data[i]; ++i) {
    const int bytes = av_image_get_linesize(static_cast<AVPixelFormat>(f->format), f->width, i);
    const int rows = (i == 1 || i == 2) ? AV_CEIL_RSHIFT(f->height, d->log2_chroma_h) : f->height;
    for (int y = 0; y < rows; ++y) av_md5_update(md5, f->data[i] + static_cast<ptrdiff_t>(y) * f->linesize[i], bytes);
  }
  uint8_t sum[16];
  av_md5_final(md5, sum);
  av_free(md5);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", sum[i]);
  return hex;
}

// What a drive saw, in order: frames shown ("shown TICKS MD5"), the host's
// calls and their landings.
std::vector<std::string> *g_events = nullptr;
orvi_video_present_fn g_recorded_present = nullptr;

int hashing_present(void *user, const orvi_hw_frame *hw, const orvi_video_frame *sw, int64_t pts, int64_t dur) {
  if (g_events) g_events->push_back("shown " + std::to_string(pts) + " " + (sw ? picture_md5(sw) : "hw"));
  return g_recorded_present(user, hw, sw, pts, dur);
}

// Frames shown after one of the host's calls, up to the next.
struct Segment {
  std::string call;  // with its result and landing
  size_t wanted = 0;  // frames asked for before the next call; the pump may show more
  std::vector<std::string> shown;
  std::string refused;  // the packets refused meanwhile, with the last message
};

struct Drive {
  std::vector<int64_t> keys;       // times of the key frames
  std::vector<std::string> whole;  // played from the open to the end, untouched
  std::vector<Segment> segments;   // the same clip driven by the host's calls
  int64_t skippable = 0, dropped = 0, refused = 0;
  int thread_count = -1;
  bool threaded = false;  // FFmpeg runs threads for the decoder
  bool direct = false;    // the decoder takes its pictures from get_buffer2
  bool pooled = false;    // the decoder takes its pictures from the library's pool
  std::string problem;
};

constexpr int64_t kSecond = 10'000'000;

// The times of the key packets of the player's video stream, as the player
// counts them.
std::vector<int64_t> key_times(const std::string &path, const orvi_player *p, const orvi_stream *v) {
  std::vector<int64_t> keys;
  AVFormatContext *fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return keys;
  orvi_packet_ptr pkt(av_packet_alloc());
  while (pkt && av_read_frame(fmt, pkt.get()) >= 0) {
    if (pkt->stream_index == v->index && (pkt->flags & AV_PKT_FLAG_KEY) && pkt->pts != AV_NOPTS_VALUE)
      keys.push_back(orvi_pts(p, v->st->time_base, pkt->pts));
    av_packet_unref(pkt.get());
  }
  avformat_close_input(&fmt);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Pumps until `more` frames are shown or the end; the pump's last result.
int show(orvi_player *p, const std::vector<std::string> &shown, size_t more, std::vector<std::string> *errors) {
  const size_t want = shown.size() + more;
  int r = 0;
  for (int i = 0; i < 100000 && shown.size() < want; ++i) {
    r = pump_stepped(p);
    if (r < 0) errors->push_back("error " + std::to_string(r) + " " + orvi_last_error(p));
    if (r == 2) break;
  }
  return r;
}

// Plays the clip's picture alone on the stepped clock (support/player.h: no
// frame is late) to the end; then again with a flush while frames are inside the
// decoder, accurate seeks onto and between frames, a fast seek, and an
// accurate seek near the end played out to the drain.
Drive drive(const std::string &path, int threads) {
  Drive d;
  // The stepped system clock shows a frame or so per pump call, so the flush
  // comes with frames inside the decoder; a short read-ahead leaves the
  // most of the clip to play after it.
  const std::string cfg =
      "{\"clock_system\":true,\"video_queue\":8,\"decoder_threads\":" + std::to_string(threads) + "}";
  std::vector<std::string> errors;
  for (int pass = 0; pass < 2; ++pass) {
    RecordingBackend rec(RecordingBackend::Hw::kNone);
    g_recorded_present = rec.table.video_present;
    rec.table.video_present = hashing_present;
    PlayerPtr p(orvi_open_path(path.c_str(), cfg.c_str()));
    if (!p || orvi_install_backend(p.get(), &rec.table) != 0 || orvi_select(p.get(), -1, -2, -1, -1) != 0) {
      d.problem = "cannot open";
      return d;
    }
    orvi_stream *v = &p->streams[p->sel_video];
    if (pass == 0) {
      d.keys = key_times(path, p.get(), v);
      g_events = &d.whole;
      const int r = show(p.get(), d.whole, SIZE_MAX / 2, &errors);
      if (r != 2) errors.push_back("no end: " + std::to_string(r));
      g_events = nullptr;
      continue;
    }
    auto call = [&](std::string what, size_t more) {
      d.segments.push_back(Segment{std::move(what), more, {}, {}});
      g_events = &d.segments.back().shown;
      const int64_t before = v->refused_packets;
      const int r = show(p.get(), d.segments.back().shown, more, &errors);
      if (v->refused_packets != before)
        d.segments.back().refused = std::to_string(v->refused_packets - before) + " " + orvi_last_error(p.get());
      return r;
    };
    auto seek = [&](int64_t at, int fast, size_t more) {
      const int r = orvi_seek(p.get(), at, fast);
      return call("seek " + std::to_string(at) + " " + std::to_string(fast) + " -> " + std::to_string(r) +
                      " landed " + std::to_string(orvi_last_seek_landed_ticks(p.get())),
                  more);
    };
    call("open", 12);
    if (v->dec_ctx) {
      d.thread_count = v->dec_ctx->thread_count;
      // FFmpeg's frame or slice threads, or a library decoder's own (dav1d)
      d.threaded = v->dec_ctx->active_thread_type != 0 ||
                   ((v->dec_ctx->codec->capabilities & AV_CODEC_CAP_OTHER_THREADS) && v->dec_ctx->thread_count > 1);
      d.pooled = orvi_frame_pool_installed(v->dec_ctx);
      d.direct = (v->dec_ctx->codec->capabilities & AV_CODEC_CAP_DR1) != 0;
    }
    call("flush " + std::to_string(orvi_flush(p.get())), 10);
    for (int64_t at : {kSecond * 52 / 100, kSecond * 13 / 10, kSecond * 204 / 100, kSecond / 5, kSecond * 29 / 10})
      seek(at, 0, 6);
    seek(kSecond * 3 / 2, 1, 3);
    const int r = seek(kSecond * 5 / 2, 0, SIZE_MAX / 2);
    g_events = nullptr;
    if (r != 2) errors.push_back("no end after the last seek: " + std::to_string(r));
    d.skippable = v->seek_skippable;
    d.dropped = p->dropped;
    d.refused = v->refused_packets;
  }
  for (const std::string &e : errors) d.problem += e + "\n";
  return d;
}

// The time of a "shown" event.
int64_t time_of(const std::string &shown) { return std::stoll(shown.substr(6)); }

// Where the threaded drive parts from the single-threaded one; "" when it
// does not. How many frames one pump call shows depends on how soon the
// decoder gives them out, so each call's frames are compared up to the
// number asked for (all of them to the end); the frames after the flush
// start wherever the demuxer stood, and must follow on without a gap.
std::string parting(const Drive &one, const Drive &four) {
  if (four.whole != one.whole) {
    size_t i = 0;
    while (i < one.whole.size() && i < four.whole.size() && one.whole[i] == four.whole[i]) ++i;
    return "playback parts at frame " + std::to_string(i);
  }
  if (four.segments.size() != one.segments.size()) return "not the same calls";
  for (size_t n = 0; n < one.segments.size(); ++n) {
    const Segment &a = one.segments[n], &b = four.segments[n];
    if (a.call != b.call) return "call " + std::to_string(n) + ": " + a.call + " against " + b.call;
    if (a.call.rfind("flush", 0) != 0 && a.refused != b.refused) return "after " + a.call + ", refused: " + a.refused + " against " + b.refused;
    if (a.call.rfind("flush", 0) == 0) {
      // Where each resumed depends on how far the demuxer had read ahead of
      // the decoder, and what comes before the next key frame depends on
      // the decoder (pictures decoded without their references, or left
      // out). From the next key frame on where both have resumed, both show
      // the pictures of the whole playback, none left out.
      if (a.shown.empty() || b.shown.empty()) return "nothing shown after the flush";
      const int64_t from = std::max(time_of(a.shown[0]), time_of(b.shown[0]));
      auto key = std::lower_bound(one.keys.begin(), one.keys.end(), from);
      if (key == one.keys.end()) continue;
      for (const Segment *seg : {&a, &b}) {
        std::vector<std::string> run;
        for (const std::string &f : seg->shown)
          if (time_of(f) >= *key) run.push_back(f);
        if (run.empty()) continue;
        auto at = std::find(one.whole.begin(), one.whole.end(), run[0]);
        if (at != one.whole.end() && static_cast<size_t>(one.whole.end() - at) >= run.size() &&
            std::equal(run.begin(), run.end(), at))
          continue;
        std::string frames;
        for (const std::string &f : seg->shown) frames += "\n    " + f;
        return std::string(seg == &a ? "single-threaded" : "threaded") +
               ": frames lost or changed after the flush:" + frames;
      }
      continue;
    }
    const size_t k = std::min(a.wanted, std::max(a.shown.size(), b.shown.size()));
    for (size_t i = 0; i < k; ++i) {
      const std::string fa = i < a.shown.size() ? a.shown[i] : "(none)";
      const std::string fb = i < b.shown.size() ? b.shown[i] : "(none)";
      if (fa != fb) return "after " + a.call + ", frame " + std::to_string(i) + ": " + fa + " against " + fb;
    }
  }
  return "";
}

struct Clip {
  const char *name;
  bool skips;  // accurate seeks leave unreferenced frames undecoded
};

// Frame threads (H.264, HEVC, VP9, MPEG-4 Part 2), slice threads (MPEG-2)
// and the AV1 decoder's own (libdav1d); open and closed groups of pictures,
// B-frame pyramids, MPEG-TS and MPEG-PS, which the demuxer seeks by time
// stamp.
const Clip kClips[] = {
    {"skip_h264.mkv", true},  {"skip_h264.ts", true},   {"skip_h264_open.mkv", true},
    {"skip_hevc.mkv", true},  {"skip_hevc.ts", true},   {"vp9.webm", false},
    {"skip_mpeg2.mpg", true}, {"skip_mpeg4.avi", false}, {"seek3_hevc.ts", true},
    {"av1.mkv", false},
};

class DecoderThreads : public ::testing::TestWithParam<Clip> {};

}  // namespace

TEST_P(DecoderThreads, PlaybackFlushSeeksAndDrainAsSingleThreaded) {
  const Clip &c = GetParam();
  const Drive one = drive(fixture(c.name), 1);
  const Drive four = drive(fixture(c.name), 4);
  ASSERT_EQ(one.problem, "");
  ASSERT_EQ(four.problem, "");
  EXPECT_EQ(one.thread_count, 1);
  EXPECT_FALSE(one.threaded);
  EXPECT_EQ(one.pooled, one.direct) << "one thread: the pool, wherever the decoder asks for pictures";
  EXPECT_EQ(four.thread_count, 4);
  EXPECT_TRUE(four.threaded) << "FFmpeg started no threads for the decoder";
  EXPECT_FALSE(four.pooled) << "FFmpeg's threads would share the pool's layout";
  EXPECT_GT(one.whole.size(), 45u);
  EXPECT_EQ(parting(one, four), "");
  EXPECT_EQ(four.skippable, one.skippable);
  if (c.skips) {
    EXPECT_GT(four.skippable, 0) << "threads or not, unreferenced frames are left out";
  }
  EXPECT_EQ(four.dropped, 0);
}

TEST_P(DecoderThreads, ChecksumsAndGrabsAsSingleThreaded) {
  const Clip &c = GetParam();
  std::string text[3];
  std::vector<uint8_t> grabs[3];
  const int threads[3] = {1, 4, 0};
  for (int i = 0; i < 3; ++i) {
    const std::string cfg = config_with(threads[i]);
    PlayerPtr p = open_fixture(c.name, cfg.c_str());
    ASSERT_TRUE(p);
    const int v = p->sel_video;
    for (int64_t at : {int64_t{0}, kSecond * 13 / 10, kSecond * 19 / 10}) {
      std::vector<uint8_t> px(64 * 48 * 4);
      ASSERT_EQ(orvi_grab_frame(p.get(), at, 64, 48, px.data(), static_cast<int>(px.size())),
                static_cast<int>(px.size()))
          << threads[i] << " threads, at " << at << ": " << orvi_last_error(p.get());
      grabs[i].insert(grabs[i].end(), px.begin(), px.end());
    }
    ASSERT_EQ(orvi_framemd5(p.get(), v, nullptr), 0) << orvi_last_error(p.get());
    text[i] = orvi_framemd5_text(p.get());
    // 0 leaves the count to FFmpeg, which picks one by the machine's cores.
    if (threads[i] > 0) {
      EXPECT_EQ(p->streams[v].dec_ctx->thread_count, threads[i]);
    } else if (std::thread::hardware_concurrency() > 1 &&
               !(p->streams[v].dec_ctx->codec->capabilities & AV_CODEC_CAP_OTHER_THREADS)) {
      EXPECT_GT(p->streams[v].dec_ctx->thread_count, 1);  // dav1d keeps 0 and counts for itself
    }
  }
  EXPECT_GT(std::count(text[0].begin(), text[0].end(), '\n'), 45);
  EXPECT_EQ(text[1], text[0]);
  EXPECT_EQ(text[2], text[0]);
  EXPECT_EQ(grabs[1], grabs[0]);
  EXPECT_EQ(grabs[2], grabs[0]);
}

INSTANTIATE_TEST_SUITE_P(Clips, DecoderThreads, ::testing::ValuesIn(kClips),
                         NamedAfterFixture());

// Packets the decoder refuses: with frame threads FFmpeg tells of a bad
// packet a few calls later, and the same packets are still counted, the
// same frames shown.
TEST(DecoderThreadsFaults, RefusedPacketsAsSingleThreaded) {
  TempDir dir;
  RemuxSource src = remux_read(fixture("skip_h264.mkv"));
  // A NAL length beyond the packet: the decoder cannot split it.
  for (size_t n : {20, 40, 41}) damage_packet(src, 0, n, 0, 4, 0xff);
  const std::string path = (dir.path / "refused.mkv").string();
  ASSERT_EQ(remux_write(src, path), "");
  const Drive one = drive(path, 1);
  const Drive four = drive(path, 4);
  ASSERT_EQ(one.problem, "");
  ASSERT_EQ(four.problem, "");
  EXPECT_TRUE(four.threaded);
  EXPECT_GT(one.refused, 0);
  EXPECT_EQ(four.refused, one.refused);
  EXPECT_EQ(parting(one, four), "");
}

// A backend decoder failing midway: the software decoder that takes over
// runs on threads and resumes at the same key frame, with the same frames.
TEST(DecoderThreadsFaults, BackendFallbackMidwayAsSingleThreaded) {
  std::string logs[2];
  for (int i = 0; i < 2; ++i) {
    const std::string cfg = config_with(i == 0 ? 1 : 4);
    PlayerPtr p = open_fixture("vp9.webm", cfg.c_str());
    ASSERT_TRUE(p);
    FakePlay r = play_through_fake(p.get(), R"({"hw":"vp9","hw_fail_frame":15})");
    ASSERT_EQ(r.result, 2);
    EXPECT_TRUE(r.errors.empty()) << r.errors[0].second;
    ASSERT_EQ(p->nb_fallbacks, 1);
    EXPECT_EQ(p->fallbacks[0].reason, orvi_fallback_reason::failed);
    EXPECT_EQ(p->hw_frames, 14);
    EXPECT_EQ(p->sw_frames, 30);
    EXPECT_EQ(p->dropped, 0);
    EXPECT_EQ(p->streams[0].dec_ctx->thread_count, i == 0 ? 1 : 4);
    logs[i] = orvi_fake_log_json(p.get());
  }
  EXPECT_EQ(logs[1], logs[0]);
}

// Audio through the fake with the picture on threads: the whole log (every
// frame and block with its time, drops, the clock) is that of one thread.
TEST(DecoderThreadsFaults, AudioAndVideoThroughTheFakeAsSingleThreaded) {
  for (const char *name : {"av.mkv", "seek_b.mkv", "interleave.mkv"}) {
    std::string logs[2];
    for (int i = 0; i < 2; ++i) {
      const std::string cfg = config_with(i == 0 ? 1 : 4);
      PlayerPtr p = open_fixture(name, cfg.c_str());
      ASSERT_TRUE(p);
      FakePlay r = play_through_fake(p.get());
      ASSERT_EQ(r.result, 2) << name;
      EXPECT_TRUE(r.errors.empty()) << name << ": " << r.errors[0].second;
      EXPECT_EQ(p->streams[p->sel_audio].dec_ctx->thread_count, 1) << "audio decodes on the caller's thread";
      logs[i] = orvi_fake_log_json(p.get());
    }
    EXPECT_EQ(logs[1], logs[0]) << name;
  }
}
