// Media information: the text buffer and JSON string writer, HDR metadata,
// media and stream descriptions, chapters and attachments.
#pragma once

#include <cstddef>

#include "core/player.h"

struct AVFrame;

// ---- buf.cpp -----------------------------------------------------------------

void orvi_buf_reset(orvi_buf *b);
void orvi_buf_put(orvi_buf *b, const char *src, size_t n);
void orvi_buf_puts(orvi_buf *b, const char *s);
void orvi_buf_printf(orvi_buf *b, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void orvi_buf_json_str(orvi_buf *b, const char *s);
void orvi_buf_free(orvi_buf *b);
// The buffer's text, or fallback when it holds none.
inline const char *orvi_buf_text(const orvi_buf *b, const char *fallback) {
  return b->data && b->len ? b->data : fallback;
}

// ---- hdr.cpp -----------------------------------------------------------------

void orvi_hdr_from_params(orvi_stream *s);
void orvi_hdr_from_frame(orvi_player *p, orvi_stream *s, const AVFrame *frame);
void hdr_from_frame(orvi_player *p, orvi_stream *s, const AVFrame *frame);
// The "hdr" value of a stream object: null or the HDR object.
void orvi_hdr_json(orvi_buf *b, const orvi_hdr *h);

// ---- describe.cpp ------------------------------------------------------------

// Appends the JSON object of stream-table entry i to b: 0, or -6 for a NULL
// handle or an index outside the table.
int orvi_stream_json_into(orvi_player *p, orvi_buf *b, int i);
