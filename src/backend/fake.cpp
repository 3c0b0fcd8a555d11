// The built-in fake backend.
#include "backend/backend.h"

void orvi_fake_attach_free(orvi_player *p) {
  if (!p || !p->fake) return;
  p->fake = nullptr;
}
