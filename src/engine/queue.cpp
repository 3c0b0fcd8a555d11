// Bounded per-stream packet queue: a fixed array with read and write
// positions, rewound when it empties and compacted only when the write
// position reaches the end. A push over capacity grows the array, for the
// pump's reading beyond capacity while another stream starves.
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/packet.h>
}

#include "engine/engine.h"

void orvi_q_init(orvi_q *q, int32_t capacity) {
  q->tail = 0;
  q->head = 0;
  q->cap = capacity > 0 ? capacity : 32;
  q->bytes = 0;
  q->items = static_cast<AVPacket **>(std::calloc(static_cast<size_t>(q->cap), sizeof(AVPacket *)));
  q->slots = q->items ? q->cap : 0;
}

int32_t orvi_q_depth(const orvi_q *q) { return q->items ? q->tail - q->head : 0; }

namespace {

// Stores a new reference at the write position, moving the queued packets to
// the front first when the write position has reached the end of the array.
int32_t append(orvi_q *q, const AVPacket *pkt) {
  if (q->head > 0 && q->tail == q->slots) {
    std::memmove(q->items, q->items + q->head,
                 static_cast<size_t>(q->tail - q->head) * sizeof(AVPacket *));
    std::memset(q->items + (q->tail - q->head), 0, static_cast<size_t>(q->head) * sizeof(AVPacket *));
    q->tail -= q->head;
    q->head = 0;
  }
  if (q->tail == q->slots) return -1;
  AVPacket *ref = av_packet_clone(pkt);
  if (!ref) return -1;
  q->items[q->tail++] = ref;
  q->bytes += ref->size;
  return 0;
}

}  // namespace

int32_t orvi_q_push(orvi_q *q, const AVPacket *pkt) {
  if (!q->items || !pkt) return -1;
  if (q->tail - q->head >= q->cap) return -1;
  return append(q, pkt);
}

int32_t orvi_q_push_over(orvi_q *q, const AVPacket *pkt) {
  if (!q->items || !pkt) return -1;
  if (q->tail == q->slots && q->head == 0) {
    if (q->slots > INT32_MAX / 2) return -1;
    int32_t grown = q->slots * 2;
    void *d = std::realloc(q->items, static_cast<size_t>(grown) * sizeof(AVPacket *));
    if (!d) return -1;
    q->items = static_cast<AVPacket **>(d);
    std::memset(q->items + q->slots, 0, static_cast<size_t>(grown - q->slots) * sizeof(AVPacket *));
    q->slots = grown;
  }
  return append(q, pkt);
}

AVPacket *orvi_q_pop(orvi_q *q) {
  if (!q->items || q->head >= q->tail) return nullptr;
  AVPacket *pkt = q->items[q->head];
  q->items[q->head] = nullptr;
  q->head++;
  q->bytes -= pkt->size;
  if (q->head == q->tail) q->head = q->tail = 0;
  return pkt;
}

void orvi_q_clear(orvi_q *q) {
  if (!q->items) return;
  for (int32_t i = q->head; i < q->tail; ++i) av_packet_free(&q->items[i]);
  q->tail = 0;
  q->head = 0;
  q->bytes = 0;
}

void orvi_q_free(orvi_q *q) {
  if (!q) return;
  orvi_q_clear(q);
  std::free(q->items);
  q->items = nullptr;
  q->cap = 0;
  q->slots = 0;
  q->tail = 0;
  q->head = 0;
}
