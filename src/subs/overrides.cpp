// Cue overrides: replacement texts of single text cues, drawn in place of the
// decoded event text.
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "subs/subs.h"

namespace {

// Measured on the caller's text, before line breaks are expanded.
constexpr size_t kMaxOverrideBytes = 8192;

}  // namespace

extern "C" {

// Sets or, with a null text, removes the replacement of one cue; an empty text is stored as an
// empty replacement. A negative stream means the primary selection, and cue is the index within
// that stream, not a global ordinal.
ORVI_API int32_t orvi_sub_set_cue_override(orvi_player *p, int32_t stream, int32_t cue, const char *text) {
  ORVI_ENTRY(p, change);
  if (stream < 0) stream = p->sel_sub_primary;
  if (stream < 0) return orvi_set_err(p, ORVI_ERR_RANGE, "cue override: no subtitle stream is selected");
  if (stream >= p->nb_streams || p->streams[stream].kind != ORVI_KIND_SUBTITLE)
    return orvi_set_err(p, ORVI_ERR_RANGE, "cue override: stream %d is not a subtitle", stream);
  orvi_stream *s = &p->streams[stream];
  if (cue < 0 || cue >= s->nb_cues)
    return orvi_set_err(p, ORVI_ERR_RANGE, "cue override: stream %d has no cue %d (it has %d)", stream, cue,
                        s->nb_cues);
  orvi_cue *c = &s->cues[cue];
  if (c->kind != orvi_cue_kind::text)
    return orvi_set_err(p, ORVI_ERR_UNSUPPORTED, "cue override: cue %d of stream %d is an image", cue, stream);

  char *value = nullptr;
  if (text) {
    const size_t len = std::strlen(text);
    if (len > kMaxOverrideBytes)
      return orvi_set_err(p, ORVI_ERR_INVALID, "cue override: %zu bytes of text, at most %zu", len,
                          kMaxOverrideBytes);
    // Room for the worst case of nothing but line breaks, each growing to two bytes. "a", newline,
    // "b" is 3 bytes and becomes 4, in a buffer of 7.
    value = static_cast<char *>(std::malloc(len * 2 + 1));
    if (!value) return ORVI_ERR_NOMEM;
    // Stored as event text: line breaks as \N.
    char *out = value;
    for (const char *in = text; *in; ++in) {
      if (*in == '\r') continue;
      if (*in == '\n') {
        *out++ = '\\';
        *out++ = 'N';
      } else {
        *out++ = *in;
      }
    }
    *out = 0;
  }
  // The old text is freed only once the new one is complete, so a failed call keeps the earlier
  // override.
  std::free(c->override);
  c->override = value;
  orvi_subs_invalidate(p, stream, true);
  return 0;
}

// Removes the overrides of one subtitle stream, or of all when stream is negative, and returns how
// many there were.
ORVI_API int32_t orvi_sub_clear_overrides(orvi_player *p, int32_t stream) {
  ORVI_ENTRY(p, change);
  int32_t total = 0;
  for (int i = 0; i < p->nb_streams; ++i) {
    orvi_stream *s = &p->streams[i];
    if (s->kind != ORVI_KIND_SUBTITLE || (stream >= 0 && stream != i)) continue;
    int32_t removed = 0;
    for (int32_t k = 0; k < s->nb_cues; ++k) {
      if (!s->cues[k].override) continue;
      std::free(s->cues[k].override);
      s->cues[k].override = nullptr;
      ++removed;
    }
    // Streams that had no override are left alone, so their state is not invalidated for nothing.
    if (removed) orvi_subs_invalidate(p, i, true);
    total += removed;
  }
  // A bad index matches nothing in the loop, so it can be reported here with no change made.
  if (stream < 0 || (stream < p->nb_streams && p->streams[stream].kind == ORVI_KIND_SUBTITLE)) return total;
  return orvi_set_err(p, ORVI_ERR_RANGE, "clear overrides: stream %d is not a subtitle", stream);
}

}  // extern "C"
