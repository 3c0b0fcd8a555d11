// A host backend for tests: every slot records its call, with its arguments,
// in order, and answers with a value the test sets.
//
//   RecordingBackend rec;            // ABI 2, name "recording", all slots set
//   orvi_install_backend(p, &rec.table);
//   ... drive the player ...
//   EXPECT_EQ(rec.count("subtitle_clear"), 1);
//   EXPECT_EQ(rec.calls_named({"audio_configure"}),
//             std::vector<std::string>{"audio_configure 48000 2 3 stereo"});
//
// The table points back at the object, so it is neither copied nor moved. A
// test removes a slot by setting it to nullptr in `table`.
//
// Call texts (one per call, the slot name first):
//   hw_probe CODEC WxH                  hw_open CODEC WxH
//   hw_submit SIZE PTS DTS KEY          hw_receive -> RESULT
//   hw_flush                            hw_close
//   hw_frame_free PTS_TICKS
//   video_present hw WxH PTS DUR        video_present sw WxH FMT PTS DUR
//   video_set_hdr TRANSFER_CODE         audio_configure RATE CH FMT LAYOUT
//   audio_write SAMPLES SIZE PTS        audio_clock -> VALUE
//   audio_flush                         subtitle_overlay WxH STRIDE X,Y START DUR
//   subtitle_clear                      audio_configure_ex RATE CH FMT LAYOUT CODEC EXTRASIZE
//   audio_discontinuity POSITION
// Unknown time stamps (AV_NOPTS_VALUE) are written as "nopts".
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "orvi.h"

struct RecordingBackend {
  explicit RecordingBackend(uint32_t abi = 2, const char *name = "recording");
  RecordingBackend(const RecordingBackend &) = delete;
  RecordingBackend &operator=(const RecordingBackend &) = delete;

  orvi_backend table{};

  // Every call in order, and the number of calls per slot name.
  std::vector<std::string> calls;
  std::map<std::string, int> counts;

  // Results the slots answer with.
  int hw_probe_result = 0;         // 0 declines
  void *hw_open_result = nullptr;  // nullptr refuses
  int32_t hw_submit_result = 0;
  int32_t hw_receive_result = 1;   // answered when no frame is waiting: 1 "none yet"
  int hw_flush_result = 0;
  int64_t audio_clock_result = -1; // negative: position unknown
  int32_t audio_configure_result = 0;
  int32_t audio_configure_ex_result = -1;  // PCM unless a test accepts bitstreams

  // Frames hw_receive hands out, oldest first, each answered with 0. With
  // hw_echo set, every accepted hw_submit queues one frame whose pts_ticks is
  // the submitted pts in the time base of the last hw_open description.
  std::deque<orvi_hw_frame> hw_frames;
  bool hw_echo = false;

  // Copies of what some slots received last, and running totals.
  orvi_hdr last_hdr{};
  orvi_video_frame last_sw_frame{};  // plane pointers are stale after the call
  orvi_hw_frame last_hw_frame{};
  std::vector<uint8_t> last_overlay;  // height * stride bytes of RGBA
  std::vector<uint8_t> audio_bytes;   // every byte written, sizes[0] per call
  int64_t audio_samples = 0;
  std::vector<int64_t> present_pts;

  int count(std::string_view slot) const;
  // The calls of the named slots, in order (e.g. to leave audio_clock out).
  std::vector<std::string> calls_named(std::initializer_list<std::string_view> slots) const;
  // Forgets the calls, counts, copies and totals; results and frames stay.
  void clear();

  // Used by the slot functions.
  void record(const std::string &slot, const std::string &text);
  int32_t echo_tb_num = 0;
  int32_t echo_tb_den = 0;
  int32_t echo_width = 0;
  int32_t echo_height = 0;
  int64_t echo_serial = 0;
};
