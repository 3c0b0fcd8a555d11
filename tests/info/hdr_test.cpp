#include <gtest/gtest.h>

#include <cstring>
#include <string>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mastering_display_metadata.h>
}

#include "core/ffcompat.h"
#include "info/info.h"
#include "support/mem_source.h"
#include "support/player.h"

namespace {

std::string hdr_json(const orvi_hdr &h) {
  orvi_buf b{};
  orvi_hdr_json(&b, &h);
  std::string s = b.data ? b.data : "";
  orvi_buf_free(&b);
  return s;
}

int g_hdr_calls;
const orvi_hdr *g_last_hdr;
int count_hdr(void *, const orvi_hdr *h) {
  g_hdr_calls++;
  g_last_hdr = h;
  return 0;
}

struct FrameFree {
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};

constexpr int kReadSize = 4096;
const char *const kSmallReads = "{\"read_size\":4096}";

// The host reads and seeks of opening a file through callbacks: with the
// library, and with libavformat alone (open and find_stream_info through the
// library's own I/O adapters and read size).
std::pair<int, int> open_io_calls(const std::string &path) {
  MemSource m = MemSource::from_file(path);
  orvi_io io = m.io();
  PlayerPtr p(orvi_open_io(&io, path.c_str(), kSmallReads));
  EXPECT_TRUE(p);
  return {m.reads, m.seeks};
}

std::pair<int, int> bare_probe_calls(const std::string &path) {
  MemSource m = MemSource::from_file(path);
  PlayerPtr p = bare_player(false);
  p->io = m.io();
  auto *buf = static_cast<uint8_t *>(av_malloc(kReadSize));
  AVIOContext *avio = avio_alloc_context(buf, kReadSize, 0, p.get(), io_read_shim, nullptr, io_seek_shim);
  AVFormatContext *fmt = avformat_alloc_context();
  fmt->pb = avio;
  fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  EXPECT_EQ(avformat_open_input(&fmt, path.c_str(), nullptr, nullptr), 0);
  EXPECT_GE(avformat_find_stream_info(fmt, nullptr), 0);
  avformat_close_input(&fmt);
  av_freep(&avio->buffer);
  avio_context_free(&avio);
  return {m.reads, m.seeks};
}

}  // namespace

TEST(Hdr, PqMasteringFromTheFirstFrameIsCompleteAfterOpen) {
  PlayerPtr p(orvi_open_path(fixture("pq.mkv").c_str(), nullptr));
  ASSERT_TRUE(p);
  const orvi_hdr &h = p->streams[0].hdr;
  EXPECT_EQ(h.present, 1);
  EXPECT_EQ(h.transfer_code, 1);
  EXPECT_EQ(h.primaries, 9);  // BT.2020
  EXPECT_EQ(h.matrix, 9);
  EXPECT_EQ(h.full_range, 0);
  ASSERT_EQ(h.has_mastering, 1);
  // master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)
  EXPECT_EQ(hdr_json(h),
            "{\"transfer\":\"pq\",\"transfer_code\":1,\"primaries\":9,\"matrix\":9,\"full_range\":0,"
            "\"mastering\":{\"prim_x\":[34000,13250,7500],\"prim_y\":[16000,34500,3000],"
            "\"wp_x\":15635,\"wp_y\":16450,\"min_lum\":1,\"max_lum\":10000000},"
            "\"cll\":{\"max_cll\":1000,\"max_fall\":400}}");
}

// H.264 carries mastering and light-level SEI too, but FFmpeg 5.1's decoder
// passes them on to no frame: there the open decodes nothing for them, and
// reads no more than a bare probe.
TEST(Hdr, OpenDecodesNoFrameThatCannotBringMetadata) {
  const std::string h264 = fixture("pq_h264.mkv");
  PlayerPtr p(orvi_open_path(h264.c_str(), nullptr));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->streams[0].hdr.transfer_code, 1);
  if (orvi_h264_frames_carry_hdr) {
    EXPECT_EQ(p->streams[0].hdr.has_mastering, 1);
  } else {
    EXPECT_EQ(p->streams[0].hdr.has_mastering, 0);
    EXPECT_EQ(open_io_calls(h264), bare_probe_calls(h264));
  }
  // HEVC's frames bring it: there the open reads on and goes back.
  const std::string hevc = fixture("pq.mkv");
  EXPECT_NE(open_io_calls(hevc), bare_probe_calls(hevc));
}

TEST(Hdr, HlgWithoutSideData) {
  PlayerPtr p(orvi_open_path(fixture("hlg.mkv").c_str(), nullptr));
  ASSERT_TRUE(p);
  const orvi_hdr &h = p->streams[0].hdr;
  EXPECT_EQ(h.present, 1);
  EXPECT_EQ(h.transfer_code, 2);
  EXPECT_EQ(hdr_json(h), "{\"transfer\":\"hlg\",\"transfer_code\":2,\"primaries\":9,\"matrix\":9,\"full_range\":0}");
}

TEST(Hdr, SdrAndAudioStreamsAreNotHdr) {
  PlayerPtr p(orvi_open_path(fixture("av.mkv").c_str(), nullptr));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->streams[0].hdr.present, 0);
  EXPECT_EQ(hdr_json(p->streams[0].hdr), "null");
  orvi_hdr zero{};
  EXPECT_EQ(std::memcmp(&p->streams[1].hdr, &zero, sizeof zero), 0);
}

TEST(Hdr, FrameSideDataMerges) {
  PlayerPtr p = bare_player();
  orvi_backend table{};
  table.abi = 1;
  table.video_set_hdr = count_hdr;
  p->backend = &table;  // stands in for an installed backend
  orvi_stream s{};
  g_hdr_calls = 0;

  std::unique_ptr<AVFrame, FrameFree> f(av_frame_alloc());
  // No side data: nothing happens, nothing is reported.
  orvi_hdr_from_frame(p.get(), &s, f.get());
  EXPECT_EQ(g_hdr_calls, 0);

  // HDR10+ alone sets its flag, leaves `present`, and is still reported.
  ASSERT_TRUE(av_frame_new_side_data(f.get(), AV_FRAME_DATA_DYNAMIC_HDR_PLUS, 16));
  orvi_hdr_from_frame(p.get(), &s, f.get());
  EXPECT_EQ(s.hdr10plus_present, 1);
  EXPECT_EQ(s.hdr.present, 0);
  EXPECT_EQ(g_hdr_calls, 1);
  EXPECT_EQ(g_last_hdr, &s.hdr);

  // Content light level of 4 bytes is too small; of full size it is taken.
  std::unique_ptr<AVFrame, FrameFree> g(av_frame_alloc());
  ASSERT_TRUE(av_frame_new_side_data(g.get(), AV_FRAME_DATA_CONTENT_LIGHT_LEVEL, 4));
  orvi_hdr_from_frame(nullptr, &s, g.get());
  EXPECT_EQ(s.hdr.has_cll, 0);
  std::unique_ptr<AVFrame, FrameFree> h(av_frame_alloc());
  AVContentLightMetadata *cll = av_content_light_metadata_create_side_data(h.get());
  ASSERT_TRUE(cll);
  cll->MaxCLL = 700;
  cll->MaxFALL = 300;
  // Mastering with luminance only keeps zero primaries.
  AVMasteringDisplayMetadata *m = av_mastering_display_metadata_create_side_data(h.get());
  ASSERT_TRUE(m);
  m->display_primaries[0][0] = av_make_q(999, 50000);
  m->has_primaries = 0;
  m->has_luminance = 1;
  m->min_luminance = av_make_q(50, 10000);
  m->max_luminance = av_make_q(40000000, 10000);
  ASSERT_TRUE(av_frame_new_side_data(h.get(), AV_FRAME_DATA_DOVI_RPU_BUFFER, 8));
  orvi_hdr_from_frame(p.get(), &s, h.get());
  EXPECT_EQ(s.hdr.present, 1);
  EXPECT_EQ(s.hdr.has_cll, 1);
  EXPECT_EQ(s.hdr.max_cll, 700u);
  EXPECT_EQ(s.hdr.max_fall, 300u);
  EXPECT_EQ(s.hdr.has_mastering, 1);
  EXPECT_EQ(s.hdr.prim_x[0], 0);
  EXPECT_EQ(s.hdr.min_lum, 50);
  EXPECT_EQ(s.hdr.max_lum, 40000000);
  EXPECT_EQ(s.hdr.has_dovi, 1);
  EXPECT_EQ(s.hdr.dovi_rpu_present, 1);
  EXPECT_EQ(g_hdr_calls, 2);
  EXPECT_EQ(hdr_json(s.hdr),
            "{\"transfer\":\"sdr\",\"transfer_code\":0,\"primaries\":0,\"matrix\":0,\"full_range\":0,"
            "\"mastering\":{\"prim_x\":[0,0,0],\"prim_y\":[0,0,0],\"wp_x\":0,\"wp_y\":0,"
            "\"min_lum\":50,\"max_lum\":40000000},\"cll\":{\"max_cll\":700,\"max_fall\":300},"
            "\"dovi\":{\"profile\":0,\"level\":0,\"bl_compatibility_id\":0,\"rpu_present\":1}}");

  // A later frame without that data clears nothing.
  orvi_hdr_from_frame(p.get(), &s, f.get());
  EXPECT_EQ(s.hdr.has_cll, 1);
  EXPECT_EQ(s.hdr.has_mastering, 1);
  // Rebuilding from parameters (no stream) zeroes the record.
  orvi_hdr_from_params(&s);
  EXPECT_EQ(s.hdr.present, 0);
  EXPECT_EQ(s.hdr.has_cll, 0);
}
