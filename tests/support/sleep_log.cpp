/*
 * Notes how long each nanosleep on a thread asks for while a SleepLog lives there, then lets the
 * real sleep happen. The constructor points a thread-local pointer at the log's own vector and the
 * destructor clears it, so requests outside that span go unrecorded.
 */
#include "support/sleep_log.h"

#include <algorithm>
#include <ctime>
#include <numeric>

extern "C" {
int __real_nanosleep(const timespec *req, timespec *rem);
int __wrap_nanosleep(const timespec *req, timespec *rem);
}

namespace {
// Per thread: players on other threads (the threads test) sleep on their own.
thread_local std::vector<int64_t> *t_requests = nullptr;
}  // namespace

extern "C" int __wrap_nanosleep(const timespec *req, timespec *rem) {
  // Noted before sleeping, so an interrupted sleep still counts in full.
  if (t_requests && req) t_requests->push_back(static_cast<int64_t>(req->tv_sec) * 1000000000 + req->tv_nsec);
  return __real_nanosleep(req, rem);
}

SleepLog::SleepLog() { t_requests = &requests_; }

SleepLog::~SleepLog() { t_requests = nullptr; }

int64_t SleepLog::total_ns() const { return std::accumulate(requests_.begin(), requests_.end(), int64_t{0}); }

int64_t SleepLog::longest_ns() const {
  return requests_.empty() ? 0 : *std::max_element(requests_.begin(), requests_.end());
}
