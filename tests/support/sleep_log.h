// The sleeps of the library code, as it asks for them. The test program is
// linked with --wrap=nanosleep, so the engine built into it sleeps through a
// wrapper that notes each request on the calling thread; FFmpeg's own calls
// and the test framework's are not affected. Lets a test say how the pump
// slept without timing it.
//
//   SleepLog log;                       // from now on, on this thread
//   orvi_pump(p, 20);
//   EXPECT_EQ(log.count(), 4);
#pragma once

#include <cstdint>
#include <vector>

struct SleepLog {
  SleepLog();
  ~SleepLog();
  SleepLog(const SleepLog &) = delete;
  SleepLog &operator=(const SleepLog &) = delete;
  // Each request, in ns, in order.
  const std::vector<int64_t> &requests() const { return requests_; }
  int count() const { return static_cast<int>(requests_.size()); }
  int64_t total_ns() const;
  int64_t longest_ns() const;

 private:
  std::vector<int64_t> requests_;
};
