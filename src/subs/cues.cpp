// The cue store of subtitle streams: the whole-source scan of local sources
// and the collection of cues from the packets of remote ones.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "core/core.h"
#include "core/ffcompat.h"
#include "engine/engine.h"
#include "subs/subs.h"

namespace {

constexpr int64_t kScanFallbackTicks = 10000000;    // 1 s
constexpr int64_t kIngestFallbackTicks = 30000000;  // 3 s
constexpr int64_t kScanDeadlineNs = 4000000000LL;
constexpr int kScanMaxPackets = 200000;
constexpr int kDuplicateWindow = 64;
// What FFmpeg sets as the end of a subtitle that has none of its own (PGS).
constexpr uint32_t kUnknownEnd = UINT32_MAX;

struct SubtitleFree {
  void operator()(AVSubtitle *s) const {
    avsubtitle_free(s);
    delete s;
  }
};
using SubtitlePtr = std::unique_ptr<AVSubtitle, SubtitleFree>;

char *dup_bytes(const void *src, size_t n) {
  auto *d = static_cast<char *>(std::malloc(n + 1));
  if (!d) return nullptr;
  if (n) std::memcpy(d, src, n);
  d[n] = 0;
  return d;
}

char *dup_text(const char *s) { return s ? dup_bytes(s, std::strlen(s)) : nullptr; }

// A decoder for the stream's codec, opened with its parameters.
orvi_codec_ptr open_decoder(const AVStream *st, bool *alloc_failed = nullptr) {
  const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return nullptr;
  orvi_codec_ptr ctx(avcodec_alloc_context3(codec));
  if (!ctx) {
    if (alloc_failed) *alloc_failed = true;
    return nullptr;
  }
  if (avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) return nullptr;
  ctx->pkt_timebase = st->time_base;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
  return ctx;
}

// Decodes one packet; nullptr when it gives no subtitle.
SubtitlePtr decode(AVCodecContext *ctx, AVPacket *pkt) {
  SubtitlePtr sub(new AVSubtitle{});
  int got = 0;
  if (avcodec_decode_subtitle2(ctx, sub.get(), &got, pkt) < 0 || !got) return nullptr;
  return sub;
}

struct CueTimes {
  int64_t start;
  int64_t end;  // 0 when the fallback applies
  bool open_end;
};

// Start and end of an embedded cue; end is 0 when it has to be chosen by
// the caller's fallback.
CueTimes cue_times(const orvi_player *p, const orvi_stream *s, const AVSubtitle *sub,
                   const AVPacket *pkt) {
  int64_t raw;
  if (pkt->pts != AV_NOPTS_VALUE) {
    raw = orvi_pts(p, s->st->time_base, pkt->pts);
  } else {
    int64_t us = sub->pts == AV_NOPTS_VALUE ? 0 : sub->pts;
    raw = orvi_pts_ticks(p, us > INT64_MAX / 10 ? INT64_MAX : us < INT64_MIN / 10 ? INT64_MIN : us * 10);
  }
  CueTimes t{};
  t.open_end = sub->end_display_time == kUnknownEnd;
  int64_t dur = 0;
  if (!t.open_end && sub->end_display_time > sub->start_display_time)
    dur = static_cast<int64_t>(sub->end_display_time - sub->start_display_time) * 10000;
  const int64_t raw_end = orvi_add_ticks(raw, dur);
  t.start = raw > 0 ? raw : 0;
  t.end = raw_end > t.start ? raw_end : 0;
  return t;
}

// The scan's decoders: one per embedded subtitle entry.
struct ScanDecoder {
  orvi_stream *s;
  orvi_codec_ptr ctx;
};

// What was read or decoded from the reading position before the scan would
// be played again after the rewind: queues, a kept packet, waiting frames.
void clear_after_rewind(orvi_player *p) {
  for (int i = 0; i < p->nb_streams; ++i) orvi_stream_reset(p, &p->streams[i], orvi_reset::rewind);
  av_packet_free(&p->pending_packet);
  p->eof = 0;
}

}  // namespace

bool orvi_subs_is_image_codec(int codec_id) {
  return codec_id == AV_CODEC_ID_DVB_SUBTITLE || codec_id == AV_CODEC_ID_DVD_SUBTITLE ||
         codec_id == AV_CODEC_ID_XSUB || codec_id == AV_CODEC_ID_HDMV_PGS_SUBTITLE;
}

void orvi_cue_free(orvi_cue *c) {
  if (!c) return;
  std::free(c->text);
  std::free(c->ass);
  std::free(c->bitmap);
  std::free(c->palette);
  std::free(c->override);
  std::memset(c, 0, sizeof *c);
}

orvi_cue orvi_subs_build_cue(const orvi_stream *s, const AVSubtitle *sub, const AVPacket *pkt,
                             int64_t start_ticks, int64_t end_ticks) {
  orvi_cue c{};
  c.stream = s->index;
  c.start_ticks = start_ticks;
  c.end_ticks = end_ticks;
  const AVSubtitleRect *r = sub->num_rects > 0 ? sub->rects[0] : nullptr;
  if (orvi_subs_is_image_codec(s->st->codecpar->codec_id)) {
    if (!r || !r->data[0]) return c;
    c.kind = orvi_cue_kind::image;
    c.w = r->w;
    c.h = r->h;
    c.x = r->x;
    c.y = r->y;
    c.nb_colors = r->nb_colors;
    if (r->w > 0 && r->h > 0) {
      const size_t w = static_cast<size_t>(r->w), h = static_cast<size_t>(r->h);
      c.bitmap = static_cast<uint8_t *>(std::malloc(w * h));
      if (c.bitmap)
        for (size_t y = 0; y < h; ++y)
          std::memcpy(c.bitmap + y * w, r->data[0] + y * static_cast<size_t>(r->linesize[0]), w);
    }
    if (r->nb_colors > 0 && r->data[1]) {
      const size_t n = static_cast<size_t>(r->nb_colors) * sizeof(uint32_t);
      c.palette = static_cast<uint32_t *>(std::malloc(n));
      if (c.palette) std::memcpy(c.palette, r->data[1], n);
    }
    return c;
  }
  if (pkt && pkt->data && pkt->size > 0) c.text = dup_bytes(pkt->data, static_cast<size_t>(pkt->size));
  if (r) c.ass = dup_text(r->ass ? r->ass : r->text);
  return c;
}

void orvi_subs_append_cue(orvi_stream *s, orvi_cue *c) {
  if (s->nb_cues >= ORVI_MAX_CUES) {
    orvi_cue_free(c);
    return;
  }
  if (s->nb_cues == s->cues_cap) {
    const int32_t cap = s->cues_cap ? s->cues_cap * 2 : 64;
    void *d = std::realloc(s->cues, sizeof(orvi_cue) * static_cast<size_t>(cap));
    if (!d) {
      orvi_cue_free(c);
      return;
    }
    s->cues = static_cast<orvi_cue *>(d);
    s->cues_cap = cap;
  }
  // A cue without an end of its own lasts until the next one starts; an
  // image subtitle (a display set, a page) is replaced by the next one.
  if (s->nb_cues > 0) {
    orvi_cue *prev = &s->cues[s->nb_cues - 1];
    const bool replaced = !s->external && s->st && orvi_subs_is_image_codec(s->st->codecpar->codec_id) &&
                          c->start_ticks < prev->end_ticks;
    if ((prev->open_end || replaced) && c->start_ticks > prev->start_ticks) {
      prev->end_ticks = c->start_ticks;
      prev->open_end = 0;
    }
  }
  s->cues[s->nb_cues++] = *c;
  *c = orvi_cue{};
}

int32_t orvi_subs_load(orvi_player *p, orvi_stream *s) {
  if (!p || !s || s->kind != ORVI_KIND_SUBTITLE) return ORVI_ERR_INVALID;
  if (p->subs_scanned) return 0;
  p->subs_scanned = 1;
  p->last_cue[0] = p->last_cue[1] = -1;
  if (p->nb_streams == 0 || !p->fmt) return 0;
  // The scan reads the source from its start and comes back; a source read
  // once would play on from its end.
  if (!orvi_can_seek_back(p)) return orvi_set_err(p, ORVI_ERR_SEEK, "subtitles: the source cannot seek back to scan");

  ScanDecoder decoders[ORVI_MAX_STREAMS];
  int nb = 0;
  for (int i = 0; i < p->nb_streams; ++i) {
    orvi_stream *e = &p->streams[i];
    if (e->kind != ORVI_KIND_SUBTITLE || e->external) continue;
    orvi_codec_ptr ctx = open_decoder(e->st);
    if (!ctx) continue;
    decoders[nb].s = e;
    decoders[nb].ctx = std::move(ctx);
    ++nb;
  }
  if (nb == 0) return 0;
  orvi_packet_ptr pkt(av_packet_alloc());
  if (!pkt) return ORVI_ERR_NOMEM;

  // The scan rewinds the demuxer; playback goes back to where it was
  // afterwards: the clock once something has played since the open or the
  // last seek, else where that open or seek left it.
  const bool played = p->presented_since_seek || p->clock.audio_end_ticks > 0;
  const int64_t position = played ? orvi_clock_read(p) : p->last_seek_landed_ticks;

  p->read_deadline_ns = orvi_now_ns() + kScanDeadlineNs;
  p->eof_latched = 0;
  (void)orvi_rewind_to_start(p);
  p->eof = 0;
  p->unmatched_packets = 0;

  int32_t failed = 0;
  for (int n = 0; n < kScanMaxPackets; ++n) {
    const orvi_read got = orvi_source_read(p, pkt.get(), orvi_reader::scan);
    if (got == orvi_read::tripped || got == orvi_read::failed) failed = ORVI_ERR_IO;
    if (got != orvi_read::packet) break;
    for (int d = 0; d < nb; ++d) {
      orvi_stream *e = decoders[d].s;
      if (pkt->stream_index != e->index) continue;
      SubtitlePtr sub = decode(decoders[d].ctx.get(), pkt.get());
      if (sub && e->nb_cues < ORVI_MAX_CUES) {
        CueTimes t = cue_times(p, e, sub.get(), pkt.get());
        orvi_cue c = orvi_subs_build_cue(e, sub.get(), pkt.get(), t.start,
                                         t.end ? t.end : orvi_add_ticks(t.start, kScanFallbackTicks));
        c.open_end = t.open_end;
        orvi_subs_append_cue(e, &c);
      }
      break;
    }
    av_packet_unref(pkt.get());
  }
  p->read_deadline_ns = 0;
  pkt.reset();
  for (int d = 0; d < nb; ++d) decoders[d].ctx.reset();

  (void)orvi_rewind_to_start(p);
  clear_after_rewind(p);
  if (position > 0) {
    // Going back is no seek of the host's: where its own last seek landed,
    // and so where orvi_next_subtitle goes on from, stay as they were.
    int32_t cursors[ORVI_MAX_STREAMS];
    std::memcpy(cursors, p->cue_cursor, sizeof cursors);
    const int64_t landed = p->last_seek_landed_ticks;
    (void)orvi_seek_common(p, position, 0, nullptr);
    std::memcpy(p->cue_cursor, cursors, sizeof cursors);
    p->last_seek_landed_ticks = landed;
  }
  // A guard that stopped the scan, or the host's interrupt, is its answer;
  // the cues found before stay.
  return failed;
}

int32_t orvi_subs_ensure(orvi_player *p, orvi_stream *s) {
  if (!p || !s || s->kind != ORVI_KIND_SUBTITLE) return ORVI_ERR_INVALID;
  if (s->external || p->remote) return 0;
  return orvi_subs_load(p, s);
}

int32_t orvi_subs_ingest_packet(orvi_player *p, orvi_stream *s, const AVPacket *pkt) {
  if (!p || !s || !pkt || s->kind != ORVI_KIND_SUBTITLE || s->external) return 0;
  if (s->nb_cues >= ORVI_MAX_CUES) return 0;
  if (!s->dec_ctx) {
    bool alloc_failed = false;
    orvi_codec_ptr ctx = open_decoder(s->st, &alloc_failed);
    if (alloc_failed) return ORVI_ERR_NOMEM;
    if (!ctx) return 0;
    s->dec_ctx = ctx.release();
  }
  // FFmpeg 5.1 declares the packet writable but only reads it.
  SubtitlePtr sub = decode(s->dec_ctx, const_cast<AVPacket *>(pkt));
  if (!sub) return 0;

  CueTimes t = cue_times(p, s, sub.get(), pkt);
  int64_t end = t.end;
  if (!end) {
    int64_t d = pkt->duration > 0 ? orvi_ts(s->st->time_base, pkt->duration) : 0;
    end = orvi_add_ticks(t.start, d > 0 ? d : kIngestFallbackTicks);
  }
  const int32_t from = s->nb_cues > kDuplicateWindow ? s->nb_cues - kDuplicateWindow : 0;
  const bool image = orvi_subs_is_image_codec(s->st->codecpar->codec_id);
  for (int32_t i = from; i < s->nb_cues; ++i) {
    const orvi_cue &c = s->cues[i];
    if (c.start_ticks != t.start) continue;
    // An open-ended cue may have been ended since, and an image cue cut
    // short where the next one starts: then its own start decides.
    const bool cut =
        image && i + 1 < s->nb_cues && c.end_ticks == s->cues[i + 1].start_ticks && c.end_ticks < end;
    if (c.end_ticks == end || t.open_end || cut) return 0;
  }
  orvi_cue c = orvi_subs_build_cue(s, sub.get(), pkt, t.start, end);
  c.open_end = t.open_end;
  sub.reset();
  orvi_subs_append_cue(s, &c);
  orvi_subs_invalidate(p, s->index, false);
  return 0;
}
