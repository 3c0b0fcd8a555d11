// Player core: lifecycle and probing, error reporting, time base, and the
// configuration. Declarations are grouped by the file that defines them.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/rational.h>
}

#include "core/player.h"

// ---- error.cpp -------------------------------------------------------------

// Records the player's last error and returns code. NULL p records nothing.
int orvi_set_err(orvi_player *p, int code, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// "what: <FFmpeg text of averr>".
int orvi_set_err_av(orvi_player *p, int code, int averr, const char *what);
// The open error of the calling thread; averr 0 records what alone.
void set_open_err(int code, const char *what, int averr);
// FFmpeg's text for an error code, at most 63 characters.
void orvi_av_err_text(int averr, char out[64]);

// ---- callback.cpp: calls into the host, and calls back from it ---------------
//
// The engine calls host code in two ways: backend slots (every one through
// orvi_be_call, backend.h) and the I/O callbacks of a callback source (through
// the shims of player.cpp). Both go through orvi_host_call, which marks the
// player as inside the named callback while it runs.
//
// From inside a callback the host may call the player's queries (they only
// read, or rewrite a reply buffer), but nothing that changes the player's
// state: the engine is in the middle of a step and would run on freed or
// half-changed state. So every exported function that takes a player starts
// with ORVI_ENTRY, which names what kind of call it is. A refused call
// records its message, returns ORVI_ERR_INVALID and changes nothing else;
// orvi_close, which has no result, is refused the same way (the player stays
// open). Exports.EveryPlayerFunctionIsCheckedAtItsEntry holds every function
// of orvi.h to its kind and its missing-handle answer. A host callback that
// a call makes (the I/O callbacks of an external subtitle file) goes through
// orvi_host_call.

// What an exported function does with its player.
enum class orvi_call {
  query,        // reads it, or rewrites a reply buffer: allowed inside callbacks
  change,       // changes it: refused inside callbacks
  change_open,  // the same, and a closed player answers ORVI_ERR_CLOSED
};

// 0 outside a host callback (and for NULL p). Inside one: records "CALL: not
// allowed from inside the NAME callback" and returns ORVI_ERR_INVALID.
int orvi_refuse_in_callback(orvi_player *p, const char *call);

// The entry check of the exported function `name`: empty when the call goes
// on, else the function's answer. A missing handle answers `missing` and
// records nothing (a change answers codes: ORVI_ERR_INVALID); a change inside
// a callback is refused; a change_open of a closed player answers
// ORVI_ERR_CLOSED.
template <orvi_call call, typename R = int32_t>
std::optional<R> orvi_entry(orvi_player *p, const char *name, R missing = ORVI_ERR_INVALID) {
  if (!p) return missing;
  if constexpr (call != orvi_call::query) {
    static_assert(std::is_same_v<R, int32_t>, "a call that changes the player answers a code");
    if (int32_t r = orvi_refuse_in_callback(p, name)) return r;
    if (call == orvi_call::change_open && p->closed) return ORVI_ERR_CLOSED;
  }
  return std::nullopt;
}

// The first statement of an exported function that takes a player, with its
// kind and, unless it is ORVI_ERR_INVALID, its missing-handle answer:
//   ORVI_ENTRY(p, query, "{}");
//   ORVI_ENTRY(p, change_open);
#define ORVI_ENTRY(p, call, ...)                                                   \
  do {                                                                             \
    if (auto orvi_entry_answer =                                                   \
            orvi_entry<orvi_call::call>((p), __func__ __VA_OPT__(, ) __VA_ARGS__)) \
      return *orvi_entry_answer;                                                   \
  } while (0)

// Marks p as inside the named host callback for the life of the record; the
// outer mark comes back after it, so that a query made from a slot (which may
// call audio_clock) leaves the slot's mark in place.
struct orvi_callback_mark {
  const orvi_player *p;
  const char *outer;
  orvi_callback_mark(const orvi_player *player, const char *name)
      : p(player), outer(player ? player->in_callback : nullptr) {
    if (p) p->in_callback = name;
  }
  ~orvi_callback_mark() {
    if (p) p->in_callback = outer;
  }
  orvi_callback_mark(const orvi_callback_mark &) = delete;
  orvi_callback_mark &operator=(const orvi_callback_mark &) = delete;
};

// fn(args...), a host callback named `name` (e.g. "io.read", "video_present").
template <typename F, typename... A>
decltype(auto) orvi_host_call(const orvi_player *p, const char *name, F fn, A &&...args) {
  orvi_callback_mark mark(p, name);
  return fn(static_cast<A &&>(args)...);
}

// ---- time.cpp --------------------------------------------------------------

constexpr int64_t ORVI_TICKS = 10000000;

int64_t orvi_now_ns();
int64_t orvi_ts(AVRational tb, int64_t ts);
// Truncates toward zero, saturating at the ends of the 64-bit range.
int64_t orvi_ticks_of(double v);
// a + b and a - b, saturating instead of overflowing.
int64_t orvi_add_ticks(int64_t a, int64_t b);
int64_t orvi_sub_ticks(int64_t a, int64_t b);
int64_t orvi_pts(const orvi_player *p, AVRational tb, int64_t ts);
int64_t orvi_pts_ticks(const orvi_player *p, int64_t ticks);
int orvi_kind_of(int media_type);
const char *orvi_kind_name(int kind);

// ---- json.cpp: strict JSON reading ------------------------------------------

// A parsed document and views of its values. Values stay valid while the
// document lives. Object lookups return the first member of a name.
struct orvi_json_doc;
struct orvi_json_value;

enum orvi_json_type {
  ORVI_JSON_NULL,
  ORVI_JSON_BOOL,
  ORVI_JSON_INT,   // held as a signed or unsigned 64-bit integer
  ORVI_JSON_REAL,  // fraction, exponent, or too large for 64 bits
  ORVI_JSON_STRING,
  ORVI_JSON_ARRAY,
  ORVI_JSON_OBJECT,
};

// nullptr when the text is not one strict JSON value (or memory runs out).
orvi_json_doc *orvi_json_read(const char *text, size_t len);
void orvi_json_free(orvi_json_doc *doc);
const orvi_json_value *orvi_json_root(const orvi_json_doc *doc);
orvi_json_type orvi_json_type_of(const orvi_json_value *v);
// Member of an object by exact name; nullptr when absent or v is no object.
const orvi_json_value *orvi_json_member(const orvi_json_value *v, const char *name);
bool orvi_json_bool(const orvi_json_value *v);
// Integers as 64-bit two's complement (an unsigned value keeps its bits).
int64_t orvi_json_int(const orvi_json_value *v);
const char *orvi_json_string(const orvi_json_value *v, size_t *len);
size_t orvi_json_array_size(const orvi_json_value *v);
const orvi_json_value *orvi_json_array_at(const orvi_json_value *v, size_t i);

// ---- config.cpp --------------------------------------------------------------

void orvi_cfg_defaults(orvi_cfg *cfg);
// The most decoder threads a configuration may ask for.
constexpr int32_t ORVI_MAX_DECODER_THREADS = 64;
// 0, -1 when the text is not JSON, -2 when its root is not an object, -3 when
// "decoder_threads" is out of range. Nothing changes unless it answers 0.
int orvi_cfg_parse(orvi_cfg *cfg, const char *json);

// ---- framepool.cpp: picture buffers of the software video decoders ---------

struct AVCodecContext;
// Before avcodec_open2: the decoder takes its pictures from a pool backed by
// huge pages where the kernel has them (the same pictures, decoded faster).
// Only video decoders that let the caller allocate are changed. The context
// must then be freed with orvi_codec_context_free (orvi_decoder_ptr does),
// which lets the pool go once its last picture is released.
void orvi_frame_pool_install(AVCodecContext *c);
bool orvi_frame_pool_installed(const AVCodecContext *c);
// Before avcodec_open2 of a software video decoder: threads as the
// configuration's decoder_threads asks. With 1 the decoder starts no thread
// and takes its pictures from the pool; otherwise FFmpeg's frame and slice
// threads (0: as many as FFmpeg chooses) and FFmpeg's own allocator, which its
// threads may call at once.
void orvi_video_decoder_threads(AVCodecContext *c, int32_t threads);
// avcodec_free_context, and the pool if one was installed.
void orvi_codec_context_free(AVCodecContext **c);
struct orvi_decoder_free {
  void operator()(AVCodecContext *c) const { orvi_codec_context_free(&c); }
};
using orvi_decoder_ptr = std::unique_ptr<AVCodecContext, orvi_decoder_free>;

// ---- net.cpp: network sources -------------------------------------------------

// Whether a URL names a network source (http, https, rtsp, rtmp, mms).
bool orvi_net_url(const char *url);
// What a failed open of a network URL means, written to out (without the
// "avformat_open_input: " before it): an HTTP status, a refused connection,
// an unknown host, a TLS refusal (looked into with a connection of its own),
// or, with timed_out_ms above 0, the open time-out. False when the URL is
// not a network one or FFmpeg's own text says no less.
bool orvi_net_open_message(const char *url, int averr, int timed_out_ms, const orvi_cfg *cfg, char *out,
                           size_t n);

// ---- player.cpp --------------------------------------------------------------

int orvi_probe(orvi_player *p);
// estimate.cpp: the duration of a raw elementary stream, which has none of
// its own (duration_ticks 0), from its access units or its bit rate.
void orvi_estimate_duration(orvi_player *p);
// timeline.cpp: the start and duration of a source whose streams start on
// both sides of their time stamps' wrap (MPEG-TS's 33 bits), and wrap_ticks.
void orvi_unwrap_timeline(orvi_player *p);
// avformat_find_stream_info for sources whose probe pictures are never shown.
int orvi_find_stream_info(AVFormatContext *fmt);
// The demuxer options of a path or URL open, and whether the source counts
// as remote.
AVDictionary *orvi_open_options(const orvi_cfg *cfg, const char *url, int32_t *remote);
// The demuxer's hooks: the interrupt callback (opaque is the player) and the
// read and seek adapters of a callback source.
int interrupt_cb(void *opaque);
int io_read_shim(void *opaque, uint8_t *buf, int size);
int64_t io_seek_shim(void *opaque, int64_t offset, int whence);
void orvi_close_streams(orvi_player *p);

// ---- source.cpp: the player's demuxer ----------------------------------------
//
// Every read of p->fmt goes through orvi_source_read, every move through
// orvi_source_seek, orvi_source_seek_stream or orvi_rewind_to_start, so the
// guards that stop a source that hangs or loops apply to every reader: the
// byte budget, the looping guard (unmatched packets), the read time-out and
// the host's interrupt. A guard that trips sets demux_guard_tripped and eof
// and records its message (ORVI_ERR_IO) whoever read.

// Who reads.
enum class orvi_reader : uint8_t {
  pump,   // playback: a read error is recorded, and EAGAIN is read again later
  seek,   // a seek's own reading (decoding forward, settling the audio, reading on)
  tool,   // the frame grab and framemd5
  scan,   // the subtitle scan: under its own deadline for the whole scan, which
          // ends it; no looping guard (it reads the whole source, bounded itself)
  probe,  // the HDR pass of the open: under the open's deadline; nothing recorded
};

// What one read gave.
enum class orvi_read : uint8_t {
  packet,   // pkt holds it
  end,      // the end of the source; outside the pump also a read error,
            // which playback meets again (nothing recorded)
  nothing,  // pump only: nothing to read yet (EAGAIN), recorded
  tripped,  // a guard tripped: no packet, and reading is over (eof)
  failed,   // the host interrupted, or (pump) a read error: ORVI_ERR_IO recorded
};

// Reads one packet. A packet of a selected stream, or of the demuxer stream
// `also` (the one a tool reads for), ends a run of unmatched packets.
orvi_read orvi_source_read(orvi_player *p, AVPacket *pkt, orvi_reader who, int also = -1);
// Seeks every stream to the key frame at or before `ticks` on the source's
// timeline (microseconds from the source's start, saturating). FFmpeg's result.
int orvi_source_seek(orvi_player *p, int64_t ticks);
// Seeks the demuxer stream to the key frame at or before ts, in its own time
// base. FFmpeg's result.
int orvi_source_seek_stream(orvi_player *p, int stream_index, int64_t ts);
// Moves the demuxer to the key frame at or before `ticks` (0 at the least):
// the rewind for 0, else a seek of every stream, else of the selected video
// stream, else the rewind where the source can go back (the time is then
// reached by decoding). 0, or FFmpeg's error of the failed seek.
int orvi_source_seek_key(orvi_player *p, int64_t ticks);
// Returns the demuxer to what a fresh open would read first; a raw
// elementary stream, without time stamps to seek by, goes back to its first
// byte.
int orvi_rewind_to_start(orvi_player *p);
// Whether the demuxer opens segments on its own (HLS): it seeks by segment.
bool orvi_reads_segments(const AVFormatContext *fmt);
// False for a source that cannot go back: a host source without a seek
// callback (a seek inside FFmpeg's read buffer may seem to work there, and
// then join data from two places), or one that FFmpeg reads as a stream (a
// pipe, an HTTP server that ignores byte ranges). Demuxers seek such sources
// wrongly without saying so: a seek there reads on instead (seek.cpp).
bool orvi_can_seek_back(const orvi_player *p);
