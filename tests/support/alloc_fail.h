// Countdown fault injection for av_packet_alloc. The test program is linked
// with --wrap=av_packet_alloc, so the library code built into it (and the
// tests themselves) allocate packets through a wrapper; FFmpeg's own calls
// are not affected.
//
//   {
//     PacketAllocFailure fail(1);   // one more allocation succeeds, then all fail
//     EXPECT_EQ(orvi_combine(...), -5);
//   }                                // allocations work again
#pragma once

struct PacketAllocFailure {
  explicit PacketAllocFailure(int succeed_first = 0);
  ~PacketAllocFailure();
  PacketAllocFailure(const PacketAllocFailure &) = delete;
  PacketAllocFailure &operator=(const PacketAllocFailure &) = delete;
  // Allocations refused so far.
  static int refused();
};
