/*
 * Checks the recording backend by itself: the tests call the table's function pointers directly,
 * with no player involved, and compare the answers, the text lines and the structured records. The
 * first two tests use the default mode and override results by hand. The others cover the audio
 * clock, the scripted decoder with its delay and faults, and what each mode puts in the table.
 * Slot calls are order-dependent, since a submit can queue the frame that a later receive returns.
 */
#include "support/recording_backend.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A video stream description with a 1/den time base.
orvi_stream_desc video_desc(const char *codec, int32_t width, int32_t height, int32_t den) {
  // Zeroes the remaining fields, so codecpar is null unless a test sets it. The codec name is
  // stored as a pointer and has to outlive the description.
  orvi_stream_desc d{};
  d.codec_name = codec;
  d.width = width;
  d.height = height;
  d.time_base_num = 1;
  d.time_base_den = den;
  return d;
}

}  // namespace

// Calls every slot the way the engine would, through the table.
TEST(RecordingBackend, EverySlotRecordsInOrder) {
  RecordingBackend rec;
  const orvi_backend &t = rec.table;
  ASSERT_EQ(t.abi, 2u);
  ASSERT_STREQ(t.name, "recording");
  ASSERT_EQ(t.user, &rec);
  for (void *r : t.reserved1) EXPECT_EQ(r, nullptr);
  for (void *r : t.reserved2) EXPECT_EQ(r, nullptr);

  // The default mode declines, so the test presets acceptance and a handle itself. Only the
  // address of the local int matters; nothing reads through it.
  rec.hw_probe_result = 1;
  int handle = 0;
  rec.hw_open_result = &handle;
  rec.fixed_clock = 1234;
  rec.hw_echo = true;

  const orvi_stream_desc d = video_desc("h264", 160, 120, 1000);
  EXPECT_EQ(t.hw_probe(t.user, &d), 1);
  EXPECT_EQ(t.hw_open(t.user, &d), &handle);
  const uint8_t bytes[3] = {1, 2, 3};
  // INT64_MIN is the value of AV_NOPTS_VALUE, so the dts appears as "nopts". With hw_echo on, this
  // submit also queues the frame received next.
  EXPECT_EQ(t.hw_submit(t.user, &handle, bytes, 3, 40, INT64_MIN, 1), 0);
  orvi_hw_frame f{};
  EXPECT_EQ(t.hw_receive(t.user, &handle, &f), 0);
  // 40 ticks of 1/1000 s are 40 * 10000000 / 1000 = 400000 units of 100 ns.
  EXPECT_EQ(f.pts_ticks, 400000);
  EXPECT_EQ(f.width, 160);
  // The queue is empty and nothing has been flushed, so the default "none yet" comes back and f
  // keeps the frame from the first receive.
  EXPECT_EQ(t.hw_receive(t.user, &handle, &f), 1);
  t.hw_flush(t.user, &handle);
  t.hw_close(t.user, &handle);
  t.hw_frame_free(t.user, &f);
  // Presenting a freed frame is harmless here because the slot only copies the record and its
  // handle is just a number.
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
  // Bitstreams are refused unless a test sets audio_configure_ex_result.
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
  EXPECT_EQ(rec.lines(), want);
  // The 19 lines come from 17 different slots, because hw_receive and video_present were each
  // called twice.
  EXPECT_EQ(rec.counts.size(), 17u) << "every slot recorded";
  EXPECT_EQ(rec.count("video_present"), 2);
  EXPECT_EQ(rec.count("hw_receive"), 2);
  EXPECT_EQ(rec.lines({"audio_clock", "subtitle_clear"}),
            (std::vector<std::string>{"audio_clock -> 1234", "subtitle_clear"}));
  EXPECT_EQ(rec.last_hdr.transfer_code, 2);
  // One row with a stride of 8 gives all 8 bytes.
  EXPECT_EQ(rec.last_overlay, std::vector<uint8_t>(rgba, rgba + 8));
  EXPECT_EQ(rec.audio_bytes.size(), sizeof samples);
  EXPECT_EQ(rec.audio_samples, 2);
  EXPECT_EQ(rec.present_pts, (std::vector<int64_t>{400000, 0}));

  rec.clear();
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_EQ(rec.count("hw_probe"), 0);
  EXPECT_EQ(rec.fixed_clock, 1234) << "results stay across clear()";
}

// The same calls leave structured records a test can read field by field.
TEST(RecordingBackend, StructuredRecordsKeepArgumentsAndRecords) {
  RecordingBackend rec;
  const orvi_backend &t = rec.table;
  // Only the address is recorded in this mode, so an int can stand in for real codec parameters.
  int codecpar = 0;
  orvi_stream_desc d = video_desc("hevc", 64, 48, 90000);
  d.codecpar = &codecpar;
  EXPECT_EQ(t.hw_probe(t.user, &d), 0) << "declines by default";
  // No decoder was opened: outside kEmulate the submit slot records the handle without looking it
  // up.
  void *h = reinterpret_cast<void *>(uintptr_t{0x42});
  const uint8_t bytes[5] = {};
  EXPECT_EQ(t.hw_submit(t.user, h, bytes, 5, 9, 8, 0), 0);
  orvi_hw_frame hf{};
  hf.handle = h;
  hf.pts_ticks = 77;
  // This handle was not handed out by hw_receive, so the free is recorded and nothing is released.
  t.hw_frame_free(t.user, &hf);
  t.video_present(t.user, &hf, nullptr, 100, 40);
  float samples[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  uint8_t *planes[1] = {reinterpret_cast<uint8_t *>(samples)};
  int32_t sizes[1] = {sizeof samples};
  // 10 floats make 40 bytes, or 5 stereo samples. The pts of -1 is recorded as given.
  t.audio_write(t.user, planes, sizes, 5, -1);
  // The null extradata is not read; just its size of 3 is kept.
  EXPECT_EQ(t.audio_configure_ex(t.user, 192000, 2, 1, "5.1", "eac3", nullptr, 3), -1);

  // The pointers from of() are taken after the last slot call, since another call could move the
  // records. at(0) throws if the call is missing, so the test fails instead of reading past the
  // end.
  const RecCall *probe = rec.of("hw_probe").at(0);
  EXPECT_EQ(probe->text, "hevc");
  EXPECT_EQ(probe->a, 64);
  EXPECT_EQ(probe->b, 48);
  EXPECT_EQ(probe->c, 1);
  EXPECT_EQ(probe->d, 90000);
  EXPECT_EQ(probe->ptr, &codecpar);
  const RecCall *submit = rec.of("hw_submit").at(0);
  EXPECT_EQ(submit->ptr, h);
  EXPECT_EQ(submit->a, 5);
  EXPECT_EQ(submit->b, 9);
  EXPECT_EQ(submit->c, 8);
  EXPECT_EQ(submit->d, 0);
  const RecCall *freed = rec.of("hw_frame_free").at(0);
  // ptr is the caller's own address, while hw is a copy that stays readable after the record is
  // gone.
  EXPECT_EQ(freed->ptr, &hf);
  EXPECT_EQ(freed->hw.handle, h);
  EXPECT_EQ(freed->hw.pts_ticks, 77);
  const RecCall *shown = rec.of("video_present").at(0);
  EXPECT_TRUE(shown->has_hw);
  EXPECT_FALSE(shown->has_sw);
  EXPECT_EQ(shown->ptr, &hf);
  EXPECT_EQ(shown->a, 100);
  EXPECT_EQ(shown->b, 40);
  const RecCall *write = rec.of("audio_write").at(0);
  EXPECT_EQ(write->a, 5);
  EXPECT_EQ(write->b, -1);
  EXPECT_EQ(write->c, 40);
  // Floats 9 and 10 are cut off, as head keeps at most 8.
  EXPECT_EQ(write->head, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
  const RecCall *ex = rec.of("audio_configure_ex").at(0);
  EXPECT_EQ(ex->text, "eac3");
  EXPECT_EQ(ex->a, 192000);
  EXPECT_EQ(ex->d, 3);
  EXPECT_TRUE(rec.of("audio_flush").empty());
}

TEST(RecordingBackend, ClockFollowsTheAudioWrittenUnlessFixed) {
  RecordingBackend rec;
  const orvi_backend &t = rec.table;
  EXPECT_EQ(t.audio_clock(t.user), -1) << "nothing written yet";
  float block[2] = {};
  uint8_t *planes[1] = {reinterpret_cast<uint8_t *>(block)};
  // The block has 8 bytes although the writes claim 480 and 441 samples: the clock goes by the
  // sample count, not by the bytes.
  int32_t sizes[1] = {sizeof block};
  t.audio_write(t.user, planes, sizes, 480, 10000000);
  // 480 * 10000000 / 48000 = 100000 ticks past the pts.
  EXPECT_EQ(t.audio_clock(t.user), 10100000) << "48 kHz before any configuration";
  ASSERT_EQ(t.audio_configure(t.user, 44100, 2, 3, "stereo"), 0);
  t.audio_write(t.user, planes, sizes, 441, 20000000);
  // 441 * 10000000 / 44100 is again 100000, which shows that the configured rate is now used.
  EXPECT_EQ(t.audio_clock(t.user), 20100000);
  t.audio_write(t.user, planes, sizes, 441, -1);
  EXPECT_EQ(t.audio_clock(t.user), 20100000) << "a write without time stamp moves nothing";
  rec.fixed_clock = 5;
  EXPECT_EQ(t.audio_clock(t.user), 5);
  rec.fixed_clock.reset();
  // Fixing the clock only hid the written end; it is back once the fixed value is removed.
  EXPECT_EQ(t.audio_clock(t.user), 20100000);
  EXPECT_EQ(rec.lines({"audio_clock"}),
            (std::vector<std::string>{"audio_clock -> -1", "audio_clock -> 10100000", "audio_clock -> 20100000",
                                      "audio_clock -> 20100000", "audio_clock -> 5", "audio_clock -> 20100000"}));
}

// kScript: queued frames come out after the delay, a fault takes none, and
// after hw_flush an empty decoder is drained.
TEST(RecordingBackend, ScriptedDecoderHandsOutQueuedFrames) {
  RecordingBackend rec(RecordingBackend::Hw::kScript);
  const orvi_backend &t = rec.table;
  const orvi_stream_desc d = video_desc("h264", 0, 0, 0);
  EXPECT_EQ(t.hw_probe(t.user, &d), 1);
  void *h = t.hw_open(t.user, &d);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(rec.open_decoders, 1);
  // By receive index: 0 is held back by the delay, 1 gives the first frame, 2 is the fault, 3
  // gives the second frame and 4 finds the queue empty. That yields 1, 0, -1, 0, 1.
  rec.hw_receive_delay = 1;
  rec.fail_receive_at = 2;
  rec.fail_submit_at = 1;
  rec.queue_frame(400000);
  rec.queue_frame(800000);
  const uint8_t bytes[1] = {};
  EXPECT_EQ(t.hw_submit(t.user, h, bytes, 1, 0, 0, 1), 0);
  // The second submit has index 1 and meets the fault.
  EXPECT_EQ(t.hw_submit(t.user, h, bytes, 1, 0, 0, 1), -1);
  orvi_hw_frame f{};
  std::vector<int32_t> results;
  std::vector<int64_t> ticks;
  for (int i = 0; i < 5; ++i) {
    results.push_back(t.hw_receive(t.user, h, &f));
    if (results.back() == 0) ticks.push_back(f.pts_ticks);
  }
  EXPECT_EQ(results, (std::vector<int32_t>{1, 0, -1, 0, 1}));
  EXPECT_EQ(ticks, (std::vector<int64_t>{400000, 800000}));
  EXPECT_EQ(f.width, 16);
  EXPECT_EQ(rec.live_frames.size(), 2u);
  // The last receive gave no frame and left f alone, so this frees the second frame and the first
  // stays live.
  t.hw_frame_free(t.user, &f);
  EXPECT_EQ(rec.live_frames.size(), 1u);
  EXPECT_EQ(t.hw_flush(t.user, h), 0);
  // The same empty queue answered 1 before the flush.
  EXPECT_EQ(t.hw_receive(t.user, h, &f), -1) << "drained";
  t.hw_close(t.user, h);
  EXPECT_EQ(rec.open_decoders, 0);
}

TEST(RecordingBackend, ModesSetTheTableAndTheResults) {
  struct {
    RecordingBackend::Hw hw;
    bool slots;
    int probe;
    bool opens;
  } cases[] = {
      {RecordingBackend::Hw::kNone, false, 0, false},
      {RecordingBackend::Hw::kDecline, true, 0, false},
      {RecordingBackend::Hw::kNoOpen, true, 1, false},
      {RecordingBackend::Hw::kScript, true, 1, true},
      {RecordingBackend::Hw::kEmulate, true, 1, false},  // opens only with codec parameters
  };
  for (const auto &c : cases) {
    RecordingBackend rec(c.hw, 1, "other");
    const orvi_backend &t = rec.table;
    EXPECT_EQ(t.abi, 1u);
    EXPECT_STREQ(t.name, "other");
    EXPECT_NE(t.audio_configure_ex, nullptr) << "kept with ABI 1";
    // An ASSERT, so a mismatch ends the test before the calls below could go through a null
    // pointer.
    ASSERT_EQ(t.hw_probe != nullptr, c.slots);
    EXPECT_EQ(t.hw_frame_free != nullptr, c.slots);
    if (!c.slots) continue;
    // codecpar is null, so kEmulate accepts the probe but refuses the open.
    const orvi_stream_desc d = video_desc("h264", 0, 0, 0);
    EXPECT_EQ(t.hw_probe(t.user, &d), c.probe);
    EXPECT_EQ(t.hw_open(t.user, &d) != nullptr, c.opens);
  }
  RecordingBackend rec;
  // The filler values are all non-zero, so a word left untouched would still be zero and fail the
  // checks below.
  rec.scribble_reserved();
  EXPECT_NE(rec.table.pad0, 0u);
  for (void *r : rec.table.reserved1) EXPECT_NE(r, nullptr);
  for (void *r : rec.table.reserved2) EXPECT_NE(r, nullptr);
}
