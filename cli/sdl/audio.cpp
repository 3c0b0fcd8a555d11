// Sound: the audio slots, the device queue and the clock read from it.
//
// The engine writes float PCM up to 300 ms ahead of the clock; SDL's queue
// holds it and the device takes one buffer at a time from its own thread.
// The clock is the time of the sample being heard: the end of what was
// written, minus what is still queued, minus the device buffer, plus the time
// since the device last took a buffer (so that it moves smoothly between
// buffers instead of in steps of one buffer).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "sdl/sdl_output.h"

namespace cli::sdl {
namespace {

constexpr int kFloatFormat = 3;  // the engine's interleaved 32-bit float

Output *output_of(void *user) { return static_cast<Output *>(user); }

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Source time covered by `bytes` of device samples played at `speed`.
int64_t ticks_of(const Audio &a, uint64_t bytes, double speed) {
  double samples = static_cast<double>(bytes) / (a.channels * 4);
  return std::llround(samples * ORVI_TICKS_PER_SECOND / a.rate * speed);
}

// 20 ms where that is a whole number of samples: the disk driver waits a
// whole number of milliseconds per buffer, so any other size would drift.
int buffer_samples_for(int rate) { return rate % 50 == 0 ? rate / 50 : 1024; }

// The device has taken `taken` bytes in all since the flush: forget the runs
// they came from.
void note_taken(Audio *a, uint64_t taken, int64_t now) {
  uint64_t n = taken - a->taken_bytes;
  while (n > 0 && !a->runs.empty()) {
    QueuedRun &run = a->runs.front();
    uint64_t k = std::min(n, run.bytes);
    run.bytes -= k;
    n -= k;
    if (run.bytes == 0) a->runs.pop_front();
  }
  a->taken_bytes = taken;
  a->taken_at_ns = now;
}

void queue(Audio *a, const void *data, uint32_t bytes) {
  if (bytes == 0 || SDL_QueueAudio(a->dev, data, bytes) != 0) return;
  a->queued_bytes += bytes;
  if (!a->runs.empty() && a->runs.back().speed == a->speed)
    a->runs.back().bytes += bytes;
  else
    a->runs.push_back(QueuedRun{bytes, a->speed});
}

void free_tempo(Audio *a) {
  avfilter_graph_free(&a->tempo);
  a->tempo_in = a->tempo_out = nullptr;
  a->tempo_in_samples = a->tempo_out_samples = 0;
}

// atempo between a source and a sink of interleaved float at the device's
// rate and channels; none at speed 1, or when it cannot be made (the sound
// then plays unstretched, the clock at 1).
void make_tempo(Audio *a) {
  free_tempo(a);
  if (!a->dev || a->speed == 1.0) return;
  AVChannelLayout layout;
  av_channel_layout_default(&layout, a->channels);
  char layout_name[64] = "";
  av_channel_layout_describe(&layout, layout_name, sizeof layout_name);
  av_channel_layout_uninit(&layout);
  char args[160];
  std::snprintf(args, sizeof args, "sample_rate=%d:sample_fmt=flt:channel_layout=%s:time_base=1/%d", a->rate,
                layout_name, a->rate);
  char tempo[32];
  std::snprintf(tempo, sizeof tempo, "tempo=%g", a->speed);
  AVFilterGraph *g = avfilter_graph_alloc();
  AVFilterContext *in = nullptr, *stretch = nullptr, *out = nullptr;
  bool ok = g && avfilter_graph_create_filter(&in, avfilter_get_by_name("abuffer"), "in", args, nullptr, g) >= 0 &&
            avfilter_graph_create_filter(&stretch, avfilter_get_by_name("atempo"), "tempo", tempo, nullptr, g) >= 0 &&
            avfilter_graph_create_filter(&out, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, g) >= 0 &&
            avfilter_link(in, 0, stretch, 0) >= 0 && avfilter_link(stretch, 0, out, 0) >= 0 &&
            avfilter_graph_config(g, nullptr) >= 0;
  if (!ok) {
    avfilter_graph_free(&g);
    return;
  }
  a->tempo = g;
  a->tempo_in = in;
  a->tempo_out = out;
}

// Stretches `samples` frames of interleaved float and queues what comes out.
void queue_stretched(Audio *a, const uint8_t *data, int samples) {
  AVFrame *f = av_frame_alloc();
  if (!f) return;
  f->format = AV_SAMPLE_FMT_FLT;
  f->sample_rate = a->rate;
  f->nb_samples = samples;
  av_channel_layout_default(&f->ch_layout, a->channels);
  f->pts = a->tempo_in_samples;
  if (av_frame_get_buffer(f, 0) >= 0) {
    std::memcpy(f->data[0], data, static_cast<size_t>(samples) * a->channels * 4);
    if (av_buffersrc_add_frame(a->tempo_in, f) >= 0) a->tempo_in_samples += samples;
  }
  av_frame_unref(f);
  while (av_buffersink_get_frame(a->tempo_out, f) >= 0) {
    a->tempo_out_samples += f->nb_samples;
    queue(a, f->data[0], static_cast<uint32_t>(f->nb_samples * a->channels * 4));
    av_frame_unref(f);
  }
  av_frame_free(&f);
}

// Back to "nothing written": after a flush, and on a new device.
void reset(Audio *a) {
  if (a->dev) SDL_ClearQueuedAudio(a->dev);
  if (a->tempo || a->ended) make_tempo(a);  // what it holds is from before
  a->ended = false;
  a->start_ticks = a->end_ticks = -1;
  a->queued_bytes = a->taken_bytes = 0;
  a->runs.clear();
  a->taken_at_ns = a->paused_at_ns = now_ns();
  a->last_heard = -1;
}

}  // namespace

bool open_device(Output *o, int rate, int channels, std::string *why) {
  Audio &a = o->audio;
  // The engine writes at the declared rate and channel count, or 48 kHz and
  // two channels when the stream declares none.
  rate = rate > 0 ? rate : 48000;
  channels = channels > 0 ? channels : 2;
  if (a.dev && a.rate == rate && a.channels == channels) return true;
  close_device(o);
  SDL_AudioSpec want{}, have{};
  want.freq = rate;
  want.format = AUDIO_F32SYS;
  want.channels = static_cast<Uint8>(std::min(channels, 255));
  want.samples = static_cast<Uint16>(buffer_samples_for(rate));
  // No callback: SDL's own queue, filled by audio_write. With no changes
  // allowed SDL converts to whatever the hardware wants, so the format here
  // is exactly the engine's.
  {
    QuietStderr quiet;
    a.dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  }
  if (!a.dev) {
    *why = SDL_GetError();
    return false;
  }
  a.rate = rate;
  a.channels = channels;
  a.buffer_samples = have.samples;
  reset(&a);
  set_speed(o, a.speed);
  SDL_PauseAudioDevice(a.dev, a.paused ? 1 : 0);
  return true;
}

void close_device(Output *o) {
  Audio &a = o->audio;
  free_tempo(&a);
  if (a.dev) SDL_CloseAudioDevice(a.dev);
  a.dev = 0;
}

// Called before the first frame of a stream is converted (again at every
// audio stage call until then, so it must be cheap when nothing changes) and
// when passthrough falls back to PCM, where a result other than 0 fails
// playback. The format is always interleaved float.
int32_t audio_configure(void *user, int32_t rate, int32_t channels, int32_t format, const char *) {
  Output *o = output_of(user);
  if (format != kFloatFormat) return -1;
  std::string why;
  return open_device(o, rate, channels, &why) ? 0 : -1;
}

// planes[0] holds samples x channels floats; sizes[0] may be larger than
// that (it is the allocation). The memory is the engine's, so it is copied
// into the queue now. pts is where the block starts, -1 when unknown.
int audio_write(void *user, uint8_t *const *planes, const int32_t *sizes, int32_t samples, int64_t pts) {
  Output *o = output_of(user);
  Audio &a = o->audio;
  if (!a.dev || !planes || !planes[0] || samples <= 0) return 0;
  a.writes++;
  uint64_t bytes = static_cast<uint64_t>(samples) * a.channels * 4;
  if (sizes && sizes[0] >= 0 && static_cast<uint64_t>(sizes[0]) < bytes) return 0;
  int64_t duration = static_cast<int64_t>(samples) * ORVI_TICKS_PER_SECOND / a.rate;
  if (pts >= 0) {
    if (a.start_ticks < 0) a.start_ticks = pts;
    a.end_ticks = pts + duration;
  } else if (a.end_ticks >= 0) {
    a.end_ticks += duration;
  }
  const uint8_t *samples_in = planes[0];
  if (a.muted || a.volume != 1.0) {
    const size_t n = static_cast<size_t>(samples) * a.channels;
    const float gain = a.muted ? 0.0f : static_cast<float>(a.volume);
    a.scaled.resize(n);
    const float *in = reinterpret_cast<const float *>(planes[0]);
    for (size_t i = 0; i < n; ++i) a.scaled[i] = in[i] * gain;
    samples_in = reinterpret_cast<const uint8_t *>(a.scaled.data());
  }
  if (a.tempo)
    queue_stretched(&a, samples_in, samples);
  else
    queue(&a, samples_in, static_cast<uint32_t>(bytes));
  return 0;
}

// Asked several times per pump cycle, so it only reads counters. Negative
// while no position is known: before the first write and after a flush
// until audio is written again.
int64_t audio_clock(void *user) {
  Output *o = output_of(user);
  Audio &a = o->audio;
  if (!a.dev || a.end_ticks < 0) return -1;
  const int64_t now = now_ns();
  uint64_t in_queue = SDL_GetQueuedAudioSize(a.dev);
  uint64_t taken = a.queued_bytes > in_queue ? a.queued_bytes - in_queue : 0;
  if (taken != a.taken_bytes) note_taken(&a, taken, now);

  int64_t pending = 0;
  for (const QueuedRun &run : a.runs) pending += ticks_of(a, run.bytes, run.speed);
  // Written but held inside the stretcher, not yet queued.
  const double held = static_cast<double>(a.tempo_in_samples) - static_cast<double>(a.tempo_out_samples) * a.speed;
  if (a.tempo && held > 0) pending += std::llround(held * ORVI_TICKS_PER_SECOND / a.rate);
  const double speed = a.runs.empty() ? a.speed : a.runs.front().speed;
  const int64_t buffer_ns = static_cast<int64_t>(a.buffer_samples) * 1000000000 / a.rate;
  int64_t since = (a.paused ? a.paused_at_ns : now) - a.taken_at_ns;
  since = std::clamp<int64_t>(since, 0, buffer_ns);
  // The device took its last buffer `since` ago and is that far into it.
  int64_t heard = a.end_ticks - pending - std::llround((buffer_ns - since) / 100.0 * speed);
  heard = std::max({heard, a.start_ticks, a.last_heard});
  a.last_heard = heard;
  return heard;
}

// Before a seek's new audio (and on orvi_flush): what is queued is from the
// old position and must not be heard.
int audio_flush(void *user) {
  reset(&output_of(user)->audio);
  return 0;
}

// Offered compressed audio to pass through undecoded: refused, so the engine
// decodes it and writes PCM.
int32_t audio_configure_ex(void *, int32_t, int32_t, int32_t, const char *, const char *, const uint8_t *,
                           int32_t) {
  return -1;
}

void set_paused(Output *o, bool paused) {
  Audio &a = o->audio;
  if (a.paused == paused) return;
  const int64_t now = now_ns();
  // The clock stands still while paused and goes on from there.
  if (paused)
    a.paused_at_ns = now;
  else
    a.taken_at_ns += now - a.paused_at_ns;
  a.paused = paused;
  if (a.dev) SDL_PauseAudioDevice(a.dev, paused ? 1 : 0);
}

void set_speed(Output *o, double speed) {
  Audio &a = o->audio;
  // What the stretcher holds at the old speed is given up: a few tens of ms.
  a.speed = speed;
  make_tempo(&a);
  if (!a.tempo) a.speed = a.dev && speed != 1.0 ? 1.0 : speed;
}

void audio_end(Output *o) {
  Audio &a = o->audio;
  if (!a.tempo) return;
  // The end of the stream lets the stretcher give up what it holds.
  AVFrame *f = av_frame_alloc();
  if (f && av_buffersrc_add_frame(a.tempo_in, nullptr) >= 0) {
    while (av_buffersink_get_frame(a.tempo_out, f) >= 0) {
      queue(&a, f->data[0], static_cast<uint32_t>(f->nb_samples * a.channels * 4));
      av_frame_unref(f);
    }
  }
  av_frame_free(&f);
  // Nothing is held any more; a later write (after a seek) makes it anew.
  free_tempo(&a);
  a.ended = true;
}

bool audio_drained(Output *o) {
  Audio &a = o->audio;
  return !a.dev || a.end_ticks < 0 || audio_clock(o) >= a.end_ticks;
}

}  // namespace cli::sdl
