/*
 * Checks the packet queue on its own, then the queues a freshly opened player gets. Most tests
 * push small packets numbered by pts and look both at what comes out and at the raw head, tail and
 * items, so they fix the array layout as well as first-in, first-out order. Live packets sit
 * between head and tail; a push writes at tail, a pop takes from head. A push leaves the caller
 * owning its packet, while a pop hands ownership to the caller.
 */
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
}

#include "engine/engine.h"
#include "support/player.h"

namespace {

struct PacketFree {
  // av_packet_free nulls the pointer it is given, here only the by-value parameter.
  void operator()(AVPacket *p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

// A packet with a 4-byte payload of its own and pts = id.
Packet make_packet(int id) {
  Packet p(av_packet_alloc());
  if (!p || av_new_packet(p.get(), 4) < 0) return nullptr;
  // The id fills every payload byte, so it must fit in one byte for a content check to match it.
  std::memset(p->data, id, 4);
  p->pts = id;
  return p;
}

// The destructor frees the queue again even if a test already did, so orvi_q_free must accept a
// queue it has emptied.
struct Queue {
  explicit Queue(int32_t capacity) { orvi_q_init(&q, capacity); }
  ~Queue() { orvi_q_free(&q); }
  orvi_q q{};
};

// Frees the popped packet and returns -1 for an empty queue, so ids must not be negative.
int64_t pop_pts(orvi_q *q) {
  Packet p(orvi_q_pop(q));
  return p ? p->pts : -1;
}

}  // namespace

TEST(Queue, CapacityDefaultsTo32) {
  for (int32_t cap : {0, -5}) {
    Queue q(cap);
    EXPECT_EQ(q.q.cap, 32) << cap;
    ASSERT_NE(q.q.items, nullptr);
    Packet pkt = make_packet(1);
    // One packet can be pushed repeatedly because the caller keeps it after each push.
    int accepted = 0;
    while (orvi_q_push(&q.q, pkt.get()) == 0) ++accepted;
    EXPECT_EQ(accepted, 32) << cap;
  }
  Queue q(7);
  EXPECT_EQ(q.q.cap, 7);
  EXPECT_EQ(q.q.tail, 0);
  EXPECT_EQ(q.q.head, 0);
  EXPECT_EQ(orvi_q_depth(&q.q), 0);
}

TEST(Queue, FullQueueCompactsOnlyWhenTheWritePositionIsAtTheEnd) {
  Queue q(4);
  Packet pkt[6];
  for (int i = 0; i < 6; ++i) pkt[i] = make_packet(i + 1);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(orvi_q_push(&q.q, pkt[i].get()), 0) << i;
  EXPECT_EQ(orvi_q_depth(&q.q), 4);
  EXPECT_EQ(orvi_q_push(&q.q, pkt[4].get()), -1);
  EXPECT_EQ(q.q.tail, 4);
  EXPECT_EQ(q.q.head, 0);

  EXPECT_EQ(pop_pts(&q.q), 1);
  EXPECT_EQ(q.q.head, 1);
  EXPECT_EQ(q.q.items[0], nullptr) << "a handed-out slot holds nothing";

  // The write position is at the end: the three queued packets move first.
  ASSERT_EQ(orvi_q_push(&q.q, pkt[4].get()), 0);
  EXPECT_EQ(q.q.head, 0);
  EXPECT_EQ(q.q.tail, 4);
  EXPECT_EQ(orvi_q_depth(&q.q), 4);
  // Packets 2, 3 and 4 moved from slots 1-3 to 0-2, which left slot 3 for packet 5.
  EXPECT_EQ(q.q.items[0]->pts, 2);
  EXPECT_EQ(q.q.items[3]->pts, 5);
  EXPECT_EQ(orvi_q_push(&q.q, pkt[5].get()), -1);

  for (int64_t want : {2, 3, 4, 5}) EXPECT_EQ(pop_pts(&q.q), want);
  EXPECT_EQ(orvi_q_depth(&q.q), 0);
}

TEST(Queue, NoMoveWhileTheArrayHasRoomAtTheEnd) {
  Queue q(4);
  Packet a = make_packet(1), b = make_packet(2), c = make_packet(3);
  ASSERT_EQ(orvi_q_push(&q.q, a.get()), 0);
  ASSERT_EQ(orvi_q_push(&q.q, b.get()), 0);
  EXPECT_EQ(pop_pts(&q.q), 1);
  ASSERT_EQ(orvi_q_push(&q.q, c.get()), 0);
  // Slot 0 is free, but tail was 2 of 4, so the third packet goes straight into slot 2 and head
  // stays at 1.
  EXPECT_EQ(q.q.head, 1);
  EXPECT_EQ(q.q.tail, 3);
  EXPECT_EQ(q.q.items[2]->pts, 3);
}

TEST(Queue, PoppingTheLastPacketRewinds) {
  Queue q(4);
  Packet a = make_packet(1), b = make_packet(2), c = make_packet(3);
  ASSERT_EQ(orvi_q_push(&q.q, a.get()), 0);
  ASSERT_EQ(orvi_q_push(&q.q, b.get()), 0);
  EXPECT_EQ(pop_pts(&q.q), 1);
  EXPECT_EQ(pop_pts(&q.q), 2);
  // Without the rewind both positions would stay at 2 and the next packet would land in slot 2
  // instead of slot 0.
  EXPECT_EQ(q.q.head, 0);
  EXPECT_EQ(q.q.tail, 0);
  ASSERT_EQ(orvi_q_push(&q.q, c.get()), 0);
  EXPECT_EQ(q.q.items[0]->pts, 3);
  EXPECT_EQ(q.q.tail, 1);
  EXPECT_EQ(q.q.head, 0);

  // Pop on an empty queue returns nothing and changes nothing.
  EXPECT_EQ(pop_pts(&q.q), 3);
  EXPECT_EQ(orvi_q_pop(&q.q), nullptr);
  EXPECT_EQ(q.q.tail, 0);
  EXPECT_EQ(q.q.head, 0);
}

TEST(Queue, CallerKeepsItsPacket) {
  Queue q(4);
  Packet pkt = make_packet(9);
  // Kept to show that the push neither moves the payload out of the caller's packet nor replaces
  // it.
  uint8_t *data = pkt->data;
  ASSERT_EQ(orvi_q_push(&q.q, pkt.get()), 0);
  EXPECT_EQ(pkt->data, data);
  EXPECT_EQ(pkt->size, 4);
  EXPECT_EQ(pkt->pts, 9);
  ASSERT_NE(pkt->buf, nullptr);
  EXPECT_EQ(pkt->data[0], 9);
  pkt.reset();  // releasing the caller's packet leaves the queued copy intact

  Packet out(orvi_q_pop(&q.q));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size, 4);
  EXPECT_EQ(out->pts, 9);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out->data[i], 9);
}

TEST(Queue, RefusesWithoutArrayOrPacket) {
  orvi_q q{};
  Packet pkt = make_packet(1);
  EXPECT_EQ(orvi_q_push(&q, pkt.get()), -1);
  EXPECT_EQ(orvi_q_pop(&q), nullptr);
  // With head at 0, plain subtraction would report a depth of 3.
  q.tail = 3;  // positions are not trusted without an array
  EXPECT_EQ(orvi_q_depth(&q), 0);
  orvi_q_clear(&q);
  EXPECT_EQ(q.tail, 3) << "clear on a queue without array does nothing";
  q.tail = 0;
  orvi_q_free(&q);
  orvi_q_free(nullptr);

  Queue ok(2);
  EXPECT_EQ(orvi_q_push(&ok.q, nullptr), -1);
  EXPECT_EQ(orvi_q_depth(&ok.q), 0);
}

TEST(Queue, ClearAndFreeReleaseQueuedPackets) {
  Queue q(4);
  Packet a = make_packet(1), b = make_packet(2), c = make_packet(3);
  for (AVPacket *p : {a.get(), b.get(), c.get()}) ASSERT_EQ(orvi_q_push(&q.q, p), 0);
  // Moves head to 1, so the clear starts from a queue whose first slot is already empty.
  EXPECT_EQ(pop_pts(&q.q), 1);
  orvi_q_clear(&q.q);  // the sanitizer build checks that nothing leaks
  EXPECT_EQ(orvi_q_pop(&q.q), nullptr);
  EXPECT_EQ(q.q.tail, 0);
  EXPECT_EQ(q.q.head, 0);
  // Clear keeps the array and its capacity, so the queue takes packets again without a new init;
  // free gives up both.
  EXPECT_EQ(q.q.cap, 4);
  ASSERT_NE(q.q.items, nullptr);
  ASSERT_EQ(orvi_q_push(&q.q, a.get()), 0);

  orvi_q_free(&q.q);
  EXPECT_EQ(q.q.items, nullptr);
  EXPECT_EQ(q.q.cap, 0);
  EXPECT_EQ(q.q.tail, 0);
  EXPECT_EQ(q.q.head, 0);
}

TEST(Queue, ProbeGivesEveryEntryTheConfiguredCapacity) {
  struct {
    const char *config;
    // Without a setting the player's queues hold 64, not the 32 that orvi_q_init falls back to for
    // a capacity of 0 or less.
    int32_t cap;
  } cases[] = {{nullptr, 64}, {R"({"video_queue":16})", 16}};
  for (const auto &c : cases) {
    PlayerPtr p = open_fixture("rich.mkv", c.config);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->nb_streams, 4);
    for (int i = 0; i < p->nb_streams; ++i) {  // attachments included
      EXPECT_NE(p->streams[i].q.items, nullptr) << i;
      EXPECT_EQ(p->streams[i].q.cap, c.cap) << i;
      EXPECT_EQ(orvi_q_depth(&p->streams[i].q), 0) << i;
    }
  }
}
