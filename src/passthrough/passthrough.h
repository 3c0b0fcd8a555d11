// Audio passthrough: compressed audio to the backend as IEC 61937 bursts.
#pragma once

#include "core/player.h"

// ---- passthrough.cpp -----------------------------------------------------------

// Releases the stream's bitstream muxer and its output buffer.
void orvi_pt_close(orvi_stream *s);
