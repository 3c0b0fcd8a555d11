// External subtitle tracks.
#include "info/info.h"
#include "subs/subs.h"

void orvi_more_close(orvi_player *p) {
  if (!p) return;
  orvi_buf_free(&p->reply_buf);
}
