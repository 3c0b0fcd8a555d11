// Accurate seeks leave the unreferenced frames before the target undecoded.
// What they show must not change: the landing, and the pixels of the first
// frame shown and of those after it, are compared with a plain decode of the
// whole stream (every frame decoded, nothing dropped).
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
#include <libavutil/pixdesc.h>
}

#include "core/ffcompat.h"
#include "support/fixtures.h"
#include "support/player.h"
#include "support/recording_backend.h"

namespace {

// The MD5 of a picture's visible bytes, plane by plane.
std::string planes_md5(const uint8_t *const data[4], const int linesize[4], int format, int width, int height) {
  const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  if (!d) return "?";
  AVMD5 *md5 = av_md5_alloc();
  av_md5_init(md5);
  for (int i = 0; i < 4 && data[i]; ++i) {
    const int bytes = av_image_get_linesize(static_cast<AVPixelFormat>(format), width, i);
    const int rows = (i == 1 || i == 2) ? AV_CEIL_RSHIFT(height, d->log2_chroma_h) : height;
    for (int y = 0; y < rows; ++y) av_md5_update(md5, data[i] + static_cast<ptrdiff_t>(y) * linesize[i], bytes);
  }
  uint8_t sum[16];
  av_md5_final(md5, sum);
  av_free(md5);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", sum[i]);
  return hex;
}

struct Frame {
  int64_t ticks;  // on the player's time line
  std::string md5;
  bool key;
  bool referenced;  // still decoded when unreferenced frames are dropped
};

// Every frame of the first video stream, in presentation order, with the
// times the player gives them.
std::vector<Frame> plain_decode(const std::string &path, const orvi_player *p) {
  std::vector<Frame> out;
  std::map<int64_t, bool> kept;  // frames decoded while unreferenced ones are dropped
  for (AVDiscard discard : {AVDISCARD_DEFAULT, AVDISCARD_NONREF}) {
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return {};
    avformat_find_stream_info(fmt, nullptr);
    const int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVStream *st = fmt->streams[vi];
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    orvi_codec_ptr ctx(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(ctx.get(), st->codecpar);
    ctx->pkt_timebase = st->time_base;
    ctx->thread_count = 1;
    ctx->skip_frame = discard;
    avcodec_open2(ctx.get(), codec, nullptr);
    orvi_packet_ptr pkt(av_packet_alloc());
    orvi_frame_ptr f(av_frame_alloc());
    auto take = [&] {
      while (avcodec_receive_frame(ctx.get(), f.get()) == 0) {
        const int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        const int64_t ticks = orvi_pts(p, st->time_base, ts);
        if (discard == AVDISCARD_NONREF) {
          kept[ticks] = true;
        } else {
          out.push_back({ticks, planes_md5(f->data, f->linesize, f->format, f->width, f->height),
                         orvi_frame_is_key(f.get()), false});
        }
        av_frame_unref(f.get());
      }
    };
    while (av_read_frame(fmt, pkt.get()) >= 0) {
      if (pkt->stream_index == vi) avcodec_send_packet(ctx.get(), pkt.get());
      av_packet_unref(pkt.get());
      take();
    }
    avcodec_send_packet(ctx.get(), nullptr);
    take();
    avformat_close_input(&fmt);
  }
  for (Frame &fr : out) fr.referenced = kept.count(fr.ticks) > 0;
  return out;
}

// What the backend was shown: the time and pixels of each software frame.
struct Shown {
  int64_t ticks;
  std::string md5;
};
std::vector<Shown> *g_shown = nullptr;
orvi_video_present_fn g_recorded_present = nullptr;

int hashing_present(void *user, const orvi_hw_frame *hw, const orvi_video_frame *sw, int64_t pts, int64_t dur) {
  if (sw && g_shown) {
    const uint8_t *data[4] = {sw->data[0], sw->data[1], sw->data[2], sw->data[3]};
    g_shown->push_back({pts, planes_md5(data, sw->linesize, sw->format, sw->width, sw->height)});
  }
  return g_recorded_present(user, hw, sw, pts, dur);
}

// The first frame at or after target less half a frame: where an accurate
// seek lands.
size_t landing_of(const std::vector<Frame> &frames, int64_t target, int64_t half) {
  size_t i = 0;
  while (i < frames.size() && frames[i].ticks < target - half) ++i;
  return i;
}

struct Clip {
  const char *name;
  bool skips;  // the decoder leaves unreferenced frames out
};

const Clip kClips[] = {
    {"skip_h264.mkv", true},  {"skip_h264.ts", true},    {"skip_h264_open.mkv", true},
    {"skip_hevc.mkv", true}, {"skip_hevc.ts", true}, {"skip_hevc_layers.mkv", false},  {"skip_mpeg2.mpg", true},  {"skip_mpeg4.avi", false},
};

class SeekSkip : public ::testing::TestWithParam<Clip> {
 protected:
  void SetUp() override {
    g_shown = &shown;
    g_recorded_present = rec.table.video_present;
    rec.table.video_present = hashing_present;
  }
  void TearDown() override { g_shown = nullptr; }

  // Seeks and shows the landing frame and the `more` after it.
  void seek_and_show(orvi_player *p, int64_t target, int fast, size_t more) {
    shown.clear();
    ASSERT_EQ(orvi_seek(p, target, fast), 0) << orvi_last_error(p);
    for (int i = 0; i < 400 && shown.size() < 1 + more; ++i) ASSERT_GE(orvi_pump(p, 0), 0) << orvi_last_error(p);
    ASSERT_GE(shown.size(), 1 + more);
  }

  RecordingBackend rec;
  std::vector<Shown> shown;
};

}  // namespace

TEST_P(SeekSkip, ShowsWhatAPlainDecodeGives) {
  const Clip &c = GetParam();
  PlayerPtr p = open_fixture(c.name, nullptr, &rec.table);
  ASSERT_TRUE(p);
  ASSERT_GE(p->sel_video, 0);
  // The picture alone: its clock moves frame by frame, so none is late.
  ASSERT_EQ(orvi_select(p.get(), -1, -2, -1, -1), 0);
  orvi_stream *v = &p->streams[p->sel_video];
  const std::vector<Frame> frames = plain_decode(fixture(c.name), p.get());
  ASSERT_GT(frames.size(), 70u);
  const int64_t half = orvi_video_frame_ticks(v) / 2;

  // Targets: the second key frame; unreferenced frames of the second group
  // (exactly on them, and 1 ms before); the last frame of the first group,
  // decoded from its key frame on; a spread of others.
  size_t key = 0;
  for (size_t i = 1; i < frames.size(); ++i)
    if (frames[i].key) {
      key = i;
      break;
    }
  ASSERT_GE(key, 20u);
  std::vector<int64_t> targets = {frames[key].ticks};
  int unreferenced = 0;
  for (size_t i = key + 5; i + 10 < frames.size() && unreferenced < 3; ++i) {
    if (frames[i].referenced) continue;
    targets.push_back(frames[i].ticks);
    targets.push_back(frames[i].ticks - 10000);
    unreferenced++;
    i += 4;
  }
  if (c.skips) {
    ASSERT_EQ(unreferenced, 3);
  }
  targets.push_back(frames[key - 1].ticks);
  for (size_t i : {9u, 21u, 33u, 44u, 52u, 60u}) targets.push_back(frames[i].ticks + 20000);

  for (int64_t target : targets) {
    SCOPED_TRACE("accurate seek to " + std::to_string(target));
    seek_and_show(p.get(), target, 0, 8);
    if (HasFatalFailure()) return;
    const size_t at = landing_of(frames, target, half);
    ASSERT_LT(at + 8, frames.size());
    EXPECT_EQ(orvi_last_seek_landed_ticks(p.get()), frames[at].ticks);
    for (size_t i = 0; i < 9; ++i) {
      EXPECT_EQ(shown[i].ticks, frames[at + i].ticks) << i;
      EXPECT_EQ(shown[i].md5, frames[at + i].md5) << "frame " << i << " after the landing";
    }
  }
  EXPECT_EQ(p->dropped, 0);
  if (c.skips)
    EXPECT_GT(v->seek_skippable, 0);
  else
    EXPECT_EQ(v->seek_skippable, 0);
}

TEST_P(SeekSkip, FastSeeksAndKeyFramesDecodeEverything) {
  const Clip &c = GetParam();
  PlayerPtr p = open_fixture(c.name, nullptr, &rec.table);
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_select(p.get(), -1, -2, -1, -1), 0);
  orvi_stream *v = &p->streams[p->sel_video];
  const std::vector<Frame> frames = plain_decode(fixture(c.name), p.get());
  ASSERT_GT(frames.size(), 70u);

  // A fast seek lands on the key frame at or before the target.
  for (size_t n : {20u, 45u, 70u}) {
    SCOPED_TRACE("fast seek to frame " + std::to_string(n));
    seek_and_show(p.get(), frames[n].ticks, 1, 0);
    if (HasFatalFailure()) return;
    size_t k = n;
    while (k > 0 && !frames[k].key) --k;
    EXPECT_EQ(orvi_last_seek_landed_ticks(p.get()), frames[k].ticks);
    EXPECT_EQ(shown[0].md5, frames[k].md5);
  }
  // A fast seek decodes nothing before its landing to leave out.
  EXPECT_EQ(v->seek_skippable, 0);
  // An accurate seek onto a key frame lands on it (from the key frame
  // itself, or from an earlier one where the demuxer searches by time).
  for (size_t k = 1; k + 1 < frames.size(); ++k) {
    if (!frames[k].key) continue;
    SCOPED_TRACE("accurate seek to the key frame " + std::to_string(k));
    seek_and_show(p.get(), frames[k].ticks, 0, 0);
    if (HasFatalFailure()) return;
    EXPECT_EQ(orvi_last_seek_landed_ticks(p.get()), frames[k].ticks);
    EXPECT_EQ(shown[0].md5, frames[k].md5);
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, SeekSkip, ::testing::ValuesIn(kClips),
                         NamedAfterFixture());

// A decoder that learns its reorder depth on the way (here forgotten before
// the seek, so the stream's parameters raise it again) may give out other
// frames while some are left out: the seek is made again, decoding
// everything, and lands as a plain decode does.
TEST(SeekSkipDepth, ChangedReorderDepthDecodesEverythingAgain) {
  RecordingBackend rec;
  std::vector<Shown> shown;
  g_shown = &shown;
  g_recorded_present = rec.table.video_present;
  rec.table.video_present = hashing_present;
  PlayerPtr p = open_fixture("skip_h264.mkv", nullptr, &rec.table);
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_select(p.get(), -1, -2, -1, -1), 0);
  orvi_stream *v = &p->streams[p->sel_video];
  const std::vector<Frame> frames = plain_decode(fixture("skip_h264.mkv"), p.get());
  ASSERT_GT(frames.size(), 70u);
  ASSERT_EQ(orvi_decoder_open(p.get(), v, 0), 0);
  ASSERT_GT(v->dec_ctx->has_b_frames, 0);
  v->dec_ctx->has_b_frames = 0;
  ASSERT_EQ(orvi_seek(p.get(), frames[55].ticks, 0), 0);
  EXPECT_GT(v->seek_skippable, 0);
  EXPECT_GT(v->dec_ctx->has_b_frames, 0);
  EXPECT_EQ(orvi_last_seek_landed_ticks(p.get()), frames[55].ticks);
  for (int i = 0; i < 400 && shown.size() < 4; ++i) ASSERT_GE(orvi_pump(p.get(), 0), 0);
  ASSERT_GE(shown.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(shown[i].md5, frames[55 + i].md5) << i;
  g_shown = nullptr;
}
