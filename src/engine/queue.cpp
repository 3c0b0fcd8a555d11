// Bounded per-stream packet queue: a fixed array with read and write
// positions, rewound when it empties and compacted only when the write
// position reaches the end.
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/packet.h>
}

#include "engine/engine.h"

void orvi_q_init(orvi_q *q, int32_t capacity) {
  q->count = 0;
  q->head = 0;
  q->cap = capacity > 0 ? capacity : 32;
  q->items = static_cast<AVPacket **>(std::calloc(static_cast<size_t>(q->cap), sizeof(AVPacket *)));
}

int32_t orvi_q_depth(const orvi_q *q) { return q->items ? q->count - q->head : 0; }

int32_t orvi_q_push(orvi_q *q, const AVPacket *pkt) {
  if (!q->items || !pkt) return -1;
  if (q->count - q->head >= q->cap) return -1;
  if (q->head > 0 && q->count == q->cap) {
    std::memmove(q->items, q->items + q->head,
                 static_cast<size_t>(q->count - q->head) * sizeof(AVPacket *));
    std::memset(q->items + (q->count - q->head), 0, static_cast<size_t>(q->head) * sizeof(AVPacket *));
    q->count -= q->head;
    q->head = 0;
  }
  AVPacket *ref = av_packet_clone(pkt);
  if (!ref) return -1;
  q->items[q->count++] = ref;
  return 0;
}

AVPacket *orvi_q_pop(orvi_q *q) {
  if (!q->items || q->head >= q->count) return nullptr;
  AVPacket *pkt = q->items[q->head];
  q->items[q->head] = nullptr;
  q->head++;
  if (q->head == q->count) q->head = q->count = 0;
  return pkt;
}

void orvi_q_clear(orvi_q *q) {
  if (!q->items) return;
  for (int32_t i = q->head; i < q->count; ++i) av_packet_free(&q->items[i]);
  q->count = 0;
  q->head = 0;
}

void orvi_q_free(orvi_q *q) {
  if (!q) return;
  orvi_q_clear(q);
  std::free(q->items);
  q->items = nullptr;
  q->cap = 0;
  q->count = 0;
  q->head = 0;
}
