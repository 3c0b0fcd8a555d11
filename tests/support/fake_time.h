// A time source for a player that stands still until the test moves it on:
// the system clock, the drain of the last audio and the pump's budget run on
// it, and the pump's idle sleeps move it on by what they ask instead of
// sleeping. Timing then does not depend on the machine.
//
//   FakeTime time;                      // outlives the player
//   time.install(p);
//   orvi_play(p);
//   time.advance_ms(30);                // the system clock reads 300000
#pragma once

#include <cstdint>
#include <vector>

#include "engine/engine.h"

struct FakeTime {
  int64_t ns = 1000000000;          // a monotonic reading is never 0
  std::vector<int64_t> sleeps;      // the sleeps asked for, in ns, in order

  void install(orvi_player *p) { orvi_clock_set_time_source(p, orvi_time_source{now_cb, sleep_cb, this}); }
  void advance_ms(int64_t ms) { ns += ms * 1000000; }

  static int64_t now_cb(void *ctx) { return static_cast<FakeTime *>(ctx)->ns; }
  static void sleep_cb(void *ctx, int64_t ns) {
    auto *t = static_cast<FakeTime *>(ctx);
    t->sleeps.push_back(ns);
    t->ns += ns;
  }
};
