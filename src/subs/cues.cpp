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

int32_t orvi_subs_ingest_packet(orvi_player *p, orvi_stream *s, const AVPacket *pkt) {
  // Cue collection from packets is not built yet; the packet stays the caller's.
  (void)p;
  (void)s;
  (void)pkt;
  return 0;
}
