#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "core/core.h"
#include "engine/engine.h"
#include "support/player.h"
#include "support/recording_backend.h"

namespace {

orvi_stream *audio_of(orvi_player *p) { return &p->streams[p->sel_audio]; }

// Reads the next packet of the audio stream from the demuxer.
AVPacket *next_audio_packet(orvi_player *p) {
  AVPacket *pkt = av_packet_alloc();
  while (av_read_frame(p->fmt, pkt) == 0) {
    if (pkt->stream_index == audio_of(p)->index) return pkt;
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  return nullptr;
}

TEST(Audio, ConfiguresWithTheDeclaredFormatUntilAFrameIsConverted) {
  RecordingBackend be(RecordingBackend::Hw::kNone);
  PlayerPtr p = open_fixture("aac44_stereo.mkv", nullptr, &be.table);
  ASSERT_TRUE(p);
  // Nothing queued yet: the configuration is made, and made again.
  EXPECT_EQ(orvi_pump_audio(p.get()), orvi_stage::nothing_due);
  EXPECT_EQ(orvi_pump_audio(p.get()), orvi_stage::nothing_due);
  ASSERT_EQ(pump_to_end(p.get()), 2);

  auto configs = be.of("audio_configure");
  ASSERT_GE(configs.size(), 3u);
  for (const RecCall *c : configs) {
    EXPECT_EQ(c->a, 44100);
    EXPECT_EQ(c->b, 2);
    EXPECT_EQ(c->c, 3);
    EXPECT_EQ(c->text, "stereo");
  }
  // None after the first write.
  size_t first_write = 0, last_config = 0;
  for (size_t i = 0; i < be.calls.size(); ++i) {
    if (be.calls[i].slot == "audio_configure") last_config = i;
    if (be.calls[i].slot == "audio_write" && !first_write) first_write = i;
  }
  ASSERT_GT(first_write, 0u);
  EXPECT_LT(last_config, first_write);

  auto writes = be.of("audio_write");
  EXPECT_EQ(static_cast<int>(writes.size()), ffprobe_frames(fixture("aac44_stereo.mkv"), 0));
  int64_t samples = 0;
  for (const RecCall *w : writes) {
    EXPECT_GE(w->c, w->a * 2 * 4);  // interleaved float, two channels
    EXPECT_EQ(w->c % 8, 0);
    samples += w->a;
  }
  EXPECT_GT(samples, 44100 * 9 / 10);
  EXPECT_EQ(audio_of(p.get())->swr_rate, 44100);
  EXPECT_EQ(audio_of(p.get())->swr_channels, 2);
}

TEST(Audio, AStreamWithoutChannelCountIsConfiguredWithZeroAndWrittenInStereo) {
  RecordingBackend be(RecordingBackend::Hw::kNone);
  PlayerPtr p = open_fixture("av.mkv", nullptr, &be.table);  // mono AAC
  ASSERT_TRUE(p);
  p->sel_video = -1;
  AVChannelLayout *declared = &audio_of(p.get())->st->codecpar->ch_layout;
  av_channel_layout_uninit(declared);
  char none[128] = {0};
  av_channel_layout_describe(declared, none, sizeof none);

  for (int i = 0; i < 200 && be.count("audio_write") < 3; ++i) ASSERT_GE(orvi_pump(p.get(), 0), 0);
  auto configs = be.of("audio_configure");
  ASSERT_FALSE(configs.empty());
  EXPECT_EQ(configs[0]->a, 48000);
  EXPECT_EQ(configs[0]->b, 0);
  EXPECT_EQ(configs[0]->text, none);
  auto writes = be.of("audio_write");
  ASSERT_GE(writes.size(), 3u);
  const RecCall *w = writes[2];
  EXPECT_EQ(w->c % 8, 0);
  EXPECT_GE(w->c, w->a * 8);
  ASSERT_EQ(w->head.size(), 8u);
  bool sound = false;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(w->head[2 * i], w->head[2 * i + 1]);  // the mono signal in both channels
    sound |= w->head[2 * i] != 0.0f;
  }
  EXPECT_TRUE(sound);
  EXPECT_EQ(audio_of(p.get())->swr_channels, 2);
}

TEST(Audio, EachBlockIsWholeWhenTheResamplerHoldsSamplesBack) {
  // Frames at 44.1 kHz played at a declared 48 kHz: the resampler keeps some
  // samples back, so a block often holds fewer than it has room for. The
  // block is reused from frame to frame; what follows the converted samples
  // must be silence, never the sound of an earlier frame.
  RecordingBackend be(RecordingBackend::Hw::kNone);
  PlayerPtr p = open_fixture("aac44_stereo.mkv", nullptr, &be.table);
  ASSERT_TRUE(p);
  audio_of(p.get())->st->codecpar->sample_rate = 48000;
  ASSERT_EQ(pump_to_end(p.get()), 2);
  auto writes = be.of("audio_write");
  ASSERT_GT(writes.size(), 20u);
  size_t at = 0, short_blocks = 0;
  int64_t samples = 0;
  for (const RecCall *w : writes) {
    const size_t used = static_cast<size_t>(w->a) * 2 * sizeof(float), size = static_cast<size_t>(w->c);
    ASSERT_LE(used, size);
    ASSERT_LE(at + size, be.audio_bytes.size());
    if (used < size) short_blocks++;
    for (size_t b = at + used; b < at + size; ++b) ASSERT_EQ(be.audio_bytes[b], 0) << "write at " << w->b;
    at += size;
    samples += w->a;
  }
  EXPECT_GT(short_blocks, 0u);
  EXPECT_NEAR(static_cast<double>(samples), 48000.0, 2400.0);  // the 1 s clip, resampled
  EXPECT_EQ(audio_of(p.get())->swr_rate, 48000);
}

TEST(Audio, EndOfWrittenAudio) {
  RecordingBackend be(RecordingBackend::Hw::kNone);
  PlayerPtr p = open_fixture("pcm48_mono.mkv", nullptr, &be.table);
  ASSERT_TRUE(p);
  orvi_stream *a = audio_of(p.get());
  ASSERT_EQ(a->st->time_base.den, 1000);

  // 1,024 samples at 48 kHz written at 1 s (10,000,000 ticks).
  AVPacket *pkt = next_audio_packet(p.get());
  ASSERT_NE(pkt, nullptr);
  pkt->pts = pkt->dts = 1000;
  ASSERT_EQ(orvi_q_push(&a->q, pkt), 0);
  // Then one without a time stamp.
  av_packet_free(&pkt);
  pkt = next_audio_packet(p.get());
  ASSERT_NE(pkt, nullptr);
  pkt->pts = pkt->dts = AV_NOPTS_VALUE;
  ASSERT_EQ(orvi_q_push(&a->q, pkt), 0);
  av_packet_free(&pkt);

  ASSERT_EQ(orvi_pump_audio(p.get()), orvi_stage::done);
  auto writes = be.of("audio_write");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]->a, 1024);
  EXPECT_EQ(writes[0]->b, 10000000);
  EXPECT_EQ(writes[0]->c, 1024 * 4);  // mono float
  EXPECT_EQ(p->clock.audio_end_ticks, 10213333);

  ASSERT_EQ(orvi_pump_audio(p.get()), orvi_stage::done);
  writes = be.of("audio_write");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1]->b, -1);
  EXPECT_EQ(p->clock.audio_end_ticks, 10213333);
  EXPECT_EQ(orvi_pump_audio(p.get()), orvi_stage::nothing_due);  // queue empty
}

TEST(Audio, WithoutABackendFramesAreDecodedAndDiscarded) {
  PlayerPtr p = open_fixture("pcm48_mono.mkv");
  ASSERT_TRUE(p);
  orvi_stream *a = audio_of(p.get());
  for (int i = 0; i < 3; ++i) {
    AVPacket *pkt = next_audio_packet(p.get());
    ASSERT_NE(pkt, nullptr);
    ASSERT_EQ(orvi_q_push(&a->q, pkt), 0);
    av_packet_free(&pkt);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(orvi_pump_audio(p.get()), orvi_stage::done);
  EXPECT_EQ(orvi_pump_audio(p.get()), orvi_stage::nothing_due);
  EXPECT_EQ(p->clock.audio_end_ticks, 0);
  EXPECT_EQ(a->swr, nullptr);
  EXPECT_EQ(a->pt_state, orvi_pt_state::pcm);  // decided once: PCM
}

// A backend that refuses PCM is asked once: the pump reports the stream as
// failed once (-12, naming it), writes no audio and shows the same frames,
// at the same times, as when no audio is selected.
TEST(Audio, ABackendRefusingPcmIsAskedOnceAndTheVideoPlaysOn) {
  RecordingBackend alone(RecordingBackend::Hw::kNone);
  PlayerPtr q = open_fixture("av.mkv", nullptr, &alone.table);
  ASSERT_TRUE(q);
  ASSERT_EQ(orvi_select(q.get(), -1, -2, -1, -1), 0);
  ASSERT_EQ(orvi_play(q.get()), 0);
  ASSERT_EQ(pump_to_end(q.get()), 2);
  ASSERT_FALSE(alone.present_pts.empty());

  RecordingBackend be(RecordingBackend::Hw::kNone);
  be.audio_configure_result = -1;
  PlayerPtr p = open_fixture("av.mkv", nullptr, &be.table);
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_play(p.get()), 0);
  std::vector<std::pair<int, std::string>> errors;
  int r = 0;
  for (int i = 0; i < 200000 && r != 2; ++i) {
    r = orvi_pump(p.get(), 0);
    if (r < 0) errors.emplace_back(r, orvi_last_error(p.get()));
  }
  ASSERT_EQ(r, 2);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, ORVI_ERR_AUDIO_CONFIG);
  EXPECT_EQ(errors[0].second, "stream 1: audio_configure refused 48000 Hz mono");
  EXPECT_EQ(be.count("audio_configure"), 1);
  EXPECT_EQ(be.count("audio_write"), 0);
  EXPECT_EQ(orvi_live_audio(p.get()), nullptr);
  EXPECT_EQ(be.present_pts, alone.present_pts);
}

TEST(Audio, Errors) {
  RecordingBackend be(RecordingBackend::Hw::kNone);
  PlayerPtr p = open_fixture("av.mkv", nullptr, &be.table);
  ASSERT_TRUE(p);
  orvi_stream *a = audio_of(p.get());

  // A packet the decoder rejects is skipped and counted; the message stays
  // readable, and the stage goes on to the next packet.
  AVPacket *bad = av_packet_alloc();
  ASSERT_EQ(av_new_packet(bad, 64), 0);
  std::memset(bad->data, 0xff, 64);
  ASSERT_EQ(orvi_q_push(&a->q, bad), 0);
  av_packet_free(&bad);
  EXPECT_EQ(orvi_pump_audio(p.get()), orvi_stage::nothing_due);  // the queue is then empty
  EXPECT_EQ(std::string(orvi_last_error(p.get())).rfind("audio send_packet: ", 0), 0u) << orvi_last_error(p.get());
  EXPECT_EQ(orvi_last_error_code(p.get()), ORVI_ERR_DECODER);
  EXPECT_EQ(a->refused_packets, 1);
  EXPECT_EQ(orvi_q_depth(&a->q), 0);
  EXPECT_EQ(a->failed, 0);

  // A decoder that cannot open: -3 once, the message naming the stream
  // before the opening's own; the stream then counts as not selected.
  avcodec_free_context(&a->dec_ctx);
  a->open = 0;
  AVCodecID id = a->st->codecpar->codec_id;
  a->st->codecpar->codec_id = AV_CODEC_ID_NONE;
  EXPECT_EQ(orvi_pump_audio(p.get()).error(), ORVI_ERR_DECODER);
  EXPECT_STREQ(orvi_last_error(p.get()), "stream 1: no decoder for codec_id 0");
  EXPECT_EQ(a->failed, 1);
  EXPECT_EQ(orvi_pump_audio(p.get()), orvi_stage::nothing_due);
  EXPECT_EQ(orvi_live_audio(p.get()), nullptr);
  a->st->codecpar->codec_id = id;
  a->failed = 0;

  EXPECT_EQ(orvi_backend_audio_configure(p.get(), a), 0);
  be.audio_configure_result = 5;
  EXPECT_EQ(orvi_backend_audio_configure(p.get(), a), ORVI_ERR_AUDIO_CONFIG);
  p->backend = nullptr;
  EXPECT_EQ(orvi_backend_audio_configure(p.get(), a), 0);
  p->sel_audio = -1;
  EXPECT_EQ(orvi_pump_audio(p.get()), orvi_stage::nothing_due);
}

}  // namespace
