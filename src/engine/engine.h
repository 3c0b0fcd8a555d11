// Playback engine: packet queues, selection, decoders, the pump, clock and
// transport, video and audio output, seeking, status reports.
#pragma once

#include "core/player.h"

// ---- queue.cpp ---------------------------------------------------------------

void orvi_q_init(orvi_q *q, int32_t capacity);
int32_t orvi_q_depth(const orvi_q *q);
// 0 when a new reference was queued; -1 otherwise. The caller keeps pkt.
int32_t orvi_q_push(orvi_q *q, const AVPacket *pkt);
// The same beyond the capacity: the array grows as needed.
int32_t orvi_q_push_over(orvi_q *q, const AVPacket *pkt);
// The oldest packet, owned by the caller; nullptr when empty.
AVPacket *orvi_q_pop(orvi_q *q);
void orvi_q_clear(orvi_q *q);
void orvi_q_free(orvi_q *q);

// ---- select.cpp --------------------------------------------------------------

// The selected video or audio entry, unless none is selected or its stream
// has failed: playback goes on as if a failed stream were not selected.
orvi_stream *orvi_live_video(orvi_player *p);
orvi_stream *orvi_live_audio(orvi_player *p);
const orvi_stream *orvi_live_video(const orvi_player *p);
const orvi_stream *orvi_live_audio(const orvi_player *p);
// An attached picture (a cover): a video stream of one frame, presented
// once after the open and after each seek.
bool orvi_stream_is_cover(const orvi_stream *s);

// ---- clock.cpp ---------------------------------------------------------------
//
// The playback clock (p->clock) has one writer, clock.cpp: the other files
// read it through orvi_clock_read and move it through the verbs below.

// The time the clock and the pump run on, in ns: the player's time source,
// the monotonic clock unless a test installed its own. The pump's idle sleep
// goes to the same source.
int64_t orvi_clock_time(const orvi_player *p);
void orvi_clock_sleep(const orvi_player *p, int64_t ns);
void orvi_clock_set_time_source(orvi_player *p, orvi_time_source source);

// True when the clock follows the presented video: the system clock is not
// forced, no audio stream is selected and a video stream is.
bool orvi_clock_video_driven(const orvi_player *p);
// True when the clock is the backend's audio reading (clock.last_audio_clock)
// minus the audio delay.
bool orvi_clock_follows_audio(const orvi_player *p);

// The clock now: the backend's audio clock less the audio delay while audio
// plays, the end of the last presented frame when only video plays, else
// the system clock. A reading the backend gives is kept, and stands in
// while it gives none (until a reset): so a reading changes what later ones
// answer, also through orvi_clock_now, which exports this.
int64_t orvi_clock_read(orvi_player *p);
// The clock stands at ticks at the moment at_ns (now when left out); the
// system clock runs on from there.
void orvi_clock_anchor(orvi_player *p, int64_t ticks, int64_t at_ns);
void orvi_clock_anchor(orvi_player *p, int64_t ticks);
// A frame that ends at `end` has been presented: a video-driven clock
// stands there.
void orvi_clock_frame_presented(orvi_player *p, int64_t end);
// A block of PCM lasting `ticks` has been written at `at` (-1: no time
// stamp): the audio written ends after it, and its length is that of the
// blocks to come.
void orvi_clock_audio_written(orvi_player *p, int64_t at, int64_t ticks);
// A bitstream burst has been written: the audio written ends at `end`. The
// block length stays that of the last PCM block.
void orvi_clock_burst_written(orvi_player *p, int64_t end);
// The audio is late (starved beyond the hold ceiling, or starting long after
// the picture): the system clock goes on from `from` until it comes again,
// which orvi_clock_audio_back tells.
void orvi_clock_audio_late(orvi_player *p, int64_t from);
void orvi_clock_audio_back(orvi_player *p);
// What the backend has played, before the audio delay: its last reading
// while the clock follows it, else the cycle's reading `clock`.
int64_t orvi_clock_heard(const orvi_player *p, int64_t clock);
// Once a cycle, after the audio stage (finished: it answered finished; heard
// and clock: the cycle's readings before it). Audio that has finished
// drains: the clock follows the backend until its reading reaches the end of
// the audio written, or as long as that audio lasts has passed, and then
// goes on as the system clock from the last reading.
void orvi_clock_audio_drain(orvi_player *p, bool finished, int64_t heard, int64_t clock);
// A seek or a flush: no audio written, heard, late or ended; the anchor stays
// (a seek anchors at its target). Each caller resets at its own point among
// its backend calls, which may read the clock.
void orvi_clock_reset(orvi_player *p);

// ---- decoder.cpp -------------------------------------------------------------

// Opens the entry's decoder unless it is open: offered to the backend first
// unless force_software is set. 0, or a negative code with the message recorded.
int32_t orvi_decoder_open(orvi_player *p, orvi_stream *s, int32_t force_software);
// Gives up the backend decoder for good, logs reason, reopens in software.
int32_t orvi_use_fallback(orvi_player *p, orvi_stream *s, orvi_fallback_reason reason);

// A decoder that refuses this many packets in a row ends its stream.
constexpr int32_t ORVI_REFUSED_RUN_MAX = 128;
// Ends a stream whose decoder cannot go on: marks it failed and records the
// message already recorded, prefixed with the stream's table position.
// Returns -3.
int32_t orvi_stream_fail(orvi_player *p, orvi_stream *s);
// A packet (or a frame) the decoder refused with averr: skipped and counted,
// the message recorded as "what: <FFmpeg text>". 0 to go on; -3 when the run
// of refusals has reached ORVI_REFUSED_RUN_MAX and the stream has failed, or
// -5 when the decoder ran out of memory.
int32_t orvi_decoder_refused(orvi_player *p, orvi_stream *s, int averr, const char *what);

// ---- pump.cpp ----------------------------------------------------------------
//
// orvi_pump (exported) drives the demuxer and the stages below; each stage
// answers what it did, or the error that stopped it.

// What a stage did in one call.
enum class orvi_stage : uint8_t {
  done,         // work done: a frame presented or written, a packet handled
  nothing_due,  // waiting for input or for the clock
  finished,     // played out: nothing waits and the decoder is drained
};

// A stage's answer: what it did, or a negative ORVI_ERR_* code (its message
// recorded) when it failed. orvi_pump answers 0, 1, 2 for the whole call, or
// the error.
class orvi_stage_result {
 public:
  constexpr orvi_stage_result(orvi_stage stage) : stage_(stage) {}
  static constexpr orvi_stage_result failure(int32_t code) { return orvi_stage_result(code); }
  // An operation's result: ORVI_OK counts as work done.
  static constexpr orvi_stage_result of_code(int32_t code) {
    return code < 0 ? failure(code) : orvi_stage_result(orvi_stage::done);
  }
  constexpr bool failed() const { return error_ < 0; }
  constexpr int32_t error() const { return error_; }  // 0 unless failed
  constexpr bool operator==(orvi_stage stage) const { return !failed() && stage_ == stage; }

 private:
  explicit constexpr orvi_stage_result(int32_t code) : error_(code) {}
  orvi_stage stage_ = orvi_stage::nothing_due;
  int32_t error_ = 0;
};

// ---- video.cpp ---------------------------------------------------------------

// Frame duration in ticks from the stream's average frame rate, 40 ms unknown.
int64_t orvi_video_frame_ticks(const orvi_stream *s);
// The time of a decoded frame: its best-effort time stamp, else the time
// after the frame before it (`next_pts`; raw streams carry none).
int64_t orvi_video_frame_time(const orvi_player *p, const orvi_stream *s, const AVFrame *f);
// done: a frame presented (or the stream fell back to software).
orvi_stage_result orvi_pump_video(orvi_player *p);
// After a seek or a backend-decoder fallback (await_key set) the decoder
// starts at a key frame: true when pkt comes before one and is to be
// skipped. A stream that marks no key frames is waited for at most 250
// packets.
bool orvi_video_skips(orvi_stream *s, const AVPacket *pkt);

// ---- audio.cpp ---------------------------------------------------------------

// done: one frame (or bitstream packet) handled.
orvi_stage_result orvi_pump_audio(orvi_player *p);
// Configures the backend for the stream's PCM; -12 when the backend refuses.
int32_t orvi_backend_audio_configure(orvi_player *p, orvi_stream *s);

// ---- stream.cpp --------------------------------------------------------------

// What a reset of a stream drops; each case clears what its caller needs.
enum class orvi_reset : uint8_t {
  // The demuxer moved (a seek): queued packets, decoder and backend decoder
  // state, the waiting and the held frame, the end and starving marks, the
  // silence to fill, the frame times and the audio start; decoding starts
  // again at a key frame.
  seek,
  // The buffers are dropped where the demuxer stands (orvi_flush): as seek,
  // but a drained backend decoder stays finished, and the frame times, the
  // audio start and the wait for a key frame are kept.
  flush,
  // A side trip rewound the demuxer (the subtitle scan): queued packets, the
  // software decoder's state and the waiting frame with its time.
  rewind,
};
void orvi_stream_reset(orvi_player *p, orvi_stream *s, orvi_reset how);

// ---- seek.cpp ----------------------------------------------------------------

// How far before the target the demuxer goes when it landed too late: 1 s,
// then twice the last back-off.
int64_t orvi_seek_back_off(int64_t back_off);
// Seeks the demuxer to target - back_off (not below 0) and drops what every
// stream holds. 0, or -7 with the message recorded.
int seek_demux_and_flush(orvi_player *p, int64_t target, int64_t back_off);
// orvi_seek without the closed check; stores the landing time when asked.
int orvi_seek_common(orvi_player *p, int64_t target, int32_t fast, int64_t *landed);
