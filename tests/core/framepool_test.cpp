// The software video decoders' picture pool: pictures decoded into it equal
// those decoded into FFmpeg's own buffers, byte for byte and laid out alike;
// what it cannot carve comes from FFmpeg; and its memory stays mapped while
// a picture is held and goes once the last one is released.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "core/core.h"
#include "core/ffcompat.h"
#include "support/fixtures.h"

namespace {

// A decoded picture: its bytes, plane after plane without line padding, and
// how it was laid out.
struct Picture {
  int format = -1, width = 0, height = 0;
  std::vector<uint8_t> bytes;
  int linesize[4] = {};
  bool carved = false;  // all planes in one buffer: the pool's layout
};

bool one_buffer(const AVFrame *f) {
  if (!f->buf[0] || f->buf[1]) return false;
  for (int i = 0; i < 4 && f->data[i]; ++i)
    if (f->data[i] < f->buf[0]->data || f->data[i] >= f->buf[0]->data + f->buf[0]->size) return false;
  return true;
}

Picture picture_of(const AVFrame *f) {
  Picture p;
  p.format = f->format;
  p.width = f->width;
  p.height = f->height;
  const auto fmt = static_cast<AVPixelFormat>(f->format);
  const int size = av_image_get_buffer_size(fmt, f->width, f->height, 1);
  if (size > 0) {
    p.bytes.resize(static_cast<size_t>(size));
    av_image_copy_to_buffer(p.bytes.data(), size, f->data, f->linesize, fmt, f->width, f->height, 1);
  }
  std::memcpy(p.linesize, f->linesize, sizeof p.linesize);
  p.carved = one_buffer(f);
  return p;
}

// The first video stream of a file, decoded in software to its end, with or
// without the pool. Every picture is kept when hold is set (the decoder then
// needs a buffer for each), else each is released once read.
struct Decode {
  orvi_input_ptr fmt;
  orvi_decoder_ptr dec;
  std::vector<Picture> pictures;
  std::vector<orvi_frame_ptr> held;
};

void decode(const std::string &path, bool pool, bool hold, Decode *out) {
  AVFormatContext *raw = nullptr;
  ASSERT_EQ(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), 0) << path;
  out->fmt.reset(raw);
  ASSERT_GE(avformat_find_stream_info(raw, nullptr), 0);
  const int vi = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  ASSERT_GE(vi, 0);
  const AVCodec *codec = avcodec_find_decoder(raw->streams[vi]->codecpar->codec_id);
  ASSERT_TRUE(codec);
  out->dec.reset(avcodec_alloc_context3(codec));
  AVCodecContext *c = out->dec.get();
  ASSERT_GE(avcodec_parameters_to_context(c, raw->streams[vi]->codecpar), 0);
  c->thread_count = 1;
  if (pool) orvi_frame_pool_install(c);
  ASSERT_EQ(avcodec_open2(c, codec, nullptr), 0);
  orvi_packet_ptr pkt(av_packet_alloc());
  bool draining = false;
  for (;;) {
    orvi_frame_ptr f(av_frame_alloc());
    const int r = avcodec_receive_frame(c, f.get());
    if (r == 0) {
      out->pictures.push_back(picture_of(f.get()));
      if (hold) out->held.push_back(std::move(f));
      continue;
    }
    ASSERT_TRUE(r == AVERROR(EAGAIN) || r == AVERROR_EOF) << r;
    if (r == AVERROR_EOF) break;
    if (draining) break;
    if (av_read_frame(raw, pkt.get()) < 0) {
      draining = true;
      avcodec_send_packet(c, nullptr);
      continue;
    }
    if (pkt->stream_index == vi) avcodec_send_packet(c, pkt.get());
    av_packet_unref(pkt.get());
  }
}

// The first line of the mapping holding addr in /proc/self/smaps, and its
// flags; empty when nothing maps it.
std::string mapping_of(const void *addr, std::string *vm_flags = nullptr) {
  std::ifstream smaps("/proc/self/smaps");
  const auto a = reinterpret_cast<uintptr_t>(addr);
  std::string line, found;
  while (std::getline(smaps, line)) {
    unsigned long lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2) {  // a mapping's first line
      if (!found.empty()) break;  // past the mapping's own lines
      if (a >= lo && a < hi) found = line;
      continue;
    }
    if (!found.empty() && vm_flags && line.rfind("VmFlags:", 0) == 0) *vm_flags = line;
  }
  return found;
}

}  // namespace

TEST(FramePool, PicturesEqualThoseInFfmpegsOwnBuffers) {
  struct {
    const char *file;
    bool carved;  // whether the pool lays them out
  } cases[] = {
      {"skip_h264.mkv", true},          // H.264, B-pyramid
      {"pool_odd.mkv", true},           // 334x190: lines and rows padded
      {"pool_resize.h264", true},       // 160x120, then 96x64, then 160x120
      {"skip_hevc.mkv", true},          // HEVC
      {"hevc_yuv422p10le.mkv", true},   // 16-bit samples, 4:2:2
      {"hevc_yuv444p12le.mkv", true},   // 4:4:4
      {"skip_mpeg2.mpg", true},         // MPEG-2
      {"skip_mpeg4.avi", true},         // MPEG-4 Part 2
      {"vp9.webm", true},               // VP9
      {"ffv1_flac.nut", true},          // FFV1
      {"seek3.ogv", true},              // Theora
      {"pool_pal8.mkv", false},         // a palette: FFmpeg's buffers
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    Decode plain, pooled;
    decode(fixture(c.file), false, false, &plain);
    decode(fixture(c.file), true, false, &pooled);
    ASSERT_GT(plain.pictures.size(), 4u);
    ASSERT_EQ(pooled.pictures.size(), plain.pictures.size());
    int sizes_seen = 0, last_width = -1;
    for (size_t i = 0; i < plain.pictures.size(); ++i) {
      SCOPED_TRACE("picture " + std::to_string(i));
      const Picture &a = plain.pictures[i], &b = pooled.pictures[i];
      ASSERT_EQ(b.format, a.format);
      ASSERT_EQ(b.width, a.width);
      ASSERT_EQ(b.height, a.height);
      EXPECT_TRUE(b.bytes == a.bytes);
      EXPECT_EQ(b.carved, c.carved);
      // Lines as long as FFmpeg makes them: the same alignment rules.
      for (int p = 0; p < 4; ++p) EXPECT_EQ(b.linesize[p], a.linesize[p]) << "plane " << p;
      if (b.width != last_width) sizes_seen++;
      last_width = b.width;
    }
    if (std::string(c.file) == "pool_resize.h264") {
      EXPECT_EQ(sizes_seen, 3);
    }
  }
}

TEST(FramePool, PlanesStartAlignedAndLeavePaddingBeforeTheNext) {
  for (const char *file : {"pool_odd.mkv", "hevc_yuv422p10le.mkv", "skip_mpeg2.mpg"}) {
    SCOPED_TRACE(file);
    Decode d;
    decode(fixture(file), true, true, &d);
    ASSERT_FALSE(d.held.empty());
    const AVFrame *f = d.held.front().get();
    ASSERT_TRUE(one_buffer(f));
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    const uint8_t *end = f->buf[0]->data + f->buf[0]->size;
    for (int p = 0; p < 4 && f->data[p]; ++p) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(f->data[p]) % 64, 0u) << "plane " << p;
      const int rows = (p == 1 || p == 2) ? AV_CEIL_RSHIFT(f->height, desc->log2_chroma_h) : f->height;
      const uint8_t *next = (p + 1 < 4 && f->data[p + 1]) ? f->data[p + 1] : end;
      // Decoders may read 16 bytes past a plane's last line.
      EXPECT_LE(f->data[p] + static_cast<ptrdiff_t>(rows) * f->linesize[p] + 16, next) << "plane " << p;
    }
  }
}

TEST(FramePool, PicturesBeyondWhatThePoolCarvesComeFromFfmpeg) {
  // 75 pictures held at once: more than one pool lays out.
  Decode plain, pooled;
  decode(fixture("skip_h264.mkv"), false, false, &plain);
  decode(fixture("skip_h264.mkv"), true, true, &pooled);
  ASSERT_EQ(pooled.held.size(), plain.pictures.size());
  size_t carved = 0;
  for (size_t i = 0; i < pooled.held.size(); ++i) {
    const Picture now = picture_of(pooled.held[i].get());  // read again with all held
    EXPECT_TRUE(now.bytes == plain.pictures[i].bytes) << "picture " << i;
    carved += now.carved;
  }
  EXPECT_GT(carved, 16u);
  EXPECT_LT(carved, pooled.held.size());
}

TEST(FramePool, MemoryLastsUntilTheLastPictureIsReleased) {
  Decode plain, pooled;
  decode(fixture("skip_h264.mkv"), false, false, &plain);
  decode(fixture("skip_h264.mkv"), true, true, &pooled);
  ASSERT_FALSE(pooled.held.empty());
  ASSERT_TRUE(pooled.pictures.front().carved);
  const void *at = pooled.held.front()->data[0];
  std::string flags;
  ASSERT_FALSE(mapping_of(at, &flags).empty());
  // Where the kernel has huge pages and says which mappings asked for them.
  if (!flags.empty() && std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) {
    EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;  // asked for huge pages
  }

  // The decoder goes first; what it decoded stays readable.
  pooled.dec.reset();
  ASSERT_FALSE(mapping_of(at).empty());
  for (size_t i = 0; i < pooled.held.size(); ++i)
    EXPECT_TRUE(picture_of(pooled.held[i].get()).bytes == plain.pictures[i].bytes) << "picture " << i;

  // All but one picture released: still mapped for that one.
  orvi_frame_ptr last = std::move(pooled.held.front());
  pooled.held.clear();
  ASSERT_FALSE(mapping_of(at).empty());
  EXPECT_TRUE(picture_of(last.get()).bytes == plain.pictures.front().bytes);
  last.reset();
  EXPECT_EQ(mapping_of(at), "");
}

TEST(FramePool, LeftOutOfAudioDecodersAndOfContextsWithTheirOwnAllocator) {
  const AVCodec *aac = avcodec_find_decoder(AV_CODEC_ID_AAC);
  ASSERT_TRUE(aac);
  orvi_decoder_ptr a(avcodec_alloc_context3(aac));
  orvi_frame_pool_install(a.get());
  EXPECT_FALSE(orvi_frame_pool_installed(a.get()));
  EXPECT_EQ(a->get_buffer2, avcodec_default_get_buffer2);

  const AVCodec *h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
  ASSERT_TRUE(h264);
  orvi_decoder_ptr v(avcodec_alloc_context3(h264));
  auto own = [](AVCodecContext *c, AVFrame *f, int flags) { return avcodec_default_get_buffer2(c, f, flags); };
  v->get_buffer2 = own;
  orvi_frame_pool_install(v.get());
  EXPECT_FALSE(orvi_frame_pool_installed(v.get()));

  orvi_decoder_ptr w(avcodec_alloc_context3(h264));
  orvi_frame_pool_install(w.get());
  EXPECT_TRUE(orvi_frame_pool_installed(w.get()));  // and freed unopened, without a leak
}
