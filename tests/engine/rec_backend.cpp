/*
 * Fills a backend table with callbacks that log what the engine passes them. The constructor
 * stores the object's address in table.user, and each callback turns it back into the object to
 * append to calls or update counters. The hw_* callbacks run an FFmpeg decoder or hand out
 * scripted times, and frames they deliver stay in live_frames until hw_frame_free or the
 * destructor. Written audio moves audio_end, which the sink clock then reports.
 */
#include "engine/rec_backend.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

RecBackend *me(void *user) { return static_cast<RecBackend *>(user); }

// Arguments left out are recorded as 0, the same as a real 0.
RecCall rec(const char *slot, int64_t a = 0, int64_t b = 0, int64_t c = 0, int64_t d = 0) {
  RecCall r;
  r.slot = slot;
  r.a = a;
  r.b = b;
  r.c = c;
  r.d = d;
  return r;
}

// The handle behind hw_open in emulate mode; hw_close frees the context and then this struct.
struct EmuDecoder {
  AVCodecContext *ctx = nullptr;
  AVRational tb{1, 1};
  bool flushed = false;
};

// A marker that is only compared, never dereferenced. The other callbacks use it to tell a
// scripted handle from an EmuDecoder.
void *kScriptHandle = reinterpret_cast<void *>(0x5c71);

int hw_probe(void *user, const orvi_stream_desc *desc) {
  RecBackend *b = me(user);
  RecCall c = rec("hw_probe");
  c.text = desc->codec_name ? desc->codec_name : "";
  c.a = desc->width;
  c.b = desc->height;
  c.c = desc->time_base_num;
  c.d = desc->time_base_den;
  c.ptr = desc->codecpar;
  b->calls.push_back(c);
  // kNoOpen is accepted here as well and only fails later, in hw_open.
  return b->hw == RecBackend::Hw::kDecline ? 0 : 1;
}

void *hw_open(void *user, const orvi_stream_desc *desc) {
  RecBackend *b = me(user);
  b->calls.push_back(rec("hw_open"));
  if (b->hw == RecBackend::Hw::kScript) {
    b->open_decoders++;
    return kScriptHandle;
  }
  if (b->hw != RecBackend::Hw::kEmulate || !desc->codecpar) return nullptr;
  const auto *par = static_cast<const AVCodecParameters *>(desc->codecpar);
  const AVCodec *codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return nullptr;
  auto *d = new EmuDecoder;
  d->ctx = avcodec_alloc_context3(codec);
  d->tb = AVRational{desc->time_base_num, desc->time_base_den};
  // avcodec_free_context accepts a null context, so one cleanup path serves both failures.
  if (!d->ctx || avcodec_parameters_to_context(d->ctx, par) < 0) {
    avcodec_free_context(&d->ctx);
    delete d;
    return nullptr;
  }
  // One thread avoids the extra frames of delay that frame threading adds.
  d->ctx->thread_count = 1;
  d->ctx->pkt_timebase = d->tb;
  if (avcodec_open2(d->ctx, codec, nullptr) < 0) {
    avcodec_free_context(&d->ctx);
    delete d;
    return nullptr;
  }
  // Counted only once opening has succeeded, so that each hw_close balances one successful
  // hw_open.
  b->open_decoders++;
  return d;
}

int32_t hw_submit(void *user, void *handle, const uint8_t *data, int32_t size, int64_t pts, int64_t dts,
                  int32_t keyframe) {
  RecBackend *b = me(user);
  RecCall c = rec("hw_submit", size, pts, dts, keyframe);
  c.ptr = handle;
  b->calls.push_back(c);
  // Numbered from 0 across all handles, failed submits included; the default fail_submit_at of -1
  // never matches.
  int n = b->submits++;
  if (n == b->fail_submit_at) return -1;
  if (handle == kScriptHandle) return 0;
  auto *d = static_cast<EmuDecoder *>(handle);
  AVPacket *pkt = av_packet_alloc();
  // The payload arrives as a bare pointer and size, so it is copied into a packet buffer that has
  // the padding FFmpeg decoders require.
  if (!pkt || av_new_packet(pkt, size) < 0) {
    av_packet_free(&pkt);
    return -1;
  }
  std::memcpy(pkt->data, data, static_cast<size_t>(size));
  pkt->pts = pts;
  pkt->dts = dts;
  if (keyframe) pkt->flags |= AV_PKT_FLAG_KEY;
  int r = avcodec_send_packet(d->ctx, pkt);
  // The decoder holds its own reference after a successful send, so the packet can be released
  // whatever the result.
  av_packet_free(&pkt);
  return r < 0 ? -1 : 0;
}

// Returns 0 with a frame, 1 when there is none yet, and -1 at the end or on failure. The same
// value is recorded in a.
int32_t hw_receive(void *user, void *handle, orvi_hw_frame *out) {
  RecBackend *b = me(user);
  RecCall c = rec("hw_receive");
  c.ptr = handle;
  int n = b->receives++;
  if (n == b->fail_receive_at) {
    c.a = -1;
    b->calls.push_back(c);
    return -1;
  }
  if (handle == kScriptHandle) {
    // The delay counts receive calls, not submits: with script_delay 2, receives 0 and 1 give no
    // frame.
    if (n < b->script_delay) {
      c.a = 1;
      b->calls.push_back(c);
      return 1;
    }
    if (b->script.empty()) {
      // The end is derived from the log, so emptying calls after a flush would make an exhausted
      // script answer 1 again.
      bool flushed = b->count("hw_flush") > 0;
      c.a = flushed ? -1 : 1;
      b->calls.push_back(c);
      return flushed ? -1 : 1;
    }
    std::memset(out, 0, sizeof *out);
    // The call number makes each handle distinct and non-null, for example 0x1003 for receive 3.
    // There is no frame behind it.
    out->handle = reinterpret_cast<void *>(static_cast<uintptr_t>(0x1000 + n));
    out->width = 16;
    out->height = 16;
    out->pts_ticks = b->script.front();
    b->script.pop_front();
    b->live_frames.insert(out->handle);
    b->calls.push_back(c);
    return 0;
  }
  auto *d = static_cast<EmuDecoder *>(handle);
  AVFrame *f = av_frame_alloc();
  int r = f ? avcodec_receive_frame(d->ctx, f) : AVERROR(ENOMEM);
  if (r < 0) {
    av_frame_free(&f);
    // EAGAIN means the decoder needs more input; the end of the stream and real errors both become
    // -1.
    c.a = r == AVERROR(EAGAIN) ? 1 : -1;
    b->calls.push_back(c);
    return static_cast<int32_t>(c.a);
  }
  int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
  std::memset(out, 0, sizeof *out);
  // The AVFrame now belongs to whoever holds the record and must come back through hw_frame_free.
  out->handle = f;
  out->width = f->width;
  out->height = f->height;
  out->format = f->format;
  // Converts to ticks of 100 ns, multiplying first to keep precision: ts 40 in a 1/1000 time base
  // gives 40 * 10000000 / 1000 = 400000.
  out->pts_ticks = ts * d->tb.num * 10000000 / d->tb.den;
  b->live_frames.insert(f);
  b->calls.push_back(c);
  return 0;
}

int hw_flush(void *user, void *handle) {
  RecBackend *b = me(user);
  RecCall c = rec("hw_flush");
  c.ptr = handle;
  b->calls.push_back(c);
  // A null packet starts draining: later receives return the frames still held inside, then the
  // end. A scripted handle needs only the log entry.
  if (handle != kScriptHandle) avcodec_send_packet(static_cast<EmuDecoder *>(handle)->ctx, nullptr);
  return 0;
}

void hw_close(void *user, void *handle) {
  RecBackend *b = me(user);
  RecCall c = rec("hw_close");
  c.ptr = handle;
  b->calls.push_back(c);
  b->open_decoders--;
  if (handle == kScriptHandle) return;
  auto *d = static_cast<EmuDecoder *>(handle);
  avcodec_free_context(&d->ctx);
  delete d;
}

void hw_frame_free(void *user, orvi_hw_frame *frame) {
  RecBackend *b = me(user);
  RecCall c = rec("hw_frame_free");
  c.ptr = frame;
  c.hw = *frame;
  c.has_hw = true;
  b->calls.push_back(c);
  // erase yields 0 for a handle no longer live, so a repeated release is recorded but not freed
  // twice. Scripted handles are only struck off, as they are not AVFrames.
  if (b->live_frames.erase(frame->handle) && b->hw == RecBackend::Hw::kEmulate) {
    auto *f = static_cast<AVFrame *>(frame->handle);
    av_frame_free(&f);
  }
}

int video_present(void *user, const orvi_hw_frame *hw, const orvi_video_frame *sw, int64_t pts,
                  int64_t duration) {
  RecCall c = rec("video_present", pts, duration);
  if (hw) {
    // Copied by value so that tests can read the fields after the call; ptr serves only to compare
    // addresses.
    c.hw = *hw;
    c.has_hw = true;
    c.ptr = hw;
  }
  if (sw) {
    c.sw = *sw;
    c.has_sw = true;
  }
  me(user)->calls.push_back(c);
  return 0;
}

int video_set_hdr(void *user, const orvi_hdr *hdr) {
  RecCall c = rec("video_set_hdr", hdr->transfer_code);
  me(user)->calls.push_back(c);
  return 0;
}

int32_t audio_configure(void *user, int32_t rate, int32_t channels, int32_t format, const char *layout) {
  RecBackend *b = me(user);
  RecCall c = rec("audio_configure", rate, channels, format);
  c.text = layout ? layout : "(null)";
  b->calls.push_back(c);
  // Kept even when configure_result reports a failure; audio_write derives durations from it.
  b->rate = rate;
  return b->configure_result;
}

int audio_write(void *user, uint8_t *const *planes, const int32_t *sizes, int32_t samples, int64_t pts) {
  RecBackend *b = me(user);
  RecCall c = rec("audio_write", samples, pts, sizes[0]);
  // Reads the first plane as floats and keeps at most 8: a plane of 4096 bytes holds 1024, of
  // which 8 are stored.
  size_t floats = static_cast<size_t>(sizes[0]) / sizeof(float);
  if (floats > 8) floats = 8;
  c.head.resize(floats);
  std::memcpy(c.head.data(), planes[0], floats * sizeof(float));
  b->calls.push_back(c);
  // A negative pts leaves the clock alone. At 48000 Hz, 1024 samples from pts 0 end at 1024 *
  // 10000000 / 48000 = 213333 ticks.
  if (pts >= 0) b->audio_end = pts + static_cast<int64_t>(samples) * 10000000 / (b->rate > 0 ? b->rate : 48000);
  return 0;
}

int64_t audio_clock(void *user) {
  RecBackend *b = me(user);
  // Clock queries are counted here rather than logged in calls.
  b->clock_calls++;
  return b->clock == RecBackend::Clock::kFixed ? b->fixed_clock : b->audio_end;
}

int audio_flush(void *user) {
  me(user)->calls.push_back(rec("audio_flush"));
  return 0;
}

int subtitle_overlay(void *user, const uint8_t *, int32_t w, int32_t h, int32_t, int32_t, int32_t, int64_t,
                     int64_t) {
  me(user)->calls.push_back(rec("subtitle_overlay", w, h));
  return 0;
}

int subtitle_clear(void *user) {
  me(user)->calls.push_back(rec("subtitle_clear"));
  return 0;
}

}  // namespace

RecBackend::RecBackend(Hw h) : hw(h) {
  table.abi = 1;
  table.name = "recorder";
  table.user = this;
  // For kNone the hw_* slots keep the null values of the zero-initialised table.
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
}

RecBackend::~RecBackend() {
  // Frames never handed back are freed here, but only when they are real AVFrames.
  if (hw == Hw::kEmulate)
    for (void *f : live_frames) {
      auto *frame = static_cast<AVFrame *>(f);
      av_frame_free(&frame);
    }
}

int RecBackend::count(const std::string &slot) const {
  int n = 0;
  for (const RecCall &c : calls) n += c.slot == slot;
  return n;
}

// The pointers refer into calls, so a further recorded call may reallocate the vector and
// invalidate them.
std::vector<const RecCall *> RecBackend::of(const std::string &slot) const {
  std::vector<const RecCall *> out;
  for (const RecCall &c : calls)
    if (c.slot == slot) out.push_back(&c);
  return out;
}
