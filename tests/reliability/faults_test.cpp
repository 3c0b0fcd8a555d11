// Host callbacks that fail, lie or stall, over every fixture, for a range of
// call counts: each run either refuses the open with a code and a message, or
// plays to a clean end or a clear error within its bounds, and closes (the
// sanitizer build checks that nothing leaks).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <set>

#include "support/faulty_io.h"
#include "support/fixture_files.h"
#include "support/player.h"
#include "support/playthrough.h"

namespace {

constexpr int kShards = 16;
constexpr int kTimeoutMs = 40;  // read and open time-outs while a read blocks
constexpr int kBlockMs = 90;

struct Tally {
  int runs = 0, opened = 0;
  int64_t slowest_ns = 0;  // the longest single call of any run
  std::map<std::string, int> known;
  std::string known_text() const {
    std::string s;
    for (const auto &[what, n] : known) s += ", " + std::to_string(n) + " known (" + what + ")";
    return s;
  }
};

// Call counts to fail at: the first calls one by one, then spread over all
// the calls a clean run makes.
std::vector<int64_t> counts_over(int64_t total) {
  std::set<int64_t> n{0, 1, 2, 3, 5, 8};
  for (int64_t k = 1; k < 8; ++k) n.insert(total * k / 8);
  n.insert(total > 1 ? total - 1 : 0);
  std::vector<int64_t> out;
  for (int64_t v : n)
    if (v <= total) out.push_back(v);
  return out;
}

// One run: open over the faulty callbacks, play, close.
void run_one(const std::string &name, const std::vector<uint8_t> &bytes, Fault f, int64_t n, Tally &t,
             FaultyIo *clean_out = nullptr) {
  FaultyIo io(bytes, f, n);
  io.block_ms = kBlockMs;
  const std::string cfg = f == Fault::read_blocks
                              ? "{\"read_timeout_ms\":" + std::to_string(kTimeoutMs) +
                                    ",\"open_timeout_ms\":" + std::to_string(kTimeoutMs * 2) + "}"
                              : "";
  orvi_io cb = io.io();
  const std::string where = name + " " + fault_name(f) + " n=" + std::to_string(n);
  t.runs++;
  const int64_t t0 = orvi_now_ns();
  PlayerPtr p(orvi_open_io(&cb, name.c_str(), cfg.empty() ? nullptr : cfg.c_str()));
  const int64_t open_ms = (orvi_now_ns() - t0) / 1000000;
  EXPECT_LT(open_ms, 60000) << where << ": the open hangs (" << open_ms << " ms)";
  if (!p) {
    EXPECT_EQ(open_refusal_problem(), "") << where;
    if (clean_out) *clean_out = io;
    return;
  }
  t.opened++;
  io.mark();
  PlayPlan plan;
  // Parts of the run taken by turns, to keep the sweep short.
  plan.select_each = n % 2 == 0;
  plan.subtitles = plan.tools = n % 3 != 1;
  plan.fake_options = n % 3 == 1 ? "{\"hw\":\"all\"}" : nullptr;
  plan.fast_seek = static_cast<int>(n % 2);
  plan.framemd5 = n % 5 == 2;
  PlayResult r = play_through(p.get(), plan);
  EXPECT_EQ(r.problem, "") << where;
  if (r.known) t.known[r.known]++;
  if (r.slowest_ns > t.slowest_ns) t.slowest_ns = r.slowest_ns;
  p.reset();
  if (clean_out) *clean_out = io;
}

}  // namespace

class Faults : public ::testing::TestWithParam<int> {};

TEST_P(Faults, EveryFixtureEndsCleanlyUnderFaultyCallbacks) {
  Tally t;
  const int sample = sweep_sample();
  int fixture_no = 0;
  for (const std::string &name : fixture_files(GetParam(), kShards)) {
    const std::vector<uint8_t> bytes = file_bytes(fixture(name.c_str()));
    if (bytes.size() > 600000) continue;  // the largest fixtures are swept by the truncation tests
    FaultyIo clean({});
    run_one(name, bytes, Fault::none, 0, t, &clean);

    // A sampled sweep takes every sample-th case, from an offset that moves
    // with the fixture, so that each kind of fault still meets most files.
    int case_no = fixture_no++;
    auto run = [&](Fault f, int64_t n) {
      if (case_no++ % sample == 0) run_one(name, bytes, f, n, t);
    };
    for (Fault f : {Fault::read_fails_from, Fault::read_fails_once, Fault::read_zero_once})
      for (int64_t n : counts_over(clean.reads)) run(f, n);
    for (int64_t n : counts_over(clean.seeks)) run(Fault::seek_fails_from, n);
    for (int64_t n : {int64_t{0}, clean.seeks / 2}) run(Fault::seek_lies_from, n);
    for (int64_t n : counts_over(clean.interrupts)) run(Fault::interrupt_from, n);
    for (int64_t n : {0, 6, 187, 4095}) run(Fault::short_reads, n);
    for (int64_t n : {int64_t{0}, clean.reads / 2}) run(Fault::read_blocks, n);
    run(Fault::size_unknown, 0);
    run(Fault::size_larger, 12345);
    run(Fault::size_smaller, 100);
    run(Fault::no_seek, 0);
    run(Fault::no_size, 0);
    if (known::host_reads_clamped)
      for (int64_t n : counts_over(clean.reads)) run(Fault::more_than_asked, n);
  }
  std::printf("faults shard %d (1 in %d): %d runs, %d opened, slowest call %lld ms%s\n", GetParam(), sample, t.runs, t.opened,
              static_cast<long long>(t.slowest_ns / 1000000), t.known_text().c_str());
}

INSTANTIATE_TEST_SUITE_P(Shards, Faults, ::testing::Range(0, kShards));

// A read that answers more than it was asked for from its very first call:
// unclamped, the demuxer's buffer end would move past its allocation.
TEST(Faults, ReadAnsweringMoreThanAskedFromTheStart) {
  FaultyIo io(file_bytes(fixture("av.mkv")), Fault::more_than_asked, 0);
  orvi_io cb = io.io();
  PlayerPtr p(orvi_open_io(&cb, "av.mkv", nullptr));
  if (!p) return;  // refusing the source is a clean answer too
  ASSERT_EQ(orvi_install_fake_backend(p.get(), nullptr), 0);
  PlayResult r = play_through(p.get());
  EXPECT_EQ(r.problem, "");
}
