// subs_bench: two subtitle measurements for bench/rows/30-subs.sh.
//
//   subs_bench scan FILE      opens FILE and counts its cues, which runs the
//                             whole-source scan (measured from outside with
//                             orvi_measure)
//   subs_bench handover W H   times the steps of a text hand-over at W x H over
//                             200 two-line cues: libass rendering, clearing the
//                             canvas, compositing; prints "step: mean_ms" lines
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <ass/ass.h>
#include <libavformat/avformat.h>
}

#include "core/core.h"
#include "info/info.h"
#include "subs/subs.h"

namespace {

// Opening comes first and the count second, so the whole-source scan falls between open and close.
// The count is not printed; it only sets the exit status: a source without cues, or a negative
// reply, gives 1, so a run that had nothing to scan cannot pass for a measurement.
int scan(const char *file) {
  orvi_player *p = orvi_open_path(file, nullptr);
  if (!p) {
    std::fprintf(stderr, "subs_bench: cannot open %s: %s\n", file, orvi_last_open_error());
    return 1;
  }
  const int cues = orvi_sub_count(p);
  orvi_close(p);
  return cues > 0 ? 0 : 1;
}

using Clock = std::chrono::steady_clock;

// Fractional milliseconds of elapsed time, not CPU time; the steady clock does not jump when the
// system time is set.
double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Builds a player by hand instead of opening a file, gives it 200 cues and lets libass parse them
// as one script. That preparation stays outside the timers; only the three steps of the second
// loop are measured.
int handover(int w, int h) {
  constexpr int kCues = 200;
  // The zeroed player gets just what follows: default settings, a format context and one subtitle
  // stream, entered in streams[0] and counted in nb_streams.
  auto *p = static_cast<orvi_player *>(std::calloc(1, sizeof(orvi_player)));
  orvi_cfg_defaults(&p->cfg);
  p->fmt = avformat_alloc_context();
  AVStream *st = avformat_new_stream(p->fmt, nullptr);
  st->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
  st->codecpar->codec_id = AV_CODEC_ID_SUBRIP;
  orvi_stream *s = &p->streams[0];
  s->st = st;
  s->kind = 3;
  p->nb_streams = 1;
  for (int i = 0; i < kCues; ++i) {
    orvi_cue c{};
    // Cue i starts at 2i seconds and lasts 1.5, at ten million ticks a second: cue 3 runs from 6.0
    // to 7.5. Cues never overlap, so one is on screen at a time.
    c.start_ticks = i * 20000000LL;
    c.end_ticks = c.start_ticks + 15000000;
    static const char *const words[] = {"where", "were", "you", "going", "yesterday", "night", "when",
                                        "the", "lights", "went", "out", "over", "harbour", "Maybe",
                                        "nobody", "knows", "quite", "what", "happened", "after"};
    // An ASS event without its times, which the cue carries as ticks: read order i, layer 0, style
    // Default, no name, three zero margins, no effect, then the text.
    std::string text = std::to_string(i) + ",0,Default,,0,0,0,,";
    // Every cue its own pair of lines, from a small vocabulary.
    for (int k = 0; k < 12; ++k) {
      // The stride grows by one every 20 cues, from 3 to 12. With a fixed stride, cues i and i +
      // 20 would pick the same words, since 7 * 20 is a multiple of 20. Cue 0 takes words 0, 3, 6,
      // 9 and so on: "where going when went".
      text += words[(i * 7 + k * (3 + i / 20)) % 20];
      // The cue number is glued to the third word ("when0" in cue 0), which keeps any two cues'
      // texts different.
      if (k == 2) text += std::to_string(i);
      // "\N" is the ASS hard line break; after the sixth of twelve words it gives two lines of
      // six.
      text += k == 5 ? "\\N" : " ";
    }
    // text ends with this iteration, so the cue gets a heap copy.
    c.ass = strdup(text.c_str());
    orvi_subs_append_cue(s, &c);
  }
  // The library and renderer in p->subs are used from here on, so this must succeed before the
  // script is read.
  if (orvi_ass_init(p, w, h) != 0) return 1;
  orvi_buf script{};
  orvi_subs_build_script(&script, s, w, h);
  char codepage[] = "UTF-8";
  // libass parses the script into the track and keeps no pointer to the buffer, which can
  // therefore be freed before rendering.
  ASS_Track *track = ass_read_memory(p->subs->ass_library, script.data, script.len, codepage);
  orvi_buf_free(&script);
  if (!track) return 1;

  double render = 0, clear = 0, composite = 0;
  long long drawn = 0;
  for (int i = 0; i < kCues; ++i) {
    auto t0 = Clock::now();
    int change = 0;
    // The time is in milliseconds and falls 0.5 s into cue i: cue 3 is drawn at 6500. Every frame
    // shows another cue, so none repeats the picture before it.
    ASS_Image *img = ass_render_frame(p->subs->ass_renderer, track, i * 2000 + 500, &change);
    render += ms_since(t0);
    t0 = Clock::now();
    // The canvas is prepared from the image list just rendered and then drawn on, so the three
    // steps cannot change places.
    uint8_t *canvas = orvi_subs_canvas(p->subs, 0, w, h, img);
    clear += ms_since(t0);
    t0 = Clock::now();
    orvi_subs_composite(canvas, w, h, img);
    composite += ms_since(t0);
    // Counts the full area of each bitmap, transparent pixels included, outside the timers. The
    // cast widens before the multiplication.
    for (ASS_Image *it = img; it; it = it->next) drawn += static_cast<long long>(it->w) * it->h;
  }
  std::printf("libass_render_ms: %.3f\n", render / kCues);
  std::printf("canvas_clear_ms: %.3f\n", clear / kCues);
  std::printf("composite_ms: %.3f\n", composite / kCues);
  std::printf("libass_pixels: %lld\n", drawn / kCues);
  // A ratio of the two totals, equal to that of the means: 2.0 ms of rendering and 0.5 ms of
  // compositing print 0.25.
  std::printf("composite_per_render: %.2f\n", composite / render);
  // A track has to be freed before the libass library it was read with, hence before the player is
  // closed.
  ass_free_track(track);
  orvi_close(p);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && !std::strcmp(argv[1], "scan")) return scan(argv[2]);
  if (argc == 4 && !std::strcmp(argv[1], "handover")) return handover(std::atoi(argv[2]), std::atoi(argv[3]));
  std::fprintf(stderr, "usage: subs_bench scan FILE | subs_bench handover W H\n");
  return 2;
}
