// The cue store of subtitle streams.
#include <cstdlib>
#include <cstring>

#include "subs/subs.h"

void orvi_cue_free(orvi_cue *c) {
  if (!c) return;
  std::free(c->text);
  std::free(c->ass);
  std::free(c->bitmap);
  std::free(c->palette);
  std::free(c->override);
  std::memset(c, 0, sizeof *c);
}
