// A source given as bytes through the host callbacks: open, describe, select
// every stream, play through the fake with seeks and the first subtitle
// stream, query its cues, windows, delays and overrides, grab a frame, flush,
// close; the run must keep the properties of the test harness's playthrough
// (every call within its bound, a clean end or a clear error, JSON replies),
// and the sanitizers watch memory and leaks.
//
// Input: one control byte, then the media. The control byte picks the name
// hint (its extension guides the demuxer), the fake's options and the seek.
// Built as open_io_faults_fuzz (ORVI_FUZZ_FAULTS), a second byte after it
// makes the host callbacks misbehave: its low four bits pick the fault, its
// high four bits the call it starts at.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common.h"
#include "engine/engine.h"
#include "support/faulty_io.h"
#include "support/playthrough.h"

namespace {

const char *const kNames[] = {"clip.mkv", "clip.mp4", "clip.ts", "clip.webm",
                              "clip.ogg", "clip.srt", "clip.ass", "clip.sup"};
const Fault kFaults[16] = {Fault::none,           Fault::read_fails_from, Fault::read_fails_once,
                           Fault::read_zero_once, Fault::seek_fails_from, Fault::seek_lies_from,
                           Fault::short_reads,    Fault::more_than_asked, Fault::size_unknown,
                           Fault::size_larger,    Fault::size_smaller,    Fault::interrupt_from,
                           Fault::no_seek,        Fault::no_size,         Fault::none,
                           Fault::none};

const char *const kFakes[] = {nullptr, "{\"hw\":\"all\"}", "{\"hw\":\"all\",\"hw_fail_frame\":2}",
                              "{\"abi\":1}"};

// Triage of a finding: ORVI_FUZZ_CALLS raises the pump calls allowed, and
// ORVI_FUZZ_VERBOSE prints the player's status when the run is over.
int g_calls = 1000;
bool g_verbose = false;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  quiet_ffmpeg();
  if (const char *c = std::getenv("ORVI_FUZZ_CALLS")) g_calls = std::atoi(c) > 0 ? std::atoi(c) : g_calls;
  g_verbose = std::getenv("ORVI_FUZZ_VERBOSE") != nullptr;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
#ifdef ORVI_FUZZ_FAULTS
  constexpr size_t head = 2;
#else
  constexpr size_t head = 1;
#endif
  if (size <= head) return 0;
  const uint8_t control = data[0];
  FaultyIo src(std::vector<uint8_t>(data + head, data + size));
  if (head == 2) {
    const int64_t k = data[1] >> 4;
    src.fault = kFaults[data[1] & 15];
    src.n = k * k * 3;
  }
  orvi_io io = src.io();
  orvi_player *p = orvi_open_io(&io, kNames[control & 7], "{\"read_size\":4096}");
  if (!p) {
    if (orvi_last_open_error_code() >= 0 || !*orvi_last_open_error()) finding("an open refused without a code and a message");
    return 0;
  }

  PlayPlan plan;
  plan.fake_options = kFakes[(control >> 3) & 3];
  plan.fast_seek = (control >> 5) & 1;
  plan.seek_after = 1 + ((control >> 6) & 3) * 10;
  plan.max_calls = g_calls;
  plan.max_run_ns = g_calls * 7'500'000LL;
  plan.pump_limit_ns = 8'000'000'000;
  plan.seek_limit_ns = 10'000'000'000;
  const PlayResult r = play_through(p, plan);
  if (g_verbose) {
    std::fprintf(stderr, "calls %d, last %d, known %s\n", r.calls, r.last, r.known ? r.known : "-");
    std::fprintf(stderr, "info %s\n", orvi_info_json(p));
    std::fprintf(stderr, "status %s\n", orvi_status_json(p));
    // The frames the stages hold back, where a run that did not end waits.
    for (int which : {0, 1}) {
      const int i = orvi_selected(p, which);
      if (i < 0) continue;
      const orvi_stream &s = p->streams[i];
      std::fprintf(stderr, "%s stream %d: failed %d, ended %d, queued %d, packet pending %d\n", which ? "audio" : "video", i,
                   s.failed, s.ended, orvi_q_depth(&s.q), p->pending_packet != nullptr);
      if (s.cur_frame)
        std::fprintf(stderr, "%s holds a frame: pts %" PRId64 " ticks, best effort %" PRId64 " (stream time base), audio waiting %d\n",
                     which ? "audio" : "video", s.cur_pts, s.cur_frame->best_effort_timestamp, p->clock.audio_waiting);
    }
  }
  if (!r.problem.empty()) finding(r.problem);

  orvi_close(p);
  return 0;
}
