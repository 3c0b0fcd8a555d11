// engine_bench: the engine's seeks and opens measured in one process, in CPU
// time, for bench/rows/15-engine.sh.
//
//   engine_bench seek FILE T...   opens FILE and makes an accurate seek to each
//                                 target T (seconds); prints the CPU seconds
//                                 spent in the seeks and their number (and
//                                 each landing on stderr)
//   engine_bench play FILE        plays FILE to its end through the fake
//                                 backend as fast as it decodes (measured
//                                 from outside: the command-line host would
//                                 add the libraries of its own outputs)
//   engine_bench open FILE N      opens and closes FILE N times with the
//                                 library; prints the CPU seconds
//   engine_bench avopen FILE N    the same with libavformat alone:
//                                 avformat_open_input, avformat_find_stream_info,
//                                 avformat_close_input
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

#include "orvi.h"

namespace {

double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int seeks(const char *file, int n, char **targets) {
  orvi_player *p = orvi_open_path(file, nullptr);
  if (!p) {
    std::fprintf(stderr, "engine_bench: cannot open %s: %s\n", file, orvi_last_open_error());
    return 1;
  }
  if (orvi_install_fake_backend(p, nullptr) != 0) return 1;
  double spent = 0;
  for (int i = 0; i < n; ++i) {
    const auto target = static_cast<int64_t>(std::strtod(targets[i], nullptr) * 1e7);
    const double t0 = cpu_now();
    const int r = orvi_seek(p, target, 0);
    spent += cpu_now() - t0;
    if (r != 0) {
      std::fprintf(stderr, "engine_bench: seek to %s failed: %s\n", targets[i], orvi_last_error(p));
      return 1;
    }
    std::fprintf(stderr, "seek to %s landed %.3f\n", targets[i],
                 static_cast<double>(orvi_last_seek_landed_ticks(p)) / 1e7);
  }
  orvi_close(p);
  std::printf("%.6f %d\n", spent, n);
  return 0;
}

int play(const char *file) {
  orvi_player *p = orvi_open_path(file, nullptr);
  if (!p) {
    std::fprintf(stderr, "engine_bench: cannot open %s: %s\n", file, orvi_last_open_error());
    return 1;
  }
  if (orvi_install_fake_backend(p, nullptr) != 0) return 1;
  orvi_play(p);
  int r = 0;
  while ((r = orvi_pump(p, 0)) != 2)
    if (r < 0) {
      std::fprintf(stderr, "engine_bench: playback failed: %s\n", orvi_last_error(p));
      return 1;
    }
  std::printf("%d\n", orvi_fake_video_frames(p));
  orvi_close(p);
  return 0;
}

int opens(const char *file, int n) {
  const double t0 = cpu_now();
  for (int i = 0; i < n; ++i) {
    orvi_player *p = orvi_open_path(file, nullptr);
    if (!p) {
      std::fprintf(stderr, "engine_bench: cannot open %s: %s\n", file, orvi_last_open_error());
      return 1;
    }
    orvi_close(p);
  }
  std::printf("%.6f %d\n", cpu_now() - t0, n);
  return 0;
}

int avopens(const char *file, int n) {
  const double t0 = cpu_now();
  for (int i = 0; i < n; ++i) {
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, file, nullptr, nullptr) < 0) {
      std::fprintf(stderr, "engine_bench: cannot open %s\n", file);
      return 1;
    }
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
      avformat_close_input(&fmt);
      return 1;
    }
    avformat_close_input(&fmt);
  }
  std::printf("%.6f %d\n", cpu_now() - t0, n);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 3 && std::strcmp(argv[1], "seek") == 0) return seeks(argv[2], argc - 3, argv + 3);
  if (argc == 3 && std::strcmp(argv[1], "play") == 0) return play(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "open") == 0) return opens(argv[2], std::atoi(argv[3]));
  if (argc == 4 && std::strcmp(argv[1], "avopen") == 0) return avopens(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr,
               "usage: engine_bench seek FILE T...\n"
               "       engine_bench play FILE\n"
               "       engine_bench open FILE N\n"
               "       engine_bench avopen FILE N\n");
  return 2;
}
