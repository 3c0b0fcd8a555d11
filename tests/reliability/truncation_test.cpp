// Every fixture cut at many points, with bytes flipped and ranges zeroed,
// written to a file, opened by path and played through the fake with seeks:
// no crash, every call within its bound, a clean end or a clear error, and
// no "played to the end" while a read error waits unreported. The damage is
// drawn from fixed seeds; ORVI_SWEEP_SCALE=N tries N times as many,
// ORVI_SWEEP_SAMPLE=N one in N.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "support/run.h"
#include "support/fixture_files.h"
#include "support/player.h"
#include "support/playthrough.h"

namespace {

constexpr int kShards = 16;

// xorshift64*: the same damage on every machine.
struct Rng {
  uint64_t x;
  explicit Rng(uint64_t seed) : x(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    return x * 0x2545F4914F6CDD1Dull;
  }
  size_t below(size_t n) { return n ? static_cast<size_t>(next() % n) : 0; }
};

struct Damage {
  std::string what;
  std::vector<uint8_t> bytes;
};

// Cuts at the first bytes and spread over the file, bit flips and zeroed
// ranges, half of them in the first 4 KiB where the headers are.
std::vector<Damage> damages_of(const std::vector<uint8_t> &clean, uint64_t seed, int scale) {
  std::vector<Damage> out;
  const size_t size = clean.size();
  std::set<size_t> cuts{1, 17, 300, 4096};
  const int spread = 12 * scale;
  for (int k = 1; k < spread; ++k) cuts.insert(size * static_cast<size_t>(k) / static_cast<size_t>(spread));
  for (size_t c : cuts)
    if (c > 0 && c < size) out.push_back({"cut at " + std::to_string(c), {clean.begin(), clean.begin() + static_cast<long>(c)}});
  Rng rng(seed);
  for (int i = 0; i < 6 * scale; ++i) {
    Damage d{"", clean};
    const size_t span = i % 2 ? size : std::min<size_t>(size, 4096);
    const int flips = 1 + static_cast<int>(rng.below(32));
    for (int f = 0; f < flips; ++f) d.bytes[rng.below(span)] ^= static_cast<uint8_t>(1u << rng.below(8));
    d.what = std::to_string(flips) + " bits flipped, seed " + std::to_string(seed) + "/" + std::to_string(i);
    out.push_back(std::move(d));
  }
  for (int i = 0; i < 6 * scale; ++i) {
    Damage d{"", clean};
    const size_t span = i % 2 ? size : std::min<size_t>(size, 4096);
    const size_t at = rng.below(span), len = 1 + rng.below(i % 3 == 2 ? 16384 : 256);
    for (size_t b = at; b < at + len && b < size; ++b) d.bytes[b] = 0;
    d.what = "zeroed " + std::to_string(len) + " bytes at " + std::to_string(at);
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace

class Truncation : public ::testing::TestWithParam<int> {};

TEST_P(Truncation, DamagedFixturesEndCleanly) {
  TempDir dir;
  const int scale = sweep_scale(), sample = sweep_sample();
  int case_no = GetParam();
  int runs = 0, opened = 0;
  int64_t slowest_ns = 0;
  std::map<std::string, int> known;
  uint64_t seed = static_cast<uint64_t>(GetParam()) * 1000 + 1;
  for (const std::string &name : fixture_files(GetParam(), kShards)) {
    const std::vector<uint8_t> clean = file_bytes(fixture(name.c_str()));
    if (clean.size() < 2) continue;
    // The name keeps its extension, which the demuxer may take as a hint.
    const std::string path = (dir.path / ("damaged-" + name)).string();
    for (const Damage &d : damages_of(clean, seed++, scale)) {
      if (case_no++ % sample != 0) continue;
      {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char *>(d.bytes.data()), static_cast<std::streamsize>(d.bytes.size()));
      }
      const std::string where = name + ", " + d.what;
      runs++;
      const int64_t t0 = orvi_now_ns();
      PlayerPtr p(orvi_open_path(path.c_str(), nullptr));
      EXPECT_LT(orvi_now_ns() - t0, 60'000'000'000) << where << ": the open hangs";
      if (!p) {
        EXPECT_EQ(open_refusal_problem(), "") << where;
        continue;
      }
      opened++;
      PlayPlan plan;
      plan.select_each = runs % 2 == 0;
      plan.fake_options = runs % 5 == 0 ? "{\"hw\":\"all\",\"hw_fail_frame\":3}" : nullptr;
      plan.fast_seek = runs % 2;
      plan.max_calls = 6000;
      plan.framemd5 = runs % 4 == 0;
      const int64_t run_t0 = orvi_now_ns();
      const PlayResult r = play_through(p.get(), plan);
      if (orvi_now_ns() - run_t0 > 3'000'000'000)
        std::fprintf(stderr, "slow run: %s: %lld ms\n", where.c_str(), static_cast<long long>((orvi_now_ns() - run_t0) / 1000000));
      EXPECT_EQ(r.problem, "") << where;
      // ORVI_SWEEP_KEEP=DIR keeps each damaged file that broke something.
      if (!r.problem.empty() && std::getenv("ORVI_SWEEP_KEEP")) {
        std::error_code ec;
        std::filesystem::copy_file(path, std::string(std::getenv("ORVI_SWEEP_KEEP")) + "/" + std::to_string(runs) + "-" + name,
                                   std::filesystem::copy_options::overwrite_existing, ec);
      }
      if (r.known) known[r.known]++;
      if (r.slowest_ns > slowest_ns) slowest_ns = r.slowest_ns;
    }
  }
  std::string k;
  for (const auto &[what, n] : known) k += ", " + std::to_string(n) + " known (" + what + ")";
  std::printf("truncation shard %d (1 in %d): %d damaged files, %d opened, slowest call %lld ms%s\n", GetParam(), sample, runs,
              opened, static_cast<long long>(slowest_ns / 1000000), k.c_str());
}

INSTANTIATE_TEST_SUITE_P(Shards, Truncation, ::testing::Range(0, kShards));
