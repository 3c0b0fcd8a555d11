// Audio passthrough state of a stream.
extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/engine.h"
#include "passthrough/passthrough.h"

// No bitstream writer exists yet: every stream is decoded to PCM.
int32_t orvi_pt_decide(orvi_player *p, orvi_stream *s) {
  (void)p;
  if (s->pt_state == 0) s->pt_state = 1;
  return s->pt_state;
}

int32_t orvi_pt_pump(orvi_player *p, orvi_stream *s) {
  return p->eof && orvi_q_depth(&s->q) == 0 ? 2 : 1;
}

void orvi_pt_close(orvi_stream *s) {
  if (!s) return;
  if (s->pt_mux) {
    if (s->pt_mux->pb) avio_context_free(&s->pt_mux->pb);
    avformat_free_context(s->pt_mux);
    s->pt_mux = nullptr;
  }
  av_freep(&s->pt_out_buf);
}

void orvi_pt_reset(orvi_player *p, orvi_stream *s) {
  (void)p;
  // Only a stream in bitstream mode (state 2) has a muxer to restart.
  if (!s || s->pt_state != 2) return;
}
