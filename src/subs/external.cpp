// External subtitle tracks.
#include "info/info.h"
#include "subs/subs.h"

void orvi_more_close(orvi_player *p) {
  if (!p) return;
  orvi_buf_free(&p->reply_buf);
}

void orvi_more_on_seek(orvi_player *p) {
  for (int32_t &c : p->cue_cursor) c = -1;
  p->epoch++;
}
