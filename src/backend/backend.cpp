// Backend table installation and the slot-call helpers.
#include "backend/backend.h"

void orvi_backend_video_set_hdr(orvi_player *p, const orvi_hdr *h) {
  orvi_be_call(p, &orvi_backend::video_set_hdr, 0, h);
}
