// Subtitle renderer state.
#include "subs/subs.h"

void orvi_ass_close(orvi_player *p) {
  // The renderer is created on the first text-cue render; nothing exists yet
  // for a player that never rendered.
  (void)p;
}
