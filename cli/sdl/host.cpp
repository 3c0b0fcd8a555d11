// The host's loop around the SDL output: pump, show what is due, answer the
// keys, wait a little. Everything runs on this one thread, as the engine
// requires: the slots are called from inside orvi_pump and orvi_seek.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common.h"
#include "progress.h"
#include "sdl/sdl_output.h"

namespace cli::sdl {
namespace {

constexpr double kSpeeds[] = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0};
constexpr int kNormalSpeed = 2;
constexpr int kSpeedCount = sizeof kSpeeds / sizeof kSpeeds[0];
constexpr int64_t kSecond = ORVI_TICKS_PER_SECOND;
// The longest the loop sleeps while playing: the pump must come round often
// enough to keep 300 ms of audio queued and to be handed each frame one frame
// duration early; keys are answered within it too.
constexpr int kMaxWaitMs = 10;
constexpr int kPausedWaitMs = 20;
// A key frame further than this before a seek's target takes long enough to
// decode up to the target that it is shown first.
constexpr int64_t kFarKeyFrame = kSecond;
// Data that stops this much before the declared duration ended early.
constexpr int64_t kEarlyEnd = kSecond / 2;
// How long the on-screen display and the seek bar stay.
constexpr int64_t kOsdNs = 2000000000;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::vector<int> streams_of(orvi_player *p, const char *kind) {
  std::vector<int> out;
  for (int i = 0; i < orvi_nb_streams(p); ++i)
    if (json_member(orvi_stream_json(p, i), "kind") == kind) out.push_back(i);
  return out;
}

void progress(Host *h, int64_t clock, bool final) {
  if (!h->tty) return;
  int64_t now = now_ns();
  if (!final && now - h->line_ns < 100000000) return;
  h->line_ns = now;
  Progress pr;
  pr.position_s = seconds(clock);
  pr.duration_s = seconds(orvi_duration_ticks(h->p));
  pr.paused = h->paused;
  pr.dropped = status_int(h->p, "dropped") + h->o->stats.skipped;
  pr.drift_ms = h->o->stats.last_drift_ticks / 10000.0;
  pr.note = h->note;
  std::fputs(progress_line(pr).c_str(), stderr);
  if (final) std::fputc('\n', stderr);
}

std::string clock_text(int64_t ticks) {
  const int64_t s = std::max<int64_t>(ticks, 0) / kSecond;
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                static_cast<int>(s % 60));
  return text;
}

// The note on screen, with where playback stands.
void osd(Host *h, const std::string &what) {
  std::string text = clock_text(orvi_clock_now(h->p));
  if (orvi_duration_ticks(h->p) > 0) text += " / " + clock_text(orvi_duration_ticks(h->p));
  if (!what.empty()) text = what + "\\N{\\fs28}" + text;
  show_osd(h->o, text, now_ns() + kOsdNs);
  h->shown_note = h->note;
}

void toggle_pause(Host *h) {
  h->paused = !h->paused;
  // The engine's clock follows the device in audio mode and its own system
  // clock otherwise: both must stop. The pumping stops too (host_step).
  if (h->paused)
    orvi_pause(h->p);
  else
    orvi_play(h->p);
  set_paused(h->o, h->paused);
  h->note = "";  // the progress line says "paused" itself
  osd(h, h->paused ? "paused" : "playing");
}

int64_t frame_ticks(orvi_player *p);

void show_seek_bar(Host *h) {
  if (!h->o->bar_until_ns) h->o->dirty = true;
  h->o->bar_until_ns = now_ns() + kOsdNs;
}

bool on_seek_bar(Host *h, const SDL_MouseButtonEvent &b) {
  if (!h->o->bar_until_ns || orvi_duration_ticks(h->p) <= 0) return false;
  // Window coordinates against the renderer's: the same but on high-density displays.
  int ww = 0, wh = 0, rw = 0, rh = 0;
  SDL_GetWindowSize(h->o->window, &ww, &wh);
  SDL_GetRendererOutputSize(h->o->renderer, &rw, &rh);
  const SDL_Rect bar = seek_bar_rect(h->o);
  const int y = wh > 0 ? b.y * rh / wh : b.y;
  return y >= bar.y - bar.h;  // a little above it counts: it is thin
}

// Dragging the bar: fast seeks as it moves (those queued meanwhile give way
// to the last), an accurate one where it is let go.
void drag_to(Host *h, int x, bool moving) {
  if (moving) {
    SDL_Event later[64];
    SDL_PumpEvents();
    const int n = SDL_PeepEvents(later, 64, SDL_PEEKEVENT, SDL_MOUSEMOTION, SDL_MOUSEMOTION);
    if (n > 0) return;  // a later position is on its way
  }
  int ww = 0, wh = 0;
  SDL_GetWindowSize(h->o->window, &ww, &wh);
  const double f = ww > 0 ? std::clamp(static_cast<double>(x) / ww, 0.0, 1.0) : 0;
  const int64_t duration = orvi_duration_ticks(h->p);
  int64_t target = static_cast<int64_t>(f * static_cast<double>(duration));
  if (target >= duration) target = std::max<int64_t>(duration - frame_ticks(h->p), 0);
  const bool fast = h->fast;
  h->fast = fast || moving;
  seek_to(h, target);
  h->fast = fast;
  show_seek_bar(h);
}

// What a seek key moves by; 0 for other keys.
int64_t seek_delta(SDL_Keycode key) {
  switch (key) {
    case SDLK_LEFT: return -5 * kSecond;
    case SDLK_RIGHT: return 5 * kSecond;
    case SDLK_UP: return 60 * kSecond;
    case SDLK_DOWN: return -60 * kSecond;
    default: return 0;
  }
}

// The mouse wheel seeks 5 s a notch, forward when turned away from the user.
int64_t wheel_delta(const SDL_MouseWheelEvent &w) {
  const int y = w.direction == SDL_MOUSEWHEEL_FLIPPED ? -w.y : w.y;
  return y * 5 * kSecond;
}

// The seek keys pressed (and the wheel turned) while the last seek ran:
// taken from the event queue and added up, the other keys put back.
int64_t queued_seeks() {
  SDL_PumpEvents();
  SDL_Event events[64];
  int64_t delta = 0;
  int n = SDL_PeepEvents(events, 64, SDL_GETEVENT, SDL_MOUSEWHEEL, SDL_MOUSEWHEEL);
  for (int i = 0; i < n; ++i) delta += wheel_delta(events[i].wheel);
  n = SDL_PeepEvents(events, 64, SDL_GETEVENT, SDL_KEYDOWN, SDL_KEYDOWN);
  for (int i = 0; i < n; ++i) {
    const int64_t d = seek_delta(events[i].key.keysym.sym);
    if (d)
      delta += d;
    else
      SDL_PushEvent(&events[i]);
  }
  return delta;
}

// One frame's duration of the selected video stream, 40 ms when unknown.
int64_t frame_ticks(orvi_player *p) {
  const int v = orvi_selected(p, 0);
  int num = 0, den = 0;
  if (v >= 0 && std::sscanf(json_member(orvi_stream_json(p, v), "fps").c_str(), "%d/%d", &num, &den) == 2 &&
      num > 0 && den > 0)
    return kSecond * den / num;
  return 40 * kSecond / 1000;
}

// Pumps until a frame is handed over (the engine does so while paused
// too), a bounded number of times.
void pump_to_picture(Host *h) {
  for (int i = 0; i < 100 && !has_waiting(h->o); ++i) {
    const int r = orvi_pump(h->p, 0);
    // The deinterlacer waits for the next frame, which the engine, paused,
    // does not hand over: what it holds is let out.
    if (!has_waiting(h->o) && deinterlace_holds(h->o)) deinterlace_drain(h->o);
    if (r < 0 || r == 2) break;
    if (r == 1) SDL_Delay(1);
  }
}


void change_speed(Host *h, int step) {
  h->speed = std::clamp(h->speed + step, 0, kSpeedCount - 1);
  const double speed = kSpeeds[h->speed];
  // The rate moves the engine's system clock (video alone, or after the
  // audio ended); the device plays the audio from now on at that speed, and
  // the audio clock follows it.
  orvi_set_rate(h->p, speed);
  set_speed(h->o, speed);
  char text[32];
  std::snprintf(text, sizeof text, "speed %gx", speed);
  h->note = text;
}

void next_subtitle(Host *h) {
  if (h->subtitles.empty()) {
    h->note = "no subtitle stream";
    return;
  }
  // Off, then each subtitle stream in turn, then off again.
  h->subtitle = h->subtitle + 1 < static_cast<int>(h->subtitles.size()) ? h->subtitle + 1 : -1;
  int stream = h->subtitle >= 0 ? h->subtitles[static_cast<size_t>(h->subtitle)] : -2;
  int r = orvi_select(h->p, -1, -1, stream, -1);
  char text[96];
  if (r != 0)
    std::snprintf(text, sizeof text, "subtitles: error %d", r);
  else if (stream < 0)
    std::snprintf(text, sizeof text, "subtitles off");
  else
    std::snprintf(text, sizeof text, "subtitles: stream %d", stream);
  h->note = text;
  // The new stream's line at this moment, now rather than at its next cue.
  if (r == 0 && stream >= 0) orvi_render_subtitle(h->p, orvi_clock_now(h->p));
}

void next_audio(Host *h) {
  if (h->audios.size() < 2) {
    h->note = h->audios.empty() ? "no audio stream" : "one audio stream";
    return;
  }
  const int now = orvi_selected(h->p, 1);
  const auto at = std::find(h->audios.begin(), h->audios.end(), now);
  const int next = at == h->audios.end() || at + 1 == h->audios.end() ? h->audios.front() : *(at + 1);
  const int64_t clock = orvi_clock_now(h->p);
  const int r = orvi_select(h->p, -1, next, -1, -1);
  char text[160];
  if (r != 0) {
    std::snprintf(text, sizeof text, "audio: error %d", r);
    h->note = text;
    return;
  }
  // The new stream from here on: a seek to the same place starts its
  // decoding there, with what the old one queued dropped.
  seek_to(h, std::max<int64_t>(clock, 0));
  const std::string json = orvi_stream_json(h->p, next);
  const std::string lang = json_member(json.c_str(), "language"), title = json_member(json.c_str(), "title");
  std::snprintf(text, sizeof text, "audio: stream %d%s%s%s%s", next, lang.empty() ? "" : " ", lang.c_str(),
                title.empty() ? "" : " ", title.c_str());
  h->note = text;
}

void change_volume(Host *h, int step) {
  Audio &a = h->o->audio;
  if (step)
    a.volume = std::clamp(std::round(a.volume * 10 + step) / 10, 0.0, 1.0);
  else
    a.muted = !a.muted;
  char text[32];
  std::snprintf(text, sizeof text, "volume %d%%%s", static_cast<int>(std::lround(a.volume * 100)),
                a.muted ? " (muted)" : "");
  h->note = text;
}

// PgUp / PgDn: the chapter before (the start of this one when half a second
// into it) or after the clock.
void jump_chapter(Host *h, int direction) {
  const int n = orvi_chapter_count(h->p);
  if (n <= 0) {
    h->note = "no chapters";
    return;
  }
  const int64_t clock = orvi_clock_now(h->p);
  auto start_of = [&](int i) { return std::atoll(orvi_chapter_field(h->p, i, "start_ticks")); };
  // The chapter the clock is in (a tenth of a second early counts: a seek
  // lands on the frame nearest the start).
  int now = -1;
  for (int i = 0; i < n && start_of(i) <= clock + kSecond / 10; ++i) now = i;
  int to = now + 1;
  // Half a second into a chapter, PgUp goes back to its start.
  if (direction < 0) to = now >= 0 && clock - start_of(now) > kSecond / 2 ? now : std::max(now - 1, 0);
  if (to >= n) {
    h->note = "last chapter";
    return;
  }
  const int64_t start = std::atoll(orvi_chapter_field(h->p, to, "start_ticks"));
  const std::string title = orvi_chapter_field(h->p, to, "title");
  seek_to(h, std::max<int64_t>(start, 0));
  char text[160];
  std::snprintf(text, sizeof text, "chapter %d/%d%s%s", to + 1, n, title.empty() ? "" : ": ", title.c_str());
  h->note = text;
}

// While paused: the next frame, handed over already or decoded now.
void step_frame(Host *h) {
  if (!h->paused) toggle_pause(h);
  const Output *o = h->o;
  if (show_first(h->o)) {
    h->note = "step";
    return;
  }
  const int64_t from = o->on_screen >= 0 ? o->pictures[o->on_screen].pts : orvi_clock_now(h->p);
  const int64_t duration = orvi_duration_ticks(h->p);
  const int64_t target = from + frame_ticks(h->p);
  if (duration > 0 && target >= duration) {
    h->note = "end";
    return;
  }
  drop_waiting(h->o);
  if (orvi_seek(h->p, target, 0) != 0) {
    h->note = std::string("step failed: ") + orvi_last_error(h->p);
    return;
  }
  pump_to_picture(h);
  show_first(h->o);
  h->note = "step";
}

// The picture on screen, as the engine decodes it at full size, in a PNG in
// the working directory named after the file and the frame's time.
void screenshot(Host *h) {
  const Output *o = h->o;
  if (o->on_screen < 0) {
    h->note = "no picture to save";
    return;
  }
  const int64_t at = o->pictures[o->on_screen].pts;
  std::string stem = o->setup.path.substr(o->setup.path.find_last_of('/') + 1);
  stem = stem.substr(0, stem.find_last_of('.'));
  char name[64];
  std::snprintf(name, sizeof name, "-%.3f.png", seconds(at));
  const std::string path = (stem.empty() ? "orvi" : stem) + name;
  // The grab moves the demuxer and seeks back: the frames handed over
  // meanwhile are from before it.
  drop_waiting(h->o);
  const int r = orvi_grab_frame_to_file(h->p, at, 0, 0, path.c_str());
  h->note = r == 1 ? "saved " + path : "screenshot failed: " + std::string(orvi_last_error(h->p));
  if (h->paused) {
    pump_to_picture(h);
    drop_waiting(h->o);  // the picture on screen is that frame already
  }
}

// The d key: the picture the deinterlacer holds is shown before it goes.
void toggle_deinterlace(Host *h) {
  Output *o = h->o;
  if (o->setup.width <= 0) {
    h->note = "no video";
    return;
  }
  deinterlace_drain(o);
  o->deinterlace = !o->deinterlace;
  h->note = o->deinterlace ? "deinterlacing on" : "deinterlacing off";
}

void toggle_fullscreen(Host *h) {
  bool full = SDL_GetWindowFlags(h->o->window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
  // The switch blocks the loop for a while (the window manager resizes,
  // the renderer makes its surfaces again): long enough for the next frame
  // to fall due and be skipped. The clock, the engine's and the device's,
  // stands still meanwhile.
  const bool hold = !h->paused;
  if (hold) {
    orvi_pause(h->p);
    set_paused(h->o, true);
  }
  SDL_SetWindowFullscreen(h->o->window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  if (hold) {
    set_paused(h->o, false);
    orvi_play(h->p);
  }
  h->o->dirty = true;
}

// The end is reached when the pump says so, no frame waits for its time and
// the device has played what was queued.
bool at_end(Host *h, int64_t clock) {
  const int64_t now = now_ns();
  if (!h->ended_ns) {
    h->ended_ns = now;
    audio_end(h->o);
    deinterlace_drain(h->o);
  }
  const int64_t duration = orvi_duration_ticks(h->p);
  // Where the data ends: the last picture's end, or the last sound's.
  int64_t data_end = h->o->audio.end_ticks;
  if (h->o->on_screen >= 0) {
    const Picture &last = h->o->pictures[h->o->on_screen];
    data_end = std::max(data_end, last.pts + last.duration);
  }
  const bool done = !has_waiting(h->o) && audio_drained(h->o) && clock >= std::min(data_end, duration);
  // A guard: the clock should reach the end of the data, but give up after
  // what is at most left to hear, and a margin.
  if (!done && now - h->ended_ns <= static_cast<int64_t>(3e9 / speed_of(h))) return false;
  if (duration > 0 && data_end >= 0 && data_end < duration - kEarlyEnd) h->ended_early_at = data_end;
  return true;
}

void wait(Host *h, int64_t clock, int64_t next_due) {
  int ms = h->paused ? kPausedWaitMs : kMaxWaitMs;
  if (!h->paused && next_due != INT64_MAX) {
    double due_ms = static_cast<double>(next_due - clock) / 10000.0 / speed_of(h);
    // At least 1 ms: the audio clock stands still for a moment each time
    // the device is late to take its next buffer, and that is no reason to spin.
    ms = std::clamp(static_cast<int>(std::ceil(due_ms)), 1, ms);
  }
  // A plain sleep: SDL's event wait polls every millisecond on drivers that
  // cannot block, and a key is answered within 10 ms anyway.
  SDL_Delay(static_cast<Uint32>(ms));
}

void print_report(Host *h, bool status) {
  const Stats &s = h->o->stats;
  std::printf("result: %s\n", !h->finished ? "stopped" : h->ended_early_at >= 0 ? "ended early" : "finished");
  std::printf("output: sdl\n");
  std::printf("presented: %lld\n", static_cast<long long>(s.presented));
  std::printf("shown: %lld\n", static_cast<long long>(s.shown));
  std::printf("skipped: %lld\n", static_cast<long long>(s.skipped));
  std::printf("audio_writes: %lld\n", static_cast<long long>(h->o->audio.writes));
  std::printf("overlays: %lld\n", static_cast<long long>(s.overlays));
  std::printf("dropped_late: %lld\n", status_int(h->p, "dropped"));
  if (h->watch.errors) std::printf("errors: %d\n", h->watch.errors);
  std::printf("max_drift_ms: %.3f\n", s.max_drift_ticks / 10000.0);
  std::printf("mean_drift_ms: %.3f\n", s.shown ? s.drift_sum_ticks / 10000.0 / s.shown : 0.0);
  if (status) {
    std::printf("status: %s\n", orvi_status_json(h->p));
    std::printf("buffers: %s\n", orvi_buffer_status(h->p));
  }
}

}  // namespace

double speed_of(const Host *h) { return kSpeeds[h->speed]; }

void host_start(Host *h, orvi_player *p, Output *o) {
  h->p = p;
  h->o = o;
  h->speed = kNormalSpeed;
  h->subtitles = streams_of(p, "subtitle");
  h->audios = streams_of(p, "audio");
  const int shown = orvi_selected(p, 2);
  for (size_t i = 0; i < h->subtitles.size(); ++i)
    if (h->subtitles[i] == shown) h->subtitle = static_cast<int>(i);
  h->tty = isatty(STDERR_FILENO);
  // The first cue query of a file reads it through for its cues and seeks
  // back: done at the first `s` it would drop the frames handed over by
  // then. Asked here, nothing plays yet.
  if (!h->subtitles.empty()) orvi_sub_count(p);
  orvi_play(p);
  set_paused(o, false);
}

bool host_step(Host *h) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT) {
      // The window closed, or SIGINT / SIGTERM, which SDL turns into this.
      h->quit = true;
    } else if (e.type == SDL_KEYDOWN) {
      handle_key(h, e.key.keysym.sym, e.key.keysym.mod);
    } else if (e.type == SDL_MOUSEMOTION) {
      show_seek_bar(h);
      if (h->dragging) drag_to(h, e.motion.x, true);
    } else if (e.type == SDL_MOUSEBUTTONUP && e.button.button == SDL_BUTTON_LEFT && h->dragging) {
      h->dragging = false;
      drag_to(h, e.button.x, false);
    } else if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT && on_seek_bar(h, e.button)) {
      h->dragging = true;
      drag_to(h, e.button.x, true);
    } else if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT) {
      // A click pauses or resumes; the second click of a double click
      // undoes that and toggles full screen instead.
      toggle_pause(h);
      if (e.button.clicks == 2) toggle_fullscreen(h);
    } else if (e.type == SDL_MOUSEWHEEL && wheel_delta(e.wheel)) {
      seek_by(h, wheel_delta(e.wheel));
    } else if (e.type == SDL_WINDOWEVENT &&
               (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
      h->o->dirty = true;
    }
  }
  if (h->quit) return false;
  // What a key did, on screen too; the display and the bar go after a while.
  if (h->note != h->shown_note) osd(h, h->note);
  const int64_t now = now_ns();
  if ((h->o->osd && now >= h->o->osd_until_ns) || (h->o->bar_until_ns && now >= h->o->bar_until_ns)) {
    if (now >= h->o->osd_until_ns) show_osd(h->o, "", 0);
    if (now >= h->o->bar_until_ns) h->o->bar_until_ns = 0;
    h->o->dirty = true;
  }
  if (h->o->bar_until_ns) {
    const int64_t duration = orvi_duration_ticks(h->p);
    const double f = duration > 0 ? static_cast<double>(orvi_clock_now(h->p)) / duration : 0;
    if (std::abs(f - h->o->bar_fraction) * seek_bar_rect(h->o).w >= 1) h->o->dirty = true;
    h->o->bar_fraction = f;
  }
  int r = 1;
  if (!h->paused) {
    r = orvi_pump(h->p, 0);
    if (!h->watch.note("play", h->p, r)) {
      h->error = r;
      return false;
    }
  }
  const int64_t clock = orvi_clock_now(h->p);
  const int64_t next_due = show_due(h->o, clock);
  if (h->o->dirty) render(h->o);
  progress(h, clock, false);
  if (!h->paused && r == 2 && at_end(h, clock)) {
    h->finished = true;
    return false;
  }
  if (r != 0) wait(h, clock, next_due);
  return true;
}

void handle_key(Host *h, SDL_Keycode key, Uint16 mod) {
  if (const int64_t delta = seek_delta(key)) {
    seek_by(h, delta);
    return;
  }
  if (key == SDLK_s && (mod & KMOD_SHIFT)) {
    screenshot(h);
    return;
  }
  switch (key) {
    case SDLK_SPACE: toggle_pause(h); break;
    case SDLK_9: change_volume(h, -1); break;
    case SDLK_0: change_volume(h, 1); break;
    case SDLK_m: change_volume(h, 0); break;
    case SDLK_a: next_audio(h); break;
    case SDLK_PAGEUP: jump_chapter(h, -1); break;
    case SDLK_PAGEDOWN: jump_chapter(h, 1); break;
    case SDLK_PERIOD: step_frame(h); break;
    case SDLK_f: toggle_fullscreen(h); break;
    case SDLK_d: toggle_deinterlace(h); break;
    case SDLK_s: next_subtitle(h); break;
    case SDLK_LEFTBRACKET: change_speed(h, -1); break;
    case SDLK_RIGHTBRACKET: change_speed(h, 1); break;
    case SDLK_q:
    case SDLK_ESCAPE: h->quit = true; break;
    default: break;
  }
}

void seek_by(Host *h, int64_t delta) {
  delta += queued_seeks();
  int64_t target = std::max<int64_t>(orvi_clock_now(h->p) + delta, 0);
  const int64_t duration = orvi_duration_ticks(h->p);
  if (duration > 0 && target >= duration) {
    // Past the end: the last frame, paused, as other players do, rather
    // than the end of playback.
    if (!h->paused) toggle_pause(h);
    seek_to(h, std::max<int64_t>(duration - frame_ticks(h->p), 0));
    h->note = "end";
    return;
  }
  seek_to(h, target);
}

void seek_to(Host *h, int64_t target) {
  // The engine has no slot for "forget the frames you hold": the host that
  // seeks does it, before the seek hands over frames of the new position.
  drop_waiting(h->o);
  if (!h->fast && orvi_selected(h->p, 0) >= 0 && orvi_seek(h->p, target, 1) == 0 &&
      target - orvi_last_seek_landed_ticks(h->p) > kFarKeyFrame) {
    // Decoding from a distant key frame up to the target takes a while:
    // the key frame goes on screen meanwhile, with the engine held still
    // so that it hands over that one frame only.
    if (!h->paused) orvi_pause(h->p);
    pump_to_picture(h);
    show_first(h->o);
    drop_waiting(h->o);
    if (!h->paused) orvi_play(h->p);
  }
  int r = orvi_seek(h->p, target, h->fast ? 1 : 0);
  char text[128];
  if (r != 0) {
    std::snprintf(text, sizeof text, "seek failed: error %d: %s", r, orvi_last_error(h->p));
    h->note = text;
    return;
  }
  std::snprintf(text, sizeof text, "seek %.1f s", seconds(orvi_last_seek_landed_ticks(h->p)));
  h->note = text;
  h->ended_ns = 0;
  if (!h->paused) return;
  // Paused: pump just until the frame at the target is handed over, and show
  // it (not the next one, handed over early); its audio waits in the
  // stopped device.
  pump_to_picture(h);
  show_first(h->o);
}

int play(orvi_player *p, Output *o, bool status, bool fast) {
  Host h;
  h.fast = fast;
  host_start(&h, p, o);
  while (host_step(&h)) {
  }
  progress(&h, orvi_clock_now(p), true);
  if (h.error) return fail_player("play", "playback failed", p);
  print_report(&h, status);
  if (h.ended_early_at < 0) return kExitOk;
  std::fprintf(stderr, "orvi play: the file ended early: its data stops at %.3f s of %.3f s%s\n",
               seconds(h.ended_early_at), seconds(orvi_duration_ticks(p)),
               h.watch.errors ? " (read errors)" : " (cut short?)");
  return kExitEndedEarly;
}

}  // namespace cli::sdl
