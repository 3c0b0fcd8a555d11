#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "support/player.h"

namespace {

using Packets = std::map<int, std::vector<int64_t>>;  // stream -> pts in read order

Packets read_all(AVFormatContext *fmt) {
  Packets out;
  AVPacket *pkt = av_packet_alloc();
  for (int n = 0; n < 100000 && av_read_frame(fmt, pkt) >= 0; ++n) {
    out[pkt->stream_index].push_back(pkt->pts);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  return out;
}

// What a plain demuxer open reads, without the library.
Packets fresh(const std::string &path) {
  AVFormatContext *fmt = nullptr;
  EXPECT_EQ(avformat_open_input(&fmt, path.c_str(), nullptr, nullptr), 0);
  EXPECT_GE(avformat_find_stream_info(fmt, nullptr), 0);
  Packets p = read_all(fmt);
  avformat_close_input(&fmt);
  return p;
}

}  // namespace

class Rewind : public ::testing::TestWithParam<const char *> {};

TEST_P(Rewind, ReadsWhatAFreshOpenReads) {
  std::string path = fixture(GetParam());
  Packets want = fresh(path);
  ASSERT_GE(want.size(), 2u);
  PlayerPtr p(orvi_open_path(path.c_str(), nullptr));
  ASSERT_TRUE(p);
  EXPECT_EQ(read_all(p->fmt), want);
  ASSERT_EQ(orvi_rewind_to_start(p.get()), 0);
  EXPECT_EQ(read_all(p->fmt), want);
  // Rewinding from the middle gives the same.
  ASSERT_EQ(orvi_rewind_to_start(p.get()), 0);
  AVPacket *pkt = av_packet_alloc();
  for (int i = 0; i < 30; ++i) {
    ASSERT_GE(av_read_frame(p->fmt, pkt), 0);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  ASSERT_EQ(orvi_rewind_to_start(p.get()), 0);
  EXPECT_EQ(read_all(p->fmt), want);
}

// Streams that start at different times, in Matroska and MP4.
INSTANTIATE_TEST_SUITE_P(StaggeredStarts, Rewind,
                         ::testing::Values("late_start.mkv", "late_start.mp4", "a0v5.mkv",
                                           "v5a0.mp4", "av.mkv", "av.mp4", "seek.ts", "av.ts"));

TEST(RewindProbe, HdrPassLosesNothing) {
  // The PQ stream's first frame is decoded while the player opens; the
  // audio packets before it must still be read afterwards.
  std::string path = fixture("pq_late.mkv");
  PlayerPtr p(orvi_open_path(path.c_str(), nullptr));
  ASSERT_TRUE(p);
  ASSERT_EQ(p->streams[1].kind, ORVI_KIND_VIDEO);
  EXPECT_EQ(p->streams[1].hdr.has_mastering, 1);  // the pass ran
  EXPECT_EQ(read_all(p->fmt), fresh(path));
}

TEST(RewindProbe, NoDemuxer) {
  PlayerPtr p = bare_player(false);
  EXPECT_EQ(orvi_rewind_to_start(p.get()), -4);
  EXPECT_EQ(orvi_rewind_to_start(nullptr), -4);
}
