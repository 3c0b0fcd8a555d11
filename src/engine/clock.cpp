// The playback clock and the transport calls that move or stop it. This
// file is the clock's only writer: the other files call the verbs of
// engine.h.
#include <ctime>

#include "backend/backend.h"
#include "core/core.h"
#include "engine/engine.h"

int64_t orvi_clock_time(const orvi_player *p) {
  const orvi_time_source &t = p->clock.time;
  return t.now_ns ? t.now_ns(t.ctx) : orvi_now_ns();
}

void orvi_clock_sleep(const orvi_player *p, int64_t ns) {
  const orvi_time_source &t = p->clock.time;
  if (t.sleep_ns) {
    t.sleep_ns(t.ctx, ns);
    return;
  }
  timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  nanosleep(&ts, nullptr);
}

void orvi_clock_set_time_source(orvi_player *p, orvi_time_source source) { p->clock.time = source; }

// A failed audio stream counts as absent here. While this holds, orvi_clock_now returns the anchor
// as it stands, with no elapsed time added.
bool orvi_clock_video_driven(const orvi_player *p) {
  return p && !p->cfg.clock_system && !orvi_live_audio(p) && orvi_live_video(p);
}

bool orvi_clock_follows_audio(const orvi_player *p) {
  return p && !p->cfg.clock_system && !orvi_clock_video_driven(p) && orvi_live_audio(p) &&
         !p->clock.audio_ended && !p->clock.audio_waiting && p->clock.audio_clock_valid;
}

int64_t orvi_clock_read(orvi_player *p) {
  orvi_clock &c = p->clock;
  if (!p->cfg.clock_system) {
    if (orvi_clock_video_driven(p)) return c.anchor_ticks;
    // Audio that has ended, is late or has failed leaves the clock to the
    // system clock.
    const bool failed = p->sel_audio >= 0 && p->sel_audio < p->nb_streams && p->streams[p->sel_audio].failed;
    const bool audio = !c.audio_ended && !c.audio_waiting && !failed;
    if (audio && p->sel_audio >= 0 && orvi_be_has(p, &orvi_backend::audio_clock)) {
      int64_t heard = orvi_be_call(p, &orvi_backend::audio_clock, -1);
      if (heard >= 0) {
        c.last_audio_clock = heard;
        c.audio_clock_valid = 1;
        return orvi_sub_ticks(heard, p->audio_delay_ticks);
      }
    }
    // The backend has no new reading: keep the last one it gave.
    if (c.audio_clock_valid && audio) return orvi_sub_ticks(c.last_audio_clock, p->audio_delay_ticks);
  }
  if (!p->playing) return c.anchor_ticks;
  double elapsed = static_cast<double>(orvi_clock_time(p) - c.anchor_ns) * p->rate / 100.0;
  return orvi_add_ticks(c.anchor_ticks, orvi_ticks_of(elapsed));
}

void orvi_clock_anchor(orvi_player *p, int64_t ticks, int64_t at_ns) {
  p->clock.anchor_ticks = ticks;
  p->clock.anchor_ns = at_ns;
}

void orvi_clock_anchor(orvi_player *p, int64_t ticks) { orvi_clock_anchor(p, ticks, orvi_clock_time(p)); }

void orvi_clock_frame_presented(orvi_player *p, int64_t end) {
  if (orvi_clock_video_driven(p)) p->clock.anchor_ticks = end;
}

void orvi_clock_audio_written(orvi_player *p, int64_t at, int64_t ticks) {
  p->clock.audio_block_ticks = ticks;
  if (at >= 0) p->clock.audio_end_ticks = orvi_add_ticks(at, ticks);
}

void orvi_clock_burst_written(orvi_player *p, int64_t end) { p->clock.audio_end_ticks = end; }

void orvi_clock_audio_late(orvi_player *p, int64_t from) {
  orvi_clock_anchor(p, from);
  p->clock.audio_waiting = 1;
}

void orvi_clock_audio_back(orvi_player *p) { p->clock.audio_waiting = 0; }

int64_t orvi_clock_heard(const orvi_player *p, int64_t clock) {
  return orvi_clock_follows_audio(p) ? p->clock.last_audio_clock : clock;
}

// A backend's clock stops with the last audio heard; when the audio ends
// before the video, the system clock carries on from there. Until the
// backend has played out what was written (it plays in real time), its
// clock still leads.
void orvi_clock_audio_drain(orvi_player *p, bool finished, int64_t heard, int64_t clock) {
  orvi_clock &c = p->clock;
  if (finished && !c.audio_ended && !c.audio_draining) {
    c.audio_draining = 1;
    c.audio_drain_from_ns = orvi_clock_time(p);
    const int64_t left = orvi_sub_ticks(c.audio_end_ticks, heard);
    c.audio_drain_left_ns = left > 0 ? (left > INT64_MAX / 100 ? INT64_MAX : left * 100) : 0;
  }
  if (!c.audio_draining || c.audio_ended) return;
  const int64_t now = orvi_clock_time(p);
  const bool follows = orvi_clock_follows_audio(p);
  if (follows && c.last_audio_clock < c.audio_end_ticks && now - c.audio_drain_from_ns < c.audio_drain_left_ns)
    return;
  // From the backend's last reading: asking it again would tell no more.
  orvi_clock_anchor(p, follows ? orvi_sub_ticks(c.last_audio_clock, p->audio_delay_ticks) : clock, now);
  c.audio_ended = 1;
  c.audio_draining = 0;
}

void orvi_clock_reset(orvi_player *p) {
  orvi_clock &c = p->clock;
  c.audio_clock_valid = 0;
  c.audio_end_ticks = 0;
  c.audio_block_ticks = 0;
  c.audio_ended = 0;
  c.audio_draining = 0;
  c.audio_waiting = 0;
}

extern "C" {

ORVI_API int64_t orvi_clock_now(orvi_player *p) {
  ORVI_ENTRY(p, query, 0);
  return orvi_clock_read(p);
}

ORVI_API int32_t orvi_play(orvi_player *p) {
  ORVI_ENTRY(p, change);
  if (p->playing) return 0;
  // Not playing yet: the reading is where the clock stands, whenever taken.
  const int64_t at = orvi_clock_time(p);
  orvi_clock_anchor(p, orvi_clock_read(p), at);
  p->playing = 1;
  return 0;
}

ORVI_API int32_t orvi_pause(orvi_player *p) {
  ORVI_ENTRY(p, change);
  if (!p->playing) return 0;
  orvi_clock_anchor(p, orvi_clock_read(p));
  p->playing = 0;
  return 0;
}

ORVI_API int32_t orvi_is_playing(orvi_player *p) {
  ORVI_ENTRY(p, query, 0);
  return p->playing;
}

ORVI_API int32_t orvi_eof(orvi_player *p) {
  ORVI_ENTRY(p, query, 0);
  return p->eof;
}

ORVI_API int32_t orvi_set_rate(orvi_player *p, double rate) {
  ORVI_ENTRY(p, change);
  // Written so that NaN is refused too.
  if (!(rate > 0.0 && rate <= 8.0))
    return orvi_set_err(p, ORVI_ERR_INVALID, "set_rate: %g is not a rate above 0 and at most 8", rate);
  orvi_clock_anchor(p, orvi_clock_read(p));
  p->rate = rate;
  return 0;
}

ORVI_API int32_t orvi_set_audio_delay(orvi_player *p, int64_t delay_ticks) {
  ORVI_ENTRY(p, change);
  p->audio_delay_ticks = delay_ticks;
  return 0;
}

}  // extern "C"
