// Audio passthrough: compressed audio to the backend as IEC 61937 bursts.
#pragma once

#include "core/player.h"
#include "engine/engine.h"

// ---- passthrough.cpp -----------------------------------------------------------

// 1 when the "passthrough" option lists `name` or "all" (pieces separated by
// commas or blanks, compared exactly), else 0.
int32_t orvi_pt_wanted(const orvi_cfg *cfg, const char *name);
// Settles once per stream whether it plays as PCM or as a bitstream; returns
// the stream's pt_state.
orvi_pt_state orvi_pt_decide(orvi_player *p, orvi_stream *s);
// One packet of a bitstream stream: done when handled (or the stream fell
// back to PCM), nothing_due when none is queued, finished when none is and
// the input has ended. It never fails.
orvi_stage_result orvi_pt_pump(orvi_player *p, orvi_stream *s);

// Releases the stream's bitstream muxer, its output and the collected bytes;
// pt_state and pt_codec stay.
void orvi_pt_close(orvi_stream *s);
// After a seek or flush: a stream sent as a bitstream restarts its muxer so
// that no partial burst from before reaches the backend.
void orvi_pt_reset(orvi_player *p, orvi_stream *s);
