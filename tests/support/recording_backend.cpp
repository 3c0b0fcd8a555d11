/*
 * Each function here receives the object back through the table's user pointer, appends a RecCall,
 * updates the simulated decoder or sink, and returns a preset or computed answer. On the hardware
 * path an open decoder takes submits, receives hand out frames that stay in live_frames until they
 * are freed, and a flush turns an empty queue into end of stream. On the audio path, writes
 * advance audio_end, and the clock is derived from it. The member functions at the end wire the
 * table, query the log and compose overlay images. Times handed to the engine are in ticks of 100
 * ns, 10,000,000 to the second.
 */
#include "support/recording_backend.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using Rec = RecordingBackend;

// Relies on the constructor storing `this` in table.user; a table copied with another user pointer
// would break every slot.
Rec *self(void *user) { return static_cast<Rec *>(user); }

int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The pointer is read anew on each call, so a test that advances its time value moves the sink at
// once.
int64_t sink_ns(const Rec *r) { return r->time_ns ? *r->time_ns : monotonic_ns(); }

std::string ts(int64_t v) { return v == AV_NOPTS_VALUE ? "nopts" : std::to_string(v); }

std::string str(const char *s) { return s ? s : "(null)"; }

std::string size_of(int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// A stream description as hw_probe and hw_open record it.
RecCall &record_desc(Rec *r, const char *slot, const orvi_stream_desc *d) {
  // A missing description still leaves a complete line, such as "hw_open (null) none", and the
  // numeric fields stay 0.
  RecCall &c = r->record(slot, std::string(slot) + " " + str(d ? d->codec_name : nullptr) + " " +
                                   (d ? size_of(d->width, d->height) : "none"));
  if (d) {
    c.text = str(d->codec_name);
    c.a = d->width;
    c.b = d->height;
    c.c = d->time_base_num;
    c.d = d->time_base_den;
    c.ptr = d->codecpar;
  }
  return c;
}

// Lets a unique_ptr own the context, so the early returns in emulate_open release it.
struct CodecContextFree {
  void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};

// An FFmpeg decoder standing in for a hardware one; its handle is the context.
void *emulate_open(Rec *r, const orvi_stream_desc *d) {
  if (!d || !d->codecpar) return nullptr;
  const auto *par = static_cast<const AVCodecParameters *>(d->codecpar);
  const AVCodec *codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return nullptr;
  std::unique_ptr<AVCodecContext, CodecContextFree> ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), par) < 0) return nullptr;
  // One thread keeps FFmpeg from using frame threading, which would hold back extra frames before
  // the first output.
  ctx->thread_count = 1;
  // emulate_receive reads this time base back to turn frame time stamps into ticks.
  ctx->pkt_timebase = AVRational{d->time_base_num, d->time_base_den};
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
  // Registered before ownership leaves the unique_ptr: from here the context belongs to
  // emu_decoders, and hw_close or the destructor frees it.
  r->emu_decoders.insert(ctx.get());
  return ctx.release();
}

// The handle is cast only if it is in emu_decoders, so an unknown or already closed one becomes
// nullptr, which the emulate functions answer with -1.
AVCodecContext *emulated(Rec *r, void *handle) {
  return r->emu_decoders.count(handle) ? static_cast<AVCodecContext *>(handle) : nullptr;
}

int32_t emulate_submit(AVCodecContext *ctx, const uint8_t *data, int32_t size, int64_t pts, int64_t dts,
                       int32_t keyframe) {
  if (!ctx || size < 0) return -1;
  AVPacket *pkt = av_packet_alloc();
  // av_new_packet allocates the padding that FFmpeg decoders require behind the data, so the
  // caller's buffer needs none.
  if (!pkt || av_new_packet(pkt, size) < 0) {
    av_packet_free(&pkt);
    return -1;
  }
  if (size > 0 && data) std::memcpy(pkt->data, data, static_cast<size_t>(size));
  pkt->pts = pts;
  pkt->dts = dts;
  if (keyframe) pkt->flags |= AV_PKT_FLAG_KEY;
  int r = avcodec_send_packet(ctx, pkt);
  // The packet can go right after sending, because the decoder holds its own reference to what it
  // still needs.
  av_packet_free(&pkt);
  // Every FFmpeg error collapses to -1, including EAGAIN, which means that frames must be received
  // before more input is taken.
  return r < 0 ? -1 : 0;
}

int32_t emulate_receive(AVCodecContext *ctx, orvi_hw_frame *out) {
  if (!ctx || !out) return -1;
  AVFrame *f = av_frame_alloc();
  // A failed allocation takes the same error path as a decoder error; av_frame_free accepts a null
  // frame.
  int r = f ? avcodec_receive_frame(ctx, f) : AVERROR(ENOMEM);
  if (r < 0) {
    av_frame_free(&f);
    // Only "needs more input" becomes 1; the end of the stream after a flush and real errors both
    // become -1.
    return r == AVERROR(EAGAIN) ? 1 : -1;
  }
  int64_t t = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
  const AVRational tb = ctx->pkt_timebase;
  std::memset(out, 0, sizeof *out);
  // The AVFrame itself is the handle, so it must outlive this call; hw_receive puts it in
  // live_frames and hw_frame_free releases it.
  out->handle = f;
  out->width = f->width;
  out->height = f->height;
  out->format = f->format;
  // Multiplies before dividing to keep the fraction: t = 40 in a 1/1000 time base gives 40 *
  // 10000000 / 1000 = 400000 ticks, or 40 ms. An unknown time stamp or a zero denominator gives 0.
  out->pts_ticks = t == AV_NOPTS_VALUE || tb.den == 0 ? 0 : t * tb.num * 10000000 / tb.den;
  return 0;
}

int hw_probe(void *u, const orvi_stream_desc *d) {
  Rec *r = self(u);
  record_desc(r, "hw_probe", d);
  return r->hw_probe_result;
}

void *hw_open(void *u, const orvi_stream_desc *d) {
  Rec *r = self(u);
  record_desc(r, "hw_open", d);
  // Kept for hw_echo, whose frames take their size and time base from the last description opened.
  if (d) {
    r->open_tb_num = d->time_base_num;
    r->open_tb_den = d->time_base_den;
    r->open_width = d->width;
    r->open_height = d->height;
  }
  void *h = r->hw == Rec::Hw::kEmulate ? emulate_open(r, d) : r->hw_open_result;
  // Only a successful open counts, and it ends the drained state that an earlier flush left
  // behind.
  if (h) {
    r->open_decoders++;
    r->hw_flushed = false;
  }
  return h;
}

int32_t hw_submit(void *u, void *h, const uint8_t *data, int32_t size, int64_t pts, int64_t dts,
                  int32_t keyframe) {
  Rec *r = self(u);
  RecCall &c = r->record("hw_submit", "hw_submit " + std::to_string(size) + " " + ts(pts) + " " + ts(dts) +
                                          " " + std::to_string(keyframe));
  c.a = size;
  c.b = pts;
  c.c = dts;
  c.d = keyframe;
  c.ptr = h;
  // The counter advances on failing submits too, so exactly one call fails; the default of -1
  // matches none. The call is already in the log by now.
  if (r->submits++ == r->fail_submit_at) return -1;
  if (r->hw == Rec::Hw::kEmulate) return emulate_submit(emulated(r, h), data, size, pts, dts, keyframe);
  if (r->hw_echo && r->hw_submit_result >= 0) {
    orvi_hw_frame f{};
    // Incremented first, so the made-up handle is never null and hw_receive tracks it. It is only
    // a number and must not be dereferenced.
    f.handle = reinterpret_cast<void *>(static_cast<intptr_t>(++r->serial));
    f.width = r->open_width;
    f.height = r->open_height;
    // Computed in double so that a large pts does not overflow the product. For pts 1001 at
    // 1/30000 the result is 333666.67, cut to 333666 ticks.
    f.pts_ticks = pts == AV_NOPTS_VALUE || r->open_tb_den == 0
                      ? 0
                      : static_cast<int64_t>(static_cast<double>(pts) * r->open_tb_num * 10000000.0 /
                                             r->open_tb_den);
    r->hw_frames.push_back(f);
  }
  return r->hw_submit_result;
}

int32_t hw_receive(void *u, void *h, orvi_hw_frame *out) {
  Rec *r = self(u);
  // Counts every receive over the object's life, so a new hw_open restarts neither fail_receive_at
  // nor hw_receive_delay.
  const int n = r->receives++;
  int32_t result;
  // Tested before anything else, so an injected failure consumes no queued or decoded frame.
  if (n == r->fail_receive_at) {
    result = -1;
  } else if (r->hw == Rec::Hw::kEmulate) {
    result = emulate_receive(emulated(r, h), out);
  } else if (n < r->hw_receive_delay) {
    result = 1;
  } else if (!r->hw_frames.empty() && out) {
    *out = r->hw_frames.front();
    r->hw_frames.pop_front();
    result = 0;
  } else {
    // Reached only once the delay has passed and no frame can be handed out, so queued frames
    // still come out after a flush before -1 reports the end.
    result = r->hw_flushed ? -1 : r->hw_receive_result;
  }
  // Must match the erase in hw_frame_free; a test can find leaked frames by what remains in the
  // set.
  if (result == 0 && out->handle) r->live_frames.insert(out->handle);
  // Recorded last, unlike in the other hardware slots, because the line contains the result.
  RecCall &c = r->record("hw_receive", "hw_receive -> " + std::to_string(result));
  c.a = result;
  c.ptr = h;
  if (result == 0) {
    c.hw = *out;
    c.has_hw = true;
  }
  return result;
}

int hw_flush(void *u, void *h) {
  Rec *r = self(u);
  r->record("hw_flush", "hw_flush").ptr = h;
  r->hw_flushed = true;
  // A null packet puts the FFmpeg decoder into draining: later receives return the frames it still
  // holds, then -1.
  if (AVCodecContext *ctx = r->hw == Rec::Hw::kEmulate ? emulated(r, h) : nullptr)
    avcodec_send_packet(ctx, nullptr);
  return r->hw_flush_result;
}

void hw_close(void *u, void *h) {
  Rec *r = self(u);
  r->record("hw_close", "hw_close").ptr = h;
  // Drops for any handle, so closing twice shows up as a count below the number of decoders really
  // open.
  r->open_decoders--;
  if (AVCodecContext *ctx = r->hw == Rec::Hw::kEmulate ? emulated(r, h) : nullptr) {
    // Erase first: avcodec_free_context sets ctx to null, and the stale pointer left in the set
    // would be freed again by the destructor.
    r->emu_decoders.erase(ctx);
    avcodec_free_context(&ctx);
  }
}

void hw_frame_free(void *u, orvi_hw_frame *f) {
  Rec *r = self(u);
  RecCall &c = r->record("hw_frame_free", "hw_frame_free " + (f ? std::to_string(f->pts_ticks) : "none"));
  c.ptr = f;
  if (!f) return;
  c.hw = *f;
  c.has_hw = true;
  // The erase runs in every mode, but only kEmulate handles are real AVFrames. A second free of
  // the same handle finds nothing to erase and is only logged.
  if (r->live_frames.erase(f->handle) && r->hw == Rec::Hw::kEmulate) {
    auto *frame = static_cast<AVFrame *>(f->handle);
    av_frame_free(&frame);
  }
}

int video_present(void *u, const orvi_hw_frame *hw, const orvi_video_frame *sw, int64_t pts,
                  int64_t duration) {
  Rec *r = self(u);
  std::string line = "video_present ";
  // If both records are given, the line describes the hardware one, while the RecCall below keeps
  // copies of both.
  if (hw) {
    r->last_hw_frame = *hw;
    line += "hw " + size_of(hw->width, hw->height);
  } else if (sw) {
    r->last_sw_frame = *sw;
    line += "sw " + size_of(sw->width, sw->height) + " " + std::to_string(sw->format);
  } else {
    line += "none";
  }
  r->present_pts.push_back(pts);
  RecCall &c = r->record("video_present", line + " " + ts(pts) + " " + std::to_string(duration));
  c.a = pts;
  c.b = duration;
  if (hw) {
    c.hw = *hw;
    c.has_hw = true;
    c.ptr = hw;
  }
  if (sw) {
    c.sw = *sw;
    c.has_sw = true;
  }
  return 0;
}

int video_set_hdr(void *u, const orvi_hdr *h) {
  Rec *r = self(u);
  // A null record is logged as "none" and leaves the previous last_hdr in place.
  if (h) r->last_hdr = *h;
  RecCall &c = r->record("video_set_hdr", "video_set_hdr " + (h ? std::to_string(h->transfer_code) : "none"));
  if (h) c.a = h->transfer_code;
  return 0;
}

int32_t audio_configure(void *u, int32_t rate, int32_t channels, int32_t fmt, const char *layout) {
  Rec *r = self(u);
  RecCall &c = r->record("audio_configure", "audio_configure " + std::to_string(rate) + " " +
                                                std::to_string(channels) + " " + std::to_string(fmt) + " " +
                                                str(layout));
  c.a = rate;
  c.b = channels;
  c.c = fmt;
  c.text = str(layout);
  // Stored whatever the result is, while audio_configure_ex changes the rate only when it accepts.
  r->audio_rate = rate;
  return r->audio_configure_result;
}

int audio_write(void *u, uint8_t *const *planes, const int32_t *sizes, int32_t samples, int64_t pts) {
  Rec *r = self(u);
  // Only the first plane is kept; for planar audio the other channels are counted in samples but
  // not stored.
  const int32_t size = sizes ? sizes[0] : 0;
  const uint8_t *data = planes ? planes[0] : nullptr;
  if (data && size > 0) r->audio_bytes.insert(r->audio_bytes.end(), data, data + size);
  r->audio_samples += samples;
  RecCall &c = r->record("audio_write", "audio_write " + std::to_string(samples) + " " + std::to_string(size) +
                                            " " + std::to_string(pts));
  c.a = samples;
  c.b = pts;
  c.c = size;
  if (data && size > 0) {
    // The bytes are copied as floats whatever the configured format, so head is meaningful only
    // for float samples. A size of 10 gives 2 floats.
    size_t floats = std::min<size_t>(static_cast<size_t>(size) / sizeof(float), 8);
    c.head.resize(floats);
    std::memcpy(c.head.data(), data, floats * sizeof(float));
  }
  // The first time-stamped write after the start or a flush anchors the real-time sink: this pts
  // is heard at this moment.
  if (pts >= 0 && r->play_from_pts < 0) {
    r->play_from_pts = pts;
    r->play_from_ns = sink_ns(r);
  }
  if (pts >= 0) {
    // 1024 samples at 48000 Hz last 1024 * 10000000 / 48000 = 213333 ticks. A write with a
    // negative pts leaves audio_end alone.
    const int64_t dur = static_cast<int64_t>(samples) * 10000000 / (r->audio_rate > 0 ? r->audio_rate : 48000);
    if (__builtin_add_overflow(pts, dur, &r->audio_end)) r->audio_end = INT64_MAX;  // a sink at the end of time
  }
  return 0;
}

int64_t audio_clock(void *u) {
  Rec *r = self(u);
  int64_t v = r->fixed_clock ? *r->fixed_clock : r->audio_end;
  // Elapsed nanoseconds divided by 100 are ticks: 5,000,000 ns after a start at pts 0 the clock
  // reads 50000, unless less audio was written. Without an anchor, as after a flush, the answer is
  // audio_end.
  if (!r->fixed_clock && r->plays_in_real_time && v >= 0 && r->play_from_pts >= 0)
    v = std::min(v, r->play_from_pts + (sink_ns(r) - r->play_from_ns) / 100);
  r->record("audio_clock", "audio_clock -> " + std::to_string(v)).a = v;
  return v;
}

int audio_flush(void *u) {
  // Drops only the anchor; audio_end keeps its value until the next time-stamped write.
  self(u)->play_from_pts = -1;
  self(u)->record("audio_flush", "audio_flush");
  return 0;
}

int subtitle_overlay(void *u, const uint8_t *rgba, int32_t w, int32_t h, int32_t stride, int32_t x,
                     int32_t y, int64_t start, int64_t duration) {
  Rec *r = self(u);
  // Cleared first, so a call without an image leaves nothing for overlay_frame to draw.
  r->last_overlay.clear();
  if (rgba && h > 0 && stride > 0)
    r->last_overlay.assign(rgba, rgba + static_cast<size_t>(h) * static_cast<size_t>(stride));
  RecCall &c = r->record("subtitle_overlay", "subtitle_overlay " + size_of(w, h) + " " + std::to_string(stride) +
                                                 " " + std::to_string(x) + "," + std::to_string(y) + " " +
                                                 std::to_string(start) + " " + std::to_string(duration));
  c.a = w;
  c.b = h;
  c.c = stride;
  c.x = x;
  c.y = y;
  c.start = start;
  c.duration = duration;
  r->last_overlay_x = x;
  r->last_overlay_y = y;
  r->last_overlay_w = w;
  r->last_overlay_h = h;
  return 0;
}

// Places packed-or-strided RGBA of w x h at x, y over frame (fw x fh), source over.
void place(std::vector<uint8_t> *frame, int fw, int fh, const uint8_t *rgba, int32_t stride, int32_t w, int32_t h,
           int32_t x, int32_t y) {
  // Rows of the source are stride bytes apart, while the frame is packed at fw * 4; pixels that
  // fall outside the frame are skipped.
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) {
      const int X = x + c, Y = y + r;
      if (X < 0 || Y < 0 || X >= fw || Y >= fh) continue;
      const uint8_t *s = rgba + static_cast<size_t>(r) * static_cast<size_t>(stride) + static_cast<size_t>(c) * 4;
      uint8_t *d = frame->data() + (static_cast<size_t>(Y) * static_cast<size_t>(fw) + static_cast<size_t>(X)) * 4;
      if (s[3] == 0) continue;
      // An opaque source or an empty destination needs no mixing, and copying keeps the exact
      // colour.
      if (s[3] == 255 || d[3] == 0) {
        std::memcpy(d, s, 4);
        continue;
      }
      // Blends with straight, not premultiplied, alpha. With a = 128 over an opaque pixel, g = 127
      // * 255 = 32385 and an = 255; a channel of 200 over 100 becomes (25600 + 12700) / 255 = 150.
      // The result alpha an is never 0, since a is at least 1 here.
      const uint32_t a = s[3], g = (255 - a) * d[3], an = a + g / 255;
      for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(std::min<uint32_t>((a * s[k] + d[k] * g / 255) / an, 255));
      d[3] = static_cast<uint8_t>(an);
    }
}

// Only logs the call; last_overlay and the slot images stay as they were, so the frame helpers
// still draw them.
int subtitle_clear(void *u) {
  self(u)->record("subtitle_clear", "subtitle_clear");
  return 0;
}

int32_t audio_configure_ex(void *u, int32_t rate, int32_t channels, int32_t fmt, const char *layout,
                           const char *codec, const uint8_t *, int32_t extradata_size) {
  Rec *r = self(u);
  RecCall &c = r->record("audio_configure_ex", "audio_configure_ex " + std::to_string(rate) + " " +
                                                   std::to_string(channels) + " " + std::to_string(fmt) + " " +
                                                   str(layout) + " " + str(codec) + " " +
                                                   std::to_string(extradata_size));
  c.a = rate;
  c.b = channels;
  c.c = fmt;
  c.d = extradata_size;
  c.text = str(codec);
  // An accepted bitstream runs the sink's clock at the transport rate.
  if (r->audio_configure_ex_result == 0) r->audio_rate = rate;
  return r->audio_configure_ex_result;
}

// Leaves the simulated clock untouched; a test checks the position through the log.
int audio_discontinuity(void *u, int64_t position) {
  self(u)->record("audio_discontinuity", "audio_discontinuity " + std::to_string(position)).a = position;
  return 0;
}

}  // namespace

int RecordingBackend::overlay_slot(void *u, int32_t slot, const uint8_t *rgba, int32_t w, int32_t h,
                                   int32_t stride, int32_t x, int32_t y, int64_t start, int64_t duration) {
  Rec *r = self(u);
  RecCall &c = r->record("subtitle_overlay_slot", "subtitle_overlay_slot " + std::to_string(slot) + " " +
                                                      size_of(w, h) + " " + std::to_string(stride) + " " +
                                                      std::to_string(x) + "," + std::to_string(y) + " " +
                                                      std::to_string(start) + " " + std::to_string(duration));
  c.a = w;
  c.b = h;
  c.c = stride;
  c.d = slot;
  c.x = x;
  c.y = y;
  c.start = start;
  c.duration = duration;
  // Other slot numbers are logged but store no image, which keeps the index within slot_image.
  if (slot == 0 || slot == 1) {
    SlotImage &im = r->slot_image[slot];
    // Reset before the checks, so a null or empty image clears the slot.
    im = SlotImage{};
    if (rgba && w > 0 && h > 0) {
      im.w = w;
      im.h = h;
      im.x = x;
      im.y = y;
      // Copies row by row to drop the stride padding: with w = 10 and a stride of 64, 40 bytes of
      // each row are kept. slots_frame relies on this when it passes w * 4 as the stride.
      for (int32_t row = 0; row < h; ++row)
        im.rgba.insert(im.rgba.end(), rgba + static_cast<size_t>(row) * static_cast<size_t>(stride),
                       rgba + static_cast<size_t>(row) * static_cast<size_t>(stride) + static_cast<size_t>(w) * 4);
    }
  }
  return 0;
}

std::vector<uint8_t> RecordingBackend::overlay_frame(int w, int h) const {
  std::vector<uint8_t> frame(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  // The stride is not stored; it is recovered as size / height, which works because
  // subtitle_overlay keeps h * stride bytes.
  if (!last_overlay.empty() && last_overlay_w > 0 && last_overlay_h > 0)
    place(&frame, w, h, last_overlay.data(), static_cast<int32_t>(last_overlay.size() / static_cast<size_t>(last_overlay_h)),
          last_overlay_w, last_overlay_h, last_overlay_x, last_overlay_y);
  return frame;
}

std::vector<uint8_t> RecordingBackend::slots_frame(int w, int h) const {
  std::vector<uint8_t> frame(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  // Slot 1 is drawn first so that slot 0 ends up on top.
  for (int slot : {1, 0}) {
    const SlotImage &im = slot_image[slot];
    if (im.w > 0) place(&frame, w, h, im.rgba.data(), im.w * 4, im.w, im.h, im.x, im.y);
  }
  return frame;
}

RecordingBackend::RecordingBackend(Hw mode, uint32_t abi, const char *name) : hw(mode) {
  table.abi = abi;
  table.name = name;
  table.user = this;
  // With kNone these entries stay null from the table's zero initialisation.
  if (hw != Hw::kNone) {
    table.hw_probe = hw_probe;
    table.hw_open = hw_open;
    table.hw_submit = hw_submit;
    table.hw_receive = hw_receive;
    table.hw_flush = hw_flush;
    table.hw_close = hw_close;
    table.hw_frame_free = hw_frame_free;
  }
  table.video_present = video_present;
  table.video_set_hdr = video_set_hdr;
  table.audio_configure = audio_configure;
  table.audio_write = audio_write;
  table.audio_clock = audio_clock;
  table.audio_flush = audio_flush;
  table.subtitle_overlay = subtitle_overlay;
  table.subtitle_clear = subtitle_clear;
  table.audio_configure_ex = audio_configure_ex;
  table.audio_discontinuity = audio_discontinuity;
  // kDecline keeps the default of 0, and kNoOpen differs from kScript only in leaving
  // hw_open_result null.
  if (hw == Hw::kNoOpen || hw == Hw::kScript || hw == Hw::kEmulate) hw_probe_result = 1;
  if (hw == Hw::kScript) hw_open_result = &script_decoder;
}

// What the engine left behind (a test that fails midway) goes back to FFmpeg.
RecordingBackend::~RecordingBackend() {
  // In the other modes the handles are plain numbers or a test's own pointers, which must not
  // reach FFmpeg.
  if (hw != Hw::kEmulate) return;
  for (void *f : live_frames) {
    auto *frame = static_cast<AVFrame *>(f);
    av_frame_free(&frame);
  }
  for (void *d : emu_decoders) {
    auto *ctx = static_cast<AVCodecContext *>(d);
    avcodec_free_context(&ctx);
  }
}

void RecordingBackend::queue_frame(int64_t pts_ticks) {
  orvi_hw_frame f{};
  // Shares the serial counter with hw_echo, so handles from both sources stay distinct in
  // live_frames.
  f.handle = reinterpret_cast<void *>(static_cast<intptr_t>(++serial));
  f.width = 16;
  f.height = 16;
  f.pts_ticks = pts_ticks;
  hw_frames.push_back(f);
}

RecCall &RecordingBackend::record(const char *slot, std::string line) {
  // The returned reference points into the calls vector, so it is valid only until the next record
  // or clear; a slot must fill its fields before anything else is logged.
  RecCall &c = calls.emplace_back();
  c.slot = slot;
  c.line = std::move(line);
  ++counts[c.slot];
  return c;
}

int RecordingBackend::count(std::string_view slot) const {
  // Uses find rather than operator[], so asking about a slot that was never called adds no entry.
  auto it = counts.find(std::string(slot));
  return it == counts.end() ? 0 : it->second;
}

// The pointers refer to elements of calls, so they dangle once another slot call is recorded or
// clear runs.
std::vector<const RecCall *> RecordingBackend::of(std::string_view slot) const {
  std::vector<const RecCall *> out;
  for (const RecCall &c : calls)
    if (c.slot == slot) out.push_back(&c);
  return out;
}

std::vector<std::string> RecordingBackend::lines() const {
  std::vector<std::string> out;
  for (const RecCall &c : calls) out.push_back(c.line);
  return out;
}

std::vector<std::string> RecordingBackend::lines(std::initializer_list<std::string_view> slots) const {
  std::vector<std::string> out;
  for (const RecCall &c : calls)
    for (std::string_view s : slots)
      if (c.slot == s) {
        out.push_back(c.line);
        // Without the break, a slot named twice in the list would yield its line twice. The output
        // follows call order, not the order of the names.
        break;
      }
  return out;
}

void RecordingBackend::scribble_reserved() {
  // The values are nonzero, and adding i makes the words within each array differ.
  table.pad0 = 0xA5A5A5A5u;
  for (int i = 0; i < 3; ++i) table.reserved1[i] = reinterpret_cast<void *>(uintptr_t{0xDEAD0001} + i);
  for (int i = 0; i < 7; ++i) table.reserved2[i] = reinterpret_cast<void *>(uintptr_t{0xBEEF0001} + i);
}

// The receive and submit counters also stay, so injected faults keep counting across a clear. The
// overlay's position and size remain too, but an empty last_overlay already makes overlay_frame
// return a blank frame.
void RecordingBackend::clear() {
  calls.clear();
  counts.clear();
  last_hdr = {};
  last_sw_frame = {};
  last_hw_frame = {};
  last_overlay.clear();
  audio_bytes.clear();
  audio_samples = 0;
  present_pts.clear();
}
