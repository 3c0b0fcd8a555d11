/*
 * Lets a set number of av_packet_alloc calls through and then returns null, until the guard object
 * is destroyed. The counters are global and unlocked, so use one guard at a time and on one
 * thread.
 */
#include "support/alloc_fail.h"

extern "C" {
#include <libavcodec/packet.h>

AVPacket *__real_av_packet_alloc(void);
AVPacket *__wrap_av_packet_alloc(void);
}

namespace {
int g_succeed_left = -1;  // -1: no failure armed
int g_refused = 0;
}  // namespace

extern "C" AVPacket *__wrap_av_packet_alloc(void) {
  if (g_succeed_left == 0) {
    g_refused++;
    return nullptr;
  }
  if (g_succeed_left > 0) g_succeed_left--;
  return __real_av_packet_alloc();
}

PacketAllocFailure::PacketAllocFailure(int succeed_first) {
  g_succeed_left = succeed_first;
  g_refused = 0;
}

PacketAllocFailure::~PacketAllocFailure() { g_succeed_left = -1; }

int PacketAllocFailure::refused() { return g_refused; }
