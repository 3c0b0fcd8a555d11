// The fake's emulated hardware decoder, driven slot by slot on a generated
// H.264 clip.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include "backend/backend.h"
#include "core/core.h"
#include "support/player.h"

namespace {

struct PacketFree {
  // av_packet_free clears the pointer it is given the address of; here that is only the parameter,
  // which unique_ptr drops anyway.
  void operator()(AVPacket *p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

// A probed player with the fake installed, the description the engine would
// give hw_open, and every packet of the video stream.
struct Clip {
  // Owns the stream and the fake that the members below point into. Tests that reset it must not
  // touch s or desc afterwards.
  PlayerPtr p;
  orvi_stream *s = nullptr;
  // Borrows its strings and codec parameters. Tests may edit it between opens, since open() passes
  // its address afresh each time.
  orvi_stream_desc desc{};
  std::vector<Packet> packets;

  // Leaves p null and the rest empty when the fixture does not open, so each test must assert p
  // before using anything else.
  Clip(const char *name, const char *options) {
    p = open_fixture(name);
    if (!p) return;
    EXPECT_EQ(orvi_install_fake_backend(p.get(), options), 0);
    s = &p->streams[p->sel_video];
    const AVCodecParameters *par = s->st->codecpar;
    const AVCodecDescriptor *cd = avcodec_descriptor_get(par->codec_id);
    desc.codec_name = cd ? cd->name : "unknown";
    desc.width = par->width;
    desc.height = par->height;
    desc.time_base_num = s->st->time_base.num;
    desc.time_base_den = s->st->time_base.den;
    desc.codecpar = par;
    // Reads the demuxer to its end, so the packets are stored in decode order. A read error ends
    // the loop the same way, which a packet count can reveal.
    for (;;) {
      Packet pkt(av_packet_alloc());
      if (av_read_frame(p->fmt, pkt.get()) < 0) break;
      if (pkt->stream_index == s->index) packets.push_back(std::move(pkt));
    }
  }

  const orvi_backend &t() const { return p->fake_table; }
  void *u() const { return p->fake_table.user; }
  void *open() const { return t().hw_open(u(), &desc); }
  // Passes pts and dts in stream time base units; the decoder converts them with the time base it
  // was given at open.
  int32_t submit(void *h, const AVPacket *pkt) const {
    return t().hw_submit(u(), h, pkt->data, pkt->size, pkt->pts, pkt->dts,
                         (pkt->flags & AV_PKT_FLAG_KEY) ? 1 : 0);
  }
  // The presentation times the packets announce, in ticks, in display order.
  std::vector<int64_t> want_ticks(AVRational tb) const {
    // Ticks are 100 ns long: with a time base of 1/16000, a pts of 640 is 40 ms, or 400000 ticks.
    // Sorting turns decode order into display order.
    std::vector<int64_t> v;
    for (const Packet &pkt : packets) v.push_back(av_rescale_q(pkt->pts, tb, AVRational{1, 10000000}));
    std::sort(v.begin(), v.end());
    return v;
  }
};

// Takes frames until the decoder has none; records their times and frees
// them through the slot. Returns the last non-zero result.
int32_t take_frames(const Clip &c, void *h, std::vector<int64_t> *ticks) {
  for (;;) {
    orvi_hw_frame f{};
    // A value the slot has to overwrite, so that the check for 0 below proves it was written.
    f.reserved = -1;
    int32_t r = c.t().hw_receive(c.u(), h, &f);
    // 1 asks for more input, 2 means drained and -1 is a failure. A failure also ends the loop, so
    // callers compare the result.
    if (r != 0) return r;
    EXPECT_NE(f.handle, nullptr);
    EXPECT_EQ(f.width, 160);
    EXPECT_EQ(f.height, 120);
    EXPECT_EQ(f.format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(f.reserved, 0);
    ticks->push_back(f.pts_ticks);
    c.t().hw_frame_free(c.u(), &f);
    EXPECT_EQ(f.handle, nullptr);
  }
}

TEST(FakeHw, DecodesEveryFrameWithStreamTimeStamps) {
  for (const char *name : {"av.mkv", "av.mp4"}) {
    SCOPED_TRACE(name);
    Clip c(name, R"({"hw":"h264"})");
    ASSERT_NE(c.p.get(), nullptr);
    ASSERT_EQ(c.packets.size(), 50u);
    // Only the name is filled in: the probe has to answer without size, time base or codec
    // parameters.
    orvi_stream_desc probe{};
    probe.codec_name = c.desc.codec_name;
    ASSERT_EQ(c.t().hw_probe(c.u(), &probe), 1);
    void *h = c.open();
    ASSERT_NE(h, nullptr);

    std::vector<int64_t> ticks;
    for (const Packet &pkt : c.packets) {
      ASSERT_EQ(c.submit(h, pkt.get()), 0);
      // Emptying the decoder after each packet keeps room for the next one.
      EXPECT_EQ(take_frames(c, h, &ticks), 1) << "more input needed";
    }
    // Flushing ends the input here and discards nothing: frames still inside come out before the
    // 2.
    EXPECT_EQ(c.t().hw_flush(c.u(), h), 0);
    EXPECT_EQ(take_frames(c, h, &ticks), 2) << "drained";
    EXPECT_EQ(ticks, c.want_ticks(c.s->st->time_base));
    // 50 receives gave a frame, 50 ended a packet with 1, and one reported the end with 2.
    EXPECT_EQ(c.p->fake->hw_receives, 50 + 50 + 1);

    // Drained: no more input, and the end repeats.
    EXPECT_EQ(c.submit(h, c.packets[0].get()), -1);
    orvi_hw_frame f{};
    EXPECT_EQ(c.t().hw_receive(c.u(), h, &f), 2);
    c.t().hw_close(c.u(), h);
  }
}

TEST(FakeHw, TimeBaseDefaultsWhenTheDescriptionHasNone) {
  // Numerator and denominator are replaced separately: a 0 numerator becomes 1 and a 0 denominator
  // becomes 1000. The last row shows that a numerator other than 1 is used: a pts of 640 is then
  // 1.28 s, or 12800000 ticks.
  struct {
    int32_t num, den;
    AVRational used;
  } cases[] = {
      {0, 0, {1, 1000}},
      {0, 16000, {1, 16000}},
      {1, 0, {1, 1000}},
      {2, 1000, {2, 1000}},
  };
  Clip c("av.mp4", R"({"hw":"h264"})");
  ASSERT_NE(c.p.get(), nullptr);
  ASSERT_EQ(c.s->st->time_base.den, 16000) << "the fixture's time base changed";
  for (const auto &tc : cases) {
    SCOPED_TRACE(std::to_string(tc.num) + "/" + std::to_string(tc.den));
    c.desc.time_base_num = tc.num;
    c.desc.time_base_den = tc.den;
    // The time base is part of what open receives, so each row needs a decoder of its own.
    // Starting again at packet 0 gives each one the start of the clip.
    void *h = c.open();
    ASSERT_NE(h, nullptr);
    std::vector<int64_t> ticks;
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(c.submit(h, c.packets[i].get()), 0);
      take_frames(c, h, &ticks);
    }
    c.t().hw_flush(c.u(), h);
    take_frames(c, h, &ticks);
    ASSERT_EQ(ticks.size(), 5u);
    // Compares without sorting, so the first five packets must already be in display order.
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(ticks[i], av_rescale_q(c.packets[i]->pts, tc.used, AVRational{1, 10000000}));
    c.t().hw_close(c.u(), h);
  }
}

// The failure comes at the n-th receive with a usable handle, takes no frame
// from the decoder, and never comes again, not even on a new decoder.
TEST(FakeHw, InjectedFailureFiresOnceAtItsOrdinal) {
  Clip c("av.mkv", R"({"hw":"h264","hw_fail_frame":3})");
  ASSERT_NE(c.p.get(), nullptr);
  orvi_hw_frame f{};
  EXPECT_EQ(c.t().hw_receive(c.u(), nullptr, &f), -1);
  EXPECT_EQ(c.p->fake->hw_receives, 0) << "a missing handle is not counted";
  void *h = c.open();
  ASSERT_NE(h, nullptr);

  std::vector<int32_t> results;
  std::vector<int64_t> ticks;
  for (const Packet &pkt : c.packets) {
    ASSERT_EQ(c.submit(h, pkt.get()), 0);
    // take_frames would return at the injected -1 and leave the frame behind, so this loop
    // receives again itself. It ends because the failure fires only once.
    for (;;) {
      orvi_hw_frame fr{};
      int32_t r = c.t().hw_receive(c.u(), h, &fr);
      if (results.size() < 6) results.push_back(r);
      if (r == -1) continue;  // the injected failure: the frame is still there
      if (r != 0) break;
      ticks.push_back(fr.pts_ticks);
      c.t().hw_frame_free(c.u(), &fr);
    }
  }
  c.t().hw_flush(c.u(), h);
  EXPECT_EQ(take_frames(c, h, &ticks), 2);
  // The first packet gives 0 and 1. The second meets the failure at receive 3, then gives its
  // frame and 1. The sixth result is the third packet's frame.
  EXPECT_EQ(results, (std::vector<int32_t>{0, 1, -1, 0, 1, 0}));
  EXPECT_EQ(ticks, c.want_ticks(c.s->st->time_base)) << "no frame lost";
  EXPECT_EQ(c.p->fake->hw_fail_armed, 0);
  c.t().hw_close(c.u(), h);

  // The armed flag belongs to the fake and not to the decoder, so a new decoder must run without a
  // failure.
  void *h2 = c.open();
  ASSERT_NE(h2, nullptr);
  ticks.clear();
  for (const Packet &pkt : c.packets) {
    ASSERT_EQ(c.submit(h2, pkt.get()), 0);
    EXPECT_EQ(take_frames(c, h2, &ticks), 1);
  }
  EXPECT_EQ(ticks.size(), 50u);
  c.t().hw_close(c.u(), h2);
}

// Covers an absent, a negative and a mistyped ordinal. Every packet must end with 1, so one stray
// -1 would show.
TEST(FakeHw, NoFailureWithoutAPositiveOrdinal) {
  for (const char *options : {R"({"hw":"h264"})", R"({"hw":"h264","hw_fail_frame":-3})",
                              R"({"hw":"h264","hw_fail_frame":"3"})"}) {
    SCOPED_TRACE(options);
    Clip c("av.mkv", options);
    ASSERT_NE(c.p.get(), nullptr);
    void *h = c.open();
    ASSERT_NE(h, nullptr);
    std::vector<int64_t> ticks;
    for (const Packet &pkt : c.packets) {
      ASSERT_EQ(c.submit(h, pkt.get()), 0);
      EXPECT_EQ(take_frames(c, h, &ticks), 1);
    }
    EXPECT_EQ(ticks.size(), 50u);
    c.t().hw_close(c.u(), h);
  }
}

// A packet the decoder refuses for lack of room still counts as accepted.
TEST(FakeHw, RefusedPacketCountsAsAccepted) {
  Clip c("av.mkv", R"({"hw":"h264"})");
  ASSERT_NE(c.p.get(), nullptr);
  void *h = c.open();
  ASSERT_NE(h, nullptr);
  // Nothing is received in between, so the decoder fills up and stops taking packets while submit
  // still returns 0.
  for (const Packet &pkt : c.packets) EXPECT_EQ(c.submit(h, pkt.get()), 0);
  c.t().hw_flush(c.u(), h);
  std::vector<int64_t> ticks;
  EXPECT_EQ(take_frames(c, h, &ticks), 2);
  EXPECT_GT(ticks.size(), 0u);
  EXPECT_LT(ticks.size(), c.packets.size()) << "refused packets are not decoded";
  c.t().hw_close(c.u(), h);
}

TEST(FakeHw, EmptySubmitEndsTheInput) {
  Clip c("av.mkv", R"({"hw":"h264"})");
  ASSERT_NE(c.p.get(), nullptr);
  void *h = c.open();
  ASSERT_NE(h, nullptr);
  std::vector<int64_t> ticks;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(c.submit(h, c.packets[i].get()), 0);
    take_frames(c, h, &ticks);
  }
  // No data and size 0 act like a flush: held frames come out, then 2, and later packets are
  // refused.
  EXPECT_EQ(c.t().hw_submit(c.u(), h, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0), 0);
  EXPECT_EQ(take_frames(c, h, &ticks), 2);
  EXPECT_EQ(ticks.size(), 3u);
  EXPECT_EQ(c.submit(h, c.packets[3].get()), -1);
  c.t().hw_close(c.u(), h);
}

TEST(FakeHw, OpenRefusesWhatItCannotDecode) {
  // With "all" the probe accepts any named codec, so refusing is left to open.
  Clip c("av.mkv", R"({"hw":"all"})");
  ASSERT_NE(c.p.get(), nullptr);
  EXPECT_EQ(c.t().hw_open(c.u(), nullptr), nullptr);
  orvi_stream_desc d = c.desc;
  d.codecpar = nullptr;
  EXPECT_EQ(c.t().hw_open(c.u(), &d), nullptr);

  // Must outlive d, which only borrows the pointer.
  std::unique_ptr<AVCodecParameters, void (*)(AVCodecParameters *)> par(
      avcodec_parameters_alloc(), [](AVCodecParameters *x) { avcodec_parameters_free(&x); });
  ASSERT_NE(par, nullptr);
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = AV_CODEC_ID_NONE;
  d.codecpar = par.get();
  d.codec_name = "unknown";
  EXPECT_EQ(c.t().hw_probe(c.u(), &d), 1) << "offered, though FFmpeg cannot decode it";
  EXPECT_EQ(c.t().hw_open(c.u(), &d), nullptr);
}

TEST(FakeHw, MissingHandleFailsQuietly) {
  Clip c("av.mkv", R"({"hw":"h264"})");
  ASSERT_NE(c.p.get(), nullptr);
  const uint8_t bytes[4] = {0, 0, 0, 1};
  EXPECT_EQ(c.t().hw_submit(c.u(), nullptr, bytes, 4, 0, 0, 1), -1);
  orvi_hw_frame f{};
  EXPECT_EQ(c.t().hw_receive(c.u(), nullptr, &f), -1);
  // A handle that is not null but has no decoder inside. It lives on the stack, so it is not
  // passed to hw_close.
  orvi_fake_hw empty{};
  EXPECT_EQ(c.t().hw_submit(c.u(), &empty, bytes, 4, 0, 0, 1), -1);
  EXPECT_EQ(c.t().hw_receive(c.u(), &empty, &f), -1);
  EXPECT_EQ(c.t().hw_flush(c.u(), nullptr), 0);
  EXPECT_EQ(c.t().hw_flush(c.u(), &empty), 0);
  c.t().hw_close(c.u(), nullptr);
  c.t().hw_frame_free(c.u(), nullptr);
  // f was never filled, so this frees a record whose handle is null.
  c.t().hw_frame_free(c.u(), &f);
  EXPECT_EQ(c.p->fake->hw_receives, 0);

  // No record to fill: the decoded frame stays in the decoder.
  void *h = c.open();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(c.submit(h, c.packets[0].get()), 0);
  EXPECT_EQ(c.t().hw_receive(c.u(), h, nullptr), -1);
  EXPECT_EQ(c.p->fake->hw_receives, 0);
  std::vector<int64_t> ticks;
  // The frame refused for lack of a record must still come out, exactly once.
  EXPECT_EQ(take_frames(c, h, &ticks), 1);
  EXPECT_EQ(ticks.size(), 1u);
  c.t().hw_close(c.u(), h);
  EXPECT_EQ(orvi_last_error_code(c.p.get()), 0) << "hardware slots set no error text";
}

// Puts an open emulated decoder and one held frame of it on the video stream,
// as the engine's video stage would.
void hold_decoder(Clip &c) {
  void *h = c.open();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(c.submit(h, c.packets[0].get()), 0);
  ASSERT_EQ(c.t().hw_receive(c.u(), h, &c.s->hw_frame), 0);
  c.s->hw_handle = h;
  c.s->hw_frame_held = 1;
  c.s->open = 1;
}

// The sanitizer build checks that decoders and frames are really released.
TEST(FakeHw, ReinstallingReleasesDecodersOfThePreviousFake) {
  Clip c("av.mkv", R"({"hw":"h264"})");
  ASSERT_NE(c.p.get(), nullptr);
  hold_decoder(c);
  // The old decoder and frame have to be released while the fake that made them still exists, and
  // the stream must end up closed with nothing held.
  ASSERT_EQ(orvi_install_fake_backend(c.p.get(), R"({"hw":"hevc"})"), 0);
  EXPECT_EQ(c.s->hw_handle, nullptr);
  EXPECT_EQ(c.s->hw_frame_held, 0);
  EXPECT_EQ(c.s->hw_frame.handle, nullptr);
  EXPECT_EQ(c.s->open, 0);
  EXPECT_EQ(c.p->fake->hevc, 1u);
}

TEST(FakeHw, HostTableReleasesDecodersThroughTheFake) {
  Clip c("av.mkv", R"({"hw":"h264"})");
  ASSERT_NE(c.p.get(), nullptr);
  hold_decoder(c);
  orvi_backend host{};
  host.abi = 2;
  // Slots are plain function pointers, so these lambdas cannot capture. They fail the test if a
  // handle made by the fake is released through the host.
  host.hw_close = [](void *, void *) { ADD_FAILURE() << "a fake handle reached the host"; };
  host.hw_frame_free = [](void *, orvi_hw_frame *) { ADD_FAILURE() << "a fake frame reached the host"; };
  ASSERT_EQ(orvi_install_backend(c.p.get(), &host), 0);
  EXPECT_EQ(c.s->hw_handle, nullptr);
  EXPECT_EQ(c.s->hw_frame_held, 0);
  // host is declared after c and would be destroyed first, so the player is closed while its table
  // is still valid.
  c.p.reset();
}

// Has no expectations after the close: a leak or double free shows only under a sanitizer.
TEST(FakeHw, CloseReleasesHeldDecodersAndFrames) {
  Clip c("av.mkv", R"({"hw":"h264"})");
  ASSERT_NE(c.p.get(), nullptr);
  hold_decoder(c);
  c.p.reset();
}

}  // namespace
