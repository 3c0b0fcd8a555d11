// Audio passthrough: the once-per-stream choice between PCM and an IEC 61937
// bitstream, the "spdif" muxer writing into a growing buffer, whole transport
// frames handed to audio_write, and the way back to PCM when that fails.
#include <cerrno>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "backend/backend.h"
#include "core/core.h"
#include "core/ffcompat.h"
#include "engine/engine.h"
#include "passthrough/passthrough.h"

namespace {

constexpr int kMuxBufferBytes = 32768;
constexpr int32_t kFirstCapacity = 65536;
constexpr int32_t kDefaultRate = 48000;
constexpr int32_t kTransportFormat = AV_SAMPLE_FMT_S16;  // 1 at the boundary

// The only codecs that pass through, and how they travel.
struct PtCodec {
  AVCodecID id;
  const char *name;
  int32_t rate_factor;  // transport rate = factor x sample rate
  int32_t channels;
};
constexpr PtCodec kCodecs[] = {
    {AV_CODEC_ID_AC3, "ac3", 1, 2},
    {AV_CODEC_ID_DTS, "dts", 1, 2},
    {AV_CODEC_ID_EAC3, "eac3", 4, 2},
    {AV_CODEC_ID_TRUEHD, "truehd", 4, 8},
};

const PtCodec *codec_of(AVCodecID id) {
  for (const PtCodec &c : kCodecs)
    if (c.id == id) return &c;
  return nullptr;
}

struct MuxFree {
  void operator()(AVFormatContext *c) const { avformat_free_context(c); }
};

// Collects the muxer's output in pt_buf, which grows by doubling from 64 KiB.
int pt_write(void *opaque, orvi_avio_write_bytes bytes, int len) {
  auto *s = static_cast<orvi_stream *>(opaque);
  if (len <= 0) return 0;
  const int64_t need = static_cast<int64_t>(s->pt_len) + len;
  if (need > s->pt_cap) {
    if (need > INT32_MAX) return AVERROR(ENOMEM);
    int64_t cap = s->pt_cap > 0 ? s->pt_cap : kFirstCapacity;
    while (cap < need) cap *= 2;
    if (cap > INT32_MAX) cap = INT32_MAX;
    void *grown = av_realloc(s->pt_buf, static_cast<size_t>(cap));
    if (!grown) return AVERROR(ENOMEM);
    s->pt_buf = static_cast<uint8_t *>(grown);
    s->pt_cap = static_cast<int32_t>(cap);
  }
  std::memcpy(s->pt_buf + s->pt_len, bytes, static_cast<size_t>(len));
  s->pt_len += len;
  return len;
}

int pt_open_mux(orvi_player *p, orvi_stream *s) {
  const AVOutputFormat *fmt = av_guess_format("spdif", nullptr, nullptr);
  if (!fmt) return orvi_set_err(p, ORVI_ERR_UNSUPPORTED, "spdif muxer not in this FFmpeg");
  AVFormatContext *raw = nullptr;
  if (avformat_alloc_output_context2(&raw, fmt, nullptr, nullptr) < 0 || !raw)
    return orvi_set_err(p, ORVI_ERR_NOMEM, "spdif: alloc output context");
  std::unique_ptr<AVFormatContext, MuxFree> mux(raw);

  AVStream *st = avformat_new_stream(mux.get(), nullptr);
  if (!st || avcodec_parameters_copy(st->codecpar, s->st->codecpar) < 0)
    return orvi_set_err(p, ORVI_ERR_NOMEM, "spdif: new stream");
  st->time_base = s->st->time_base;
  // The muxer refuses a stream without a sample rate; the transport already
  // took it as 48 kHz.
  if (st->codecpar->sample_rate <= 0) st->codecpar->sample_rate = kDefaultRate;

  auto *buffer = static_cast<uint8_t *>(av_malloc(kMuxBufferBytes));
  if (!buffer) return ORVI_ERR_NOMEM;
  s->pt_io = avio_alloc_context(buffer, kMuxBufferBytes, 1, s, nullptr, pt_write, nullptr);
  if (!s->pt_io) {
    av_free(buffer);
    return ORVI_ERR_NOMEM;
  }
  mux->pb = s->pt_io;
  mux->flags |= AVFMT_FLAG_FLUSH_PACKETS;

  int r = avformat_write_header(mux.get(), nullptr);
  if (r < 0) {
    s->pt_mux = mux.release();
    orvi_pt_close(s);
    return orvi_set_err_av(p, ORVI_ERR_UNSUPPORTED, r, "spdif: write_header");
  }
  // Whatever the header produced is not a burst: it never reaches the backend.
  avio_flush(s->pt_io);
  s->pt_len = 0;
  s->pt_serial = 0;
  s->pt_mux = mux.release();
  return 0;
}

// Back to decoding: no muxer, no codec, the backend configured for PCM.
void to_pcm(orvi_player *p, orvi_stream *s) {
  orvi_pt_close(s);
  s->pt_state = orvi_pt_state::pcm;
  s->pt_codec[0] = '\0';
  (void)orvi_backend_audio_configure(p, s);
}

// Hands the whole transport frames collected so far to audio_write; a
// shorter remainder waits for the next packet's output.
void hand_over(orvi_player *p, orvi_stream *s) {
  const int32_t frame_bytes = s->pt_channels * 2;
  const int32_t frames = frame_bytes > 0 ? s->pt_len / frame_bytes : 0;
  if (frames <= 0) return;  // nothing whole yet: keep the time of the first packet held
  const int32_t bytes = frames * frame_bytes;
  if (orvi_be_has(p, &orvi_backend::audio_write)) {
    uint8_t *planes[1] = {s->pt_buf};
    const int32_t sizes[1] = {bytes};
    const AVFormatContext *mux = s->pt_mux;
    (void)orvi_be_call(p, &orvi_backend::audio_write, 0, planes, sizes, frames, s->pt_pts);
    // A slot that reset the player underneath has taken the buffer with it.
    if (s->pt_mux != mux || s->pt_len < bytes) return;
    if (s->pt_pts >= 0 && s->pt_rate > 0)
      orvi_clock_burst_written(p, orvi_add_ticks(s->pt_pts, static_cast<int64_t>(frames) * ORVI_TICKS / s->pt_rate));
    s->pt_bursts++;
    s->pt_bytes += bytes;
  }
  s->pt_len -= bytes;
  if (s->pt_len > 0) std::memmove(s->pt_buf, s->pt_buf + bytes, static_cast<size_t>(s->pt_len));
  s->pt_pts = -1;
}

}  // namespace

int32_t orvi_pt_wanted(const orvi_cfg *cfg, const char *name) {
  if (!cfg || !name || !*name || !cfg->passthrough[0]) return 0;
  char list[64];
  const size_t n = strnlen(cfg->passthrough, sizeof list - 1);
  std::memcpy(list, cfg->passthrough, n);
  list[n] = '\0';
  char *save = nullptr;
  for (char *piece = strtok_r(list, ", ", &save); piece; piece = strtok_r(nullptr, ", ", &save))
    if (!std::strcmp(piece, name) || !std::strcmp(piece, "all")) return 1;
  return 0;
}

orvi_pt_state orvi_pt_decide(orvi_player *p, orvi_stream *s) {
  constexpr orvi_pt_state pcm = orvi_pt_state::pcm;
  if (!p || !s) return pcm;
  if (s->pt_state != orvi_pt_state::undecided) return s->pt_state;
  s->pt_state = pcm;  // every way out below but the last stays on PCM

  const AVCodecParameters *par = s->st ? s->st->codecpar : nullptr;
  if (!par) return pcm;
  const PtCodec *c = codec_of(par->codec_id);
  if (!c || !orvi_pt_wanted(&p->cfg, c->name)) return pcm;
  if (!orvi_be_abi2(p) || !orvi_be_has(p, &orvi_backend::audio_configure_ex)) return pcm;

  const int64_t rate = static_cast<int64_t>(par->sample_rate > 0 ? par->sample_rate : kDefaultRate) * c->rate_factor;
  if (rate > INT32_MAX) return pcm;
  char layout[128] = {};
  if (av_channel_layout_describe(&par->ch_layout, layout, sizeof layout) < 0) layout[0] = '\0';
  int32_t r = orvi_be_call(p, &orvi_backend::audio_configure_ex, -1, static_cast<int32_t>(rate), c->channels,
                           kTransportFormat, layout, c->name, par->extradata, par->extradata_size);
  // Refused: the audio stage configures PCM itself, as for any PCM stream.
  if (r != 0) return pcm;

  if (pt_open_mux(p, s) != 0) {
    // The backend was left waiting for a bitstream; its message stays recorded.
    (void)orvi_backend_audio_configure(p, s);
    return pcm;
  }
  std::memcpy(s->pt_codec, c->name, std::strlen(c->name) + 1);
  s->pt_rate = static_cast<int32_t>(rate);
  s->pt_channels = c->channels;
  s->pt_pts = -1;
  s->pt_state = orvi_pt_state::bitstream;
  return orvi_pt_state::bitstream;
}

orvi_stage_result orvi_pt_pump(orvi_player *p, orvi_stream *s) {
  if (!s->pt_mux) {  // not in bitstream state: nothing to write through
    to_pcm(p, s);
    return orvi_stage::done;
  }
  orvi_packet_ptr pkt(orvi_q_pop(&s->q));
  if (!pkt) return p->eof ? orvi_stage::finished : orvi_stage::nothing_due;
  if (s->pt_pts < 0 && pkt->pts != AV_NOPTS_VALUE) s->pt_pts = orvi_pts(p, s->st->time_base, pkt->pts);

  pkt->stream_index = 0;
  // The muxer reads no time stamps, but logs an error for each repeated one
  // (TrueHD in a millisecond time base repeats them) and makes up its own
  // for missing ones: it is given a count, and the time travels in pt_pts.
  pkt->pts = pkt->dts = s->pt_serial++;
  int r = av_write_frame(s->pt_mux, pkt.get());
  pkt.reset();
  if (r < 0) {
    // For a code it has no text of its own, FFmpeg still writes one
    // ("Error number N occurred").
    char text[128] = {};
    (void)av_strerror(r, text, sizeof text);
    orvi_set_err(p, ORVI_ERR_DECODER, "spdif: write_frame %s \xE2\x80\x94 falling back to PCM", text);
    if (p->nb_fallbacks < ORVI_MAX_FALLBACKS)
      p->fallbacks[p->nb_fallbacks++] = orvi_fallback{s->index, orvi_fallback_reason::failed, orvi_clock_read(p)};
    to_pcm(p, s);
    return orvi_stage::done;  // the packet is lost; from the next call on the stream is decoded
  }
  avio_flush(s->pt_io);
  hand_over(p, s);
  return orvi_stage::done;
}

void orvi_pt_close(orvi_stream *s) {
  if (!s) return;
  if (s->pt_mux) {
    s->pt_mux->pb = nullptr;  // ours, released below
    avformat_free_context(s->pt_mux);
    s->pt_mux = nullptr;
  }
  if (s->pt_io) {
    av_freep(&s->pt_io->buffer);
    avio_context_free(&s->pt_io);
  }
  av_freep(&s->pt_buf);
  s->pt_len = 0;
  s->pt_cap = 0;
}

void orvi_pt_reset(orvi_player *p, orvi_stream *s) {
  if (!p || !s || s->pt_state != orvi_pt_state::bitstream) return;
  // The backend keeps the bitstream configuration it accepted; only the
  // muxer starts afresh, so no partial burst from before the seek survives.
  orvi_pt_close(s);
  if (pt_open_mux(p, s) != 0) {
    s->pt_state = orvi_pt_state::pcm;
    s->pt_codec[0] = '\0';
    (void)orvi_backend_audio_configure(p, s);
    return;
  }
  s->pt_pts = -1;
}
