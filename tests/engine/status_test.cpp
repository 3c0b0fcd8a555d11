/*
 * Checks the exact JSON text that orvi_status_json and orvi_buffer_status give for a player. Two
 * tests compare whole reports, on a fixture just opened and on one played to its end, so a new,
 * renamed or reordered field breaks them. Others write straight into the fields of a bare player
 * and look for a fragment of the text, which reaches states that are awkward to get by playing.
 * The last test pins down which of the player's buffers holds each returned string, and so how
 * long a caller may keep the pointer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/engine.h"
#include "support/player.h"
#include "support/recording_backend.h"

namespace {

// Turns ticks of 100 ns into milliseconds with three decimals, the form the drift fields take:
// 20000 ticks become "2.000".
std::string fmt3(int64_t ticks) {
  char b[64];
  std::snprintf(b, sizeof b, "%.3f", static_cast<double>(ticks) / 10000.0);
  return b;
}

}  // namespace

// With -2 for video and audio neither is selected, which the report shows as -1. The duration is
// asked of the player, so the clip's length is not fixed here.
TEST(Status, FreshPlayer) {
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_select(p.get(), -2, -2, -1, -1), 0);
  const std::string d = std::to_string(orvi_duration_ticks(p.get()));
  EXPECT_EQ(std::string(orvi_status_json(p.get())),
            "{\"playing\":0,\"eof\":0,\"rate\":1.000,\"clock_ticks\":0,\"audio_delay_ticks\":0,"
            "\"duration_ticks\":" + d + ",\"presented\":0,\"dropped\":0,\"repeated\":0,"
            "\"hw_frames\":0,\"sw_frames\":0,\"max_drift_ms\":0.000,\"mean_abs_drift_ms\":0.000,"
            "\"last_seek_landed_ticks\":0,\"bytes_read\":0,\"demux_guard_tripped\":0,\"remote\":0,"
            "\"subs_scanned\":0,\"backend\":\"\",\"selected\":{\"video\":-1,\"audio\":-1,"
            "\"sub_primary\":-1,\"sub_secondary\":-1},\"fallbacks\":[],\"audio_out\":\"pcm\","
            "\"backend_abi\":0,\"decoders\":[{\"index\":0,\"software\":0,\"open\":0,"
            "\"fallback_reason\":0},{\"index\":1,\"software\":0,\"open\":0,\"fallback_reason\":0}]}");
  // With nothing selected even the capacities are 0; after playback below they are 64.
  EXPECT_EQ(std::string(orvi_buffer_status(p.get())),
            "{\"video_packets\":0,\"video_capacity\":0,\"audio_packets\":0,\"audio_capacity\":0,"
            "\"ahead_ticks\":0,\"bytes_read\":0,\"source_size\":0,\"eof\":0,"
            "\"demux_guard_tripped\":0,\"epoch\":0}");
  // A null player gives an empty object, which still parses as JSON.
  EXPECT_STREQ(orvi_status_json(nullptr), "{}");
  EXPECT_STREQ(orvi_buffer_status(nullptr), "{}");
}

TEST(Status, AfterPlayback) {
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_install_fake_backend(p.get(), nullptr), 0);
  // On the stepped clock, which drives until the first audio is written: no
  // frame is late there, however loaded the machine.
  ASSERT_EQ(pump_to_end_stepped(p.get(), 2000), 2);
  // The mean is a whole number of ticks, the remainder cut off before formatting, and 0 when no
  // drift was sampled.
  const int64_t mean = p->drift_samples ? p->drift_sum_ticks / p->drift_samples : 0;
  // Read before the report is made, so the comparison relies on the clock standing still once
  // playback has ended.
  const std::string clock = std::to_string(orvi_clock_now(p.get()));
  EXPECT_EQ(p->presented, 50);
  // The fake offers no codec for hardware decoding by default: the video
  // stream falls back (reason 1) when its decoder opens, after the first
  // audio block (1024 samples at 48 kHz) has moved the fake's clock.
  EXPECT_EQ(std::string(orvi_status_json(p.get())),
            "{\"playing\":0,\"eof\":1,\"rate\":1.000,\"clock_ticks\":" + clock +
                ",\"audio_delay_ticks\":0,\"duration_ticks\":" +
                std::to_string(orvi_duration_ticks(p.get())) +
                ",\"presented\":50,\"dropped\":0,\"repeated\":0,\"hw_frames\":0,\"sw_frames\":50,"
                "\"max_drift_ms\":" + fmt3(p->max_drift_ticks) +
                ",\"mean_abs_drift_ms\":" + fmt3(mean) +
                ",\"last_seek_landed_ticks\":0,\"bytes_read\":0,\"demux_guard_tripped\":0,"
                "\"remote\":0,\"subs_scanned\":0,\"backend\":\"fake\",\"selected\":{\"video\":0,"
                "\"audio\":1,\"sub_primary\":-1,\"sub_secondary\":-1},\"fallbacks\":[{\"stream\":0,"
                "\"reason\":1,\"at_ticks\":213333}],\"audio_out\":\"pcm\",\"backend_abi\":2,"
                "\"decoders\":[{\"index\":0,\"software\":1,\"open\":1,\"fallback_reason\":1},{\"index\":1,\"software\":1,\"open\":1,"
                "\"fallback_reason\":0}]}");
  EXPECT_EQ(std::string(orvi_buffer_status(p.get())),
            "{\"video_packets\":0,\"video_capacity\":64,\"audio_packets\":0,\"audio_capacity\":64,"
            "\"ahead_ticks\":0,\"bytes_read\":0,\"source_size\":0,\"eof\":1,"
            "\"demux_guard_tripped\":0,\"epoch\":0}");
}

TEST(Status, DriftFallbacksAndDecoders) {
  // A subtitle-first table: the decoders array skips it without a comma.
  PlayerPtr p = bare_player();
  // The subtitle stream takes index 0, so the video is stream 1 and the audio stream 2, and the
  // report must keep these numbers.
  add_stream(p.get(), AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_SUBRIP);
  add_stream(p.get(), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
  add_stream(p.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC);
  p->streams[1].software = 1;
  p->streams[1].open = 1;
  p->streams[1].fallback_reason = orvi_fallback_reason::failed;
  p->max_drift_ticks = 20000;
  p->drift_sum_ticks = 30000;
  p->drift_samples = 3;
  // Gives reasons 1, 2 and 3 at 0, 1000000 and 2000000 ticks, all on stream 1.
  for (int i = 0; i < 3; ++i) p->fallbacks[i] = {1, static_cast<orvi_fallback_reason>(i + 1), 1000000LL * i};
  p->nb_fallbacks = 3;
  std::string s = orvi_status_json(p.get());
  // The mean is 30000 / 3 = 10000 ticks, or 1.000 ms.
  EXPECT_NE(s.find("\"max_drift_ms\":2.000,\"mean_abs_drift_ms\":1.000,"), std::string::npos) << s;
  EXPECT_NE(s.find("\"fallbacks\":[{\"stream\":1,\"reason\":1,\"at_ticks\":0},{\"stream\":1,"
                   "\"reason\":2,\"at_ticks\":1000000},{\"stream\":1,\"reason\":3,\"at_ticks\":2000000}]"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("\"decoders\":[{\"index\":1,\"software\":1,\"open\":1,\"fallback_reason\":3},"
                   "{\"index\":2,\"software\":0,\"open\":0,\"fallback_reason\":0}]}"),
            std::string::npos)
      << s;
}

// An audio_transport object appears between audio_out and backend_abi when the selected audio goes
// out as a bitstream; the PCM reports above have none.
TEST(Status, BitstreamAudioOut) {
  PlayerPtr p = bare_player();
  orvi_stream *a = add_stream(p.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_EAC3);
  p->sel_audio = 0;
  a->pt_state = orvi_pt_state::bitstream;
  std::snprintf(a->pt_codec, sizeof a->pt_codec, "eac3");
  a->pt_rate = 192000;
  a->pt_channels = 2;
  a->pt_bursts = 12;
  a->pt_bytes = 73728;
  std::string s = orvi_status_json(p.get());
  EXPECT_NE(s.find("\"audio_out\":\"bitstream:eac3\",\"audio_transport\":{\"rate\":192000,"
                   "\"channels\":2,\"bursts\":12,\"bytes\":73728},\"backend_abi\":0,"),
            std::string::npos)
      << s;
}

TEST(Status, AheadTicksOfTheNewestVideoPacket) {
  PlayerPtr p = bare_player();
  orvi_stream *v = add_stream(p.get(), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
  // In milliseconds, so a pts of 1500 is 15000000 ticks, 5000000 ahead of the clock set below.
  v->st->time_base = AVRational{1, 1000};
  orvi_q_init(&v->q, 8);
  p->sel_video = 0;
  p->cfg.clock_system = 1;  // the clock stands at its anchor
  set_clock(p.get(), 10000000);
  AVPacket *pkt = av_packet_alloc();
  pkt->pts = 1500;
  // The test still owns the packet after a push: it changes and pushes the same one again, and
  // frees it at the end.
  ASSERT_EQ(orvi_q_push(&v->q, pkt), 0);
  EXPECT_NE(std::string(orvi_buffer_status(p.get())).find("\"ahead_ticks\":5000000,"), std::string::npos);
  pkt->pts = 500;  // behind the clock: never negative
  // The packet at 1500 is still queued, yet the result is 0: the newest packet counts, not the
  // furthest.
  ASSERT_EQ(orvi_q_push(&v->q, pkt), 0);
  EXPECT_NE(std::string(orvi_buffer_status(p.get())).find("\"ahead_ticks\":0,"), std::string::npos);
  pkt->pts = AV_NOPTS_VALUE;
  ASSERT_EQ(orvi_q_push(&v->q, pkt), 0);
  EXPECT_NE(std::string(orvi_buffer_status(p.get())).find("\"ahead_ticks\":0,"), std::string::npos);
  av_packet_free(&pkt);
  // Nothing was taken out, so all three pushes count, the one without a time stamp included.
  std::string b = orvi_buffer_status(p.get());
  EXPECT_NE(b.find("{\"video_packets\":3,\"video_capacity\":8,"), std::string::npos) << b;
}

TEST(Status, ReportsShareTheirBuffersAsDocumented) {
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  const char *status = orvi_status_json(p.get());
  const char *buffers = orvi_buffer_status(p.get());
  std::string status_copy = status;
  // The buffer report lives elsewhere: the status text is intact.
  EXPECT_EQ(std::string(status), status_copy);
  // Writes into the buffer that holds the status text, so a caller must copy a status before
  // asking for the info.
  orvi_info_json(p.get());
  // Compares addresses, not text: the buffer has not moved, so the old pointer can still be read
  // on the next line.
  EXPECT_EQ(status, p->info_buf.data);
  EXPECT_NE(std::string(status), status_copy);
  EXPECT_EQ(buffers, p->reply_buf.data);
}
