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
//   engine_bench avseek FILE SKIP T...
//                                 the seeks' floor, with libavformat and
//                                 libavcodec alone: to each T, a backward
//                                 seek, a flush and the video decoded up to
//                                 the first frame at or after T less half a
//                                 frame (audio is not read); with SKIP 1 the
//                                 packets that end before it, after the
//                                 first, are sent with skip_frame = nonref,
//                                 with SKIP 2 with skip_frame = bidir (the
//                                 B-frames that are references go too).
//                                 Prints the CPU seconds, the frames decoded
//                                 and a checksum of each landing frame's
//                                 pixels
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "core/ffcompat.h"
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

// FNV-1a over the visible bytes of every plane: whether two decodes of a
// frame agree, not a digest to keep.
uint64_t pixels_checksum(const AVFrame *f) {
  uint64_t h = 1469598103934665603ULL;
  const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
  if (!d) return 0;
  for (int plane = 0; plane < 4 && f->data[plane]; ++plane) {
    const int bytes = av_image_get_linesize(static_cast<AVPixelFormat>(f->format), f->width, plane);
    const int rows = plane == 1 || plane == 2 ? AV_CEIL_RSHIFT(f->height, d->log2_chroma_h) : f->height;
    for (int y = 0; y < rows; ++y) {
      const uint8_t *row = f->data[plane] + static_cast<ptrdiff_t>(y) * f->linesize[plane];
      for (int x = 0; x < bytes; ++x) h = (h ^ row[x]) * 1099511628211ULL;
    }
  }
  return h;
}

int avseeks(const char *file, int skip, int n, char **targets) {
  AVFormatContext *raw = nullptr;
  if (avformat_open_input(&raw, file, nullptr, nullptr) < 0) {
    std::fprintf(stderr, "engine_bench: cannot open %s\n", file);
    return 1;
  }
  orvi_input_ptr fmt(raw);
  if (avformat_find_stream_info(fmt.get(), nullptr) < 0) return 1;
  const int vi = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (vi < 0) return 1;
  const AVStream *st = fmt->streams[vi];
  const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
  orvi_codec_ptr ctx(avcodec_alloc_context3(codec));
  orvi_packet_ptr pkt(av_packet_alloc());
  orvi_frame_ptr frame(av_frame_alloc());
  if (!codec || !ctx || !pkt || !frame || avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) return 1;
  ctx->thread_count = 1;
  ctx->pkt_timebase = st->time_base;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return 1;
  const double half = st->avg_frame_rate.num > 0 ? 0.5 / av_q2d(st->avg_frame_rate) : 0.02;
  // Targets count from the source's start, as the engine's do.
  const double start = fmt->start_time != AV_NOPTS_VALUE ? static_cast<double>(fmt->start_time) / AV_TIME_BASE : 0;

  double spent = 0;
  long decoded = 0;
  std::string sums;
  const AVDiscard drop_level = skip == 2 ? AVDISCARD_BIDIR : AVDISCARD_NONREF;
  // Dropped references leave the decoder complaining of the frames later
  // ones name; the checksums tell what that did.
  if (skip == 2) av_log_set_level(AV_LOG_FATAL);
  for (int i = 0; i < n; ++i) {
    const double t = start + std::strtod(targets[i], nullptr);
    const auto low = static_cast<int64_t>((t - half) / av_q2d(st->time_base));
    double t0 = cpu_now();
    if (av_seek_frame(fmt.get(), -1, static_cast<int64_t>(t * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD) < 0) return 1;
    avcodec_flush_buffers(ctx.get());
    bool landed = false, sent = false;
    while (!landed && av_read_frame(fmt.get(), pkt.get()) >= 0) {
      if (pkt->stream_index == vi) {
        const bool drop = skip != 0 && sent && pkt->pts != AV_NOPTS_VALUE && pkt->pts + pkt->duration <= low;
        ctx->skip_frame = drop ? drop_level : AVDISCARD_DEFAULT;
        sent = true;
        (void)avcodec_send_packet(ctx.get(), pkt.get());
        while (!landed && avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
          decoded++;
          landed = frame->best_effort_timestamp >= low;
          if (landed) {
            // Outside the measured time.
            const double t1 = cpu_now();
            char sum[24];
            std::snprintf(sum, sizeof sum, " %016llx", static_cast<unsigned long long>(pixels_checksum(frame.get())));
            sums += sum;
            t0 += cpu_now() - t1;
          }
          av_frame_unref(frame.get());
        }
      }
      av_packet_unref(pkt.get());
    }
    spent += cpu_now() - t0;
    if (!landed) {
      std::fprintf(stderr, "engine_bench: no frame at or after %s\n", targets[i]);
      return 1;
    }
  }
  std::printf("%.6f %ld%s\n", spent, decoded, sums.c_str());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 3 && std::strcmp(argv[1], "seek") == 0) return seeks(argv[2], argc - 3, argv + 3);
  if (argc == 3 && std::strcmp(argv[1], "play") == 0) return play(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "open") == 0) return opens(argv[2], std::atoi(argv[3]));
  if (argc == 4 && std::strcmp(argv[1], "avopen") == 0) return avopens(argv[2], std::atoi(argv[3]));
  if (argc >= 5 && std::strcmp(argv[1], "avseek") == 0 && std::strlen(argv[3]) == 1 && argv[3][0] >= '0' &&
      argv[3][0] <= '2')
    return avseeks(argv[2], argv[3][0] - '0', argc - 4, argv + 4);
  std::fprintf(stderr,
               "usage: engine_bench seek FILE T...\n"
               "       engine_bench play FILE\n"
               "       engine_bench open FILE N\n"
               "       engine_bench avopen FILE N\n"
               "       engine_bench avseek FILE SKIP T...   (SKIP 0, 1 or 2)\n");
  return 2;
}
