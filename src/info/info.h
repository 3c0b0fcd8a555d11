// Media information: the text buffer and JSON string writer, HDR metadata,
// media and stream descriptions, chapters and attachments.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "core/player.h"

extern "C" {
#include <libavutil/rational.h>
}

struct AVCodecParameters;
struct AVFrame;
struct AVStream;

// ---- buf.cpp -----------------------------------------------------------------
//
// Every number the library prints goes through orvi_buf_printf or
// orvi_snprintf, which format in the C locale whatever locale the host has
// set: "%.3f" gives "1.500" under a German locale too. Do not print numbers
// with the plain printf family in replies, logs or messages.

void orvi_buf_reset(orvi_buf *b);
void orvi_buf_put(orvi_buf *b, const char *src, size_t n);
void orvi_buf_puts(orvi_buf *b, const char *s);
void orvi_buf_printf(orvi_buf *b, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// snprintf and vsnprintf in the C locale.
int orvi_snprintf(char *dst, size_t cap, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int orvi_vsnprintf(char *dst, size_t cap, const char *fmt, va_list ap);
void orvi_buf_json_str(orvi_buf *b, const char *s);
void orvi_buf_free(orvi_buf *b);
// The buffer's text, or fallback when it holds none.
inline const char *orvi_buf_text(const orvi_buf *b, const char *fallback) {
  return b->data && b->len ? b->data : fallback;
}

// ---- hdr.cpp -----------------------------------------------------------------

void orvi_hdr_from_params(orvi_stream *s);
// Takes a decoded frame's HDR side data into the stream's record and reports
// the record through video_set_hdr (a NULL p: the record only). A frame
// without side data changes nothing.
void orvi_hdr_from_frame(orvi_player *p, orvi_stream *s, const AVFrame *frame);
// Whether decoded frames of this codec can bring HDR metadata the stream
// parameters lack (mastering display, light level, Dolby Vision).
bool orvi_hdr_in_frames(const AVCodecParameters *par);
// The "hdr" value of a stream object: null or the HDR object.
void orvi_hdr_json(orvi_buf *b, const orvi_hdr *h);

// ---- describe.cpp ------------------------------------------------------------

// Appends the JSON object of stream-table entry i to b: 0, or -6 for a NULL
// handle or an index outside the table.
int orvi_stream_json_into(orvi_player *p, orvi_buf *b, int i);
// The pixels' shape, reduced: the container's aspect ratio, else the one the
// video stream itself carries (H.264 VUI in MPEG-TS or a raw stream, which
// the container cannot state); 0/1 when neither is known.
AVRational orvi_sample_aspect_ratio(const AVStream *st);
// Bits per sample: the declared bits per raw sample, else (video) the depth
// of the pixel format's first component; 8 when neither is known.
int orvi_bit_depth(const AVCodecParameters *par);
