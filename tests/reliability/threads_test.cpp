// Many players at once, one thread per player as a host may run them: good
// and bad sources opened by path and through callbacks, played through the
// fake with seeks, subtitles rendered (files added through callbacks too) and
// passthrough, some decoding on FFmpeg's threads, closed, round after round.
// The suite runs it as it is; `make tsan-test` runs it again under
// ThreadSanitizer, where a data race between players (or between FFmpeg's
// decoder threads and a player) fails it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/faulty_io.h"
#include "support/fixture_files.h"
#include "support/player.h"
#include "support/playthrough.h"

namespace {

struct Source {
  const char *name;
  bool by_path;
  Fault fault;  // for callback sources
  int64_t cut;  // callback sources: bytes kept, 0 for all
  const char *config = nullptr;
  const char *fake = nullptr;
};

const Source kSources[] = {
    {"av.mkv", true, Fault::none, 0},
    {"av.mp4", false, Fault::none, 0},
    {"seek.ts", true, Fault::none, 0},
    {"audio_first.mkv", false, Fault::short_reads, 0},
    {"pq.mkv", true, Fault::none, 0},
    {"tone.ts", false, Fault::read_fails_once, 0},
    {"gap.mkv", true, Fault::none, 0},
    {"av.mkv", false, Fault::none, 30000},  // cut short
    {"garbage.bin", true, Fault::none, 0},
    {"zeros.dat", false, Fault::none, 0},
    {"no-such-file.mkv", true, Fault::none, 0},
    {"short_audio.mkv", false, Fault::seek_fails_from, 0},
    {"pcm48_mono.mkv", true, Fault::none, 0},
    {"av.mp4", false, Fault::read_fails_from, 0},
    {"subs_ass.mkv", true, Fault::none, 0},
    {"subs_srt.mkv", false, Fault::none, 0},
    {"pgs.mkv", false, Fault::short_reads, 0},
    {"pt_av_ac3.mkv", false, Fault::none, 0, "{\"passthrough\":\"ac3\"}", "{\"spdif\":\"ac3\"}"},
    // Decoders on FFmpeg's threads inside players on threads of the host's.
    {"seek_b.mkv", true, Fault::none, 0, "{\"decoder_threads\":4}"},
    {"skip_hevc.mkv", false, Fault::short_reads, 0, "{\"decoder_threads\":0}"},
    {"vp9.webm", true, Fault::none, 0, "{\"decoder_threads\":3}", "{\"hw\":\"vp9\",\"hw_fail_frame\":9}"},
};
constexpr int kNbSources = sizeof kSources / sizeof kSources[0];

// One player's life on its thread; what went wrong, empty when nothing did.
std::string one_player(const Source &s, int round) {
  const std::string where = std::string(s.name) + " round " + std::to_string(round) + ": ";
  std::vector<uint8_t> bytes;
  FaultyIo io({});
  orvi_io cb{};
  PlayerPtr p;
  if (s.by_path) {
    p.reset(orvi_open_path(fixture(s.name).c_str(), s.config));
  } else {
    bytes = file_bytes(fixture(s.name));
    if (s.cut > 0 && static_cast<size_t>(s.cut) < bytes.size()) bytes.resize(static_cast<size_t>(s.cut));
    // Faults strike at different calls on different threads and rounds.
    io = FaultyIo(std::move(bytes), s.fault, s.fault == Fault::short_reads ? 99 : 20 + round * 37);
    cb = io.io();
    p.reset(orvi_open_io(&cb, s.name, s.config));
  }
  if (!p) {
    const std::string why = open_refusal_problem();
    return why.empty() ? "" : where + why;
  }
  // Every other player adds a subtitle file through callbacks, which the
  // playthrough plays along when the source has none of its own.
  FaultyIo srt(round % 2 == 0 ? file_bytes(fixture("subs.srt")) : std::vector<uint8_t>{});
  orvi_io scb = srt.io();
  if (round % 2 == 0 && orvi_add_external_subtitle_io(p.get(), &scb, "subs.srt") < 0)
    return where + "adding a subtitle file: " + orvi_last_error(p.get());
  PlayPlan plan;
  plan.select_each = round % 2 == 1;
  plan.fake_options = s.fake ? s.fake : round % 3 == 2 ? "{\"hw\":\"all\"}" : nullptr;
  plan.fast_seek = round % 2;
  plan.max_calls = 2000;
  // Many threads share the cores, and ThreadSanitizer slows each one down:
  // twice the hang guards.
  plan.pump_limit_ns = 40'000'000'000;
  plan.seek_limit_ns = 60'000'000'000;
  plan.max_run_ns = 120'000'000'000;
  const PlayResult r = play_through(p.get(), plan);
  return r.problem.empty() ? "" : where + r.problem;
}

}  // namespace

TEST(Threads, ManyPlayersOnManyThreads) {
  constexpr int kThreads = 16;
  // ORVI_THREAD_ROUNDS=N runs N rounds for a longer look.
  const char *env = std::getenv("ORVI_THREAD_ROUNDS");
  const int kRounds = env && std::atoi(env) > 0 ? std::atoi(env) : 4;
  std::vector<std::string> problems(kThreads);
  std::atomic<int> players{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds && problems[t].empty(); ++round) {
        problems[t] = one_player(kSources[(t + round * 5) % kNbSources], round);
        players++;
      }
    });
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(problems[t], "") << "thread " << t;
  EXPECT_EQ(players.load(), kThreads * kRounds);
  std::printf("threads: %d threads, %d players\n", kThreads, players.load());
}
