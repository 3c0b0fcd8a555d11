#include "support/recording_backend.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Calls every slot the way the engine would, through the table.
TEST(RecordingBackend, EverySlotRecordsInOrder) {
  RecordingBackend rec;
  const orvi_backend &t = rec.table;
  ASSERT_EQ(t.abi, 2u);
  ASSERT_STREQ(t.name, "recording");
  ASSERT_EQ(t.user, &rec);
  for (void *r : t.reserved1) EXPECT_EQ(r, nullptr);
  for (void *r : t.reserved2) EXPECT_EQ(r, nullptr);

  rec.hw_probe_result = 1;
  int handle = 0;
  rec.hw_open_result = &handle;
  rec.audio_clock_result = 1234;
  rec.hw_echo = true;

  orvi_stream_desc d{};
  d.codec_name = "h264";
  d.width = 160;
  d.height = 120;
  d.time_base_num = 1;
  d.time_base_den = 1000;
  EXPECT_EQ(t.hw_probe(t.user, &d), 1);
  EXPECT_EQ(t.hw_open(t.user, &d), &handle);
  const uint8_t bytes[3] = {1, 2, 3};
  EXPECT_EQ(t.hw_submit(t.user, &handle, bytes, 3, 40, INT64_MIN, 1), 0);
  orvi_hw_frame f{};
  EXPECT_EQ(t.hw_receive(t.user, &handle, &f), 0);
  EXPECT_EQ(f.pts_ticks, 400000);
  EXPECT_EQ(f.width, 160);
  EXPECT_EQ(t.hw_receive(t.user, &handle, &f), 1);
  t.hw_flush(t.user, &handle);
  t.hw_close(t.user, &handle);
  t.hw_frame_free(t.user, &f);
  t.video_present(t.user, &f, nullptr, 400000, 400000);
  orvi_video_frame sw{};
  sw.width = 8;
  sw.height = 6;
  t.video_present(t.user, nullptr, &sw, 0, 400000);
  orvi_hdr h{};
  h.transfer_code = 2;
  t.video_set_hdr(t.user, &h);
  EXPECT_EQ(t.audio_configure(t.user, 48000, 2, 3, "stereo"), 0);
  float samples[4] = {0.5f, -0.5f, 0.25f, -0.25f};
  uint8_t *planes[1] = {reinterpret_cast<uint8_t *>(samples)};
  int32_t sizes[1] = {sizeof samples};
  t.audio_write(t.user, planes, sizes, 2, 0);
  EXPECT_EQ(t.audio_clock(t.user), 1234);
  t.audio_flush(t.user);
  uint8_t rgba[2 * 1 * 4] = {1, 2, 3, 4, 5, 6, 7, 8};
  t.subtitle_overlay(t.user, rgba, 2, 1, 8, 10, 20, 5000000, 10000000);
  t.subtitle_clear(t.user);
  EXPECT_EQ(t.audio_configure_ex(t.user, 48000, 2, 1, "5.1(side)", "ac3", nullptr, 0), -1);
  t.audio_discontinuity(t.user, 20000000);

  const std::vector<std::string> want = {
      "hw_probe h264 160x120",
      "hw_open h264 160x120",
      "hw_submit 3 40 nopts 1",
      "hw_receive -> 0",
      "hw_receive -> 1",
      "hw_flush",
      "hw_close",
      "hw_frame_free 400000",
      "video_present hw 160x120 400000 400000",
      "video_present sw 8x6 0 0 400000",
      "video_set_hdr 2",
      "audio_configure 48000 2 3 stereo",
      "audio_write 2 16 0",
      "audio_clock -> 1234",
      "audio_flush",
      "subtitle_overlay 2x1 8 10,20 5000000 10000000",
      "subtitle_clear",
      "audio_configure_ex 48000 2 1 5.1(side) ac3 0",
      "audio_discontinuity 20000000",
  };
  EXPECT_EQ(rec.calls, want);
  EXPECT_EQ(rec.counts.size(), 17u) << "every slot recorded";
  EXPECT_EQ(rec.count("video_present"), 2);
  EXPECT_EQ(rec.count("hw_receive"), 2);
  EXPECT_EQ(rec.calls_named({"audio_clock", "subtitle_clear"}),
            (std::vector<std::string>{"audio_clock -> 1234", "subtitle_clear"}));
  EXPECT_EQ(rec.last_hdr.transfer_code, 2);
  EXPECT_EQ(rec.last_overlay, std::vector<uint8_t>(rgba, rgba + 8));
  EXPECT_EQ(rec.audio_bytes.size(), sizeof samples);
  EXPECT_EQ(rec.audio_samples, 2);
  EXPECT_EQ(rec.present_pts, (std::vector<int64_t>{400000, 0}));

  rec.clear();
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_EQ(rec.count("hw_probe"), 0);
  EXPECT_EQ(rec.audio_clock_result, 1234) << "results stay across clear()";
}
