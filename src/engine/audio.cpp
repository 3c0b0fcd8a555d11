// The audio stage: software decoding, conversion to interleaved float at the
// stream's own rate and channel count, and output through audio_write.
#include <cstring>
#include <memory>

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
constexpr int32_t kSampleFormatFloat = AV_SAMPLE_FMT_FLT;  // 3 at the boundary

// A buffer from av_samples_alloc: its first plane owns the memory.
struct SamplesFree {
  void operator()(uint8_t *d) const { av_free(d); }
};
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

int32_t convert_and_write(orvi_player *p, orvi_stream *s, const AVFrame *f) {
  if (!orvi_be_has(p, &orvi_backend::audio_write)) return 0;  // nowhere to go: discarded
  const int32_t rate = out_rate(s);
  const int32_t channels = out_channels(s);
  if (!ensure_resampler(s, f, rate, channels)) return orvi_set_err(p, ORVI_ERR_DECODER, "swr init failed");

  int64_t cap = av_rescale_rnd(swr_get_delay(s->swr, f->sample_rate) + f->nb_samples, rate, f->sample_rate,
                               AV_ROUND_UP);
  if (cap <= 0 || cap > INT32_MAX) return 0;
  uint8_t *planes[1] = {nullptr};
  int size = 0;  // interleaved: the one plane's size is the whole buffer
  if (av_samples_alloc(planes, &size, channels, static_cast<int>(cap), AV_SAMPLE_FMT_FLT, 1) < 0)
    return orvi_set_err(p, ORVI_ERR_NOMEM, "av_samples_alloc");
  std::unique_ptr<uint8_t, SamplesFree> owned(planes[0]);

  int n = swr_convert(s->swr, planes, static_cast<int>(cap), const_cast<const uint8_t **>(f->extended_data),
                      f->nb_samples);
  if (n <= 0) return 0;
  int64_t time = f->best_effort_timestamp == AV_NOPTS_VALUE
                     ? -1
                     : orvi_pts(p, s->st->time_base, f->best_effort_timestamp);
  const int32_t sizes[1] = {size};
  (void)orvi_be_call(p, &orvi_backend::audio_write, 0, planes, sizes, n, time);
  if (time >= 0) p->audio_end_ticks = time + static_cast<int64_t>(n) * 10000000 / rate;
  return 0;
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

int32_t orvi_pump_audio(orvi_player *p) {
  if (!p || p->sel_audio < 0 || p->sel_audio >= p->nb_streams) return 1;
  orvi_stream *s = &p->streams[p->sel_audio];

  if (s->pt_state == 0) (void)orvi_pt_decide(p, s);
  if (s->pt_state == 2) return orvi_pt_pump(p, s);

  if (orvi_decoder_open(p, s, 1) < 0) return ORVI_ERR_DECODER;

  // Until a frame has been converted the configuration is repeated at every
  // call; the backend sees the declared values, even 0.
  if (!s->swr) (void)orvi_backend_audio_configure(p, s);

  orvi_frame_ptr f(av_frame_alloc());
  if (!f) return ORVI_ERR_NOMEM;
  for (int fed = 0; fed < kMaxPackets;) {
    int r = avcodec_receive_frame(s->dec_ctx, f.get());
    if (r == 0) return convert_and_write(p, s, f.get());
    if (r == AVERROR_EOF) return 2;
    if (r != AVERROR(EAGAIN)) return orvi_set_err_av(p, ORVI_ERR_DECODER, r, "audio receive_frame");
    orvi_packet_ptr pkt(orvi_q_pop(&s->q));
    if (!pkt) return 1;
    int sr = avcodec_send_packet(s->dec_ctx, pkt.get());
    if (sr < 0 && sr != AVERROR(EAGAIN)) return orvi_set_err_av(p, ORVI_ERR_DECODER, sr, "audio send_packet");
    ++fed;
  }
  return 1;
}
