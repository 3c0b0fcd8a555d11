// What each kind of stream reset drops, and what it keeps.
#include <gtest/gtest.h>

#include "support/player.h"

namespace {

// A video entry holding something in every field a reset may clear.
orvi_stream *filled_stream(orvi_player *p) {
  orvi_stream *s = add_stream(p, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
  orvi_q_init(&s->q, 4);
  orvi_packet_ptr pkt(av_packet_alloc());
  EXPECT_EQ(orvi_q_push(&s->q, pkt.get()), 0);
  s->cur_frame = av_frame_alloc();
  s->cur_pts = 5;
  s->cur_dur = 6;
  s->has_next = 1;
  s->audio_started = 1;
  s->await_key = 0;
  s->hw_finished = 1;
  s->drain_sent = 1;
  s->starving = 1;
  s->ended = 1;
  s->silence_from_ticks = s->silence_end_ticks = s->silence_samples = 1;
  s->pts_order.has_last = 1;
  s->hw_frame_held = 1;  // no backend: nothing to give it to
  return s;
}

TEST(StreamReset, EachCaseClearsWhatItsCallerNeeds) {
  struct Want {
    int64_t cur_pts, cur_dur;
    int32_t has_next, audio_started, await_key, hw_finished, drain_sent, starving, ended;
    int64_t silence;
    int32_t pts_order, hw_frame_held;
  };
  struct {
    orvi_reset how;
    const char *name;
    Want want;
  } cases[] = {
      // A seek: all of it, and decoding waits for a key frame.
      {orvi_reset::seek, "seek", {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      // A flush: the buffers; the times, the audio start and a finished backend
      // decoder stay.
      {orvi_reset::flush, "flush", {5, 6, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0}},
      // A rewind of the scan: the queue, the decoder and the waiting frame.
      {orvi_reset::rewind, "rewind", {0, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PlayerPtr p = bare_player();
    ASSERT_TRUE(p);
    orvi_stream *s = filled_stream(p.get());
    orvi_stream_reset(p.get(), s, c.how);
    const Want &w = c.want;
    EXPECT_EQ(orvi_q_depth(&s->q), 0);
    EXPECT_EQ(s->cur_frame, nullptr);
    EXPECT_EQ(s->cur_pts, w.cur_pts);
    EXPECT_EQ(s->cur_dur, w.cur_dur);
    EXPECT_EQ(s->has_next, w.has_next);
    EXPECT_EQ(s->audio_started, w.audio_started);
    EXPECT_EQ(s->await_key, w.await_key);
    EXPECT_EQ(s->hw_finished, w.hw_finished);
    EXPECT_EQ(s->drain_sent, w.drain_sent);
    EXPECT_EQ(s->starving, w.starving);
    EXPECT_EQ(s->ended, w.ended);
    EXPECT_EQ(s->silence_from_ticks, w.silence);
    EXPECT_EQ(s->silence_end_ticks, w.silence);
    EXPECT_EQ(s->silence_samples, w.silence);
    EXPECT_EQ(s->pts_order.has_last, w.pts_order);
    EXPECT_EQ(s->hw_frame_held, w.hw_frame_held);
    s->hw_frame_held = 0;
  }
}

// Only a video stream waits for a key frame after a seek.
TEST(StreamReset, ASeekMakesOnlyVideoWaitForAKeyFrame) {
  PlayerPtr p = bare_player();
  ASSERT_TRUE(p);
  orvi_stream *a = add_stream(p.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC);
  orvi_q_init(&a->q, 4);
  a->await_key = 1;
  orvi_stream_reset(p.get(), a, orvi_reset::seek);
  EXPECT_EQ(a->await_key, 0);
}

}  // namespace
