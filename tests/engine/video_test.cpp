#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include "core/core.h"
#include "engine/engine.h"
#include "support/command.h"
#include "support/player.h"
#include "support/recording_backend.h"

namespace {

TEST(Video, FrameDurationFromTheAverageFrameRate) {
  AVFormatContext *fmt = avformat_alloc_context();
  ASSERT_NE(fmt, nullptr);
  AVStream *st = avformat_new_stream(fmt, nullptr);
  ASSERT_NE(st, nullptr);
  orvi_stream s{};
  s.st = st;
  struct {
    AVRational rate;
    int64_t want;
  } cases[] = {{{25, 1}, 400000}, {{30000, 1001}, 333666}, {{0, 0}, 400000}, {{0, 1}, 400000}, {{-25, 1}, 400000}};
  for (const auto &c : cases) {
    st->avg_frame_rate = c.rate;
    EXPECT_EQ(orvi_video_frame_ticks(&s), c.want) << c.rate.num << "/" << c.rate.den;
  }
  avformat_free_context(fmt);
}

// Software and backend frames at given times against a system clock that
// stands at T = 10,000,000: 25 fps, "drop_ms" as configured.
struct Stage {
  RecordingBackend be;
  PlayerPtr p;
  orvi_stream *video = nullptr;

  Stage(RecordingBackend::Hw hw, const char *config) : be(hw), p(open_fixture("av.mkv", config, &be.table)) {
    if (!p) return;
    // The times here are the stream's own: the fixture's start (before 0
    // where FFmpeg 7 muxed it) is set aside.
    p->start_time_ticks = 0;
    p->start_time_us = 0;
    set_clock(p.get(), 10000000);
    video = &p->streams[p->sel_video];
  }

  // Makes a waiting software frame at pts, as a decoded one would be.
  void wait_sw(int64_t pts) {
    AVFrame *f = av_frame_alloc();
    f->width = 16;
    f->height = 16;
    f->format = AV_PIX_FMT_YUV420P;
    ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
    av_frame_free(&video->cur_frame);
    video->cur_frame = f;
    video->cur_pts = pts;
    video->cur_dur = 400000;
  }

  // Queues one packet for the backend decoder to turn into a frame at pts.
  void queue_hw(int64_t pts) {
    be.queue_frame(pts);
    push_dummy_packet(&video->q);
  }
};

TEST(Video, LateDropAndEarlyHoldBoundaries) {
  struct {
    const char *config;
    int64_t pts;
    const char *want;  // "presented", "dropped" or "held"
  } cases[] = {
      {R"({"clock_system":true})", 8800000, "presented"},
      {R"({"clock_system":true})", 8799999, "dropped"},
      {R"({"clock_system":true})", 10400000, "presented"},
      {R"({"clock_system":true})", 10400001, "held"},
      {R"({"clock_system":true,"drop_ms":0})", 9999999, "dropped"},
      {R"({"clock_system":true,"drop_ms":0})", 10000000, "presented"},
  };
  for (bool hardware : {false, true}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(hardware ? "backend " : "software ") + c.config + " " + std::to_string(c.pts));
      Stage s(hardware ? RecordingBackend::Hw::kScript : RecordingBackend::Hw::kNone, c.config);
      ASSERT_TRUE(s.p);
      if (hardware)
        s.queue_hw(c.pts);
      else
        s.wait_sw(c.pts);
      orvi_stage_result r = orvi_pump_video(s.p.get());
      std::string want = c.want;
      if (want == "presented") {
        EXPECT_EQ(r, orvi_stage::done);
        auto shown = s.be.of("video_present");
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]->a, c.pts);
        EXPECT_EQ(shown[0]->b, 400000);
        EXPECT_EQ(shown[0]->has_hw, hardware);
        EXPECT_EQ(shown[0]->has_sw, !hardware);
        EXPECT_EQ(s.p->presented, 1);
        EXPECT_EQ(hardware ? s.p->hw_frames : s.p->sw_frames, 1);
      } else {
        EXPECT_EQ(r, orvi_stage::nothing_due);
        EXPECT_EQ(s.be.count("video_present"), 0);
        EXPECT_EQ(s.p->presented, 0);
      }
      EXPECT_EQ(s.p->dropped, want == "dropped" ? 1 : 0);
      bool waiting = hardware ? s.video->hw_frame_held != 0 : s.video->cur_frame != nullptr;
      EXPECT_EQ(waiting, want == "held");
      if (hardware) {
        EXPECT_EQ(s.be.live_frames.size(), want == "held" ? 1u : 0u);
      }
      EXPECT_EQ(s.p->clock.anchor_ticks, 10000000);  // the system clock is left alone
    }
  }
}

TEST(Video, SoftwareFramePlanesReachTheBackendUncopied) {
  Stage s(RecordingBackend::Hw::kNone, R"({"clock_system":true})");
  ASSERT_TRUE(s.p);
  s.wait_sw(10000000);
  AVFrame *f = s.video->cur_frame;
  uint8_t *planes[3] = {f->data[0], f->data[1], f->data[2]};
  int strides[3] = {f->linesize[0], f->linesize[1], f->linesize[2]};
  ASSERT_EQ(orvi_pump_video(s.p.get()), orvi_stage::done);
  const RecCall *c = s.be.of("video_present").at(0);
  EXPECT_EQ(c->sw.width, 16);
  EXPECT_EQ(c->sw.height, 16);
  EXPECT_EQ(c->sw.format, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(c->sw.reserved, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c->sw.data[i], planes[i]);
    EXPECT_EQ(c->sw.linesize[i], strides[i]);
  }
  EXPECT_EQ(c->sw.data[3], nullptr);
  EXPECT_EQ(s.video->cur_frame, nullptr);
}

TEST(Video, BackendFramesAreReleasedWithTheRecordPresented) {
  Stage s(RecordingBackend::Hw::kScript, R"({"clock_system":true})");
  ASSERT_TRUE(s.p);
  s.p->start_time_ticks = 20000;  // backend times are adjusted by the start
  s.queue_hw(8000000);            // late after adjustment
  s.queue_hw(10020000);
  ASSERT_EQ(orvi_pump_video(s.p.get()), orvi_stage::done);
  auto frees = s.be.of("hw_frame_free");
  auto shown = s.be.of("video_present");
  ASSERT_EQ(frees.size(), 2u);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(frees[0]->ptr, &s.video->hw_frame);  // the dropped frame, as held
  EXPECT_EQ(frees[0]->hw.pts_ticks, 7980000);
  EXPECT_EQ(shown[0]->a, 10000000);
  EXPECT_EQ(shown[0]->hw.pts_ticks, 10000000);
  EXPECT_EQ(frees[1]->ptr, shown[0]->ptr);  // the same copy, presented then freed
  EXPECT_EQ(frees[1]->hw.handle, shown[0]->hw.handle);
  EXPECT_TRUE(s.be.live_frames.empty());
  EXPECT_EQ(s.p->dropped, 1);
  EXPECT_EQ(s.p->hw_frames, 1);
  // Submitted with the packet's own times and key flag.
  auto submits = s.be.of("hw_submit");
  ASSERT_EQ(submits.size(), 2u);
  EXPECT_EQ(submits[0]->a, 4);
  EXPECT_EQ(submits[0]->b, 1);
  EXPECT_EQ(submits[0]->c, 1);
  EXPECT_EQ(submits[0]->d, 1);
}

TEST(Video, DriftFigures) {
  Stage s(RecordingBackend::Hw::kScript, R"({"clock_system":true})");
  ASSERT_TRUE(s.p);
  for (int64_t pts : {10000000, 10010000, 9980000}) {
    s.queue_hw(pts);
    ASSERT_EQ(orvi_pump_video(s.p.get()), orvi_stage::done);
  }
  EXPECT_EQ(s.p->presented, 3);
  EXPECT_EQ(s.p->max_drift_ticks, 20000);
  EXPECT_EQ(s.p->drift_sum_ticks, 30000);
  EXPECT_EQ(s.p->drift_samples, 3);
}

TEST(Video, BackendFailureFallsBackWithReasonThree) {
  Stage s(RecordingBackend::Hw::kScript, R"({"clock_system":true})");
  ASSERT_TRUE(s.p);
  s.be.fail_receive_at = 1;
  s.queue_hw(10000000);
  s.queue_hw(10040000);
  s.queue_hw(10080000);
  ASSERT_EQ(orvi_pump_video(s.p.get()), orvi_stage::done);
  set_clock(s.p.get(), 10040000);  // the still system clock moves on
  EXPECT_EQ(orvi_pump_video(s.p.get()), orvi_stage::done);  // answered by the fallback
  ASSERT_EQ(s.p->nb_fallbacks, 1);
  EXPECT_EQ(s.p->fallbacks[0].reason, orvi_fallback_reason::failed);
  EXPECT_EQ(s.p->fallbacks[0].stream, 0);
  EXPECT_EQ(s.p->fallbacks[0].at_ticks, 10040000);
  EXPECT_EQ(s.video->fallback_reason, orvi_fallback_reason::failed);
  EXPECT_EQ(s.video->software, 1);
  EXPECT_EQ(s.video->open, 1);
  EXPECT_EQ(s.video->hw_handle, nullptr);
  EXPECT_EQ(s.be.count("hw_close"), 1);
  EXPECT_EQ(s.be.count("hw_submit"), 2);  // the second packet was lost with it
  EXPECT_EQ(orvi_q_depth(&s.video->q), 1);
  EXPECT_EQ(s.p->hw_frames, 1);
}

TEST(Video, BackendEndWithoutFlushIsFinishedAtOnce) {
  Stage s(RecordingBackend::Hw::kScript, nullptr);
  ASSERT_TRUE(s.p);
  s.p->sel_audio = -1;  // video-driven: every frame is due
  s.be.table.hw_flush = nullptr;
  s.be.hw_receive_delay = 2;  // two frames stay inside the decoder
  for (int64_t pts : {0, 400000, 800000}) s.queue_hw(pts);
  ASSERT_EQ(orvi_pump_video(s.p.get()), orvi_stage::done);
  EXPECT_EQ(orvi_pump_video(s.p.get()), orvi_stage::nothing_due);  // input may still come
  s.p->eof = 1;
  EXPECT_EQ(orvi_pump_video(s.p.get()), orvi_stage::finished);
  EXPECT_EQ(orvi_pump_video(s.p.get()), orvi_stage::finished);
  EXPECT_EQ(s.p->presented, 1);
  EXPECT_EQ(s.be.count("hw_receive"), 3);
  EXPECT_EQ(s.be.count("hw_close"), 0);
  EXPECT_EQ(s.video->hw_finished, 0);
}

TEST(Video, BackendEndIsFlushedOnceThenDrainedAndClosed) {
  Stage s(RecordingBackend::Hw::kScript, nullptr);
  ASSERT_TRUE(s.p);
  s.p->sel_audio = -1;
  s.be.hw_receive_delay = 2;
  for (int64_t pts : {0, 400000, 800000}) s.queue_hw(pts);
  s.p->eof = 1;
  std::vector<orvi_stage_result> results;
  for (int i = 0; i < 5; ++i) results.push_back(orvi_pump_video(s.p.get()));
  EXPECT_EQ(results[0], orvi_stage::done);
  EXPECT_EQ(results[1], orvi_stage::done);
  EXPECT_EQ(results[2], orvi_stage::done);
  EXPECT_EQ(results[3], orvi_stage::finished);
  EXPECT_EQ(results[4], orvi_stage::finished);
  EXPECT_EQ(s.p->presented, 3);
  EXPECT_EQ(s.be.count("hw_flush"), 1);
  EXPECT_EQ(s.be.count("hw_close"), 1);
  EXPECT_EQ(s.be.count("hw_receive"), 6);  // 3 submits + 2 drained frames + the end
  EXPECT_EQ(s.video->hw_finished, 1);
  EXPECT_EQ(s.video->open, 0);
  EXPECT_EQ(s.video->hw_handle, nullptr);
  EXPECT_EQ(s.p->clock.anchor_ticks, 1200000);  // the video-driven clock: end of the last frame
}

// The frames handed over have the size the stream reports, and show the
// picture the stream means: a crop on the left of a width that would leave
// the planes unaligned is made exactly, as `ffmpeg -flags unaligned` makes it.
TEST(Video, FramesHaveTheSizeTheStreamReports) {
  struct Luma {
    int frames = 0, width = 0, height = 0, wrong = 0;  // frames of another size
    std::vector<uint8_t> first;                        // the first picture's luma
    static int present(void *user, const orvi_hw_frame *, const orvi_video_frame *f, int64_t, int64_t) {
      auto *l = static_cast<Luma *>(user);
      if (!f) return 0;
      if (f->width != l->width || f->height != l->height) l->wrong++;
      if (l->frames++ == 0)
        for (int y = 0; y < f->height; ++y)
          l->first.insert(l->first.end(), f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0],
                          f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0] + f->width);
      return 0;
    }
  };
  for (const char *name : {"crop_left.mkv", "pool_odd.mkv", "av.mkv"}) {
    Luma luma;
    orvi_backend table{};
    table.abi = 2;
    table.name = "luma";
    table.user = &luma;
    table.video_present = Luma::present;
    PlayerPtr p = open_fixture(name, nullptr, &table);
    ASSERT_TRUE(p) << name;
    const AVCodecParameters *par = p->streams[p->sel_video].st->codecpar;
    luma.width = par->width;
    luma.height = par->height;
    ASSERT_EQ(orvi_select(p.get(), p->sel_video, -2, -2, -2), 0);
    orvi_play(p.get());
    ASSERT_EQ(pump_to_end(p.get()), 2) << name << ": " << orvi_last_error(p.get());
    EXPECT_GT(luma.frames, 0) << name;
    EXPECT_EQ(luma.wrong, 0) << name << " reports " << luma.width << "x" << luma.height;
    std::vector<uint8_t> theirs =
        command_bytes("ffmpeg -nostdin -loglevel error -flags unaligned -i '" + fixture(name) +
                      "' -frames:v 1 -f rawvideo -");
    theirs.resize(std::min(theirs.size(), luma.first.size()));  // the luma plane comes first
    EXPECT_TRUE(theirs == luma.first) << name << ": the first picture differs from ffmpeg's";
  }
}

TEST(Video, NoStreamSelected) {
  Stage s(RecordingBackend::Hw::kNone, nullptr);
  ASSERT_TRUE(s.p);
  s.p->sel_video = -1;
  EXPECT_EQ(orvi_pump_video(s.p.get()), orvi_stage::nothing_due);
}

// A video-driven clock starts at the first decoded frame, however late the
// stream starts, and then follows the frames presented.
TEST(Video, VideoDrivenClockAnchorsToTheFirstFrame) {
  Stage s(RecordingBackend::Hw::kScript, nullptr);
  ASSERT_TRUE(s.p);
  s.p->sel_audio = -1;
  set_clock(s.p.get(), 0);
  for (int64_t pts : {30000000, 30400000}) s.queue_hw(pts);
  ASSERT_EQ(orvi_pump_video(s.p.get()), orvi_stage::done);
  EXPECT_EQ(s.p->clock.anchor_ticks, 30400000);
  ASSERT_EQ(orvi_pump_video(s.p.get()), orvi_stage::done);
  EXPECT_EQ(s.p->clock.anchor_ticks, 30800000);
  EXPECT_EQ(s.p->max_drift_ticks, 0);
  // A gap in the time stamps later on: the clock jumps to the far frame
  // rather than stand still for good.
  s.queue_hw(90000000);
  EXPECT_EQ(orvi_pump_video(s.p.get()), orvi_stage::done);
  EXPECT_EQ(s.p->clock.anchor_ticks, 90400000);
  EXPECT_EQ(s.video->hw_frame_held, 0);
}

}  // namespace
