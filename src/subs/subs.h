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

// ---- render.cpp ----------------------------------------------------------------

// Releases the libass renderer, its cached tracks and fonts.
void orvi_ass_close(orvi_player *p);

// ---- external.cpp --------------------------------------------------------------

// Releases the external subtitle tracks and the reply buffer.
void orvi_more_close(orvi_player *p);
// After a seek: every stream's next-cue cursor restarts from the seek
// position, and the source epoch is raised.
void orvi_more_on_seek(orvi_player *p);
