// The built-in fake backend: a complete backend table that records what the
// engine hands it and emulates a hardware video decoder with an FFmpeg
// software decoder behind the hw_* slots.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "backend/backend.h"
#include "core/core.h"
#include "core/ffcompat.h"
#include "info/info.h"

namespace {

// Rate used to turn a sample count into a duration when the configured rate is zero or negative,
// which also keeps the division in fake_audio_write away from zero.
constexpr int64_t kPcmClockRate = 48000;

// For structs that come from calloc: they must go back through free, not delete. It frees only the
// struct itself, not what its members point to.
struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};

// Recovers the state from the table's user value, which orvi_be_call passes as the first argument.
// g_fake carries a null user, so the slots that use the state test the result first.
orvi_fake *fake_of(void *user) { return static_cast<orvi_fake *>(user); }

// Copies at most cap - 1 bytes of src (up to len) and terminates.
void copy_text(char *dst, size_t cap, const char *src, size_t len) {
  // Stops early at a zero byte inside src. cap must be at least 1, since the terminator is written
  // in every case; with cap 16, at most 15 bytes of text survive.
  size_t n = 0;
  while (n < len && n + 1 < cap && src[n]) ++n;
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

// Grows a recording array by doubling from `first`; false leaves it as it was.
template <typename T>
bool grow(T **items, int32_t *nb, int32_t *cap, int32_t first) {
  if (*nb < *cap) return true;
  // Refuses before the doubling below could overflow int32_t. With first = 256 the capacity goes
  // 0, 256, 512 and so on.
  if (*cap > INT32_MAX / 2) return false;
  int32_t ncap = *cap ? *cap * 2 : first;
  void *d = std::realloc(*items, sizeof(T) * static_cast<size_t>(ncap));
  // A failed realloc leaves the old block valid, so items and cap are updated only after this test
  // and the entries recorded so far stay readable.
  if (!d) return false;
  *items = static_cast<T *>(d);
  *cap = ncap;
  return true;
}

void fake_free(orvi_fake *f) {
  if (!f) return;
  std::free(f->frames);
  std::free(f->subtitles);
  orvi_buf_free(&f->log);
  std::free(f);
}

// "hw": codec names split at "," (empty pieces vanish), leading blanks
// skipped; trailing blanks stay part of the name.
void parse_hw_list(orvi_fake *f, const char *text, size_t len) {
  // strtok_r writes terminators into its input, so the split works on a copy. Text beyond 255
  // bytes is cut off, which can shorten the last name so that it matches nothing.
  char list[256];
  copy_text(list, sizeof list, text, len);
  char *save = nullptr;
  for (char *piece = strtok_r(list, ",", &save); piece; piece = strtok_r(nullptr, ",", &save)) {
    while (*piece == ' ') ++piece;
    // Names must match exactly and unknown ones are ignored. "h264, hevc" sets both flags, because
    // the blank before "hevc" was skipped above. Flags are only ever set here, so order and
    // duplicates do not matter.
    if (!std::strcmp(piece, "all")) f->all = 1;
    else if (!std::strcmp(piece, "h264")) f->h264 = 1;
    else if (!std::strcmp(piece, "hevc")) f->hevc = 1;
    else if (!std::strcmp(piece, "av1")) f->av1 = 1;
    else if (!std::strcmp(piece, "vp9")) f->vp9 = 1;
    else if (!std::strcmp(piece, "mpeg2video") || !std::strcmp(piece, "mpeg2")) f->mpeg2 = 1;
  }
}

// Reads the known members of the options object into a zeroed fake. A member of an unexpected type
// is passed over and leaves its zero default. The document is released on return, so texts are
// copied or parsed here and no pointer into it is kept.
void apply_options(orvi_fake *f, const char *options) {
  std::unique_ptr<orvi_json_doc, decltype(&orvi_json_free)> doc(
      orvi_json_read(options, std::strlen(options)), orvi_json_free);
  if (!doc) return;
  const orvi_json_value *root = orvi_json_root(doc.get());
  if (orvi_json_type_of(root) != ORVI_JSON_OBJECT) return;

  size_t len = 0;
  const orvi_json_value *v = orvi_json_member(root, "hw");
  if (orvi_json_type_of(v) == ORVI_JSON_STRING) {
    const char *s = orvi_json_string(v, &len);
    parse_hw_list(f, s, len);
  }
  v = orvi_json_member(root, "hw_fail_frame");
  if (orvi_json_type_of(v) == ORVI_JSON_INT)
    f->hw_fail_frame = static_cast<int32_t>(static_cast<uint32_t>(orvi_json_int(v)));
  v = orvi_json_member(root, "spdif");
  if (orvi_json_type_of(v) == ORVI_JSON_STRING) {
    const char *s = orvi_json_string(v, &len);
    // Kept as raw text, at most 63 bytes; it is split anew at each bitstream request in
    // fake_audio_configure_ex.
    copy_text(f->spdif, sizeof f->spdif, s, len);
  }
  v = orvi_json_member(root, "abi");
  if (orvi_json_type_of(v) == ORVI_JSON_INT)
    f->abi = static_cast<int32_t>(static_cast<uint32_t>(orvi_json_int(v)));
}

// ---- emulated hardware decoder ----------------------------------------------

int fake_hw_probe(void *user, const orvi_stream_desc *desc) {
  // Answers from the option flags alone, without asking FFmpeg, so a codec can be offered here and
  // fake_hw_open can still fail for it. "all" accepts whatever name the descriptor has, as long as
  // it has one.
  const orvi_fake *f = fake_of(user);
  if (!f || !desc || !desc->codec_name) return 0;
  if (f->all) return 1;
  const char *n = desc->codec_name;
  if (!std::strcmp(n, "h264")) return f->h264 ? 1 : 0;
  if (!std::strcmp(n, "hevc")) return f->hevc ? 1 : 0;
  if (!std::strcmp(n, "av1")) return f->av1 ? 1 : 0;
  if (!std::strcmp(n, "vp9")) return f->vp9 ? 1 : 0;
  if (!std::strcmp(n, "mpeg2video")) return f->mpeg2 ? 1 : 0;
  return 0;
}

// Builds the decoder under two owners, so each early return frees what exists so far. The caller
// receives the raw handle and must give it back through fake_hw_close.
void *fake_hw_open(void *, const orvi_stream_desc *desc) {
  if (!desc || !desc->codecpar) return nullptr;
  const auto *par = static_cast<const AVCodecParameters *>(desc->codecpar);
  const AVCodec *codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return nullptr;
  std::unique_ptr<orvi_fake_hw, FreeDeleter> hw(
      static_cast<orvi_fake_hw *>(std::calloc(1, sizeof(orvi_fake_hw))));
  if (!hw) return nullptr;
  orvi_codec_ptr ctx(avcodec_alloc_context3(codec));
  if (!ctx) return nullptr;
  if (avcodec_parameters_to_context(ctx.get(), par) < 0) return nullptr;
  // Numerator and denominator fall back separately: 0/90000 becomes 1/90000, and 0/0 becomes
  // 1/1000. The same values are kept in the handle, because fake_hw_receive converts frame
  // timestamps with them.
  hw->tb_num = desc->time_base_num ? desc->time_base_num : 1;
  hw->tb_den = desc->time_base_den ? desc->time_base_den : 1000;
  ctx->pkt_timebase = AVRational{hw->tb_num, hw->tb_den};
  // A single thread rules out frame threading, which would hold back additional frames before the
  // first output.
  ctx->thread_count = 1;
  ctx->flags |= AV_CODEC_FLAG_UNALIGNED;  // cropped as the engine's own decoder crops
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
  // The context moves into the handle only after everything has succeeded. FreeDeleter would not
  // free it, so an early return after this point would leak it.
  hw->ctx = ctx.release();
  return hw.release();
}

int32_t fake_hw_submit(void *, void *handle, const uint8_t *data, int32_t size, int64_t pts,
                       int64_t dts, int32_t) {
  auto *hw = static_cast<orvi_fake_hw *>(handle);
  if (!hw || !hw->ctx) return -1;
  orvi_packet_ptr pkt(av_packet_alloc());
  if (!pkt) return -1;
  // The data is copied into a packet that av_new_packet allocates with the padding FFmpeg's
  // bitstream readers need, so the caller's buffer is not referenced afterwards. Without data the
  // packet stays empty, which libavcodec takes as the end of the stream, like fake_hw_flush.
  if (data && size > 0) {
    if (av_new_packet(pkt.get(), size) < 0) return -1;
    std::memcpy(pkt->data, data, static_cast<size_t>(size));
  }
  pkt->pts = pts;
  pkt->dts = dts;
  // Once the decoder has been flushed, this call yields AVERROR_EOF, which is reported as -1
  // below.
  int r = avcodec_send_packet(hw->ctx, pkt.get());
  // A packet refused with EAGAIN counts as accepted (and is lost).
  return r < 0 && r != AVERROR(EAGAIN) ? -1 : 0;
}

// Returns 0 with a frame in out, 1 when the decoder needs more input, 2 at the end of the stream
// and -1 on failure. out is written only for 0.
int32_t fake_hw_receive(void *user, void *handle, orvi_hw_frame *out) {
  orvi_fake *f = fake_of(user);
  auto *hw = static_cast<orvi_fake_hw *>(handle);
  // Without a record to fill, a decoded frame would be lost.
  if (!hw || !hw->ctx || !out) return -1;
  if (f) {
    f->hw_receives++;
    // Simulates one failure. With hw_fail_frame = 3, calls 1 and 2 run normally and call 3 returns
    // -1 before the decoder is asked, so whatever it holds is still there for call 4. Calls that
    // yield no frame count too.
    if (f->hw_fail_frame > 0 && f->hw_receives == f->hw_fail_frame && f->hw_fail_armed) {
      f->hw_fail_armed = 0;
      return -1;
    }
  }
  orvi_frame_ptr frame(av_frame_alloc());
  if (!frame) return -1;
  int r = avcodec_receive_frame(hw->ctx, frame.get());
  if (r == AVERROR_EOF) return 2;
  if (r == AVERROR(EAGAIN)) return 1;
  if (r < 0) return -1;
  // The best-effort timestamp comes first because FFmpeg can derive it from packet times when the
  // frame's own pts is missing.
  int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
                                                              : frame->pts;
  out->width = frame->width;
  out->height = frame->height;
  out->format = frame->format;
  out->pad0 = 0;
  out->pts_ticks = orvi_ts(AVRational{hw->tb_num, hw->tb_den}, ts);
  out->reserved = 0;
  // Ownership of the AVFrame passes to the record. It has to come back through fake_hw_frame_free,
  // as orvi_backend_release_held does for a frame that is still held.
  out->handle = frame.release();
  return 0;
}

// The result of the send is ignored, so a repeated flush or a null handle also reports 0.
int fake_hw_flush(void *, void *handle) {
  auto *hw = static_cast<orvi_fake_hw *>(handle);
  // End of input: the decoder gives out what it holds, then EOF, and takes
  // no packet again.
  if (hw && hw->ctx) avcodec_send_packet(hw->ctx, nullptr);
  return 0;
}

void fake_hw_close(void *, void *handle) {
  auto *hw = static_cast<orvi_fake_hw *>(handle);
  if (!hw) return;
  // The context must go first, since the handle holds the only pointer to it.
  avcodec_free_context(&hw->ctx);
  std::free(hw);
}

// Drops the AVFrame and its buffer references but leaves the record itself to the caller. Clearing
// the handle makes a second call on the same record harmless, because av_frame_free accepts a null
// frame.
void fake_hw_frame_free(void *, orvi_hw_frame *frame) {
  if (!frame) return;
  auto *av = static_cast<AVFrame *>(frame->handle);
  av_frame_free(&av);
  frame->handle = nullptr;
}

// ---- recording output ---------------------------------------------------------

int fake_video_present(void *user, const orvi_hw_frame *hw, const orvi_video_frame *, int64_t pts,
                       int64_t) {
  orvi_fake *f = fake_of(user);
  if (!f) return 0;
  // If the array cannot grow, the entry is lost but the presentation is still counted below, so
  // presented can exceed nb_frames. Only the time and the kind of frame are kept, no pixels and no
  // pointers.
  if (grow(&f->frames, &f->nb_frames, &f->frames_cap, 256))
    f->frames[f->nb_frames++] = orvi_fake_frame{pts, hw ? 1u : 0u};
  f->presented++;
  return 0;
}

int fake_video_set_hdr(void *user, const orvi_hdr *hdr) {
  orvi_fake *f = fake_of(user);
  if (!f || !hdr) return 0;
  f->hdr_calls++;
  f->hdr = *hdr;
  return 0;
}

// Shared by both configure slots. It ends bitstream mode by emptying spdif_active, which
// fake_audio_write checks to decide how to treat a block. The transport values of the last
// bitstream stay as they were.
void configure_pcm(orvi_fake *f, int32_t rate, int32_t channels, int32_t format,
                   const char *layout) {
  orvi_buf_printf(&f->log, "audio_configure %d %d %d %s\n", rate, channels, format,
                  layout ? layout : "");
  f->spdif_active[0] = 0;
  f->pcm_rate = rate;
  f->pcm_configures++;
}

int32_t fake_audio_configure(void *user, int32_t rate, int32_t channels, int32_t format,
                             const char *layout) {
  orvi_fake *f = fake_of(user);
  if (f) configure_pcm(f, rate, channels, format, layout);
  return 0;
}

// Without a codec this is a plain PCM setup. With one, the codec must be in the "spdif" option, or
// the option must contain "all", and the format must be S16. A refusal leaves the previous
// configuration in force, including an active bitstream.
int32_t fake_audio_configure_ex(void *user, int32_t rate, int32_t channels, int32_t format,
                                const char *layout, const char *codec, const uint8_t *, int32_t) {
  orvi_fake *f = fake_of(user);
  if (!f) return ORVI_ERR_UNSUPPORTED;
  f->configure_ex++;
  if (!codec || !*codec) {
    configure_pcm(f, rate, channels, format, layout);
    return 0;
  }
  // A copy again, since strtok_r would otherwise cut up the option text and later requests would
  // see only its first name.
  char list[64];
  copy_text(list, sizeof list, f->spdif, sizeof f->spdif);
  char *save = nullptr;
  for (char *piece = strtok_r(list, ", ", &save); piece; piece = strtok_r(nullptr, ", ", &save)) {
    if (std::strcmp(piece, codec) != 0 && std::strcmp(piece, "all") != 0) continue;
    // Leaves the loop for the refusal below: the format is the same for each remaining entry, so
    // none of them could succeed.
    if (format != AV_SAMPLE_FMT_S16) break;
    copy_text(f->spdif_active, sizeof f->spdif_active, codec, std::strlen(codec));
    f->transport_rate = rate;
    f->transport_channels = channels;
    // The format is logged as the constant 1, the value of AV_SAMPLE_FMT_S16, which the test above
    // has already ensured.
    orvi_buf_printf(&f->log, "audio_configure_ex %d %d %d %s %s\n", rate, channels, 1,
                    layout ? layout : "", codec);
    return 0;
  }
  f->refused++;
  return ORVI_ERR_UNSUPPORTED;
}

// Records one block and moves the clock to its end. In bitstream mode it also checks how the burst
// in the first plane begins; a bad start is counted but the write still succeeds.
int fake_audio_write(void *user, uint8_t *const *planes, const int32_t *sizes, int32_t samples,
                     int64_t pts) {
  orvi_fake *f = fake_of(user);
  if (!f) return 0;
  f->audio_writes++;
  // PCM counts at the announced rate (48 kHz when none was).
  int64_t rate = f->pcm_rate > 0 ? f->pcm_rate : kPcmClockRate;
  if (f->spdif_active[0]) {
    const uint8_t *d = planes ? planes[0] : nullptr;
    static const uint8_t preamble[4] = {0x72, 0xF8, 0x1F, 0x4E};
    // The size is tested before the bytes are compared. A missing plane, missing sizes or fewer
    // than 8 bytes count as a bad preamble.
    if (d && sizes && sizes[0] >= 8 && !std::memcmp(d, preamble, 4))
      f->preamble_ok++;
    else
      f->preamble_bad++;
    f->bursts++;
    f->burst_bytes += sizes ? sizes[0] : 0;
    // Bursts are timed by the transport rate, as pcm_rate may still hold the value of an earlier
    // PCM setup.
    rate = f->transport_rate > 0 ? f->transport_rate : kPcmClockRate;
  }
  // Widened to 64 bits before the multiplication, which could overflow in 32. For example, 480
  // samples at 48000 give ORVI_TICKS / 100; fractions of a tick are cut off.
  int64_t duration = static_cast<int64_t>(samples) * ORVI_TICKS / rate;
  // A negative pts means the block follows the previous one, so it starts at the stored clock.
  f->clock = orvi_add_ticks(pts < 0 ? f->clock : pts, duration);
  f->clock_valid = 1;
  return 0;
}

// Gives -1 until the first write and again after a flush, until the next write.
int64_t fake_audio_clock(void *user) {
  const orvi_fake *f = fake_of(user);
  return f && f->clock_valid ? f->clock : -1;
}

int fake_audio_flush(void *user) {
  // Only the validity is dropped. The clock value stays, so a following write with a negative pts
  // continues from it.
  if (orvi_fake *f = fake_of(user)) f->clock_valid = 0;
  return 0;
}

int fake_audio_discontinuity(void *user, int64_t) {
  if (orvi_fake *f = fake_of(user)) f->discontinuities++;
  return 0;
}

// 32-bit FNV-1a over the first w * 4 bytes of each of the h rows.
uint32_t overlay_hash(const uint8_t *rgba, int32_t w, int32_t h, int32_t stride) {
  // A null image or an empty size returns this start value unchanged.
  uint32_t hash = 2166136261u;
  if (!rgba || w <= 0) return hash;
  const size_t row_bytes = static_cast<size_t>(w) * 4;
  for (int32_t y = 0; y < h; ++y) {
    // Rows start stride bytes apart but only w * 4 bytes count, so padding does not affect the
    // hash. With w = 100 and stride = 512, bytes 0 to 399 and 512 to 911 are hashed. The index is
    // widened so that y * stride cannot overflow 32 bits.
    const uint8_t *row = rgba + static_cast<ptrdiff_t>(y) * stride;
    for (size_t i = 0; i < row_bytes; ++i) hash = (hash ^ row[i]) * 16777619u;
  }
  return hash;
}

// The last_* fields and the counter are updated even when the list cannot grow, so
// orvi_fake_last_overlay reflects the newest call. The pixels survive only as their hash.
int fake_subtitle_overlay(void *user, const uint8_t *rgba, int32_t w, int32_t h, int32_t stride,
                          int32_t x, int32_t y, int64_t start, int64_t) {
  orvi_fake *f = fake_of(user);
  if (!f) return 0;
  f->last_hash = overlay_hash(rgba, w, h, stride);
  f->last_w = w;
  f->last_h = h;
  f->last_x = x;
  f->last_y = y;
  if (grow(&f->subtitles, &f->nb_subtitles, &f->subtitles_cap, 64))
    f->subtitles[f->nb_subtitles++] = orvi_fake_overlay{start, w, h};
  f->sub_overlays++;
  return 0;
}

// Leaves no trace: the overlay list and the last overlay stay as they are.
int fake_subtitle_clear(void *) { return 0; }

// Template that orvi_install_fake_backend copies into each player, where user is filled in and
// slots may be removed. It stays constant, so players do not affect one another.
const orvi_backend g_fake = {
    .abi = 2,
    .pad0 = 0,
    .name = "fake",
    .user = nullptr,
    .hw_probe = fake_hw_probe,
    .hw_open = fake_hw_open,
    .hw_submit = fake_hw_submit,
    .hw_receive = fake_hw_receive,
    .hw_flush = fake_hw_flush,
    .hw_close = fake_hw_close,
    .hw_frame_free = fake_hw_frame_free,
    .video_present = fake_video_present,
    .video_set_hdr = fake_video_set_hdr,
    .audio_configure = fake_audio_configure,
    .audio_write = fake_audio_write,
    .audio_clock = fake_audio_clock,
    .audio_flush = fake_audio_flush,
    .subtitle_overlay = fake_subtitle_overlay,
    .subtitle_clear = fake_subtitle_clear,
    .reserved1 = {},
    .audio_configure_ex = fake_audio_configure_ex,
    .audio_discontinuity = fake_audio_discontinuity,
    // Both subtitle slots reach the fake in one image, as they reach a
    // table without the per-slot overlay.
    .subtitle_overlay_slot = nullptr,
    .reserved2 = {},
};

}  // namespace

// The zeroed state is a valid default: no codec offered, no bitstream accepted, clock invalid and
// the ABI-2 table.
orvi_fake *orvi_fake_open(const char *options) {
  auto *f = static_cast<orvi_fake *>(std::calloc(1, sizeof(orvi_fake)));
  if (!f) return nullptr;
  if (options && *options) apply_options(f, options);
  // Armed after the options are read, and only for a positive ordinal, so zero or a negative
  // number means no simulated failure.
  if (f->hw_fail_frame > 0) f->hw_fail_armed = 1;
  return f;
}

// Does not touch p->backend or the table, whose user value still points at the freed state. The
// caller must install a new table or make no further slot calls through this one.
void orvi_fake_attach_free(orvi_player *p) {
  if (!p || !p->fake) return;
  fake_free(p->fake);
  p->fake = nullptr;
}

const char *orvi_fake_log_json_rec(orvi_fake *f) {
  if (!f) return "{}";
  orvi_buf *b = &f->log;
  // The log buffer is reused, so this discards the audio configuration lines and any text returned
  // by an earlier query.
  orvi_buf_reset(b);
  orvi_buf_printf(b, "{\"presented\":%d,\"audio_writes\":%d,\"frames\":[",
                  static_cast<int>(f->presented), static_cast<int>(f->audio_writes));
  // "frames" and "hw" are written from the same array, so equal positions describe the same
  // presentation. "presented" can be larger than their length if recording ran out of memory.
  for (int32_t i = 0; i < f->nb_frames; ++i)
    orvi_buf_printf(b, i ? ",%lld" : "%lld", static_cast<long long>(f->frames[i].pts));
  orvi_buf_puts(b, "],\"hw\":[");
  for (int32_t i = 0; i < f->nb_frames; ++i)
    orvi_buf_printf(b, i ? ",%d" : "%d", static_cast<int>(f->frames[i].hw));
  orvi_buf_puts(b, "],\"subtitles\":[");
  for (int32_t i = 0; i < f->nb_subtitles; ++i) {
    const orvi_fake_overlay &o = f->subtitles[i];
    orvi_buf_printf(b, "%s{\"pts\":%lld,\"w\":%d,\"h\":%d}", i ? "," : "",
                    static_cast<long long>(o.pts), o.w, o.h);
  }
  orvi_buf_printf(b,
                  "],\"audio\":{\"spdif\":\"%s\",\"transport_rate\":%d,\"transport_channels\":%d,"
                  "\"configure_ex\":%d,\"refused\":%d,\"pcm_configures\":%d,\"bursts\":%lld,"
                  "\"burst_bytes\":%lld,\"preamble_ok\":%d,\"preamble_bad\":%d,"
                  "\"discontinuities\":%d}}",
                  f->spdif_active, f->transport_rate, f->transport_channels,
                  static_cast<int>(f->configure_ex), static_cast<int>(f->refused),
                  static_cast<int>(f->pcm_configures), static_cast<long long>(f->bursts),
                  static_cast<long long>(f->burst_bytes), static_cast<int>(f->preamble_ok),
                  static_cast<int>(f->preamble_bad), static_cast<int>(f->discontinuities));
  return orvi_buf_text(b, "{}");
}

extern "C" {

// Replaces the player's fake with a fresh one, so counters, recordings and the simulated failure
// start over even when the options are the same.
ORVI_API int orvi_install_fake_backend(orvi_player *p, const char *options_json) {
  ORVI_ENTRY(p, change);
  // The new fake comes first, so a failed allocation leaves the previous
  // fake installed and intact.
  orvi_fake *f = orvi_fake_open(options_json);
  if (!f) return ORVI_ERR_NOMEM;
  // The table is rewritten in place at the same address, so orvi_install_backend would see no
  // change and would keep decoders and frames of the old fake. They are released here, while the
  // old table and its state still exist. Another backend's handles are left to
  // orvi_install_backend.
  if (p->backend == &p->fake_table) orvi_backend_release_held(p);
  orvi_fake_attach_free(p);
  p->fake = f;
  p->fake_table = g_fake;
  p->fake_table.user = f;
  // The slots an ABI-1 table does not have are emptied as well as the number being changed. Any
  // other value of the option leaves the table at ABI 2.
  if (f->abi == 1) {
    p->fake_table.abi = 1;
    p->fake_table.audio_configure_ex = nullptr;
    p->fake_table.audio_discontinuity = nullptr;
  }
  return orvi_install_backend(p, &p->fake_table);
}

// Installing a different backend does not free the fake, so its log can still be read afterwards.
ORVI_API const char *orvi_fake_log_json(orvi_player *p) {
  ORVI_ENTRY(p, query, "{}");
  if (!p->fake) return "{}";
  return orvi_fake_log_json_rec(p->fake);
}

// Each output pointer may be null. Before the first overlay the call still succeeds and gives
// zeros.
ORVI_API int orvi_fake_last_overlay(orvi_player *p, int *width, int *height, int *x, int *y,
                                    uint32_t *hash) {
  ORVI_ENTRY(p, query, ORVI_ERR_UNAVAILABLE);
  if (!p->fake) return ORVI_ERR_UNAVAILABLE;
  const orvi_fake *f = p->fake;
  if (width) *width = f->last_w;
  if (height) *height = f->last_h;
  if (x) *x = f->last_x;
  if (y) *y = f->last_y;
  if (hash) *hash = f->last_hash;
  return 0;
}

ORVI_API int orvi_fake_video_frames(orvi_player *p) {
  ORVI_ENTRY(p, query, 0);
  if (!p->fake) return 0;
  return static_cast<int>(p->fake->presented);
}

ORVI_API int orvi_fake_counters(orvi_player *p, int *frames, int *dropped, int *repeated,
                                int *overlays) {
  ORVI_ENTRY(p, query, ORVI_ERR_UNAVAILABLE);
  if (!p->fake) return ORVI_ERR_UNAVAILABLE;
  const orvi_fake *f = p->fake;
  // Adds both kinds of output: 3 presented pictures and 5 audio writes give 8.
  // orvi_fake_video_frames gives the pictures alone.
  if (frames) *frames = static_cast<int>(f->presented + f->audio_writes);
  if (dropped) *dropped = static_cast<int>(f->dropped);
  if (repeated) *repeated = static_cast<int>(f->repeated);
  if (overlays) *overlays = static_cast<int>(f->sub_overlays);
  return 0;
}

}  // extern "C"
