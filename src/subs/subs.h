// Subtitles: cue store, renderer, overlays, queries, overrides, external files.
#pragma once

#include <cstdint>

#include "core/player.h"

// One subtitle cue; it owns its strings and buffers.
struct orvi_cue {
  int32_t kind;  // 1 image, 0 text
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
};

// ---- cues.cpp ------------------------------------------------------------------

// Frees what a cue owns and zeroes it. nullptr: nothing.
void orvi_cue_free(orvi_cue *c);
// Collects the cues of a demultiplexed subtitle packet (borrowed) of a remote
// source. 0, or -5 when no decoder context can be made.
int32_t orvi_subs_ingest_packet(orvi_player *p, orvi_stream *s, const AVPacket *pkt);

// ---- render.cpp ----------------------------------------------------------------

// Releases the libass renderer, its cached tracks and fonts.
void orvi_ass_close(orvi_player *p);
// The pump's subtitle stage (its argument is unused): 1 when no subtitle
// stream is selected, else the result of rendering at the playback clock.
int32_t orvi_pump_subs(orvi_player *p, int32_t unused);

// ---- external.cpp --------------------------------------------------------------

// Releases the external subtitle tracks and the reply buffer.
void orvi_more_close(orvi_player *p);
// After a seek: every stream's next-cue cursor restarts from the seek
// position, and the source epoch is raised.
void orvi_more_on_seek(orvi_player *p);
