// One bounded run of an open player as a host would make it: descriptions,
// every stream selected in turn, the fake backend, playback with seeks, more
// calls after the end; and the properties every run must keep, whatever the
// source: each call returns within its bound, the run ends with "played to
// the end" (2) or with a negative code whose message is recorded, every JSON
// reply is JSON, and no 2 comes while a read error waits unreported.
//
// Plain C++ without the test framework, so that the fuzz targets run the same
// run and the same checks.
#pragma once

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "core/core.h"
#include "engine/engine.h"
#include "orvi.h"
#include "subs/subs.h"
#include "support/faulty_io.h"

// Faults this harness found that were being mended elsewhere; each flag
// turned true when its mend landed, and the checks now hold the engine to it
// (false counts the run as known instead of failed).
namespace known {
// A read error other than "try again" was only recorded, not returned, and
// end of input never set, so the pump answered 1 for good; or the demuxer
// then reported the end and the pump answered 2 with the error unreported.
constexpr bool read_errors_end_reading = true;
// With no video or audio selected (a source without streams, or subtitles
// only) nothing was ever read, so the end never came.
constexpr bool nothing_selected_ends = true;
// With only a subtitle stream selected the pump still answers 1 for good,
// long after the last cue.
constexpr bool subtitles_alone_end = true;
// A frame whose damaged time stamp lies far beyond the end was waited for
// after the end of input, for as long as its time said.
constexpr bool far_frames_dropped_at_end = true;
// A host read that answers more than it was asked for was taken as data
// beyond the demuxer's buffer; reads are clamped now.
constexpr bool host_reads_clamped = true;
}  // namespace known

// The time limits are hang guards, far above what a call takes even on a
// loaded machine (the sweeps' slowest calls take well under a second): how
// fast a call is belongs to the benchmarks.
struct PlayPlan {
  const char *fake_options = nullptr;
  bool select_each = true;  // run each stream as the selected one for a few calls first
  int max_calls = 4000;     // pump calls before the run counts as not ending
  int64_t max_run_ns = 60'000'000'000;
  int seek_after = 40;      // pump calls before the seek; 0: no seek
  int64_t seek_to = -1;     // ticks; -1: the middle of the duration
  int fast_seek = 0;
  double rate = 8.0;        // the system clock, where it drives, runs this much faster
  int64_t pump_limit_ns = 20'000'000'000;  // the longest one pump call may take
  int64_t seek_limit_ns = 30'000'000'000;  // a seek decodes forward for 3 s at most
  bool subtitles = true;    // the first subtitle stream plays along; cue queries, delay, overrides
  bool tools = true;        // a frame grab, and (framemd5) the checksums of the video
  bool framemd5 = false;
  int64_t scan_limit_ns = 30'000'000'000;  // the first cue query scans the whole source
};

struct PlayResult {
  int last = 0;  // the last pump result of the playback
  int calls = 0;
  int64_t slowest_ns = 0;
  const char *known = nullptr;  // the fault listed in `known` that the run ended in, if any
  bool waits_for_late_frame = false;  // the time stamps put the next frame far ahead: no end, rightly
  bool subtitles_still_showing = false;  // subtitles alone, still playing when the run stopped
  std::string problem;            // the first property that broke; empty when all held
};

namespace playthrough_detail {

inline bool is_json(const char *text) {
  if (!text) return false;
  orvi_json_doc *d = orvi_json_read(text, std::strlen(text));
  orvi_json_free(d);
  return d != nullptr;
}

// A read failure the pump recorded and has not returned.
inline bool read_error_pending(orvi_player *p) {
  return orvi_last_error_code(p) == ORVI_ERR_IO && std::strncmp(orvi_last_error(p), "av_read_frame:", 14) == 0;
}

struct Run {
  orvi_player *p;
  const PlayPlan &plan;
  PlayResult &res;
  bool returned_error = false;  // a negative pump result since the last pending read error
  std::string returned_text;    // the message of the last negative pump result
  int64_t clock_before_pump = 0;  // the clock just before the last pump call

  void fail(const std::string &what) {
    if (res.problem.empty()) res.problem = what;
  }

  template <typename F>
  int64_t timed(F &&f, int64_t limit_ns, const char *what) {
    int64_t t0 = orvi_now_ns();
    f();
    int64_t dt = orvi_now_ns() - t0;
    if (dt > res.slowest_ns) res.slowest_ns = dt;
    if (dt > limit_ns) fail(std::string(what) + " took " + std::to_string(dt / 1000000) + " ms");
    return dt;
  }

  void json(const char *text, const char *what) {
    if (!is_json(text)) fail(std::string(what) + " is not JSON: " + (text ? text : "(null)"));
  }

  int pump(int budget_ms) {
    int r = 0;
    clock_before_pump = orvi_clock_now(p);
    timed([&] { r = orvi_pump(p, budget_ms); }, plan.pump_limit_ns + budget_ms * 1000000LL, "orvi_pump");
    if (r < 0) {
      returned_error = true;
      returned_text = orvi_last_error(p);
      if (!*orvi_last_error(p)) fail("pump result " + std::to_string(r) + " without a message");
      else if (orvi_last_error_code(p) != r)
        fail("pump result " + std::to_string(r) + " but the recorded code is " +
             std::to_string(orvi_last_error_code(p)));
    } else if (r > 2) {
      fail("pump result " + std::to_string(r));
    }
    return r;
  }

  void seek(int64_t target, int fast) {
    int r = 0;
    timed([&] { r = orvi_seek(p, target, fast); }, plan.seek_limit_ns, "orvi_seek");
    if (r != 0 && r != ORVI_ERR_SEEK) fail("seek result " + std::to_string(r));
    if (r == ORVI_ERR_SEEK && !*orvi_last_error(p)) fail("seek failed without a message");
  }

  void describe() {
    json(orvi_info_json(p), "info JSON");
    for (int i = 0; i < orvi_nb_streams(p); ++i) json(orvi_stream_json(p, i), "stream JSON");
    json(orvi_status_json(p), "status JSON");
    json(orvi_buffer_status(p), "buffer status");
    json(orvi_get_config(p), "configuration");
    for (int i = 0; i < orvi_chapter_count(p); ++i) (void)orvi_chapter_field(p, i, "title");
    for (int i = 0; i < orvi_attachment_count(p); ++i) (void)orvi_attachment_field(p, i, "filename");
  }

  // Each stream selected on its own for a few calls, then the defaults again.
  void select_each() {
    const int v = orvi_selected(p, 0), a = orvi_selected(p, 1);
    for (int i = 0; i < orvi_nb_streams(p); ++i) {
      const char *s = orvi_stream_json(p, i);
      int r = 0;
      if (std::strstr(s, "\"kind\":\"video\"")) r = orvi_select(p, i, -2, -2, -2);
      else if (std::strstr(s, "\"kind\":\"audio\"")) r = orvi_select(p, -2, i, -2, -2);
      else if (std::strstr(s, "\"kind\":\"subtitle\"")) r = orvi_select(p, -2, -2, i, -2);
      else continue;
      if (r != 0) fail("selecting stream " + std::to_string(i) + ": " + orvi_last_error(p));
      for (int c = 0; c < 8; ++c)
        if (pump(0) != 0) break;
      seek(0, 0);
    }
    if (orvi_select(p, v >= 0 ? v : -2, a >= 0 ? a : -2, -2, -2) != 0) fail("restoring the selection");
    seek(0, 1);
  }

  // Subtitles alone play until the clock passes their last cue. The clock
  // runs on after the pump answers, so the last answer is judged by the
  // clock it could have seen, not by the clock now.
  bool cues_ahead() {
    const int sel = orvi_selected(p, 2);
    if (sel < 0) return false;
    int64_t last = INT64_MIN;
    for (int32_t i = 0; i < p->streams[sel].nb_cues; ++i) last = std::max(last, p->streams[sel].cues[i].end_ticks);
    return last != INT64_MIN && clock_before_pump < orvi_add_ticks(last, orvi_subtitle_delay(p));
  }
  bool stuck_on_read_error() { return read_error_pending(p) && !orvi_eof(p); }
  // No video or audio selected, or none that still decodes (a stream whose
  // decoder could not be opened is marked failed and plays no more).
  bool nothing_selected() {
    for (int which : {0, 1})
      if (const int i = orvi_selected(p, which); i >= 0 && !p->streams[i].failed) return false;
    return true;
  }
  // The time of the frame a selected stream holds back for the clock: video's
  // next frame, or audio's while the audio is late and the clock runs on to
  // it. False when the stream holds none.
  bool held_frame_at(int which, int64_t *at) {
    const int i = orvi_selected(p, which);
    if (i < 0 || !p->streams[i].cur_frame || (which == 1 && !p->clock.audio_waiting)) return false;
    const AVFrame *f = p->streams[i].cur_frame;
    if (which == 0) *at = p->streams[i].cur_pts;
    else if (f->best_effort_timestamp != AV_NOPTS_VALUE) *at = orvi_pts(p, p->streams[i].st->time_base, f->best_effort_timestamp);
    else return false;
    return true;
  }
  // A decoded frame waits for a time far ahead of the clock (over 10 s):
  // beyond the duration (a damaged stamp), or within a duration that damage
  // stretched, where waiting is what the time stamps ask for. After the end
  // of input one such frame is enough; before it, every stream still playing
  // must hold one (the queues are full, so reading waits too), and the
  // earliest of them counts.
  bool waiting_for_far_frame(bool beyond_duration) {
    const int64_t now = orvi_clock_now(p), far_end = orvi_add_ticks(orvi_duration_ticks(p), 10 * ORVI_TICKS);
    // Where the duration is unknown (0), no time lies beyond it.
    auto beyond = [&](int64_t at) { return orvi_duration_ticks(p) > 0 && at > far_end; };
    if (orvi_eof(p)) {
      for (int which : {0, 1}) {
        int64_t at = 0;
        if (held_frame_at(which, &at) && orvi_sub_ticks(at, now) > 10 * ORVI_TICKS && beyond(at) == beyond_duration) return true;
      }
      return false;
    }
    int64_t earliest = INT64_MAX;
    for (int which : {0, 1}) {
      const int i = orvi_selected(p, which);
      if (i < 0 || p->streams[i].failed || p->streams[i].ended) continue;
      int64_t at = 0;
      if (!held_frame_at(which, &at) || orvi_sub_ticks(at, now) <= 10 * ORVI_TICKS) return false;
      earliest = std::min(earliest, at);
    }
    return earliest != INT64_MAX && beyond(earliest) == beyond_duration;
  }

  void play() {
    if (orvi_install_fake_backend(p, plan.fake_options) != 0) fail("installing the fake");
    orvi_play(p);
    orvi_set_rate(p, plan.rate);
    // A read error the calls before playback returned stays recorded (a
    // clean end does not clear it): it is not one playback leaves unreported.
    returned_error = read_error_pending(p) && returned_text == orvi_last_error(p);
    const int64_t t0 = orvi_now_ns();
    int r = 1, idle = 0;
    bool seeked = false, subtitles_only = false;
    for (res.calls = 0; res.calls < plan.max_calls && orvi_now_ns() - t0 < plan.max_run_ns; ++res.calls) {
      if (plan.seek_after > 0 && res.calls == plan.seek_after && !seeked) {
        seeked = true;
        int64_t to = plan.seek_to >= 0 ? plan.seek_to : orvi_duration_ticks(p) / 2;
        seek(to, plan.fast_seek);
      }
      // Sleep a little while nothing is due, as a host would, instead of spinning.
      r = pump(r == 1 ? 2 : 0);
      if (r == 2 || r < 0) break;
      // Standing still with a read error recorded: it will not end by itself.
      idle = r == 1 ? idle + 1 : 0;
      if (idle >= 50 && (stuck_on_read_error() || nothing_selected() || waiting_for_far_frame(true) ||
                         waiting_for_far_frame(false)))
        break;
      // Subtitles alone keep the pump busy for as long as their cues last
      // (a long file at the system clock): no need to watch them all.
      if (res.calls >= 200 && nothing_selected()) {
        subtitles_only = true;
        break;
      }
    }
    res.last = r;
    const bool pending = read_error_pending(p) && !returned_error;
    if (r == 2 && pending) {
      if (known::read_errors_end_reading) fail("played to the end with a read error unreported: " + std::string(orvi_last_error(p)));
      else res.known = "read error unreported at the end";
    } else if (r != 2 && r >= 0) {
      if (stuck_on_read_error() && !known::read_errors_end_reading) res.known = "read error, no end";
      else if (nothing_selected() && orvi_selected(p, 2) < 0 && !known::nothing_selected_ends)
        res.known = "nothing selected, no end";
      else if (nothing_selected() && orvi_selected(p, 2) >= 0 && idle >= 50 && !known::subtitles_alone_end)
        res.known = "subtitles alone, no end";
      else if (nothing_selected() && orvi_selected(p, 2) >= 0 && (subtitles_only || cues_ahead()))
        res.subtitles_still_showing = true;
      else if (waiting_for_far_frame(true) && !known::far_frames_dropped_at_end) res.known = "far frame waited for";
      else if (waiting_for_far_frame(false)) res.waits_for_late_frame = true;
      else
        fail("no end after " + std::to_string(res.calls) + " calls (last result " + std::to_string(r) +
             ", last error " + std::to_string(orvi_last_error_code(p)) + " " + orvi_last_error(p) + "; " +
             stages() + ")");
    }
    json(orvi_status_json(p), "status JSON");
    json(orvi_fake_log_json(p), "fake log");
    int counters = 0;
    orvi_fake_counters(p, &counters, nullptr, nullptr, nullptr);
  }

  // Where each stage stands, for a run that did not end.
  std::string stages() {
    std::string out = "eof " + std::to_string(orvi_eof(p)) + ", clock " + std::to_string(orvi_clock_now(p)) +
                      ", duration " + std::to_string(orvi_duration_ticks(p));
    for (int which : {0, 1}) {
      const int i = orvi_selected(p, which);
      if (i < 0) continue;
      const orvi_stream &s = p->streams[i];
      int64_t at = 0;
      out += std::string(which ? ", audio" : ", video") + ": ended " + std::to_string(s.ended) + " failed " +
             std::to_string(s.failed) + " queued " + std::to_string(orvi_q_depth(&s.q));
      if (held_frame_at(which, &at)) out += " holds " + std::to_string(at);
    }
    return out;
  }

  // The first subtitle stream as the primary one, so that playback renders it.
  void select_subtitle() {
    for (int i = 0; i < orvi_nb_streams(p); ++i)
      if (std::strstr(orvi_stream_json(p, i), "\"kind\":\"subtitle\"")) {
        if (orvi_select(p, -1, -1, i, -1) != 0) fail("selecting subtitle stream " + std::to_string(i));
        return;
      }
  }

  // Cue queries, windows, the delay, overrides and rendering, each reply
  // checked; the first query scans the whole source for cues.
  void subtitles() {
    int n = 0;
    timed([&] { n = orvi_sub_count(p); }, plan.scan_limit_ns, "orvi_sub_count");
    char buf[4096];
    for (int i = 0; i < n && i < 40; ++i) {
      json(orvi_sub_json(p, i), "cue JSON");
      (void)orvi_sub_text(p, i);
      const int st = orvi_sub_index_at(p, i);
      if (st < 0) fail("cue " + std::to_string(i) + " has no stream");
      if (i < 3) {
        (void)orvi_sub_set_cue_override(p, st, i, i == 1 ? nullptr : "an {\\i1}override\\N\xc3\xa9");
      }
    }
    for (int stream : {-1, orvi_selected(p, 2)}) {
      int r = orvi_sub_peek_window(p, stream, 0, orvi_add_ticks(orvi_duration_ticks(p), ORVI_TICKS), buf, sizeof buf);
      if (r >= 0 && std::strlen(buf) + 1 < sizeof buf && !playthrough_detail::is_json(buf)) fail(std::string("cue window is not JSON: ") + buf);
      (void)orvi_sub_peek_window(p, stream, 0, INT64_MAX, buf, 8);
      buf[0] = 0;
      r = orvi_next_subtitle(p, stream, buf, sizeof buf);
      if (r == 0 && !playthrough_detail::is_json(buf)) fail(std::string("next cue is not JSON: ") + buf);
    }
    for (int64_t delay : {int64_t{5'000'000}, int64_t{-20'000'000}, int64_t{0}}) {
      orvi_set_subtitle_delay(p, delay);
      for (int64_t at : {int64_t{0}, orvi_duration_ticks(p) / 3, orvi_duration_ticks(p)})
        timed([&] { (void)orvi_render_subtitle(p, at); }, plan.pump_limit_ns, "orvi_render_subtitle");
    }
    orvi_sub_clear_overrides(p, -1);
  }

  // A frame grab and the frame checksums, as the offline tools make them.
  void tools() {
    std::vector<uint8_t> rgba(32 * 24 * 4);
    int r = 0;
    timed([&] { r = orvi_grab_frame(p, orvi_duration_ticks(p) / 2, 32, 24, rgba.data(), static_cast<int>(rgba.size())); },
          plan.seek_limit_ns + plan.pump_limit_ns, "orvi_grab_frame");
    // Some grab failures carry no message by design (no frame at or after the
    // time, an unusable size); the code must still be one of the table's.
    if (r < ORVI_ERR_AUDIO_CONFIG) fail("grab result " + std::to_string(r));
    if (!plan.framemd5 || orvi_selected(p, 0) < 0) return;
    timed([&] { r = orvi_framemd5(p, orvi_selected(p, 0), nullptr); }, plan.scan_limit_ns, "orvi_framemd5");
    if (r < ORVI_ERR_AUDIO_CONFIG || r > 2) fail("framemd5 result " + std::to_string(r));
  }

  // The host goes on after the end or an error: back to the start, a little
  // more playback, a flush, a seek past the end.
  void after() {
    seek(0, 0);
    for (int c = 0; c < 30; ++c)
      if (pump(0) < 0) break;
    orvi_flush(p);
    seek(orvi_add_ticks(orvi_duration_ticks(p), 10 * ORVI_TICKS), 1);
    for (int c = 0; c < 10; ++c)
      if (pump(0) != 0) break;
    json(orvi_status_json(p), "status JSON");
  }
};

}  // namespace playthrough_detail

inline PlayResult play_through(orvi_player *p, const PlayPlan &plan = PlayPlan{}) {
  PlayResult res;
  playthrough_detail::Run run{p, plan, res, false, {}};
  run.describe();
  if (plan.select_each) run.select_each();
  if (plan.subtitles) run.select_subtitle();
  run.play();
  if (plan.subtitles) run.subtitles();
  if (plan.tools) run.tools();
  run.after();
  return res;
}

// An open that gives no player must say why.
inline std::string open_refusal_problem() {
  if (orvi_last_open_error_code() >= 0) return "open refused with open error code " + std::to_string(orvi_last_open_error_code());
  if (!*orvi_last_open_error()) return "open refused without a message";
  return "";
}
