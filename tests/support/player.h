// Players for tests: opened from fixtures, or bare records whose stream table
// a test fills by hand. Both are released with orvi_close. Also what drives
// them: pumping to the end, packets for a queue.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include "core/core.h"
#include "engine/engine.h"
#include "orvi.h"
#include "support/fixtures.h"

// A stage's result in a failed expectation: "done", "nothing_due",
// "finished" or "failed -3".
inline void PrintTo(orvi_stage s, std::ostream *os) {
  *os << (s == orvi_stage::done ? "done" : s == orvi_stage::nothing_due ? "nothing_due" : "finished");
}
inline void PrintTo(const orvi_stage_result &r, std::ostream *os) {
  if (r.failed()) {
    *os << "failed " << r.error();
    return;
  }
  for (orvi_stage s : {orvi_stage::done, orvi_stage::nothing_due, orvi_stage::finished})
    if (r == s) PrintTo(s, os);
}

struct PlayerClose {
  void operator()(orvi_player *p) const { orvi_close(p); }
};
using PlayerPtr = std::unique_ptr<orvi_player, PlayerClose>;

inline PlayerPtr open_fixture(const char *name, const char *config = nullptr) {
  return PlayerPtr(orvi_open_path(fixture(name).c_str(), config));
}

// The same with a backend table installed, which must outlive the player.
inline PlayerPtr open_fixture(const char *name, const char *config, const orvi_backend *backend) {
  PlayerPtr p = open_fixture(name, config);
  if (p && orvi_install_backend(p.get(), backend) != 0) p.reset();
  return p;
}

// A zero-filled player with the open defaults and an empty demuxer context,
// as a successful open of a source without streams leaves it; without the
// demuxer, as an open leaves it before the source is reached.
inline PlayerPtr bare_player(bool with_demuxer = true) {
  auto *p = static_cast<orvi_player *>(std::calloc(1, sizeof(orvi_player)));
  if (!p) return nullptr;
  orvi_cfg_defaults(&p->cfg);
  p->sel_video = p->sel_audio = p->sel_sub_primary = p->sel_sub_secondary = -1;
  p->rate = 1.0;
  if (with_demuxer) p->fmt = avformat_alloc_context();
  return PlayerPtr(p);
}

// Appends a stream of the given media type to a bare player's demuxer and
// table; its codec parameters are the test's to fill.
inline orvi_stream *add_stream(orvi_player *p, AVMediaType type, AVCodecID codec) {
  AVStream *st = avformat_new_stream(p->fmt, nullptr);
  if (!st) return nullptr;
  st->codecpar->codec_type = type;
  st->codecpar->codec_id = codec;
  orvi_stream *s = &p->streams[p->nb_streams];
  s->index = st->index;
  s->st = st;
  s->kind = orvi_kind_of(type);
  p->nb_streams++;
  return s;
}

// Stands the clock at ticks, as if it had been anchored there at the moment
// of its last anchor: the way a test sets a clock that is not running.
inline void set_clock(orvi_player *p, int64_t ticks) { orvi_clock_anchor(p, ticks, p->clock.anchor_ns); }

// Pumps until the pump reports the end or an error, at most max_calls times,
// each call with the given budget; answers the last result.
inline int pump_to_end(orvi_player *p, int max_calls = 200000, int budget_ms = 0) {
  int r = 0;
  for (int i = 0; i < max_calls; ++i) {
    r = orvi_pump(p, budget_ms);
    if (r == 2 || r < 0) return r;
  }
  return r;
}

// A system clock that the test moves on itself, for playback whose outcome
// must not depend on the machine. The player is left paused, so its system
// clock stands (the playing flag moves nothing else), and a pump call that
// has nothing due moves it on by `step` ticks, while it is the system clock
// that drives (not the backend's audio clock, not the video). Frames, audio
// and cues then fall due as on a machine that is never late, however slow
// or loaded it is. 5 ms is shorter than any audio frame or cue of the
// fixtures, so the clock never passes one whole while the engine waits.
constexpr int64_t kClockStep = 50000;

inline int pump_stepped(orvi_player *p, int64_t step = kClockStep) {
  const int r = orvi_pump(p, 0);
  if (r == 1 && !p->playing && !orvi_clock_video_driven(p) && !orvi_clock_follows_audio(p))
    set_clock(p, orvi_add_ticks(p->clock.anchor_ticks, step));
  return r;
}

// pump_to_end on the stepped clock.
inline int pump_to_end_stepped(orvi_player *p, int max_calls = 1000000, int64_t step = kClockStep) {
  int r = 0;
  for (int i = 0; i < max_calls; ++i) {
    r = pump_stepped(p, step);
    if (r == 2 || r < 0) return r;
  }
  return r;
}

// What playing a source to its end through the fake backend gave.
struct FakePlay {
  int result = 0;  // the last pump result: 2 at the end
  std::vector<std::pair<int, std::string>> errors;  // negative results with their messages
  int presented = 0;     // counted by the fake
  int dropped = 0;       // dropped as late (or beyond the end)
  int audio_writes = 0;  // counted by the fake
  int max_video_packets = 0, max_audio_packets = 0;  // deepest queues seen
  bool audio_waited = false;  // the clock ran on without the audio for a while
};

// Installs the fake backend (with options) and pumps on the stepped clock
// until the pump reports the end, more than max_errors errors, or 60 s (a
// hang guard); after an error it pumps on, as a host may.
inline FakePlay play_through_fake(orvi_player *p, const char *fake = nullptr, size_t max_errors = 3) {
  FakePlay r;
  if (orvi_install_fake_backend(p, fake) != 0) return r;
  const int64_t give_up = orvi_now_ns() + 60 * 1000000000LL;
  while (orvi_now_ns() < give_up) {
    r.result = pump_stepped(p);
    if (p->sel_video >= 0) r.max_video_packets = std::max(r.max_video_packets, orvi_q_depth(&p->streams[p->sel_video].q));
    if (p->sel_audio >= 0) r.max_audio_packets = std::max(r.max_audio_packets, orvi_q_depth(&p->streams[p->sel_audio].q));
    r.audio_waited |= p->clock.audio_waiting != 0;
    if (r.result == 2) break;
    if (r.result < 0) {
      r.errors.emplace_back(r.result, orvi_last_error(p));
      if (r.errors.size() > max_errors) break;
    }
  }
  int frames_and_writes = 0;
  orvi_fake_counters(p, &frames_and_writes, nullptr, nullptr, nullptr);
  r.presented = orvi_fake_video_frames(p);
  r.audio_writes = frames_and_writes - r.presented;
  r.dropped = static_cast<int>(p->dropped);
  return r;
}

// Queues a 4-byte key-frame packet with pts and dts 1.
inline void push_dummy_packet(orvi_q *q) {
  AVPacket *pkt = av_packet_alloc();
  if (av_new_packet(pkt, 4) == 0) {
    std::memset(pkt->data, 0, 4);
    pkt->pts = pkt->dts = 1;
    pkt->flags |= AV_PKT_FLAG_KEY;
    orvi_q_push(q, pkt);
  }
  av_packet_free(&pkt);
}
