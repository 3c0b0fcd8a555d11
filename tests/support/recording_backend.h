// A host backend for tests: every slot records its call, with its arguments,
// in order, both as text and as a structured record, and answers with a value
// the test sets. The audio clock follows the audio written, as a sink's does,
// unless the test fixes it. The hw_* slots decline, accept without opening,
// hand out frames the test queues, or emulate a hardware decoder with an
// FFmpeg decoder.
//
//   RecordingBackend rec;               // ABI 2, name "recording", all slots set
//   orvi_install_backend(p, &rec.table);
//   ... drive the player ...
//   EXPECT_EQ(rec.count("subtitle_clear"), 1);
//   EXPECT_EQ(rec.lines({"audio_configure"}),
//             std::vector<std::string>{"audio_configure 48000 2 3 stereo"});
//   EXPECT_EQ(rec.of("audio_write")[0]->a, 1024);   // samples
//
// The table points back at the object, so it is neither copied nor moved; the
// object must outlive the players it is installed in. A test removes a slot by
// setting it to nullptr in `table`, and changes the version in `table.abi`
// (the ABI-2 slots stay set with ABI 1, so a test sees if they are called).
// The per-slot subtitle overlay is not set: a test that wants it sets
// `table.subtitle_overlay_slot = RecordingBackend::overlay_slot`.
//
// Call lines (one per call, the slot name first):
//   hw_probe CODEC WxH                  hw_open CODEC WxH
//   hw_submit SIZE PTS DTS KEY          hw_receive -> RESULT
//   hw_flush                            hw_close
//   hw_frame_free PTS_TICKS
//   video_present hw WxH PTS DUR        video_present sw WxH FMT PTS DUR
//   video_set_hdr TRANSFER_CODE         audio_configure RATE CH FMT LAYOUT
//   audio_write SAMPLES SIZE PTS        audio_clock -> VALUE
//   audio_flush                         subtitle_overlay WxH STRIDE X,Y START DUR
//   subtitle_clear                      audio_configure_ex RATE CH FMT LAYOUT CODEC EXTRASIZE
//   audio_discontinuity POSITION        subtitle_overlay_slot SLOT WxH STRIDE X,Y START DUR
// Unknown time stamps (AV_NOPTS_VALUE) are written as "nopts", missing texts
// as "(null)", missing records as "none".
//
// Structured fields per slot (unset ones stay 0):
//   hw_probe           text codec, a width, b height, c/d time base, ptr codecpar
//   hw_open            text codec, a width, b height, c/d time base, ptr codecpar
//   hw_submit          a size, b pts, c dts, d keyframe, ptr handle
//   hw_receive         a result, ptr handle, hw the frame handed out
//   hw_flush, hw_close ptr handle
//   hw_frame_free      ptr the record, hw a copy of it
//   video_present      a pts, b duration, hw / sw copies of the frame given,
//                      ptr the hw record
//   video_set_hdr      a transfer code
//   audio_configure    a rate, b channels, c format, text layout
//   audio_write        a samples, b pts, c sizes[0], head the first 8 floats
//   audio_clock        a the answer
//   subtitle_overlay   a width, b height, c stride, x, y, start, duration
//   subtitle_overlay_slot  as subtitle_overlay, d the slot
//   audio_configure_ex a rate, b channels, c format, d extradata size, text codec
//   audio_discontinuity a position
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvi.h"

struct RecCall {
  std::string slot;
  std::string line;              // the call as text, as listed above
  int64_t a = 0, b = 0, c = 0, d = 0;
  std::string text;
  int64_t x = 0, y = 0, start = 0, duration = 0;
  const void *ptr = nullptr;
  orvi_hw_frame hw{};
  orvi_video_frame sw{};         // plane pointers are stale after the call
  bool has_hw = false, has_sw = false;
  std::vector<float> head;
};

struct RecordingBackend {
  // What the hw_* slots do. kDecline, kNoOpen and kScript only preset the
  // results below (hw_probe_result, hw_open_result), which a test may change.
  enum class Hw {
    kNone,     // the table has no hw_* slots
    kDecline,  // hw_probe answers 0
    kNoOpen,   // hw_probe accepts, hw_open gives no handle
    kScript,   // hw_probe accepts, hw_open gives a handle, hw_receive hands out hw_frames
    kEmulate,  // an FFmpeg decoder behind the slots; hw_probe accepts
  };

  explicit RecordingBackend(Hw hw = Hw::kDecline, uint32_t abi = 2, const char *name = "recording");
  ~RecordingBackend();
  RecordingBackend(const RecordingBackend &) = delete;
  RecordingBackend &operator=(const RecordingBackend &) = delete;

  orvi_backend table{};
  const Hw hw;

  // Every call in order, and the number of calls per slot name.
  std::vector<RecCall> calls;
  std::map<std::string, int> counts;

  // Results the slots answer with.
  int hw_probe_result = 0;         // 0 declines
  void *hw_open_result = nullptr;  // nullptr refuses (kEmulate opens its own)
  int32_t hw_submit_result = 0;
  int32_t hw_receive_result = 1;   // answered when no frame is waiting: 1 "none yet";
                                   // after hw_flush -1, the decoder is drained
  int hw_flush_result = 0;
  int32_t audio_configure_result = 0;
  int32_t audio_configure_ex_result = -1;  // PCM unless a test accepts bitstreams
  // When set, audio_clock answers it; otherwise the end of the audio written
  // (the last write with a time stamp plus its samples at the configured
  // rate, 48 kHz before any), -1 before any write.
  std::optional<int64_t> fixed_clock;
  // When set (and fixed_clock is not), the sink plays like a device: from
  // its first write on, in real time, never beyond the end of what was
  // written; a flush stops it until the next write.
  bool plays_in_real_time = false;
  // When set, the time that sink plays in (ns) is read here instead of from
  // the monotonic clock: a test's FakeTime (&time.ns).
  const int64_t *time_ns = nullptr;

  // Faults, counted from 0 over the backend's life: this hw_receive answers
  // -1 and hands out nothing; this hw_submit answers -1 and decodes nothing.
  int fail_receive_at = -1;
  int fail_submit_at = -1;

  // Not in kEmulate: frames hw_receive hands out, oldest first, each
  // answered with 0; the first hw_receive_delay receives hand out none. With
  // hw_echo set, every accepted hw_submit queues one frame whose pts_ticks is
  // the submitted pts in the time base of the last hw_open description.
  std::deque<orvi_hw_frame> hw_frames;
  int hw_receive_delay = 0;
  bool hw_echo = false;
  // Queues a 16x16 frame at pts_ticks with a handle of its own.
  void queue_frame(int64_t pts_ticks);

  // Frame handles handed out and not yet freed, and decoders open.
  std::set<void *> live_frames;
  int open_decoders = 0;

  // Copies of what some slots received last, and running totals.
  orvi_hdr last_hdr{};
  orvi_video_frame last_sw_frame{};  // plane pointers are stale after the call
  orvi_hw_frame last_hw_frame{};
  std::vector<uint8_t> last_overlay;  // height * stride bytes of RGBA
  int32_t last_overlay_x = 0, last_overlay_y = 0, last_overlay_w = 0, last_overlay_h = 0;
  // What each subtitle slot shows through subtitle_overlay_slot (packed
  // RGBA, w = 0 for nothing).
  struct SlotImage {
    std::vector<uint8_t> rgba;
    int32_t w = 0, h = 0, x = 0, y = 0;
  };
  SlotImage slot_image[2];
  static int overlay_slot(void *user, int32_t slot, const uint8_t *rgba, int32_t w, int32_t h, int32_t stride,
                          int32_t x, int32_t y, int64_t start, int64_t duration);
  // The last subtitle_overlay image placed on a transparent frame of w x h
  // (stride w * 4), as a host would show it; all zeros after none.
  std::vector<uint8_t> overlay_frame(int w, int h) const;
  // The same for the images of both slots (the primary over the secondary).
  std::vector<uint8_t> slots_frame(int w, int h) const;
  std::vector<uint8_t> audio_bytes;   // every byte written, sizes[0] per call
  int64_t audio_samples = 0;
  std::vector<int64_t> present_pts;
  int64_t audio_end = -1;  // the sink: end of the audio written, -1 before any
  int32_t audio_rate = 0;  // the sink: the last configured (or accepted transport) rate

  int count(std::string_view slot) const;
  std::vector<const RecCall *> of(std::string_view slot) const;
  // The lines of every call, or of the named slots (e.g. to leave audio_clock out).
  std::vector<std::string> lines() const;
  std::vector<std::string> lines(std::initializer_list<std::string_view> slots) const;
  // Puts garbage in pad0 and every reserved word, which the engine must ignore.
  void scribble_reserved();
  // Forgets the calls, counts, copies and totals; results, frames and the
  // sink's clock stay.
  void clear();

  // Used by the slot functions.
  RecCall &record(const char *slot, std::string line);
  int receives = 0, submits = 0;
  bool hw_flushed = false;
  int64_t serial = 0;
  int64_t play_from_pts = -1, play_from_ns = 0;  // the real-time sink's start
  int32_t open_tb_num = 0, open_tb_den = 0, open_width = 0, open_height = 0;
  std::set<void *> emu_decoders;
  char script_decoder = 0;  // its address is kScript's handle
};
