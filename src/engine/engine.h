// Playback engine: packet queues, selection, decoders, the pump, clock and
// transport, video and audio output, seeking, status reports.
#pragma once

#include "core/player.h"

// ---- queue.cpp ---------------------------------------------------------------

void orvi_q_init(orvi_q *q, int32_t capacity);
int32_t orvi_q_depth(const orvi_q *q);
// 0 when a new reference was queued; -1 otherwise. The caller keeps pkt.
int32_t orvi_q_push(orvi_q *q, const AVPacket *pkt);
// The oldest packet, owned by the caller; nullptr when empty.
AVPacket *orvi_q_pop(orvi_q *q);
void orvi_q_clear(orvi_q *q);
void orvi_q_free(orvi_q *q);

// ---- seek.cpp ----------------------------------------------------------------

// Seeks the demuxer to target - back_off (not below 0) and drops what every
// stream holds. 0, or -7 with the message recorded.
int seek_demux_and_flush(orvi_player *p, int64_t target, int64_t back_off);
// orvi_seek without the closed check; stores the landing time when asked.
int orvi_seek_common(orvi_player *p, int64_t target, int32_t fast, int64_t *landed);
