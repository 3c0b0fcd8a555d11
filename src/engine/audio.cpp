// The audio stage: software decoding, conversion to interleaved float at the
// stream's own rate and channel count, and output through audio_write.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "backend/backend.h"
#include "core/core.h"
#include "core/ffcompat.h"
#include "engine/engine.h"
#include "passthrough/passthrough.h"

namespace {

constexpr int kMaxPackets = 8;
// Silence fills a gap before the first audio of up to 10 s; smaller gaps
// than 1 ms are left alone.
constexpr int64_t kMaxSilenceTicks = 10 * ORVI_TICKS;
constexpr int64_t kPadMinTicks = 10000;
constexpr int32_t kSampleFormatFloat = AV_SAMPLE_FMT_FLT;  // 3 at the boundary

struct LayoutGuard {
  AVChannelLayout layout{};
  ~LayoutGuard() { av_channel_layout_uninit(&layout); }
};

int32_t out_rate(const orvi_stream *s) {
  int r = s->st->codecpar->sample_rate;
  return r > 0 ? r : 48000;
}

int32_t out_channels(const orvi_stream *s) {
  int n = s->st->codecpar->ch_layout.nb_channels;
  return n > 0 ? n : 2;
}

// The stream's declared layout as text, at most 127 characters.
void describe_layout(const orvi_stream *s, char out[128]) {
  std::memset(out, 0, 128);
  if (av_channel_layout_describe(&s->st->codecpar->ch_layout, out, 128) < 0) out[0] = '\0';
}

// Builds the resampler for this frame unless the one there fits. A stream
// may change its layout or rate on the way (broadcasts switch between 5.1
// and stereo), and a resampler fed planes it was not built for reads past
// the frame, so those changes rebuild it as well as a new sample format.
bool ensure_resampler(orvi_stream *s, const AVFrame *f, int32_t rate, int32_t channels) {
  LayoutGuard in, out;
  if (f->ch_layout.nb_channels > 0) {
    if (av_channel_layout_copy(&in.layout, &f->ch_layout) < 0) return false;
  } else {
    av_channel_layout_default(&in.layout, channels);
  }
  if (s->swr && s->swr_rate == rate && s->swr_in_format == f->format && s->swr_channels == channels &&
      s->swr_in_rate == f->sample_rate && av_channel_layout_compare(&s->ch_layout, &in.layout) == 0)
    return true;
  swr_free(&s->swr);
  av_channel_layout_uninit(&s->ch_layout);
  av_channel_layout_default(&out.layout, channels);
  if (swr_alloc_set_opts2(&s->swr, &out.layout, AV_SAMPLE_FMT_FLT, rate, &in.layout,
                          static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr) < 0 ||
      !s->swr || swr_init(s->swr) < 0) {
    swr_free(&s->swr);
    return false;
  }
  if (av_channel_layout_copy(&s->ch_layout, &in.layout) < 0) {
    swr_free(&s->swr);
    return false;
  }
  s->swr_rate = rate;
  s->swr_in_format = f->format;
  s->swr_channels = channels;
  s->swr_in_rate = f->sample_rate;
  return true;
}

// Writes n samples of interleaved float at time (-1: none) and notes where
// the written audio ends.
void write_block(orvi_player *p, uint8_t *data, int32_t n, int32_t channels, int32_t rate, int64_t time) {
  uint8_t *planes[1] = {data};
  const int32_t sizes[1] = {n * channels * static_cast<int32_t>(sizeof(float))};
  (void)orvi_be_call(p, &orvi_backend::audio_write, 0, planes, sizes, n, time);
  orvi_clock_audio_written(p, time, static_cast<int64_t>(n) * ORVI_TICKS / rate);
}

// The frame's time, INT64_MIN when it has none.
int64_t frame_time(const orvi_player *p, const orvi_stream *s, const AVFrame *f) {
  return f->best_effort_timestamp == AV_NOPTS_VALUE ? INT64_MIN
                                                     : orvi_pts(p, s->st->time_base, f->best_effort_timestamp);
}

// The stream's block for `samples` float samples of `channels`, grown (never
// shrunk) as frames need; nullptr when it cannot be had. One block serves
// every frame: audio_write's planes are only lent for the call.
uint8_t *pcm_block(orvi_stream *s, int32_t samples, int32_t channels) {
  if (s->pcm && samples <= s->pcm_samples && channels == s->pcm_channels) return s->pcm;
  av_freep(&s->pcm);
  s->pcm_samples = s->pcm_channels = 0;
  uint8_t *planes[1] = {nullptr};
  if (av_samples_alloc(planes, nullptr, channels, samples, AV_SAMPLE_FMT_FLT, 1) < 0) return nullptr;
  s->pcm = planes[0];
  s->pcm_samples = samples;
  s->pcm_channels = channels;
  return s->pcm;
}

// Whether the stream's time stamps are coarser than one sample at `rate`.
bool coarse_times(const orvi_stream *s, int32_t rate) {
  const AVRational tb = s->st->time_base;
  return tb.num > 0 && tb.den > 0 && static_cast<int64_t>(tb.num) * rate > tb.den;
}

// The time of a block of a coarsely timed stream: where the run of blocks
// before it ends, counted in samples, when the block's own time lies less
// than one time stamp unit from there (and nothing else was written or reset
// since), as the ffmpeg tool continues the sample count; otherwise the
// block's own time, a real gap or overlap, which starts a new run. A unit,
// not half of one: FFmpeg's Matroska muxer truncates some times (21.333 ms
// is written as 21), so a block of a gapless stream can lie up to a whole
// millisecond before its samples.
int64_t continued_time(const orvi_player *p, orvi_stream *s, int64_t time, int32_t rate) {
  if (time < 0 || !coarse_times(s, rate)) return time;
  const int64_t unit = orvi_ts(s->st->time_base, 1);
  if (s->run_rate == rate && s->run_end_ticks > 0 && p->clock.audio_end_ticks == s->run_end_ticks) {
    const int64_t next = orvi_add_ticks(s->run_from_ticks, s->run_samples * ORVI_TICKS / rate);
    if (std::llabs(orvi_sub_ticks(next, time)) < unit) return next;
  }
  s->run_from_ticks = time;
  s->run_samples = 0;
  s->run_rate = rate;
  return time;
}

// Notes n samples written at `time` (from continued_time) in the run.
void continue_run(const orvi_player *p, orvi_stream *s, int64_t time, int32_t n, int32_t rate) {
  if (time < 0 || !coarse_times(s, rate)) return;
  s->run_samples += n;
  s->run_end_ticks = p->clock.audio_end_ticks;
}

// Converts the frame and writes it, leaving out what lies before `from`
// (INT64_MIN: nothing is left out).
int32_t convert_and_write(orvi_player *p, orvi_stream *s, const AVFrame *f, int64_t from = INT64_MIN) {
  if (!orvi_be_has(p, &orvi_backend::audio_write)) return 0;  // nowhere to go: discarded
  const int32_t rate = out_rate(s);
  const int32_t channels = out_channels(s);
  if (!ensure_resampler(s, f, rate, channels)) return orvi_set_err(p, ORVI_ERR_DECODER, "swr init failed");

  int64_t cap = av_rescale_rnd(swr_get_delay(s->swr, f->sample_rate) + f->nb_samples, rate, f->sample_rate,
                               AV_ROUND_UP);
  if (cap <= 0 || cap > INT32_MAX) return 0;
  uint8_t *planes[1] = {pcm_block(s, static_cast<int32_t>(cap), channels)};
  if (!planes[0]) return orvi_set_err(p, ORVI_ERR_NOMEM, "av_samples_alloc");
  // Interleaved: the one plane's size is that of the whole block of cap samples.
  const int size = static_cast<int>(cap) * channels * static_cast<int>(sizeof(float));

  int n = swr_convert(s->swr, planes, static_cast<int>(cap), const_cast<const uint8_t **>(f->extended_data),
                      f->nb_samples);
  if (n <= 0) return 0;
  // The backend is told the whole block's size: what follows the converted
  // samples is silence, as in a fresh block, not the last frame's sound.
  if (n < cap)
    std::memset(planes[0] + static_cast<size_t>(n) * channels * sizeof(float), 0,
                static_cast<size_t>(cap - n) * channels * sizeof(float));
  int64_t time = frame_time(p, s, f);
  int64_t skip = 0;
  if (time != INT64_MIN && from != INT64_MIN && from > time) {
    skip = av_rescale(orvi_sub_ticks(from, time), rate, ORVI_TICKS);
    if (skip >= n) return 0;
    time = orvi_add_ticks(time, skip * ORVI_TICKS / rate);
  }
  if (time == INT64_MIN) time = -1;  // none, for the backend
  time = continued_time(p, s, time, rate);
  if (skip == 0) {
    const int32_t sizes[1] = {size};
    (void)orvi_be_call(p, &orvi_backend::audio_write, 0, planes, sizes, n, time);
    orvi_clock_audio_written(p, time, static_cast<int64_t>(n) * ORVI_TICKS / rate);
    continue_run(p, s, time, n, rate);
    return 0;
  }
  write_block(p, planes[0] + skip * channels * static_cast<int64_t>(sizeof(float)), n - static_cast<int32_t>(skip),
              channels, rate, time);
  continue_run(p, s, time, n - static_cast<int32_t>(skip), rate);
  return 0;
}

// Where the picture starts when a video stream plays: the landing of the
// last seek, else the video stream's first time stamp.
bool picture_start(orvi_player *p, int64_t *at) {
  const orvi_stream *v = orvi_live_video(p);
  if (!v || orvi_stream_is_cover(v)) return false;
  if (p->sound_from_set) {
    *at = p->sound_from_ticks;
  } else {
    *at = v->st->start_time != AV_NOPTS_VALUE ? orvi_pts(p, v->st->time_base, v->st->start_time) : 0;
  }
  return true;
}

// The samples of silence before a held frame, all told.
int64_t silence_total(const orvi_stream *s, int32_t rate) {
  return av_rescale(orvi_sub_ticks(s->silence_end_ticks, s->silence_from_ticks), rate, ORVI_TICKS);
}

// One block of the silence written before a held frame; 0. The blocks are
// timed from the start of the silence, so their times do not drift.
int32_t write_silence(orvi_player *p, orvi_stream *s) {
  const int32_t rate = out_rate(s);
  const int32_t channels = out_channels(s);
  const AVFrame *f = s->cur_frame;
  int64_t block = f->sample_rate > 0 ? av_rescale(f->nb_samples, rate, f->sample_rate) : 0;
  if (block <= 0) block = 1024;
  const int64_t left = silence_total(s, rate) - s->silence_samples;
  const int64_t n = left < block ? left : block;
  if (n <= 0) return 0;
  std::unique_ptr<float[]> zeros(new (std::nothrow) float[static_cast<size_t>(n * channels)]());
  if (!zeros) return orvi_set_err(p, ORVI_ERR_NOMEM, "silence");
  const int64_t at = orvi_add_ticks(s->silence_from_ticks, s->silence_samples * ORVI_TICKS / rate);
  write_block(p, reinterpret_cast<uint8_t *>(zeros.get()), static_cast<int32_t>(n), channels, rate, at);
  s->silence_samples += n;
  return 0;
}

bool silence_left(const orvi_stream *s) { return s->silence_samples < silence_total(s, out_rate(s)); }

// After a seek the sound starts at the landing: until the first audio is
// written, a frame that ends before it is dropped, and the next may follow
// in the same call. The resampler is built all the same: the backend is
// configured once.
bool drop_before_landing(const orvi_player *p, orvi_stream *s, const AVFrame *f) {
  const int64_t time = frame_time(p, s, f);
  if (s->audio_started || time == INT64_MIN || !p->sound_from_set || time >= p->sound_from_ticks) return false;
  const int64_t end =
      f->sample_rate > 0 ? orvi_add_ticks(time, av_rescale(f->nb_samples, ORVI_TICKS, f->sample_rate)) : time;
  if (end > p->sound_from_ticks) return false;
  if (!s->swr) (void)ensure_resampler(s, f, out_rate(s), out_channels(s));
  return true;
}

// The first frame since the open or a seek. After a seek the frame the
// landing falls in is written from the landing on. When the first frame
// starts later than the picture, silence fills the gap first (up to
// kMaxSilenceTicks; beyond, the system clock runs from the picture's start
// until the frame is due). None when the frame is written as usual.
std::optional<orvi_stage_result> start_sound(orvi_player *p, orvi_stream *s, orvi_frame_ptr &f) {
  const int64_t time = frame_time(p, s, f.get());
  if (s->audio_started || time == INT64_MIN) return std::nullopt;
  if (p->sound_from_set && time < p->sound_from_ticks) {
    s->audio_started = 1;
    return orvi_stage_result::of_code(convert_and_write(p, s, f.get(), p->sound_from_ticks));
  }
  s->audio_started = 1;
  int64_t from = 0;
  if (!picture_start(p, &from) || orvi_sub_ticks(time, from) < kPadMinTicks) return std::nullopt;
  if (!orvi_be_has(p, &orvi_backend::audio_write)) return std::nullopt;
  if (!ensure_resampler(s, f.get(), out_rate(s), out_channels(s)))
    return orvi_stage_result::failure(orvi_set_err(p, ORVI_ERR_DECODER, "swr init failed"));
  av_frame_free(&s->cur_frame);
  s->cur_frame = f.release();
  if (orvi_sub_ticks(time, from) <= kMaxSilenceTicks) {
    s->silence_from_ticks = from;
    s->silence_end_ticks = time;
    s->silence_samples = 0;
    return orvi_stage_result::of_code(write_silence(p, s));
  }
  orvi_clock_audio_late(p, from);
  return orvi_stage::nothing_due;
}

// A frame while the audio is late and the system clock runs: what ends
// before the clock is dropped, a frame beyond it waits, and the frame the
// clock is in is written from the clock on, which gives the clock back to
// the backend.
orvi_stage_result late_frame(orvi_player *p, orvi_stream *s, orvi_frame_ptr &f) {
  const int64_t time = frame_time(p, s, f.get());
  const int64_t clock = orvi_clock_read(p);
  if (time != INT64_MIN) {
    const int64_t end =
        f->sample_rate > 0 ? orvi_add_ticks(time, av_rescale(f->nb_samples, ORVI_TICKS, f->sample_rate)) : time;
    if (end <= clock) return orvi_stage::done;
    // Once the source is read to its end, a frame more than a second beyond
    // its duration (a damaged time stamp) might not fall due for hours: it
    // is dropped instead of waited for, as the video stage does.
    if (time > clock && p->eof && p->duration_ticks > 0 && time > orvi_add_ticks(p->duration_ticks, ORVI_TICKS))
      return orvi_stage::done;
    if (time > clock) {
      if (s->cur_frame != f.get()) {
        av_frame_free(&s->cur_frame);
        s->cur_frame = f.release();
      }
      return orvi_stage::nothing_due;
    }
  }
  orvi_clock_audio_back(p);
  return orvi_stage_result::of_code(convert_and_write(p, s, f.get(), time != INT64_MIN ? clock : INT64_MIN));
}

// A decoded frame on its way to the backend.
orvi_stage_result deliver(orvi_player *p, orvi_stream *s, orvi_frame_ptr f) {
  if (std::optional<orvi_stage_result> r = start_sound(p, s, f)) return *r;
  if (p->clock.audio_waiting) return late_frame(p, s, f);
  return orvi_stage_result::of_code(convert_and_write(p, s, f.get()));
}

// A frame held back by an earlier call: silence before it, or the clock.
orvi_stage_result held_frame(orvi_player *p, orvi_stream *s) {
  if (silence_left(s)) return orvi_stage_result::of_code(write_silence(p, s));
  orvi_frame_ptr f(s->cur_frame);
  s->cur_frame = nullptr;
  if (p->clock.audio_waiting) return late_frame(p, s, f);
  return orvi_stage_result::of_code(convert_and_write(p, s, f.get()));
}

// The decoder's next frame, fed from the queue: done with the frame in f,
// nothing_due when none has come yet, finished once drained.
orvi_stage_result decode(orvi_player *p, orvi_stream *s, AVFrame *f) {
  for (int fed = 0; fed < kMaxPackets;) {
    int r = avcodec_receive_frame(s->dec_ctx, f);
    if (r == 0) return orvi_stage::done;
    if (r == AVERROR_EOF) return orvi_stage::finished;
    if (r != AVERROR(EAGAIN)) {
      int32_t e = orvi_decoder_refused(p, s, r, "audio receive_frame");
      if (e < 0) return orvi_stage_result::failure(e);
      ++fed;
      continue;
    }
    orvi_packet_ptr pkt(orvi_q_pop(&s->q));
    if (!pkt) {
      // At the end of the source the decoder gives out what it still holds.
      if (p->eof && !s->drain_sent) {
        (void)avcodec_send_packet(s->dec_ctx, nullptr);
        s->drain_sent = 1;
        continue;
      }
      s->starving = !p->eof;
      return orvi_stage::nothing_due;
    }
    s->starving = 0;
    int sr = avcodec_send_packet(s->dec_ctx, pkt.get());
    if (sr < 0 && sr != AVERROR(EAGAIN)) {
      int32_t e = orvi_decoder_refused(p, s, sr, "audio send_packet");
      if (e < 0) return orvi_stage_result::failure(e);
    } else {
      s->refused_run = 0;
    }
    ++fed;
  }
  return orvi_stage::nothing_due;
}

}  // namespace

int32_t orvi_backend_audio_configure(orvi_player *p, orvi_stream *s) {
  if (!p || !s || !s->st || !orvi_be_has(p, &orvi_backend::audio_configure)) return 0;
  char layout[128];
  describe_layout(s, layout);
  int32_t r = orvi_be_call(p, &orvi_backend::audio_configure, 0, s->st->codecpar->sample_rate,
                           s->st->codecpar->ch_layout.nb_channels, kSampleFormatFloat, layout);
  return r != 0 ? ORVI_ERR_AUDIO_CONFIG : 0;
}

orvi_stage_result orvi_pump_audio(orvi_player *p) {
  orvi_stream *s = orvi_live_audio(p);
  if (!s) return orvi_stage::nothing_due;

  if (s->pt_state == orvi_pt_state::undecided) (void)orvi_pt_decide(p, s);
  if (s->pt_state == orvi_pt_state::bitstream) {
    orvi_stage_result r = orvi_pt_pump(p, s);
    s->starving = r == orvi_stage::nothing_due && !p->eof && orvi_q_depth(&s->q) == 0;
    if (r == orvi_stage::finished) s->ended = 1;
    return r;
  }

  // A decoder that cannot be opened ends its stream once; the others play on.
  if (orvi_decoder_open(p, s, 1) < 0) return orvi_stage_result::failure(orvi_stream_fail(p, s));

  // Until a frame has been converted the configuration is repeated at every
  // call; the backend sees the declared values, even 0. A backend that
  // refuses PCM is not asked again: the stream ends once, as one whose
  // decoder cannot open, and the rest plays on without it.
  if (!s->swr && orvi_backend_audio_configure(p, s) < 0) {
    s->failed = 1;
    char layout[128];
    describe_layout(s, layout);
    const int at = static_cast<int>(s - p->streams);
    const int32_t e = orvi_set_err(p, ORVI_ERR_AUDIO_CONFIG, "stream %d: audio_configure refused %d Hz %s", at,
                                   s->st->codecpar->sample_rate, layout);
    return orvi_stage_result::failure(e);
  }

  if (s->cur_frame) return held_frame(p, s);
  // Frames before a seek's landing are dropped several to a call.
  for (int dropped = 0;; ++dropped) {
    orvi_frame_ptr f(av_frame_alloc());
    if (!f) return orvi_stage_result::failure(ORVI_ERR_NOMEM);
    orvi_stage_result r = decode(p, s, f.get());
    if (r == orvi_stage::finished) s->ended = 1;
    if (r != orvi_stage::done) return dropped && r == orvi_stage::nothing_due ? orvi_stage::done : r;
    if (!drop_before_landing(p, s, f.get())) return deliver(p, s, std::move(f));
    if (dropped == kMaxPackets) return orvi_stage::done;
  }
}
