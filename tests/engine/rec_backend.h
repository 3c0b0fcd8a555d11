// A host backend for engine tests: every slot records its call and
// arguments; the audio clock follows the audio written, like a sink; the
// hw_* slots decline, accept without opening, emulate a hardware decoder with
// an FFmpeg decoder, or deliver scripted frame times.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "orvi.h"

struct RecCall {
  std::string slot;
  int64_t a = 0, b = 0, c = 0, d = 0;  // integer arguments in order
  std::string text;                    // audio_configure: the layout text
  const void *ptr = nullptr;           // the record pointer passed, if any
  orvi_hw_frame hw{};                  // hw frame record as passed
  orvi_video_frame sw{};               // software frame as passed
  bool has_hw = false, has_sw = false;
  std::vector<float> head;             // audio_write: the first samples
};

class RecBackend {
 public:
  enum class Hw {
    kNone,      // no hw_* slots
    kDecline,   // hw_probe says no
    kNoOpen,    // hw_probe accepts, hw_open gives no handle
    kEmulate,   // an FFmpeg decoder behind the slots
    kScript,    // hw_receive delivers the pts of `script`, one per submit
  };
  enum class Clock { kSink, kFixed };

  explicit RecBackend(Hw hw = Hw::kNone);
  ~RecBackend();
  RecBackend(const RecBackend &) = delete;
  RecBackend &operator=(const RecBackend &) = delete;

  orvi_backend table{};
  std::vector<RecCall> calls;

  Hw hw;
  int fail_receive_at = -1;   // emulate: this hw_receive (counted from 0) fails
  int fail_submit_at = -1;    // emulate: this hw_submit fails
  std::deque<int64_t> script; // kScript
  int script_delay = 0;       // kScript: the first receives give no frame
  std::set<void *> live_frames;  // backend frames not yet released
  int open_decoders = 0;

  Clock clock = Clock::kSink;
  int64_t fixed_clock = -1;   // kFixed: what audio_clock answers
  int64_t clock_calls = 0;
  int32_t configure_result = 0;

  // Sink state: the end of the audio written, -1 before any.
  int64_t audio_end = -1;
  int32_t rate = 0;

  int count(const std::string &slot) const;
  std::vector<const RecCall *> of(const std::string &slot) const;

  int receives = 0, submits = 0;
};
