// Chapters and attachments, field by field.
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "core/core.h"
#include "info/info.h"

namespace {

// Answers questions about chapters and attachments one field at a time, as text in reply_buf,
// numbers included. Chapter count and chapter fields share one rule: a source with fewer than
// chapters_min chapters counts as having none, so with a minimum of 2 a single chapter gives 0.
// Attachments are numbered by their place among the attachment streams, not by stream index, and
// the count, field and data calls agree on that numbering.
int effective_chapters(const orvi_player *p) {
  const int n = static_cast<int>(p->fmt->nb_chapters);
  return n >= p->cfg.chapters_min ? n : 0;
}

// The stream of attachment n (the n-th attachment entry in table order).
const AVStream *attachment(const orvi_player *p, int n) {
  if (n < 0) return nullptr;
  for (int i = 0; i < p->nb_streams; ++i) {
    const AVStream *st = p->streams[i].st;
    if (!st || st->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT) continue;
    // n counts down on attachment streams alone. With attachments at stream indexes 2 and 3, n = 1
    // drops to 0 at index 2 and matches at index 3.
    if (n-- == 0) return st;
  }
  return nullptr;
}

void put_meta(orvi_buf *b, const AVDictionary *d, const char *key) {
  // A missing tag appends nothing, so the field reads as empty text.
  if (const AVDictionaryEntry *e = av_dict_get(d, key, nullptr, 0)) orvi_buf_puts(b, e->value);
}

}  // namespace

extern "C" {

ORVI_API int orvi_chapter_count(orvi_player *p) {
  ORVI_ENTRY(p, query, 0);
  return p->fmt ? effective_chapters(p) : 0;
}

ORVI_API const char *orvi_chapter_field(orvi_player *p, int i, const char *name) {
  ORVI_ENTRY(p, query, "");
  if (i < 0 || !name || !p->fmt) return "";
  // The effective count is either the real one or 0, so this test both hides chapters below the
  // minimum and keeps chapters[i] in bounds.
  if (i >= effective_chapters(p)) return "";
  orvi_buf *b = &p->reply_buf;
  orvi_buf_reset(b);
  const AVChapter *ch = p->fmt->chapters[i];
  // An unknown name matches no branch and leaves the buffer empty.
  if (std::strcmp(name, "title") == 0)
    put_meta(b, ch->metadata, "title");
  else if (std::strcmp(name, "start_ticks") == 0)
    orvi_buf_printf(b, "%lld", static_cast<long long>(orvi_pts(p, ch->time_base, ch->start)));
  else if (std::strcmp(name, "end_ticks") == 0)
    orvi_buf_printf(b, "%lld", static_cast<long long>(orvi_pts(p, ch->time_base, ch->end)));
  else if (std::strcmp(name, "id") == 0)
    orvi_buf_printf(b, "%lld", static_cast<long long>(ch->id));
  return orvi_buf_text(b, "");
}

ORVI_API int orvi_attachment_count(orvi_player *p) {
  ORVI_ENTRY(p, query, 0);
  int n = 0;
  for (int i = 0; i < p->nb_streams; ++i) {
    const AVStream *st = p->streams[i].st;
    if (st && st->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT) ++n;
  }
  return n;
}

ORVI_API const char *orvi_attachment_field(orvi_player *p, int n, const char *name) {
  ORVI_ENTRY(p, query, "");
  if (!name) return "";
  const AVStream *st = attachment(p, n);
  if (!st) return "";
  orvi_buf *b = &p->reply_buf;
  orvi_buf_reset(b);
  if (std::strcmp(name, "filename") == 0)
    put_meta(b, st->metadata, "filename");
  else if (std::strcmp(name, "mimetype") == 0)
    put_meta(b, st->metadata, "mimetype");
  else if (std::strcmp(name, "bytes") == 0)
    orvi_buf_printf(b, "%d", st->codecpar->extradata_size);
  else if (std::strcmp(name, "stream") == 0)
    orvi_buf_printf(b, "%d", st->index);
  return orvi_buf_text(b, "");
}

ORVI_API int orvi_attachment_data(orvi_player *p, int n, void *dst, int dst_len) {
  ORVI_ENTRY(p, query, ORVI_ERR_RANGE);
  const AVStream *st = attachment(p, n);
  if (!st)
    return orvi_set_err(p, ORVI_ERR_RANGE, "attachment %d does not exist (the source has %d)", n,
                        orvi_attachment_count(p));
  const int size = st->codecpar->extradata_size;
  // Copies all or nothing, and the full size is returned either way. A 5000-byte attachment with
  // dst_len 4096 writes nothing and returns 5000, so a caller can pass a null dst to learn the
  // size and then call again with enough room.
  if (dst && size >= 1 && size <= dst_len && st->codecpar->extradata)
    std::memcpy(dst, st->codecpar->extradata, static_cast<size_t>(size));
  return size;
}

}  // extern "C"
