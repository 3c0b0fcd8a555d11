// Subtitles: cue store, renderer, overlays, queries, overrides, external files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/player.h"
#include "engine/engine.h"

struct ass_library;
struct ass_renderer;
struct ass_track;
struct ass_image;
struct AVSubtitle;

enum class orvi_cue_kind : int32_t { text = 0, image = 1 };

// One subtitle cue; it owns its strings and buffers.
struct orvi_cue {
  orvi_cue_kind kind;
  int64_t start_ticks;
  int64_t end_ticks;
  char *text;
  char *ass;
  uint8_t *bitmap;
  uint32_t *palette;
  int32_t nb_colors;
  int32_t w, h, x, y;
  int32_t stream;
  char *override;
  // The decoder gave no end (PGS): end_ticks is the fallback until the next
  // cue of the stream starts.
  int32_t open_end;
};

// What one overlay slot shows now: packed RGBA (stride w * 4), cropped to
// its visible pixels, at x, y; w = 0 when the slot shows nothing.
struct orvi_subs_image {
  uint8_t *px;
  size_t cap;  // bytes allocated at px
  int32_t w, h, x, y;
  int64_t start, duration;  // as handed to the backend
};

// The renderer and the overlay slots' cached tracks, made at the first text
// render (`orvi_player::subs`).
struct orvi_subs_state {
  struct ass_library *ass_library;
  struct ass_renderer *ass_renderer;
  int32_t ass_ready;
  int32_t ass_w, ass_h;
  double ass_par;  // pixel aspect given to the renderer
  // The secondary slot draws with a renderer of its own: libass tells what
  // changed against the last frame of the same renderer.
  struct ass_renderer *ass_renderer2;
  int32_t ass2_w, ass2_h;
  double ass2_par;
  char default_font[512];
  int32_t attachment_fonts;  // font files added, from attachments and from directories
  int32_t dir_fonts;
  struct ass_track *ass_track[2];
  int32_t ass_track_stream[2];  // -1: none, or to be rebuilt
  // Each slot's text canvas, kept between hand-overs: only the part drawn
  // last time ([x0, x1) x [y0, y1)) needs clearing.
  uint8_t *canvas[2];
  int32_t canvas_w[2], canvas_h[2];
  int32_t drawn[2][4];
  orvi_subs_image shown[2];
};

constexpr int ORVI_MAX_EXTERNAL = 8;

// One external subtitle file.
struct orvi_ext_track {
  AVFormatContext *fmt;
  AVIOContext *avio;  // callback files only
  orvi_io io;         // callback files only
  int32_t stream;
  const orvi_player *player;  // whose host the callbacks belong to
};

// External subtitle files (`orvi_player::more`), made at the first addition.
struct orvi_more_state {
  int32_t nb_external;
  orvi_ext_track ext_tracks[ORVI_MAX_EXTERNAL];
};

// ---- cues.cpp ------------------------------------------------------------------

constexpr int32_t ORVI_MAX_CUES = 4096;

// Frees what a cue owns and zeroes it. nullptr: nothing.
void orvi_cue_free(orvi_cue *c);
// Appends c (moved in) to the stream's cues, growing the array; a cue that
// cannot be stored is freed. An open-ended last cue is ended where c starts.
void orvi_subs_append_cue(orvi_stream *s, orvi_cue *c);
// Whole-source scan of the embedded subtitle streams, once per player.
// 0, -4 for a missing or non-subtitle entry, -5 without memory, -11 when a
// demux guard or the host's interrupt ended the reading (message recorded;
// the cues found before it stay).
int32_t orvi_subs_load(orvi_player *p, orvi_stream *s);
// -4 missing or not a subtitle; 0 for external entries and remote players;
// else orvi_subs_load.
int32_t orvi_subs_ensure(orvi_player *p, orvi_stream *s);
// Collects the cues of a demultiplexed subtitle packet (borrowed) of a remote
// source. 0, or -5 when no decoder context can be made.
int32_t orvi_subs_ingest_packet(orvi_player *p, orvi_stream *s, const AVPacket *pkt);
// Image subtitles: DVB, XSUB, PGS.
bool orvi_subs_is_image_codec(int codec_id);
// A text or image cue of entry s built from a decoded subtitle, with its times.
orvi_cue orvi_subs_build_cue(const orvi_stream *s, const AVSubtitle *sub, const AVPacket *pkt,
                             int64_t start_ticks, int64_t end_ticks);

// ---- fonts.cpp -----------------------------------------------------------------

// Makes the libass library and renderer (loading the fonts once) and sets
// them up for a frame of width x height, with the selected video's pixel
// aspect. 0, or -3 with the message recorded.
int32_t orvi_ass_init(orvi_player *p, int32_t width, int32_t height);
// The renderer of overlay slot `slot`, set up as orvi_ass_init does;
// nullptr with the message recorded.
struct ass_renderer *orvi_ass_slot_renderer(orvi_player *p, int slot, int32_t width, int32_t height);
// The pixel aspect (width / height of a stored pixel as displayed) of the
// selected video; 1 without one or without a known aspect.
double orvi_subs_pixel_aspect(const orvi_player *p);
// Adds the font files of dir and its subdirectories (to depth 3) within the
// budgets (each may be nullptr); the number added.
int32_t ass_load_font_dir(orvi_player *p, const char *dir, int32_t depth, int32_t *count_left,
                          uint64_t *bytes_left);
// Releases the cached tracks, the renderer and the library.
void orvi_ass_close(orvi_player *p);
// The renderer state, made on first use; nullptr without memory.
orvi_subs_state *orvi_subs_state_of(orvi_player *p);

// ---- render.cpp ----------------------------------------------------------------

// The pump's subtitle stage: done when an image was handed over at the
// playback clock (orvi_render_subtitle's 0), else nothing_due.
orvi_stage_result orvi_pump_subs(orvi_player *p);
// Cue time as an ASS script time, "H:MM:SS.CC" (hundredths truncated).
void orvi_subs_ass_time(int64_t ticks, char out[32]);
// Appends the script's event line for a text cue (nothing for a cue with no
// source text and no override).
void orvi_subs_event_line(orvi_buf *b, const orvi_cue *c);
// The whole script of a stream's text cues for a frame of w x h.
void orvi_subs_build_script(orvi_buf *b, const orvi_stream *s, int32_t w, int32_t h);
// The slot's transparent canvas of w x h for the images of img: what the
// previous images covered is cleared, and what these cover is remembered.
// nullptr without memory.
uint8_t *orvi_subs_canvas(orvi_subs_state *ss, int slot, int32_t w, int32_t h, const ass_image *img);
// Source-over compositing of a libass image list onto a straight-alpha
// RGBA canvas of w x h (stride w * 4).
void orvi_subs_composite(uint8_t *canvas, int32_t w, int32_t h, const ass_image *img);
// Forgets the slots' cached tracks built from stream (so they are rebuilt);
// with reset_cue also the slots showing it hand over a fresh image.
void orvi_subs_invalidate(orvi_player *p, int32_t stream, bool reset_cue);
// Forgets what both slots show (selection, seek, delay) and tells the
// backend: subtitle_clear, or subtitle_overlay_slot without an image for
// each slot; `always` also when nothing was shown.
void orvi_subs_forget_shown(orvi_player *p, bool always);
// Crops the part box ([x0, y0, x1, y1)) of an RGBA image placed at x, y to
// its pixels with alpha above 0, packed into im (its buffer grown as
// needed); im->w is 0 when nothing shows. False without memory.
bool orvi_subs_crop(orvi_subs_image *im, const uint8_t *rgba, int32_t stride, int32_t x, int32_t y,
                    const int32_t box[4]);

// ---- queries.cpp ---------------------------------------------------------------

// The event text of a cue: the Text field of the decoder's event line, the
// whole line when it has fewer fields, or the packet text without a line.
const char *cue_text_field(const orvi_cue *c);

// ---- overrides.cpp: only exported functions ------------------------------------

// ---- external.cpp --------------------------------------------------------------

// Releases the external subtitle tracks and the reply buffer.
void orvi_more_close(orvi_player *p);
// After a seek: every stream's next-cue cursor restarts from the seek
// position, and the source epoch is raised.
void orvi_more_on_seek(orvi_player *p);
