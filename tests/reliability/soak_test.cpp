// Open, play a little, seek, close, again and again: the process's resident
// memory must stay flat. The cycles take in subtitles (embedded ones
// rendered, files added through callbacks), passthrough and a frame grab.
// The suite runs a short soak; `make soak` runs ORVI_SOAK_CYCLES=10000 of
// them and full playbacks under valgrind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/faulty_io.h"
#include "support/fixture_files.h"
#include "support/player.h"
#include "support/playthrough.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;  // its quarantine holds freed memory back
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

int64_t rss_kib() {
  long pages = 0, resident = 0;
  FILE *f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE) / 1024;
}

struct Clip {
  const char *name;
  bool by_path;
  size_t cut;  // callback sources: bytes kept, 0 for all
  const char *config = nullptr;
  const char *fake = nullptr;
};

const Clip kClips[] = {
    {"av.mkv", true, 0},         {"av.mp4", false, 0},         {"seek.ts", true, 0},
    {"audio_first.mkv", false, 0}, {"garbage.bin", true, 0},   {"av.mkv", false, 40000},
    {"pq.mkv", true, 0},         {"tone.ts", false, 0},        {"rich.mkv", true, 0},
    {"subs_ass.mkv", true, 0},   {"pgs.mkv", false, 0},
    {"pt_av_ac3.mkv", false, 0, "{\"passthrough\":\"ac3\"}", "{\"spdif\":\"ac3\"}"},
};

// The first subtitle stream as the primary one, and (every third cycle) a
// subtitle file added through callbacks as the secondary one.
void subtitles(orvi_player *p, int cycle, const std::vector<uint8_t> &srt) {
  for (int i = 0; i < orvi_nb_streams(p); ++i)
    if (std::string(orvi_stream_json(p, i)).find("\"kind\":\"subtitle\"") != std::string::npos) {
      orvi_select(p, -1, -1, i, -1);
      break;
    }
  if (cycle % 3 != 0) return;
  FaultyIo file(srt);
  orvi_io io = file.io();
  const int added = orvi_add_external_subtitle_io(p, &io, "subs.srt");
  if (added >= 0) orvi_select(p, -1, -1, -1, added);
}

void cue_queries(orvi_player *p, int cycle) {
  char window[4096];
  const int n = orvi_sub_count(p);
  if (n > 0) {
    (void)orvi_sub_json(p, cycle % n);
    (void)orvi_sub_set_cue_override(p, orvi_sub_index_at(p, 0), 0, "soak");
  }
  (void)orvi_sub_peek_window(p, -1, 0, 50000000, window, sizeof window);
  (void)orvi_next_subtitle(p, -1, window, sizeof window);
  (void)orvi_render_subtitle(p, 10000000);
}

void one_cycle(int cycle, const std::vector<std::vector<uint8_t>> &bytes, const std::vector<uint8_t> &srt) {
  const int k = cycle % static_cast<int>(sizeof kClips / sizeof kClips[0]);
  const Clip &c = kClips[k];
  FaultyIo io(c.by_path ? std::vector<uint8_t>{} : bytes[static_cast<size_t>(k)]);
  if (c.cut && c.cut < io.data.size()) io.data.resize(c.cut);
  orvi_io cb = io.io();
  PlayerPtr p(c.by_path ? orvi_open_path(fixture(c.name).c_str(), c.config) : orvi_open_io(&cb, c.name, c.config));
  if (!p) return;
  (void)orvi_info_json(p.get());
  ASSERT_EQ(orvi_install_fake_backend(p.get(), c.fake ? c.fake : cycle % 4 == 1 ? "{\"hw\":\"all\"}" : nullptr), 0);
  subtitles(p.get(), cycle, srt);
  orvi_play(p.get());
  for (int i = 0; i < 10; ++i)
    if (orvi_pump(p.get(), 0) < 0) break;
  const int64_t d = orvi_duration_ticks(p.get());
  orvi_seek(p.get(), d > 0 ? (static_cast<int64_t>(cycle) * 7919 * 10007) % d : 0, cycle % 2);
  for (int i = 0; i < 10; ++i)
    if (orvi_pump(p.get(), 0) < 0) break;
  cue_queries(p.get(), cycle);
  if (cycle % 5 == 0) {
    std::vector<uint8_t> rgba(32 * 24 * 4);
    (void)orvi_grab_frame(p.get(), d / 3, 32, 24, rgba.data(), static_cast<int>(rgba.size()));
  }
  (void)orvi_status_json(p.get());
  (void)orvi_fake_log_json(p.get());
}

}  // namespace

TEST(Soak, CyclesKeepMemoryFlat) {
  const char *env = std::getenv("ORVI_SOAK_CYCLES");
  const int cycles = env && std::atoi(env) > 0 ? std::atoi(env) : 300;
  std::vector<std::vector<uint8_t>> bytes;
  for (const Clip &c : kClips) bytes.push_back(c.by_path ? std::vector<uint8_t>{} : file_bytes(fixture(c.name)));
  const std::vector<uint8_t> srt = file_bytes(fixture("subs.srt"));

  // Caches of the libraries and the allocator fill during the first cycles.
  const int warm = cycles / 10 > 50 ? cycles / 10 : 50;
  int64_t warm_kib = 0;
  std::string quarters;
  for (int cycle = 0; cycle < cycles + warm; ++cycle) {
    if (cycle == warm) warm_kib = rss_kib();
    if (cycle > warm && (cycle - warm) % (cycles / 4 > 0 ? cycles / 4 : 1) == 0)
      quarters += " " + std::to_string(rss_kib());
    one_cycle(cycle, bytes, srt);
    if (HasFatalFailure()) return;
  }
  const int64_t end_kib = rss_kib();
  std::printf("soak: %d cycles after %d to warm up; resident KiB after the warm-up %lld, then%s, at the end %lld\n",
              cycles, warm, static_cast<long long>(warm_kib), quarters.c_str(), static_cast<long long>(end_kib));
  if (!kAddressSanitizer) {
    EXPECT_LT(end_kib - warm_kib, 8 * 1024) << "resident memory grew";
  }
}

// Whole clips played to their end with a seek on the way, by path and
// through callbacks, in software and through the fake's emulated hardware
// decoder, with subtitles rendered (an embedded styled track and a file added
// through callbacks), with passthrough, and a frame grabbed: `make soak` runs
// this under valgrind's memcheck, which must find no error and no definite
// leak.
TEST(Soak, FullPlaybacks) {
  const struct {
    const char *name;
    bool by_path;
    const char *fake;
    const char *config;
    bool subtitles;
  } runs[] = {{"av.mkv", true, nullptr, nullptr, false},
              {"seek.ts", false, "{\"hw\":\"all\"}", nullptr, false},
              {"audio_first.mkv", false, nullptr, nullptr, false},
              {"subs_ass.mkv", true, nullptr, nullptr, true},
              {"pt_av_ac3.mkv", false, "{\"spdif\":\"ac3\"}", "{\"passthrough\":\"ac3\"}", false}};
  for (const auto &run : runs) {
    FaultyIo io(run.by_path ? std::vector<uint8_t>{} : file_bytes(fixture(run.name)));
    orvi_io cb = io.io();
    PlayerPtr p(run.by_path ? orvi_open_path(fixture(run.name).c_str(), run.config)
                            : orvi_open_io(&cb, run.name, run.config));
    ASSERT_TRUE(p) << run.name;
    ASSERT_EQ(orvi_install_fake_backend(p.get(), run.fake), 0);
    FaultyIo srt(file_bytes(fixture("subs.srt")));
    if (run.subtitles) {
      orvi_io sio = srt.io();
      const int added = orvi_add_external_subtitle_io(p.get(), &sio, "subs.srt");
      ASSERT_GE(added, 0);
      ASSERT_EQ(orvi_select(p.get(), -1, -1, 1, added), 0);
    }
    orvi_play(p.get());
    for (int i = 0; i < 40; ++i) ASSERT_GE(orvi_pump(p.get(), 0), 0) << run.name;
    ASSERT_EQ(orvi_seek(p.get(), 5000000, 0), 0) << run.name;
    ASSERT_EQ(pump_to_end(p.get()), 2) << run.name << ": " << orvi_last_error(p.get());
    EXPECT_GT(orvi_fake_video_frames(p.get()), 20) << run.name;
    EXPECT_TRUE(playthrough_detail::is_json(orvi_fake_log_json(p.get()))) << run.name;
    if (run.subtitles) {
      int overlays = 0;
      orvi_fake_counters(p.get(), nullptr, nullptr, nullptr, &overlays);
      EXPECT_GT(overlays, 0) << run.name;
    }
    std::vector<uint8_t> rgba(32 * 24 * 4);
    EXPECT_EQ(orvi_grab_frame(p.get(), 10000000, 32, 24, rgba.data(), static_cast<int>(rgba.size())),
              static_cast<int>(rgba.size()))
        << run.name;
  }
}
