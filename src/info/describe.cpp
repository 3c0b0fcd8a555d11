// Media and stream information: the source document, stream objects and the
// plain accessors.
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include "core/core.h"
#include "info/info.h"
#include "subs/subs.h"

namespace {

// Describes the source as JSON, either as one whole document or as a single stream object, and
// offers a few plain getters. Both JSON calls reset info_buf and use the same stream writer, so a
// stream looks alike in each. The chapter and attachment arrays are built on first demand, kept on
// the player as heap strings and copied into later documents. Text is appended piece by piece to
// an open object, so the order of the calls is the order of the keys. A tag that is absent yields
// nullptr, which the JSON writer turns into an empty string.
const char *meta(const AVDictionary *d, const char *key) {
  const AVDictionaryEntry *e = av_dict_get(d, key, nullptr, 0);
  return e ? e->value : nullptr;
}

void audio_fields(orvi_buf *b, const AVCodecParameters *par) {
  char layout[128] = {};
  // On failure the text is emptied, so "layout" still gets a valid string. A description too long
  // for the array is cut, not refused.
  if (av_channel_layout_describe(&par->ch_layout, layout, sizeof layout) < 0) layout[0] = 0;
  orvi_buf_printf(b, ",\"sample_rate\":%d,\"channels\":%d,\"sample_fmt\":%d,\"layout\":",
                  par->sample_rate, par->ch_layout.nb_channels, par->format);
  orvi_buf_json_str(b, layout);
}

void video_fields(orvi_buf *b, const orvi_stream *s, const AVStream *st) {
  const AVCodecParameters *par = st->codecpar;
  const AVRational sar = orvi_sample_aspect_ratio(st);
  // Both ratios are written as "num/den" strings to stay exact: 24000/1001 has no finite decimal
  // form. The text stops after the "hdr" key, whose value the next call must supply.
  orvi_buf_printf(b,
                  ",\"width\":%d,\"height\":%d,\"pix_fmt\":%d,\"sar\":\"%d/%d\",\"fps\":\"%d/%d\","
                  "\"bit_depth\":%d,\"hdr\":",
                  par->width, par->height, par->format, sar.num, sar.den, st->avg_frame_rate.num, st->avg_frame_rate.den,
                  orvi_bit_depth(par));
  orvi_hdr_json(b, &s->hdr);
  orvi_buf_printf(b, ",\"hdr10plus_present\":%d", s->hdr10plus_present);
}

void subtitle_fields(orvi_buf *b, const orvi_stream *s, const AVCodecParameters *par) {
  orvi_buf_printf(b, ",\"external\":%d,\"file\":", s->external);
  orvi_buf_json_str(b, s->file);
  orvi_buf_printf(b, ",\"image_subtitle\":%d", orvi_subs_is_image_codec(par->codec_id) ? 1 : 0);
}

// Takes the text of a local buffer as a heap string; nullptr when it holds none.
char *take_text(orvi_buf *b) {
  // Even an empty buffer may own memory, so it is freed here; the caller has nothing left to clean
  // up in either case.
  if (!b->data || !b->len) {
    orvi_buf_free(b);
    return nullptr;
  }
  // Ownership moves to the caller, who releases the string with std::free. Clearing the fields
  // keeps the buffer from freeing or growing the same block later.
  char *t = b->data;
  b->data = nullptr;
  b->len = b->cap = 0;
  return t;
}

// Frees the old strings first, so a repeated call leaks nothing. An array without entries is still
// "[]"; a null pointer afterwards means that no text could be stored.
void build_caches(orvi_player *p) {
  std::free(p->chapters_json);
  std::free(p->attachments_json);
  p->chapters_json = p->attachments_json = nullptr;

  orvi_buf c{};
  orvi_buf_puts(&c, "[");
  const unsigned nb_chapters = p->fmt ? p->fmt->nb_chapters : 0;
  for (unsigned i = 0; i < nb_chapters; ++i) {
    const AVChapter *ch = p->fmt->chapters[i];
    if (i) orvi_buf_puts(&c, ",");
    orvi_buf_puts(&c, "{\"title\":");
    orvi_buf_json_str(&c, meta(ch->metadata, "title"));
    orvi_buf_printf(&c, ",\"start_ticks\":%lld,\"end_ticks\":%lld}",
                    static_cast<long long>(orvi_pts(p, ch->time_base, ch->start)),
                    static_cast<long long>(orvi_pts(p, ch->time_base, ch->end)));
  }
  orvi_buf_puts(&c, "]");
  p->chapters_json = take_text(&c);

  orvi_buf a{};
  orvi_buf_puts(&a, "[");
  // Set apart from i because streams that are no attachments are skipped. The "index" written
  // below is the place in the stream table, not the attachment number that the field and data
  // calls take.
  bool first = true;
  for (int i = 0; i < p->nb_streams; ++i) {
    const AVStream *st = p->streams[i].st;
    if (!st || st->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT) continue;
    if (!first) orvi_buf_puts(&a, ",");
    first = false;
    orvi_buf_printf(&a, "{\"index\":%d,\"filename\":", i);
    orvi_buf_json_str(&a, meta(st->metadata, "filename"));
    orvi_buf_puts(&a, ",\"mimetype\":");
    orvi_buf_json_str(&a, meta(st->metadata, "mimetype"));
    orvi_buf_printf(&a, ",\"bytes\":%lld}", static_cast<long long>(st->codecpar->extradata_size));
  }
  orvi_buf_puts(&a, "]");
  p->attachments_json = take_text(&a);
}

}  // namespace

// With no frame given, the stream's own ratio is preferred and the one in its codec parameters
// comes second.
AVRational orvi_sample_aspect_ratio(const AVStream *st) {
  // FFmpeg reads neither the context nor the stream through the pointers.
  return av_guess_sample_aspect_ratio(nullptr, const_cast<AVStream *>(st), nullptr);
}

// The depth stated by the codec parameters wins, then that of the pixel format's first component,
// then 8. A 10-bit 4:2:0 format with no stated depth gives 10. The range test comes before the
// cast, so only real format numbers are looked up.
int orvi_bit_depth(const AVCodecParameters *par) {
  if (par->bits_per_raw_sample > 0) return par->bits_per_raw_sample;
  if (par->codec_type != AVMEDIA_TYPE_VIDEO || par->format < 0 || par->format >= AV_PIX_FMT_NB) return 8;
  const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par->format));
  return d && d->nb_components > 0 && d->comp[0].depth > 0 ? d->comp[0].depth : 8;
}

// Appends without a reset, so the object can stand alone or inside the streams array; resetting is
// the caller's part. A bad index, or an entry without an AVStream, returns the error before
// anything is written.
int orvi_stream_json_into(orvi_player *p, orvi_buf *b, int i) {
  if (!p || !b || i < 0 || i >= p->nb_streams || !p->streams[i].st) return ORVI_ERR_RANGE;
  const orvi_stream *s = &p->streams[i];
  const AVStream *st = s->st;
  const AVCodecParameters *par = st->codecpar;
  const AVCodecDescriptor *desc = avcodec_descriptor_get(par->codec_id);

  orvi_buf_printf(b, "{\"index\":%d,\"kind\":\"%s\",\"codec\":", i, orvi_kind_name(s->kind));
  orvi_buf_json_str(b, desc ? desc->name : "unknown");
  orvi_buf_printf(b, ",\"profile\":%d,\"level\":%d,\"bit_rate\":%lld", par->profile, par->level,
                  static_cast<long long>(par->bit_rate));
  orvi_buf_puts(b, ",\"language\":");
  orvi_buf_json_str(b, meta(st->metadata, "language"));
  orvi_buf_puts(b, ",\"title\":");
  orvi_buf_json_str(b, meta(st->metadata, "title"));
  // Unsigned to match %u. "forced" and "default" repeat two of its bits: 65 is 64 + 1, which sets
  // both.
  const unsigned disposition = static_cast<unsigned>(st->disposition);
  orvi_buf_printf(b, ",\"disposition\":%u,\"forced\":%d,\"default\":%d", disposition,
                  (disposition & AV_DISPOSITION_FORCED) ? 1 : 0, (disposition & AV_DISPOSITION_DEFAULT) ? 1 : 0);
  // The helpers start with a comma and leave the object open; a kind without fields of its own
  // adds nothing.
  switch (s->kind) {
    case ORVI_KIND_SUBTITLE: subtitle_fields(b, s, par); break;
    case ORVI_KIND_AUDIO: audio_fields(b, par); break;
    case ORVI_KIND_VIDEO: video_fields(b, s, st); break;
    default: break;
  }
  // Appended last so the keys above keep their places; unknown values are 0
  // (start: null, as 0 is a real start).
  orvi_buf_printf(b, ",\"time_base\":\"%d/%d\",\"duration_ticks\":%lld,\"start_time_ticks\":", st->time_base.num,
                  st->time_base.den,
                  static_cast<long long>(st->duration > 0 ? orvi_ts(st->time_base, st->duration) : 0));
  // A start time can be negative for real, so only the exact "unknown" mark gives null. For the
  // duration above, the test for more than 0 is enough, as that mark is itself negative.
  if (st->start_time == AV_NOPTS_VALUE)
    orvi_buf_puts(b, "null");
  else
    orvi_buf_printf(b, "%lld", static_cast<long long>(orvi_ts(st->time_base, st->start_time)));
  orvi_buf_printf(b, ",\"nb_frames\":%lld}", static_cast<long long>(st->nb_frames > 0 ? st->nb_frames : 0));
  return 0;
}

extern "C" {

ORVI_API const char *orvi_info_json(orvi_player *p) {
  ORVI_ENTRY(p, query, "{}");
  // One missing string rebuilds both, so a build that ran out of memory is tried again on the next
  // call.
  if (!p->chapters_json || !p->attachments_json) build_caches(p);

  orvi_buf *b = &p->info_buf;
  orvi_buf_reset(b);
  const AVFormatContext *fmt = p->fmt;
  orvi_buf_puts(b, "{\"format\":{\"format_name\":");
  orvi_buf_json_str(b, fmt && fmt->iformat ? fmt->iformat->name : "");
  orvi_buf_puts(b, ",\"title\":");
  orvi_buf_json_str(b, fmt ? meta(fmt->metadata, "title") : nullptr);
  orvi_buf_printf(b,
                  ",\"duration_ticks\":%lld,\"duration_estimated\":%d,\"bitrate\":%lld,"
                  "\"start_time_ticks\":%lld,\"nb_streams\":%d,\"probe_score\":%d}",
                  static_cast<long long>(p->duration_ticks), p->duration_estimated,
                  static_cast<long long>(fmt ? fmt->bit_rate : 0),
                  static_cast<long long>(p->start_time_ticks), p->nb_streams,
                  fmt ? fmt->probe_score : 0);
  orvi_buf_puts(b, ",\"chapters\":");
  // An empty array stands in when the cache could not be built, which keeps the document valid
  // JSON.
  orvi_buf_puts(b, p->chapters_json ? p->chapters_json : "[]");
  orvi_buf_puts(b, ",\"attachments\":");
  orvi_buf_puts(b, p->attachments_json ? p->attachments_json : "[]");
  orvi_buf_puts(b, ",\"streams\":[");
  for (int i = 0; i < p->nb_streams; ++i) {
    if (i) orvi_buf_puts(b, ",");
    orvi_stream_json_into(p, b, i);
  }
  orvi_buf_printf(b,
                  "],\"selected\":{\"video\":%d,\"audio\":%d,\"sub_primary\":%d,"
                  "\"sub_secondary\":%d},\"bytes_read\":%lld}",
                  p->sel_video, p->sel_audio, p->sel_sub_primary, p->sel_sub_secondary,
                  static_cast<long long>(p->bytes_read));
  return orvi_buf_text(b, "{}");
}

ORVI_API const char *orvi_stream_json(orvi_player *p, int i) {
  ORVI_ENTRY(p, query, "{}");
  // The reset comes before the index is checked, so even a bad index wipes the reply info_buf held
  // before.
  orvi_buf_reset(&p->info_buf);
  if (orvi_stream_json_into(p, &p->info_buf, i) != 0) return "{}";
  return orvi_buf_text(&p->info_buf, "{}");
}

ORVI_API int orvi_nb_streams(orvi_player *p) {
  ORVI_ENTRY(p, query, 0);
  return p->nb_streams;
}

// Positions and indexes are the same here: with 3 streams, 2 gives 2 and 3 gives -1.
ORVI_API int orvi_stream_index_at(orvi_player *p, int i) {
  ORVI_ENTRY(p, query, -1);
  return i >= 0 && i < p->nb_streams ? i : -1;
}

ORVI_API int64_t orvi_duration_ticks(orvi_player *p) {
  ORVI_ENTRY(p, query, 0);
  return p->duration_ticks;
}

ORVI_API int64_t orvi_start_time_ticks(orvi_player *p) {
  ORVI_ENTRY(p, query, 0);
  return p->start_time_ticks;
}

// The same counter that the info, status and buffer replies print as bytes_read, read without
// touching their text.
ORVI_API int64_t orvi_bytes_read(orvi_player *p) {
  ORVI_ENTRY(p, query, 0);
  return p->bytes_read;
}

}  // extern "C"
