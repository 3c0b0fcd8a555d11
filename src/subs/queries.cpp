// Cue queries (count, by ordinal, windows of text cues, the next cue after
// the last seek) and the subtitle delay.
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend/backend.h"
#include "core/core.h"
#include "info/info.h"
#include "subs/subs.h"

namespace {

// Bound in either direction; ticks are 100 ns.
constexpr int64_t kMaxDelayTicks = 6000000000LL;  // 600 s

// Loads the cues of local sources before a query answers. Not from inside a
// host callback: the scan moves the demuxer under the step that called out;
// the query then answers with what is loaded.
void ensure_loaded(orvi_player *p) {
  if (p->remote || p->in_callback) return;
  for (int i = 0; i < p->nb_streams; ++i) {
    orvi_stream *s = &p->streams[i];
    // Streams that already have cues are not scanned again. The result is ignored: a stream that
    // fails to load simply adds no cues to the answer.
    if (s->kind == ORVI_KIND_SUBTITLE && s->nb_cues == 0 && !s->external) (void)orvi_subs_load(p, s);
  }
}

// The cue at a global ordinal, nullptr beyond the last.
const orvi_cue *cue_at(orvi_player *p, int32_t ordinal, int32_t *table_index = nullptr) {
  // Global ordinals number the cues of all subtitle streams in table order. With streams of 3 and
  // 5 cues, ordinal 4 is index 4 - 3 = 1 of the second. *table_index is left untouched when
  // nothing is found.
  if (ordinal < 0) return nullptr;
  int64_t sum = 0;
  for (int i = 0; i < p->nb_streams; ++i) {
    const orvi_stream *s = &p->streams[i];
    if (s->kind != ORVI_KIND_SUBTITLE) continue;
    if (ordinal < sum + s->nb_cues) {
      if (table_index) *table_index = i;
      return &s->cues[ordinal - sum];
    }
    sum += s->nb_cues;
  }
  return nullptr;
}

// The stream a query names: a table index, or the primary selection when
// negative. nullptr when there is none or it is not a subtitle stream.
orvi_stream *resolve(orvi_player *p, int32_t stream, int32_t *index) {
  // *index is written only on success; callers pass the original stream on to no_stream when this
  // returns nullptr.
  if (stream < 0) stream = p->sel_sub_primary;
  if (stream < 0 || stream >= p->nb_streams) return nullptr;
  orvi_stream *s = &p->streams[stream];
  if (s->kind != ORVI_KIND_SUBTITLE) return nullptr;
  *index = stream;
  return s;
}

// Why a query found no subtitle stream to work on, recorded.
int32_t no_stream(orvi_player *p, const char *what, int32_t stream) {
  // Repeats the tests of resolve in the same order to find which one refused the stream, so the
  // two have to change together.
  if (stream < 0 && p->sel_sub_primary < 0)
    return orvi_set_err(p, ORVI_ERR_RANGE, "%s: no subtitle stream is selected", what);
  if (stream < 0) stream = p->sel_sub_primary;
  if (stream >= p->nb_streams)
    return orvi_set_err(p, ORVI_ERR_RANGE, "%s: stream %d is not in the table of %d", what, stream,
                        p->nb_streams);
  return orvi_set_err(p, ORVI_ERR_RANGE, "%s: stream %d is not a subtitle", what, stream);
}

// A reply that does not fit the caller's buffer, recorded.
int32_t too_small(orvi_player *p, const char *what, const orvi_buf *doc, int32_t cap) {
  // The extra byte is the closing NUL, so a caller can allocate exactly the reported size and ask
  // again.
  return orvi_set_err(p, ORVI_ERR_INVALID, "%s: %lld bytes needed, the buffer holds %d", what,
                      static_cast<long long>(doc->len) + 1, cap);
}

// The delay is added when a query answers. Stored cue times stay as decoded, so a new delay takes
// effect without rewriting them.
int64_t delayed(const orvi_player *p, int64_t ticks) { return orvi_add_ticks(ticks, p->subtitle_delay_ticks); }

const char *kind_name(const orvi_cue *c) { return c->kind == orvi_cue_kind::image ? "image" : "text"; }

// Copies a document with its NUL when it fits.
bool fit(const orvi_buf *b, char *dst, int32_t cap) {
  const char *text = orvi_buf_text(b, "");
  const size_t len = std::strlen(text);
  // Needs one byte beyond the text: 10 characters fit a buffer of 11, not of 10. Nothing is
  // written on failure. cap must be positive, which the callers check, as a negative one would
  // turn into a huge size.
  if (len >= static_cast<size_t>(cap)) return false;
  std::memcpy(dst, text, len + 1);
  return true;
}

// The window's plain text: line breaks and hard spaces resolved, override
// blocks and carriage returns dropped.
std::string plain_text(const char *s) {
  std::string out;
  // "{\i1}Hi\Nyou" becomes "Hi", a line break and "you". A brace that is never closed is kept as
  // ordinary text. Reading c[1] is fine at the end of the string, where it is the NUL.
  for (const char *c = s; *c; ++c) {
    if (*c == '\\' && (c[1] == 'N' || c[1] == 'n')) {
      out += '\n';
      ++c;
    } else if (*c == '\\' && c[1] == 'h') {
      out += ' ';
      ++c;
    } else if (*c == '{' && std::strchr(c, '}')) {
      // Stops on the closing brace, and the loop's own step moves past it.
      c = std::strchr(c, '}');
    } else if (*c != '\r') {
      out += *c;
    }
  }
  return out;
}

// Writes one cue of the window as a JSON object. The ordinal is the cue's index within its stream,
// the number orvi_sub_set_cue_override takes. Milliseconds are cut, not rounded: 15009999 ticks
// give 1500.
void window_element(orvi_buf *b, const orvi_player *p, const orvi_cue *c, int32_t ordinal) {
  const int64_t start = delayed(p, c->start_ticks), end = delayed(p, c->end_ticks);
  orvi_buf_printf(b, "{\"stream\":%d,\"ordinal\":%d,\"start_ms\":%lld,\"end_ms\":%lld,\"start_ticks\":%lld,"
                  "\"end_ticks\":%lld,\"text\":",
                  c->stream, ordinal, static_cast<long long>(start / 10000), static_cast<long long>(end / 10000),
                  static_cast<long long>(start), static_cast<long long>(end));
  const char *event = cue_text_field(c);
  orvi_buf_json_str(b, plain_text(event).c_str());
  orvi_buf_puts(b, ",\"ass\":");
  orvi_buf_json_str(b, event);
  // Added only when an override is set; "text" and "ass" go on showing the decoded text.
  if (c->override) {
    orvi_buf_puts(b, ",\"override\":");
    orvi_buf_json_str(b, c->override);
  }
  orvi_buf_puts(b, "}");
}

}  // namespace

// The text part of a decoded event, which follows eight comma-separated fields.
// "0,0,Default,,0,0,0,,Hi, you" gives "Hi, you", as commas after the eighth belong to the text.
// With fewer commas the whole line is returned, and without an event line the raw text or "". The
// result points into the cue.
const char *cue_text_field(const orvi_cue *c) {
  if (!c->ass) return c->text ? c->text : "";
  const char *at = c->ass;
  for (int n = 0; n < 8; ++n) {
    const char *comma = std::strchr(at, ',');
    if (!comma) return c->ass;
    at = comma + 1;
  }
  return at;
}

extern "C" {

// Counts text and image cues alike over all subtitle streams, the same range that global ordinals
// cover.
ORVI_API int32_t orvi_sub_count(orvi_player *p) {
  ORVI_ENTRY(p, query, 0);
  ensure_loaded(p);
  int64_t n = 0;
  for (int i = 0; i < p->nb_streams; ++i)
    if (p->streams[i].kind == ORVI_KIND_SUBTITLE) n += p->streams[i].nb_cues;
  return static_cast<int32_t>(n);
}

// Table index of the stream that holds a global ordinal, -1 beyond the last cue. It starts no load
// and answers from the cues present.
ORVI_API int32_t orvi_sub_index_at(orvi_player *p, int32_t ordinal) {
  ORVI_ENTRY(p, query, -1);
  int32_t index = -1;
  return cue_at(p, ordinal, &index) ? index : -1;
}

// Describes one cue by global ordinal; "{}" when there is none. The string lives in the player's
// info buffer, so it lasts until that buffer is next written. Unlike the window query, "ass" is
// the complete event line here.
ORVI_API const char *orvi_sub_json(orvi_player *p, int32_t ordinal) {
  ORVI_ENTRY(p, query, "{}");
  if (ordinal < 0) return "{}";
  ensure_loaded(p);
  orvi_buf *b = &p->info_buf;
  orvi_buf_reset(b);
  const orvi_cue *c = cue_at(p, ordinal);
  if (!c) return "{}";
  orvi_buf_printf(b, "{\"stream\":%d,\"start_ticks\":%lld,\"end_ticks\":%lld,\"kind\":\"%s\",\"w\":%d,\"h\":%d,"
                  "\"x\":%d,\"y\":%d,\"text\":",
                  c->stream, static_cast<long long>(delayed(p, c->start_ticks)),
                  static_cast<long long>(delayed(p, c->end_ticks)), kind_name(c), c->w, c->h, c->x, c->y);
  orvi_buf_json_str(b, c->text ? c->text : "");
  orvi_buf_puts(b, ",\"ass\":");
  orvi_buf_json_str(b, c->ass ? c->ass : "");
  orvi_buf_puts(b, "}");
  return orvi_buf_text(b, "{}");
}

ORVI_API const char *orvi_sub_text(orvi_player *p, int32_t ordinal) {
  ORVI_ENTRY(p, query, "");
  if (ordinal < 0) return "";
  ensure_loaded(p);
  const orvi_cue *c = cue_at(p, ordinal);
  if (!c) return "";
  // Points into the cue itself rather than a copy, so it lasts as long as the cue's text does. The
  // raw text comes first, then the whole event line.
  return c->text ? c->text : c->ass ? c->ass : "";
}

// Writes the text cues that touch the window as a JSON array in order of start and returns their
// number. It loads nothing, so it sees the cues present in the stream.
ORVI_API int32_t orvi_sub_peek_window(orvi_player *p, int32_t stream, int64_t start_ticks, int64_t end_ticks,
                                      char *dst, int32_t dst_cap) {
  ORVI_ENTRY(p, query);
  if (end_ticks < start_ticks)
    return orvi_set_err(p, ORVI_ERR_INVALID, "sub_peek_window: the window ends before it starts");
  if (!dst || dst_cap <= 0) return orvi_set_err(p, ORVI_ERR_INVALID, "sub_peek_window: no buffer");
  int32_t index = -1;
  orvi_stream *s = resolve(p, stream, &index);
  if (!s) return no_stream(p, "sub_peek_window", stream);

  // Indices of the selected text cues, kept in start order (stable).
  int32_t *order = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * (s->nb_cues > 0 ? s->nb_cues : 1)));
  if (!order) return ORVI_ERR_NOMEM;
  int32_t n = 0;
  for (int32_t i = 0; i < s->nb_cues; ++i) {
    const orvi_cue &c = s->cues[i];
    // The two ends differ: a cue that starts exactly at the window's end is in, one that ends
    // exactly at its start is out. For a window of 100 to 200, a cue of 200 to 300 is taken and
    // one of 50 to 100 is not.
    if (c.kind != orvi_cue_kind::text || delayed(p, c.start_ticks) > end_ticks ||
        delayed(p, c.end_ticks) <= start_ticks)
      continue;
    int32_t at = n;
    // Insertion sort on indices. Starts of 10, 30, 20 give the order 0, 2, 1, and the strict
    // comparison keeps cues with equal starts in table order. Undelayed times suffice, as the
    // delay shifts all of them alike.
    while (at > 0 && s->cues[order[at - 1]].start_ticks > c.start_ticks) {
      order[at] = order[at - 1];
      --at;
    }
    order[at] = i;
    ++n;
  }
  orvi_buf doc{};
  orvi_buf_puts(&doc, "[");
  for (int32_t k = 0; k < n; ++k) {
    if (k) orvi_buf_puts(&doc, ",");
    window_element(&doc, p, &s->cues[order[k]], order[k]);
  }
  orvi_buf_puts(&doc, "]");
  std::free(order);
  if (!doc.data) return ORVI_ERR_NOMEM;
  if (!fit(&doc, dst, dst_cap)) {
    // Leaves an empty string rather than whatever the buffer held before.
    dst[0] = 0;
    const int32_t r = too_small(p, "sub_peek_window", &doc, dst_cap);
    orvi_buf_free(&doc);
    return r;
  }
  orvi_buf_free(&doc);
  return n;
}

// Steps through a stream's cues, one per call: 0 with a cue written, 2 when there are no more,
// negative on failure. The position is kept per stream in the player, so all callers on a stream
// advance the same one.
ORVI_API int32_t orvi_next_subtitle(orvi_player *p, int32_t stream, char *dst, int32_t dst_cap) {
  ORVI_ENTRY(p, query);
  if (!dst || dst_cap <= 0) return orvi_set_err(p, ORVI_ERR_INVALID, "next_subtitle: no buffer");
  int32_t index = -1;
  orvi_stream *s = resolve(p, stream, &index);
  if (!s) return no_stream(p, "next_subtitle", stream);
  // Loading could move the demuxer under the step that called the host, so a call from a callback
  // works with the cues present.
  if (!p->in_callback) (void)orvi_subs_ensure(p, s);

  int32_t &cursor = p->cue_cursor[index];
  // The first call after a seek looks for the first cue still running or yet to come at the
  // landing point, so a cue already on screen there is included. If all have ended, the cursor
  // stays at the end.
  if (cursor < 0) {
    cursor = s->nb_cues;
    for (int32_t i = 0; i < s->nb_cues; ++i) {
      if (delayed(p, s->cues[i].end_ticks) > p->last_seek_landed_ticks) {
        cursor = i;
        break;
      }
    }
  }
  if (cursor >= s->nb_cues) return 2;
  const orvi_cue *c = &s->cues[cursor++];
  orvi_buf doc{};
  orvi_buf_printf(&doc, "{\"stream\":%d,\"start_ticks\":%lld,\"end_ticks\":%lld,\"kind\":\"%s\",\"text\":",
                  c->stream, static_cast<long long>(delayed(p, c->start_ticks)),
                  static_cast<long long>(delayed(p, c->end_ticks)), kind_name(c));
  orvi_buf_json_str(&doc, c->text ? c->text : "");
  orvi_buf_puts(&doc, ",\"ass\":");
  orvi_buf_json_str(&doc, c->ass ? c->ass : "");
  orvi_buf_puts(&doc, "}");
  const bool ok = doc.data && fit(&doc, dst, dst_cap);
  if (!ok) {
    --cursor;  // the next call returns this cue again
    const int32_t r = doc.data ? too_small(p, "next_subtitle", &doc, dst_cap) : ORVI_ERR_NOMEM;
    orvi_buf_free(&doc);
    return r;
  }
  orvi_buf_free(&doc);
  return 0;
}

// Clamps to the limit instead of failing: 700 s is stored as 600 s. Positive values make cues
// later, negative ones earlier. Cursors already placed by orvi_next_subtitle are not moved.
ORVI_API int32_t orvi_set_subtitle_delay(orvi_player *p, int64_t delay_ticks) {
  ORVI_ENTRY(p, change);
  if (delay_ticks > kMaxDelayTicks) delay_ticks = kMaxDelayTicks;
  if (delay_ticks < -kMaxDelayTicks) delay_ticks = -kMaxDelayTicks;
  p->subtitle_delay_ticks = delay_ticks;
  orvi_subs_forget_shown(p, false);
  return 0;
}

// Gives the delay in force, which after a clamped request differs from the value asked for.
ORVI_API int64_t orvi_subtitle_delay(orvi_player *p) {
  ORVI_ENTRY(p, query, 0);
  return p->subtitle_delay_ticks;
}

}  // extern "C"
