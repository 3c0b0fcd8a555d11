// Subtitle renderer state.
#include "subs/subs.h"

void orvi_ass_close(orvi_player *p) {
  // The renderer is created on the first text-cue render; nothing exists yet
  // for a player that never rendered.
  (void)p;
}

int32_t orvi_pump_subs(orvi_player *p, int32_t unused) {
  (void)p;
  (void)unused;
  return 1;  // no overlay is rendered yet, so nothing is ever due
}
