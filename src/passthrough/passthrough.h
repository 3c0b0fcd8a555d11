// Audio passthrough: compressed audio to the backend as IEC 61937 bursts.
#pragma once

#include "core/player.h"

// ---- passthrough.cpp -----------------------------------------------------------

// Releases the stream's bitstream muxer and its output buffer.
void orvi_pt_close(orvi_stream *s);
// After a seek or flush: a stream sent as a bitstream restarts its muxer so
// that no partial burst from before reaches the backend.
void orvi_pt_reset(orvi_player *p, orvi_stream *s);
