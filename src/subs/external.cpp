// External subtitle files: opened by path or through host callbacks, decoded
// completely into the cues of a new stream-table entry, kept open until close.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "core/core.h"
#include "core/ffcompat.h"
#include "info/info.h"
#include "subs/subs.h"

namespace {

// Size of the buffer first handed to the I/O context for callback sources, and so the usual upper
// bound on one read callback's request.
constexpr int kIoBufferBytes = 32768;
// Counts the packets read from the file, whichever stream they belong to, so a file that never
// ends still lets the decode loop stop.
constexpr int kMaxPackets = 200000;
// Shown time of a cue whose packet and decoded subtitle both give no positive duration; ticks are
// 100 ns.
constexpr int64_t kFallbackTicks = 30000000;  // 3 s

// Releases both halves of a decoded subtitle: avsubtitle_free drops the rectangles FFmpeg
// allocated inside it, delete drops the struct itself, which ext_decode_all creates with new.
struct SubtitleFree {
  void operator()(AVSubtitle *s) const {
    avsubtitle_free(s);
    delete s;
  }
};

// Creates the state on first use. The zeroed block means no external tracks and null handles,
// which orvi_more_close relies on to know what to release. Returns nullptr when the allocation
// fails, and a later call tries again.
orvi_more_state *more_of(orvi_player *p) {
  if (!p->more) p->more = static_cast<orvi_more_state *>(std::calloc(1, sizeof(orvi_more_state)));
  return p->more;
}

// Read callback of the I/O context; opaque is the track slot holding the host's callbacks. It
// translates the host's result into FFmpeg's convention: a positive count passes through, 0
// becomes AVERROR_EOF and a negative value becomes an I/O error.
int ext_read(void *opaque, uint8_t *buf, int size) {
  const auto *t = static_cast<const orvi_ext_track *>(opaque);
  const int n = orvi_host_call(t->player, "external io.read", t->io.read, t->io.opaque, buf, size);
  // The demuxer would take the excess as data beyond its buffer.
  if (n > size) return size;
  if (n > 0) return n;
  return n == 0 ? AVERROR_EOF : AVERROR(EIO);
}

// Seek callback of the I/O context. FFmpeg also asks for the total size through it, with
// AVSEEK_SIZE as whence, so that case goes to the host's size callback and must not reach its
// seek. -1 tells FFmpeg that the request is not supported.
int64_t ext_seek(void *opaque, int64_t offset, int whence) {
  const auto *t = static_cast<const orvi_ext_track *>(opaque);
  if (whence == AVSEEK_SIZE) return t->io.size ? orvi_host_call(t->player, "external io.size", t->io.size, t->io.opaque) : -1;
  return t->io.seek ? orvi_host_call(t->player, "external io.seek", t->io.seek, t->io.opaque, offset, whence) : -1;
}

// The text cue of one packet of an external file; times have no source-start
// offset.
orvi_cue external_cue(const orvi_stream *s, const AVSubtitle *sub, const AVPacket *pkt) {
  const AVRational tb = s->st->time_base;
  int64_t start;
  // The packet's own time is preferred, converted from the stream's time base. Otherwise the
  // decoder's time is used, and 0 when that is missing too.
  if (pkt->pts != AV_NOPTS_VALUE) {
    start = orvi_ts(tb, pkt->pts);
  } else {
    const int64_t us = sub->pts == AV_NOPTS_VALUE ? 0 : sub->pts;
    // Microseconds to ticks, saturating where the product would overflow: 1500000 us becomes
    // 15000000 ticks, which is 1.5 s.
    start = us > INT64_MAX / 10 ? INT64_MAX : us < INT64_MIN / 10 ? INT64_MIN : us * 10;
  }
  // The duration comes from the packet, then from the decoder's display times, then from the
  // fallback. Display times are unsigned milliseconds, so the comparison before the subtraction
  // keeps it from wrapping: 500 to 2500 gives 2000 ms, or 20000000 ticks.
  int64_t d = 0;
  if (pkt->duration > 0)
    d = orvi_ts(tb, pkt->duration);
  else if (sub->end_display_time > sub->start_display_time)
    d = static_cast<int64_t>(sub->end_display_time - sub->start_display_time) * 10000;
  if (d <= 0) d = kFallbackTicks;

  orvi_cue c{};
  c.stream = s->index;
  c.start_ticks = start;
  c.end_ticks = orvi_add_ticks(start, d);
  // The packet is unreferenced after this call, so its bytes are copied, with a NUL added because
  // packet data carries none. When the allocation fails the cue is still returned, without text.
  if (pkt->data && pkt->size > 0) {
    c.text = static_cast<char *>(std::malloc(static_cast<size_t>(pkt->size) + 1));
    if (c.text) {
      std::memcpy(c.text, pkt->data, static_cast<size_t>(pkt->size));
      c.text[pkt->size] = 0;
    }
  }
  // Copied because the subtitle and its rectangles are freed at the end of the packet's turn.
  // Later rectangles of the same subtitle are not used.
  if (sub->num_rects > 0 && sub->rects[0]->ass) c.ass = strdup(sub->rects[0]->ass);
  return c;
}

// Decodes the best subtitle stream of an opened file into a new entry; its
// table index, or a negative code with the message recorded.
int32_t ext_decode_all(orvi_player *p, AVFormatContext *fmt, const char *label) {
  if (orvi_find_stream_info(fmt) < 0)
    return orvi_set_err(p, ORVI_ERR_OPEN, "external subtitle: no stream info");
  const int best = av_find_best_stream(fmt, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
  if (best < 0) return orvi_set_err(p, ORVI_ERR_OPEN, "external subtitle: no subtitle stream");
  // The checks that can fail come before the table is touched, so a negative result leaves the
  // stream table as it was and the caller may close fmt at once.
  if (p->nb_streams >= ORVI_MAX_STREAMS) return orvi_set_err(p, ORVI_ERR_NOMEM, "external subtitle: stream table full");
  AVStream *st = fmt->streams[best];
  const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return orvi_set_err(p, ORVI_ERR_DECODER, "external subtitle: no decoder");
  orvi_codec_ptr ctx(avcodec_alloc_context3(codec));
  if (!ctx) return ORVI_ERR_NOMEM;
  if (avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0 || avcodec_open2(ctx.get(), codec, nullptr) < 0)
    return orvi_set_err(p, ORVI_ERR_DECODER, "external subtitle: decoder open failed");
  // The decoder needs the unit of the packet times to derive its own times in microseconds, the
  // ones external_cue falls back on.
  ctx->pkt_timebase = st->time_base;

  // The entry is built in the slot just past the end of the table and is counted in only after
  // decoding. The slot is cleared first so that it starts with no cues.
  const int32_t index = p->nb_streams;
  orvi_stream *s = &p->streams[index];
  std::memset(s, 0, sizeof *s);
  s->index = index;
  s->kind = ORVI_KIND_SUBTITLE;
  // Points into fmt, so the demuxer has to stay open for as long as this entry is in use. That is
  // why the callers keep it in ext_tracks.
  s->st = st;
  // Tells ensure_loaded to leave this stream alone: its cues are complete once this function
  // returns.
  s->external = 1;
  std::snprintf(s->file, sizeof s->file, "%s", label ? label : "external");

  orvi_packet_ptr pkt(av_packet_alloc());
  for (int n = 0; pkt && n < kMaxPackets; ++n) {
    if (av_read_frame(fmt, pkt.get()) < 0) break;
    if (pkt->stream_index == best) {
      // A fresh subtitle for each packet, released at the end of the block even when decoding
      // fails or yields nothing.
      std::unique_ptr<AVSubtitle, SubtitleFree> sub(new AVSubtitle{});
      int got = 0;
      // Once the cue table is full, further subtitles are decoded and dropped; the entry keeps the
      // cues it has.
      if (avcodec_decode_subtitle2(ctx.get(), sub.get(), &got, pkt.get()) >= 0 && got &&
          s->nb_cues < ORVI_MAX_CUES) {
        orvi_cue c = external_cue(s, sub.get(), pkt.get());
        orvi_subs_append_cue(s, &c);
      }
    }
    // Runs for packets of other streams as well, since av_read_frame hands over a new reference
    // each time.
    av_packet_unref(pkt.get());
  }
  // No position yet: the first orvi_next_subtitle on this stream searches from where the last seek
  // landed.
  p->cue_cursor[index] = -1;
  p->nb_streams++;
  return index;
}

// The part after the last slash, so "/media/a/film.srt" gives "film.srt"; a path without a slash
// is returned whole. The result points into path and is not to be freed.
const char *path_label(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

// Releases the external tracks, their state and the reply buffer. The stream entries made from
// these files point into the demuxers closed here, so nothing may use their st afterwards. A
// second call finds no state and does no harm to it.
void orvi_more_close(orvi_player *p) {
  if (!p) return;
  if (orvi_more_state *m = p->more) {
    for (int i = 0; i < m->nb_external; ++i) {
      orvi_ext_track *t = &m->ext_tracks[i];
      // The demuxer goes before its I/O context because it may still refer to it. For callback
      // tracks avformat_close_input leaves the context alone, so it is released separately; tracks
      // opened by path have no avio.
      if (t->fmt) avformat_close_input(&t->fmt);
      if (t->avio) {
        // avio_context_free does not free the buffer. It is taken from the context, as FFmpeg may
        // have swapped the one first allocated.
        av_freep(&t->avio->buffer);
        avio_context_free(&t->avio);
      }
    }
    m->nb_external = 0;
    std::free(m);
    p->more = nullptr;
  }
  orvi_buf_free(&p->reply_buf);
}

// Clears the cue position of every stream, so that the next orvi_next_subtitle searches again from
// the new landing point instead of continuing from the old one.
void orvi_more_on_seek(orvi_player *p) {
  for (int32_t &c : p->cue_cursor) c = -1;
  p->epoch++;
}

extern "C" {

ORVI_API int32_t orvi_add_external_subtitle(orvi_player *p, const char *url) {
  ORVI_ENTRY(p, change);
  if (!url || !*url) return orvi_set_err(p, ORVI_ERR_INVALID, "external subtitle: no path");
  orvi_more_state *m = more_of(p);
  if (!m) return ORVI_ERR_NOMEM;
  if (m->nb_external >= ORVI_MAX_EXTERNAL)
    return orvi_set_err(p, ORVI_ERR_NOMEM, "external subtitle: %d already added", ORVI_MAX_EXTERNAL);
  AVFormatContext *fmt = nullptr;
  const int r = avformat_open_input(&fmt, url, nullptr, nullptr);
  if (r < 0) return orvi_set_err_av(p, ORVI_ERR_OPEN, r, "external subtitle open");
  // A failure here has added no table entry, so nothing refers to fmt and it can be closed. The
  // track slot is claimed only after success.
  const int32_t index = ext_decode_all(p, fmt, path_label(url));
  if (index < 0) {
    avformat_close_input(&fmt);
    return index;
  }
  orvi_ext_track *t = &m->ext_tracks[m->nb_external++];
  t->fmt = fmt;
  t->stream = index;
  return index;
}

ORVI_API int32_t orvi_add_external_subtitle_io(orvi_player *p, const orvi_io *io, const char *name) {
  ORVI_ENTRY(p, change);
  if (!io || !io->read) return orvi_set_err(p, ORVI_ERR_INVALID, "external subtitle (io): no read callback");
  orvi_more_state *m = more_of(p);
  if (!m) return ORVI_ERR_NOMEM;
  if (m->nb_external >= ORVI_MAX_EXTERNAL)
    return orvi_set_err(p, ORVI_ERR_NOMEM, "external subtitle: %d already added", ORVI_MAX_EXTERNAL);
  // The slot is filled before opening because avformat_open_input already reads through the
  // callbacks. It lies inside the state block, so its address can serve as the callbacks' opaque
  // pointer until close. nb_external is raised only at the end, so a failed attempt leaves the
  // slot free for the next one.
  orvi_ext_track *t = &m->ext_tracks[m->nb_external];
  *t = orvi_ext_track{};
  // A copy of the callback table, so the caller's struct need not outlive this call.
  t->io = *io;
  t->player = p;

  auto *buffer = static_cast<uint8_t *>(av_malloc(kIoBufferBytes));
  if (!buffer) return ORVI_ERR_NOMEM;
  // With no seek callback the context gets no seek function at all, and FFmpeg treats the input as
  // a plain forward stream; the size callback is then not asked either.
  AVIOContext *avio = avio_alloc_context(buffer, kIoBufferBytes, 0, t, ext_read, nullptr, io->seek ? ext_seek : nullptr);
  if (!avio) {
    av_free(buffer);
    return ORVI_ERR_NOMEM;
  }
  // The demuxer may have replaced the buffer it was given.
  auto free_avio = [&avio] {
    av_freep(&avio->buffer);
    avio_context_free(&avio);
  };
  AVFormatContext *fmt = avformat_alloc_context();
  if (!fmt) {
    free_avio();
    return ORVI_ERR_NOMEM;
  }
  fmt->pb = avio;
  // Marks pb as owned by this code, so closing the demuxer does not free it.
  fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  // There is no real path here; the name gives the format probe an extension to go by. Without one
  // the input is presented as an .srt file.
  const int r = avformat_open_input(&fmt, name && *name ? name : "sub.srt", nullptr, nullptr);
  if (r < 0) {  // FFmpeg has freed the demuxer context, not the I/O context
    free_avio();
    return orvi_set_err_av(p, ORVI_ERR_OPEN, r, "external subtitle (io) open");
  }
  const int32_t index = ext_decode_all(p, fmt, name ? name : "external");
  if (index < 0) {
    // Demuxer first, then the I/O context it reads through, the same order as in orvi_more_close.
    avformat_close_input(&fmt);
    free_avio();
    return index;
  }
  t->fmt = fmt;
  t->avio = avio;
  t->stream = index;
  m->nb_external++;
  return index;
}

}  // extern "C"
