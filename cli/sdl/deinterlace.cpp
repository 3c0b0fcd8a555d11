// Interlaced video through libavfilter's bwdif, in the host: the engine
// hands over frames as decoded.
#include <cstdio>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
}

#include "sdl/sdl_output.h"

namespace cli::sdl {
namespace {

// The graph owns its filter contexts, so in and out would dangle once it is gone. The queued times
// go with it, since no picture will come out to claim them.
void free_graph(Deinterlacer *d) {
  avfilter_graph_free(&d->graph);
  d->in = d->out = nullptr;
  d->times.clear();
}

// One picture per frame (not per field), the parity the file declares.
bool make_graph(Output *o, const orvi_video_frame *f) {
  Deinterlacer *d = &o->deint;
  free_graph(d);
  // Kept so that deinterlace can tell when a later frame no longer fits this graph.
  d->w = f->width;
  d->h = f->height;
  d->format = f->format;
  const bool bottom_first = o->setup.field_order == AV_FIELD_BB || o->setup.field_order == AV_FIELD_BT;
  char args[160];
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/%lld:pixel_aspect=1/1", f->width,
                f->height, f->format, static_cast<long long>(ORVI_TICKS_PER_SECOND));
  AVFilterContext *filter = nullptr;
  d->graph = avfilter_graph_alloc();
  // The chain stops at the first step that fails, and whatever was built by then is freed below.
  // With deint=all the filter works on every frame, whether or not the frame itself is flagged as
  // interlaced, and deinterlace sets no such flag.
  bool ok = d->graph &&
            avfilter_graph_create_filter(&d->in, avfilter_get_by_name("buffer"), "in", args, nullptr, d->graph) >= 0 &&
            avfilter_graph_create_filter(&filter, avfilter_get_by_name("bwdif"), "bwdif",
                                         bottom_first ? "mode=send_frame:parity=bff:deint=all"
                                                      : "mode=send_frame:parity=tff:deint=all",
                                         nullptr, d->graph) >= 0 &&
            avfilter_graph_create_filter(&d->out, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                         d->graph) >= 0 &&
            avfilter_link(d->in, 0, filter, 0) >= 0 && avfilter_link(filter, 0, d->out, 0) >= 0 &&
            avfilter_graph_config(d->graph, nullptr) >= 0;
  if (!ok) free_graph(d);
  return ok;
}

// Takes each picture the filter lets out, with its frame's time.
void pull(Output *o) {
  Deinterlacer *d = &o->deint;
  AVFrame *got = av_frame_alloc();
  // The filter counts in fields: its time base is half the one it was given.
  const AVRational tb = d->out ? av_buffersink_get_time_base(d->out) : AVRational{1, 1};
  while (got && d->out && av_buffersink_get_frame(d->out, got) >= 0) {
    // Back to engine ticks, 10000 to the millisecond: a frame sent at 400000 (40 ms) comes out as
    // 800000 in half ticks and is 400000 again here.
    const int64_t pts = av_rescale_q(got->pts, tb, AVRational{1, static_cast<int>(ORVI_TICKS_PER_SECOND)});
    int64_t duration = 0;
    for (auto it = d->times.begin(); it != d->times.end(); ++it) {
      if (it->first != pts) continue;
      duration = it->second;
      // Earlier entries go too, as pictures come out in order. Without a match the duration stays
      // 0 and the list is left alone.
      d->times.erase(d->times.begin(), it + 1);
      break;
    }
    orvi_video_frame v{};
    v.width = got->width;
    v.height = got->height;
    v.format = got->format;
    for (int i = 0; i < 4; ++i) {
      v.data[i] = got->data[i];
      v.linesize[i] = got->linesize[i];
    }
    // v only borrows the planes of got, so this must come before the unref.
    take_picture(o, &v, pts, duration);
    av_frame_unref(got);
  }
  av_frame_free(&got);
}

}  // namespace

// An unknown order sorts below progressive and so counts as not interlaced.
bool is_interlaced(int field_order) { return field_order > AV_FIELD_PROGRESSIVE; }

// True means the filter took the frame, not that a picture came out: one may be held until the
// next frame. False leaves the frame to the caller.
bool deinterlace(Output *o, const orvi_video_frame *f, int64_t pts, int64_t duration) {
  Deinterlacer *d = &o->deint;
  if (d->graph && (d->w != f->width || d->h != f->height || d->format != f->format)) {
    // Lets out the held picture of the old size or format first, then frees the graph so that a
    // new one is built below.
    deinterlace_drain(o);
    d->failed = false;
  }
  if (d->failed && d->w == f->width && d->h == f->height && d->format == f->format) return false;
  if (!d->graph && !make_graph(o, f)) {
    d->failed = true;
    return false;
  }
  AVFrame *in = av_frame_alloc();
  if (!in) return false;
  in->width = f->width;
  in->height = f->height;
  in->format = f->format;
  in->pts = pts;
  for (int i = 0; i < 4; ++i) {
    in->data[i] = f->data[i];
    in->linesize[i] = f->linesize[i];
  }
  // The planes are the engine's, gone when the slot returns: the filter
  // keeps a copy.
  const bool ok = av_buffersrc_add_frame_flags(d->in, in, AV_BUFFERSRC_FLAG_KEEP_REF) >= 0;
  // Frees only the frame structure: it holds no buffer references, so the engine's planes are
  // untouched.
  av_frame_free(&in);
  if (!ok) return false;
  // Added only once the filter has the frame, and before pull, which looks the duration up by pts.
  d->times.emplace_back(pts, duration);
  pull(o);
  return true;
}

void deinterlace_drain(Output *o) {
  Deinterlacer *d = &o->deint;
  if (!d->graph) return;
  // A null frame marks the end of the stream, which makes the filter release what it holds. The
  // graph takes no more input after that, hence the free.
  if (!d->times.empty() && av_buffersrc_add_frame(d->in, nullptr) >= 0) pull(o);
  free_graph(d);
}

// Unlike a drain, this discards the held picture unshown.
void deinterlace_reset(Output *o) { free_graph(&o->deint); }

bool deinterlace_holds(const Output *o) { return o->deint.graph && !o->deint.times.empty(); }

}  // namespace cli::sdl
