// Player lifecycle: opening by path or host callbacks, probing, closing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "backend/backend.h"
#include "core/core.h"
#include "core/ffcompat.h"
#include "engine/engine.h"
#include "info/info.h"
#include "passthrough/passthrough.h"
#include "subs/subs.h"

namespace {

bool has_prefix(const char *s, const char *prefix) {
  return strncasecmp(s, prefix, std::strlen(prefix)) == 0;
}

bool readable(const char *path) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// A file from an HTTP server that ignores byte ranges has a size but no way
// back to where a dropped connection stopped: FFmpeg would reconnect from
// its first byte and hand the demuxer the file again from there, which
// decodes as garbage. A stream without a size (a live one) may still
// reconnect.
void keep_from_restarting(orvi_player *p) {
  AVIOContext *pb = p->fmt ? p->fmt->pb : nullptr;
  if (!pb || (pb->seekable & AVIO_SEEKABLE_NORMAL) || avio_size(pb) <= 0) return;
  if (!has_prefix(p->fmt->url, "http://") && !has_prefix(p->fmt->url, "https://")) return;
  (void)av_opt_set(pb, "reconnect_streamed", "0", AV_OPT_SEARCH_CHILDREN);
}

// Allocation and the defaults shared by both opens.
orvi_player *player_new(const orvi_io *io, const char *config_json) {
  auto *p = static_cast<orvi_player *>(std::calloc(1, sizeof(orvi_player)));
  if (!p) return nullptr;
  orvi_cfg_defaults(&p->cfg);
  p->sel_video = p->sel_audio = p->sel_sub_primary = p->sel_sub_secondary = -1;
  p->rate = 1.0;
  if (io) std::memcpy(&p->io, io, sizeof p->io);
  (void)orvi_cfg_parse(&p->cfg, config_json);
  return p;
}

// Every open that gives no player says why in the open error.
orvi_player *open_refused(int code, const char *why) {
  set_open_err(code, why, 0);
  return nullptr;
}

orvi_player *open_failed(orvi_player *p, int code, const char *why) {
  orvi_close(p);
  return open_refused(code, why);
}

void arm_open_deadline(orvi_player *p) {
  if (p->cfg.open_timeout_ms > 0)
    p->open_deadline_ns = orvi_now_ns() + static_cast<int64_t>(p->cfg.open_timeout_ms) * 1000000;
}

// Opens the demuxer already set up in p->fmt and probes it. On failure the
// open error is recorded and the player released.
// The open time-out in ms when it has run out, else 0.
int open_timed_out(const orvi_player *p) {
  return p->open_deadline_ns != 0 && orvi_now_ns() > p->open_deadline_ns ? p->cfg.open_timeout_ms : 0;
}

orvi_player *finish_open(orvi_player *p, const char *url, AVDictionary **opts, const char *what) {
  int r = avformat_open_input(&p->fmt, url, nullptr, opts);
  if (r < 0) {
    const int timed_out = open_timed_out(p);
    p->open_deadline_ns = 0;
    char why[400];
    // A network URL's failure says what failed, where.
    if (!p->avio && orvi_net_url(url) && orvi_net_open_message(url, r, timed_out, &p->cfg, why, sizeof why)) {
      char msg[512];
      orvi_snprintf(msg, sizeof msg, "%s: %s", what, why);
      set_open_err(ORVI_ERR_OPEN, msg, 0);
    } else {
      set_open_err(ORVI_ERR_OPEN, what, r);
    }
    orvi_close(p);
    return nullptr;
  }
  // Before the probe reads on.
  if (!p->avio) keep_from_restarting(p);
  int pr = orvi_probe(p);
  const int timed_out = open_timed_out(p);
  p->open_deadline_ns = 0;
  if (pr < 0 && timed_out && !p->avio && orvi_net_url(url)) {
    char msg[160];
    orvi_snprintf(msg, sizeof msg, "probe failed: the source sent too little within %d ms (open_timeout_ms)",
                  timed_out);
    return open_failed(p, ORVI_ERR_OPEN, msg);
  }
  if (pr < 0) return open_failed(p, ORVI_ERR_OPEN, "probe failed");
  return p;
}

// Whether the first frame of a stream is decoded at open: a PQ/HLG video
// stream that lacks static metadata, which often arrives only with the first
// frame, and whose frames can bring it.
bool hdr_pass_wants(const orvi_stream &s) {
  if (s.kind != ORVI_KIND_VIDEO || s.hdr.transfer_code == 0) return false;
  if (s.hdr.has_mastering || s.hdr.has_cll || s.hdr.has_dovi) return false;
  return orvi_hdr_in_frames(s.st->codecpar);
}

void hdr_pass(orvi_player *p) {
  bool needed = false;
  for (int i = 0; i < p->nb_streams; ++i)
    if (hdr_pass_wants(p->streams[i])) needed = true;
  // What it reads could not be read again: the metadata comes with the
  // frames as they play.
  if (!needed || !orvi_can_seek_back(p)) return;
  orvi_packet_ptr pkt(av_packet_alloc());
  orvi_frame_ptr frame(av_frame_alloc());
  if (!pkt || !frame) return;

  for (int i = 0; i < p->nb_streams; ++i) {
    orvi_stream *s = &p->streams[i];
    if (!hdr_pass_wants(*s)) continue;
    const AVCodec *codec = avcodec_find_decoder(s->st->codecpar->codec_id);
    if (!codec) continue;
    orvi_codec_ptr ctx(avcodec_alloc_context3(codec));
    if (!ctx) continue;
    if (avcodec_parameters_to_context(ctx.get(), s->st->codecpar) < 0) continue;
    ctx->thread_count = 1;
    ctx->pkt_timebase = s->st->time_base;
    // Only the frame's side data is read.
    ctx->skip_loop_filter = AVDISCARD_ALL;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) continue;

    for (int n = 0; n < 64; ++n) {
      if (orvi_source_read(p, pkt.get(), orvi_reader::probe) != orvi_read::packet) break;
      if (pkt->stream_index != s->index) {
        av_packet_unref(pkt.get());
        continue;
      }
      int sr = avcodec_send_packet(ctx.get(), pkt.get());
      av_packet_unref(pkt.get());
      if (sr < 0) break;
      if (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
        orvi_hdr_from_frame(nullptr, s, frame.get());
        av_frame_unref(frame.get());
        break;
      }
    }
    ctx.reset();
    orvi_rewind_to_start(p);
    p->eof = 0;
  }
}

}  // namespace

namespace {

// The host's I/O callbacks, each marked as a host callback while it runs.
// The answer is kept, so that the reader that gets AVERROR_EXIT can tell the
// host's abort (the last answer) from a time-out.
bool host_interrupt(orvi_player *p) {
  p->host_interrupted = p->io.interrupt && orvi_host_call(p, "io.interrupt", p->io.interrupt, p->io.opaque);
  return p->host_interrupted;
}

// A deadline of the open or of a read has passed.
bool deadline_passed(const orvi_player *p) {
  if (!p->read_deadline_ns && !p->open_deadline_ns) return false;
  const int64_t now = orvi_now_ns();
  return (p->read_deadline_ns != 0 && now > p->read_deadline_ns) ||
         (p->open_deadline_ns != 0 && now > p->open_deadline_ns);
}

int64_t host_seek(const orvi_player *p, int64_t offset, int whence) {
  return orvi_host_call(p, "io.seek", p->io.seek, p->io.opaque, offset, whence);
}

}  // namespace

int interrupt_cb(void *opaque) {
  auto *p = static_cast<orvi_player *>(opaque);
  if (!p) return 0;
  // The pump's read deadline too: a network protocol waits on its socket,
  // and asks this between its waits.
  if (deadline_passed(p)) return 1;
  if (host_interrupt(p)) return 1;
  return 0;
}

int io_read_shim(void *opaque, uint8_t *buf, int size) {
  auto *p = static_cast<orvi_player *>(opaque);
  if (!p || !p->io.read) return AVERROR_EOF;
  if (host_interrupt(p)) return AVERROR_EXIT;
  // FFmpeg does not poll the interrupt callback while it reads the header of
  // a callback source, so the open deadline is enforced here as well.
  if (deadline_passed(p)) return AVERROR_EXIT;
  if (p->eof_latched) {
    if (!p->io.seek) return AVERROR_EOF;
    int64_t pos = host_seek(p, 0, SEEK_CUR);
    if (pos < 0 || pos >= p->eof_pos) return AVERROR_EOF;
    p->eof_latched = 0;
  }
  int n = orvi_host_call(p, "io.read", p->io.read, p->io.opaque, buf, size);
  if (n < 0) return AVERROR(EIO);
  // A read cannot be cut short, but one that returns after the deadline has
  // taken longer than allowed: the time-out it is, whatever it brought.
  if (deadline_passed(p)) return AVERROR_EXIT;
  // The demuxer would take the excess as data beyond its buffer.
  if (n > size) n = size;
  if (n > 0) {
    p->bytes_read += n;
    return n;
  }
  if (p->io.seek) {
    int64_t pos = host_seek(p, 0, SEEK_CUR);
    if (pos >= 0) {
      p->eof_latched = 1;
      p->eof_pos = pos;
    }
  }
  // FFmpeg 5.1 takes 0 from a read callback as "try again", not as the end.
  return AVERROR_EOF;
}

int64_t io_seek_shim(void *opaque, int64_t offset, int whence) {
  auto *p = static_cast<orvi_player *>(opaque);
  if (!p || !p->io.seek) return -1;
  if (whence == AVSEEK_SIZE)
    return p->io.size ? orvi_host_call(p, "io.size", p->io.size, p->io.opaque) : -1;
  int64_t r = host_seek(p, offset, whence);
  if (r >= 0 && p->eof_latched && r < p->eof_pos) p->eof_latched = 0;
  return r;
}

AVDictionary *orvi_open_options(const orvi_cfg *cfg, const char *url, int32_t *remote) {
  bool https = has_prefix(url, "https://");
  bool http = https || has_prefix(url, "http://");
  bool network = http || has_prefix(url, "rtsp://") || has_prefix(url, "rtmp://") ||
                 has_prefix(url, "mms://");
  *remote = network ? 1 : 0;

  AVDictionary *d = nullptr;
  if (cfg->ca_file[0]) {
    av_dict_set(&d, "ca_file", cfg->ca_file, 0);
  } else if (https) {
    static const char *const bundles[] = {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/cert.pem",
                                          "/etc/pki/tls/certs/ca-bundle.crt"};
    for (const char *b : bundles) {
      if (readable(b)) {
        av_dict_set(&d, "ca_file", b, 0);
        break;
      }
    }
  }
  av_dict_set(&d, "tls_verify", cfg->tls_verify ? "1" : "0", 0);
  if (http) {
    av_dict_set(&d, "reconnect", "1", 0);
    av_dict_set(&d, "reconnect_streamed", "1", 0);
    av_dict_set(&d, "reconnect_delay_max", "5", 0);
    if (cfg->http_headers[0]) av_dict_set(&d, "headers", cfg->http_headers, 0);
  }
  if (cfg->remote == 0 || cfg->remote == 1) *remote = cfg->remote;
  return d;
}

namespace {

struct probe_options {
  std::vector<AVDictionary *> per_stream;
  explicit probe_options(unsigned n) : per_stream(n, nullptr) {
    for (AVDictionary *&d : per_stream) av_dict_set(&d, "skip_loop_filter", "all", 0);
  }
  ~probe_options() {
    for (AVDictionary *&d : per_stream) av_dict_free(&d);
  }
  probe_options(const probe_options &) = delete;
  probe_options &operator=(const probe_options &) = delete;
  AVDictionary **get() { return per_stream.empty() ? nullptr : per_stream.data(); }
};

}  // namespace

// The decoders that look at the first frames of each stream show nothing:
// they leave the loop filter out (a tenth of an H.264 probe), which changes
// none of the parameters they find.
int orvi_find_stream_info(AVFormatContext *fmt) {
  probe_options options(fmt->nb_streams);
  return avformat_find_stream_info(fmt, options.get());
}

namespace {

// The program (a variant of a master playlist) that holds a stream, or none.
const AVProgram *program_of(const AVFormatContext *fmt, int stream_index) {
  for (unsigned i = 0; i < fmt->nb_programs; ++i) {
    const AVProgram *prog = fmt->programs[i];
    for (unsigned k = 0; k < prog->nb_stream_indexes; ++k)
      if (static_cast<int>(prog->stream_index[k]) == stream_index) return prog;
  }
  return nullptr;
}

// Of the variants of a master playlist, the one whose picture has the most
// pixels plays (the first of equals), with the first audio stream of the
// same variant when it has one.
void select_largest_variant(orvi_player *p) {
  int64_t best_pixels = -1;
  int best = -1;
  for (int i = 0; i < p->nb_streams; ++i) {
    const orvi_stream &s = p->streams[i];
    if (s.kind != ORVI_KIND_VIDEO) continue;
    const int64_t pixels = static_cast<int64_t>(s.st->codecpar->width) * s.st->codecpar->height;
    if (pixels > best_pixels) {
      best_pixels = pixels;
      best = i;
    }
  }
  if (best < 0 || best == p->sel_video) return;
  p->sel_video = best;
  const AVProgram *prog = program_of(p->fmt, p->streams[best].index);
  if (!prog) return;
  for (int i = 0; i < p->nb_streams; ++i) {
    if (p->streams[i].kind == ORVI_KIND_AUDIO && program_of(p->fmt, p->streams[i].index) == prog) {
      p->sel_audio = i;
      return;
    }
  }
}

}  // namespace

int orvi_probe(orvi_player *p) {
  AVFormatContext *fmt = p->fmt;
  int r = orvi_find_stream_info(fmt);
  if (r < 0) return orvi_set_err_av(p, ORVI_ERR_OPEN, r, "avformat_find_stream_info");

  if (fmt->duration > 0)
    p->duration_ticks = orvi_ticks_of(static_cast<double>(fmt->duration) * 10000000.0 / 1000000.0);
  if (fmt->start_time != AV_NOPTS_VALUE) {
    p->start_time_ticks = orvi_ticks_of(static_cast<double>(fmt->start_time) * 10000000.0 / 1000000.0);
    p->start_time_us = fmt->start_time;
  }
  orvi_unwrap_timeline(p);

  p->nb_streams = 0;
  p->sel_video = p->sel_audio = p->sel_sub_primary = p->sel_sub_secondary = -1;
  if (fmt->nb_streams == 0) return 0;

  for (unsigned i = 0; i < fmt->nb_streams && p->nb_streams < ORVI_MAX_STREAMS; ++i) {
    orvi_stream *s = &p->streams[p->nb_streams];
    std::memset(s, 0, sizeof *s);
    s->index = static_cast<int32_t>(fmt->streams[i]->index);
    s->st = fmt->streams[i];
    s->kind = orvi_kind_of(s->st->codecpar->codec_type);
    orvi_q_init(&s->q, p->cfg.video_queue);
    orvi_hdr_from_params(s);
    p->nb_streams++;
  }

  hdr_pass(p);
  orvi_estimate_duration(p);

  for (int i = 0; i < p->nb_streams; ++i) {
    if (p->sel_video < 0 && p->streams[i].kind == ORVI_KIND_VIDEO) p->sel_video = i;
    if (p->sel_audio < 0 && p->streams[i].kind == ORVI_KIND_AUDIO) p->sel_audio = i;
  }
  if (orvi_reads_segments(fmt)) select_largest_variant(p);
  return 0;
}

void orvi_close_streams(orvi_player *p) {
  for (int i = 0; i < p->nb_streams; ++i) {
    orvi_stream *s = &p->streams[i];
    if (s->hw_frame_held && orvi_be_has(p, &orvi_backend::hw_frame_free)) {
      orvi_be_call(p, &orvi_backend::hw_frame_free, &s->hw_frame);
      s->hw_frame_held = 0;
    }
    av_frame_free(&s->cur_frame);
    if (s->hw_handle) orvi_be_call(p, &orvi_backend::hw_close, s->hw_handle);
    s->hw_handle = nullptr;
    orvi_codec_context_free(&s->dec_ctx);
    s->open = 0;
    swr_free(&s->swr);
    av_channel_layout_uninit(&s->ch_layout);
    av_freep(&s->pcm);
    s->pcm_samples = 0;
    s->pcm_channels = 0;
    orvi_pt_close(s);
    s->pt_state = orvi_pt_state::undecided;
    for (int c = 0; c < s->nb_cues; ++c) orvi_cue_free(&s->cues[c]);
    std::free(s->cues);
    orvi_q_free(&s->q);
    s->cues = nullptr;
    s->nb_cues = 0;
    s->cues_cap = 0;
  }
  p->nb_streams = 0;
}

extern "C" {

ORVI_API const char *orvi_version(void) { return ORVI_VERSION_STRING; }

ORVI_API orvi_player *orvi_open_path(const char *url, const char *config_json) {
  if (!url || !*url) return open_refused(ORVI_ERR_INVALID, "no path or URL given");
  orvi_player *p = player_new(nullptr, config_json);
  if (!p) return open_refused(ORVI_ERR_NOMEM, "out of memory");
  avformat_network_init();
  p->fmt = avformat_alloc_context();
  if (!p->fmt) return open_failed(p, ORVI_ERR_NOMEM, "out of memory");
  p->fmt->interrupt_callback.callback = interrupt_cb;
  p->fmt->interrupt_callback.opaque = p;
  arm_open_deadline(p);

  AVDictionary *raw = orvi_open_options(&p->cfg, url, &p->remote);
  orvi_player *r = finish_open(p, url, &raw, "avformat_open_input");
  av_dict_free(&raw);
  return r;
}

ORVI_API orvi_player *orvi_open_io(const orvi_io *io, const char *name, const char *config_json) {
  if (!io) return open_refused(ORVI_ERR_INVALID, "no I/O callbacks given");
  if (!io->read) return open_refused(ORVI_ERR_INVALID, "no read callback given");
  orvi_player *p = player_new(io, config_json);
  if (!p) return open_refused(ORVI_ERR_NOMEM, "out of memory");
  p->remote = (p->cfg.remote == 0 || p->cfg.remote == 1) ? p->cfg.remote : 1;
  p->source_size = p->io.size ? orvi_host_call(p, "io.size", p->io.size, p->io.opaque) : -1;

  avformat_network_init();
  p->io_buffer = static_cast<uint8_t *>(av_malloc(static_cast<size_t>(p->cfg.read_size)));
  if (!p->io_buffer) return open_failed(p, ORVI_ERR_NOMEM, "out of memory");
  p->avio = avio_alloc_context(p->io_buffer, p->cfg.read_size, 0, p, io_read_shim, nullptr,
                               io_seek_shim);
  if (!p->avio) return open_failed(p, ORVI_ERR_NOMEM, "out of memory");
  p->fmt = avformat_alloc_context();
  if (!p->fmt) return open_failed(p, ORVI_ERR_NOMEM, "out of memory");
  p->fmt->pb = p->avio;
  p->fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  p->fmt->interrupt_callback.callback = interrupt_cb;
  p->fmt->interrupt_callback.opaque = p;

  const char *url = name && *name ? name : "input";
  if (p->source_size > 0) {
    int64_t budget = p->source_size > INT64_MAX / 16 ? INT64_MAX : 16 * p->source_size;
    p->demux_byte_budget = budget < 67108864 ? 67108864 : budget;
  }
  arm_open_deadline(p);
  return finish_open(p, url, nullptr, "avformat_open_input(io)");
}

ORVI_API void orvi_close(orvi_player *p) {
  // Freeing the record under the engine's feet is refused like any other
  // change; the host closes once the call it made has returned. Nothing to
  // answer.
  if (orvi_entry<orvi_call::change>(p, __func__)) return;
  av_packet_free(&p->pending_packet);
  orvi_close_streams(p);
  orvi_more_close(p);
  orvi_ass_close(p);
  if (p->fmt) avformat_close_input(&p->fmt);
  if (p->avio) {
    av_freep(&p->avio->buffer);
    avio_context_free(&p->avio);
  } else {
    av_freep(&p->io_buffer);
  }
  std::free(p->chapters_json);
  std::free(p->attachments_json);
  p->chapters_json = p->attachments_json = nullptr;
  orvi_buf_free(&p->info_buf);
  orvi_buf_free(&p->framemd5);
  orvi_buf_free(&p->err_text);
  p->closed = 1;
  orvi_fake_attach_free(p);
  std::free(p);
}

// A missing handle counts as closed.
ORVI_API int orvi_is_closed(orvi_player *p) {
  ORVI_ENTRY(p, query, 1);
  return p->closed ? 1 : 0;
}

}  // extern "C"
