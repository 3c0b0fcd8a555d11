// Decoders of the video and audio streams: offered to the backend first,
// falling back for good to FFmpeg software decoders (single-threaded unless
// the host asks for decoder threads).
#include <cstdio>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "backend/backend.h"
#include "core/core.h"
#include "core/ffcompat.h"
#include "engine/engine.h"
#include "info/info.h"

namespace {

// The description handed to hw_probe and hw_open; name is its 64-byte
// codec name buffer, which must outlive the calls.
orvi_stream_desc describe_stream(const AVStream *st, char name[64]) {
  const AVCodecParameters *par = st->codecpar;
  const AVCodecDescriptor *d = avcodec_descriptor_get(par->codec_id);
  std::snprintf(name, 64, "%s", d ? d->name : "unknown");
  orvi_stream_desc desc{};
  desc.codec_name = name;
  // Borrowed, as codecpar below is: both point into the stream's parameters, so the description
  // must not outlive the stream.
  desc.extradata = par->extradata;
  desc.extradata_size = par->extradata_size;
  desc.width = par->width;
  desc.height = par->height;
  desc.profile = par->profile;
  desc.level = par->level;
  desc.format = par->format;
  desc.bits_per_raw_sample = orvi_bit_depth(par);
  desc.sample_rate = par->sample_rate;
  desc.channels = par->ch_layout.nb_channels;
  // A damaged stream can declare values outside FFmpeg's enums.
  desc.color_primaries = orvi_enum_value(par->color_primaries);
  desc.color_trc = orvi_enum_value(par->color_trc);
  desc.color_space = orvi_enum_value(par->color_space);
  desc.color_range = orvi_enum_value(par->color_range);
  desc.time_base_num = st->time_base.num;
  desc.time_base_den = st->time_base.den;
  desc.codecpar = par;
  return desc;
}

// Opens FFmpeg's decoder for the stream. The new context stays in a local owner until
// avcodec_open2 has succeeded, so a failure on the way frees it and leaves the stream's fields as
// they were.
int32_t open_software(orvi_player *p, orvi_stream *s) {
  const AVCodecParameters *par = s->st->codecpar;
  const AVCodec *codec = avcodec_find_decoder(par->codec_id);
  if (!codec)
    return orvi_set_err(p, ORVI_ERR_DECODER, "no decoder for codec_id %d", static_cast<int>(par->codec_id));
  orvi_decoder_ptr ctx(avcodec_alloc_context3(codec));
  if (!ctx) return orvi_set_err(p, ORVI_ERR_NOMEM, "avcodec_alloc_context3");
  if (avcodec_parameters_to_context(ctx.get(), par) < 0)
    return orvi_set_err(p, ORVI_ERR_DECODER, "avcodec_parameters_to_context");
  // Packets reach the decoder with time stamps in the stream's own time base, and the decoder has
  // to be told which that is.
  ctx->pkt_timebase = s->st->time_base;
  // Cropped exactly: FFmpeg otherwise keeps a left or top crop that would
  // leave its planes unaligned, and frames come larger than the stream says.
  ctx->flags |= AV_CODEC_FLAG_UNALIGNED;
  // Audio decodes on the calling thread whatever the host asks.
  orvi_video_decoder_threads(ctx.get(), par->codec_type == AVMEDIA_TYPE_VIDEO ? p->cfg.decoder_threads : 1);
  int r = avcodec_open2(ctx.get(), codec, nullptr);
  if (r < 0) return orvi_set_err_av(p, ORVI_ERR_DECODER, r, "avcodec_open2");
  orvi_codec_context_free(&s->dec_ctx);
  s->dec_ctx = ctx.release();
  s->pts_order = orvi_pts_order{};
  s->open = 1;
  s->software = 1;
  return 0;
}

}  // namespace

// Safe to call before every use: an open stream returns 0 at once. Otherwise the backend is asked
// first, unless software is forced by the caller or the configuration, and a refusal at either
// step goes through orvi_use_fallback, which calls back here with force_software set and so cannot
// loop.
int32_t orvi_decoder_open(orvi_player *p, orvi_stream *s, int32_t force_software) {
  if (!p || !s || !s->st) return ORVI_ERR_INVALID;
  if (s->open) return 0;
  if (!force_software && !p->cfg.force_sw && orvi_be_has(p, &orvi_backend::hw_probe)) {
    char name[64];
    orvi_stream_desc desc = describe_stream(s->st, name);
    if (orvi_be_call(p, &orvi_backend::hw_probe, 0, &desc) == 0)
      return orvi_use_fallback(p, s, orvi_fallback_reason::declined);
    void *handle = orvi_be_call(p, &orvi_backend::hw_open, nullptr, &desc);
    if (!handle) return orvi_use_fallback(p, s, orvi_fallback_reason::no_open);
    s->hw_handle = handle;
    s->open = 1;
    s->software = 0;
    return 0;
  }
  return open_software(p, s);
}

// Moves a stream from the backend's decoder to software, and does nothing when it already decodes
// in software.
int32_t orvi_use_fallback(orvi_player *p, orvi_stream *s, orvi_fallback_reason reason) {
  if (!s) return ORVI_ERR_INVALID;
  if (s->software && s->open) return 0;
  if (s->hw_handle) orvi_be_call(p, &orvi_backend::hw_close, s->hw_handle);
  s->hw_handle = nullptr;
  s->fallback_reason = reason;
  // Must be cleared before the reopening below, which would otherwise take the stream for open and
  // return without a decoder.
  s->open = 0;
  s->software = 1;
  // A full list only stops the recording; the fallback itself still takes place.
  if (p && p->nb_fallbacks < ORVI_MAX_FALLBACKS) {
    p->fallbacks[p->nb_fallbacks++] = orvi_fallback{s->index, reason, orvi_clock_read(p)};
  }
  return orvi_decoder_open(p, s, 1);
}

int32_t orvi_stream_fail(orvi_player *p, orvi_stream *s) {
  s->failed = 1;
  const std::string why = orvi_last_error(p);  // the next message replaces it
  // The index comes from pointer arithmetic, so s has to be an element of p->streams.
  const int32_t at = static_cast<int32_t>(s - p->streams);
  return orvi_set_err(p, ORVI_ERR_DECODER, "stream %d: %s", at, why.c_str());
}

// Returns 0 when the caller may go on with the next packet, negative when it must stop. Running
// out of memory stops it at once and is not counted as a refusal.
int32_t orvi_decoder_refused(orvi_player *p, orvi_stream *s, int averr, const char *what) {
  if (averr == AVERROR(ENOMEM)) return orvi_set_err_av(p, ORVI_ERR_NOMEM, averr, what);
  orvi_set_err_av(p, ORVI_ERR_DECODER, averr, what);
  s->refused_packets++;
  // The run counts refusals since it was last reset, as the audio stage does after a packet is
  // accepted; refused_packets keeps growing. With a limit of 3, the first two refusals would
  // return 0 and the third would fail the stream.
  if (++s->refused_run < ORVI_REFUSED_RUN_MAX) return 0;
  const std::string last = orvi_last_error(p);
  orvi_set_err(p, ORVI_ERR_DECODER, "%d packets refused in a row, the last with %s", ORVI_REFUSED_RUN_MAX,
               last.c_str());
  return orvi_stream_fail(p, s);
}

extern "C" {

// Returns 2 when the backend accepts the codec, 1 when only FFmpeg has a decoder for it, 0 when
// neither does. Without a player only FFmpeg is consulted.
ORVI_API int32_t orvi_codec_supported(orvi_player *p, const char *codec_name) {
  if (!codec_name || !*codec_name) return 0;
  const AVCodecDescriptor *d = avcodec_descriptor_get_by_name(codec_name);
  // A name that is no codec's may still be a particular decoder's, such as libopus; that one is
  // looked up directly and never offered to the backend.
  const AVCodec *codec = d ? avcodec_find_decoder(d->id) : avcodec_find_decoder_by_name(codec_name);
  if (p && d && orvi_be_has(p, &orvi_backend::hw_probe)) {
    char name[64];
    std::snprintf(name, sizeof name, "%s", d->name);
    // There is no stream to describe here, so the backend judges by the name alone, with every
    // other field zero.
    orvi_stream_desc desc{};
    desc.codec_name = name;
    if (orvi_be_call(p, &orvi_backend::hw_probe, 0, &desc) != 0) return 2;
  }
  return codec ? 1 : 0;
}

}  // extern "C"
