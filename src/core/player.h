// The player record behind every handle, and the plain records it embeds.
// Each group of fields is owned by one subsystem; the owner is named above it.
// The record is allocated zero-filled, so every field here is trivial.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "core/ffcompat.h"
#include "orvi.h"

struct AVFormatContext;
struct AVIOContext;
struct AVStream;
struct AVPacket;
struct AVFrame;
struct AVCodecContext;
struct SwrContext;
struct orvi_fake;
struct orvi_cue;
struct orvi_subs_state;
struct orvi_more_state;

// info: growable NUL-terminated text buffer; zero-filled is empty.
struct orvi_buf {
  char *data;
  size_t len;
  size_t cap;
};

// core: the configuration record.
struct orvi_cfg {
  int32_t read_size;
  int32_t drop_ms;
  int32_t clock_system;
  int32_t force_sw;
  int32_t video_queue;
  char fonts_dir[512];
  char ca_file[512];
  int32_t tls_verify;
  int32_t sub_render;
  int32_t accurate_seek;  // stored and reported, not consulted: orvi_seek's fast argument decides
  int32_t chapters_min;
  int32_t open_timeout_ms;
  int32_t read_timeout_ms;
  char passthrough[64];
  char http_headers[1024];
  int32_t remote;
  // FFmpeg's threads for the software video decoders: 1 none, 0 FFmpeg's
  // choice for the machine, N that many.
  int32_t decoder_threads;
};

// engine: bounded packet queue of one stream.
struct orvi_q {
  AVPacket **items;
  int32_t tail;   // write position: the queued packets are items[head, tail)
  int32_t cap;    // configured capacity
  int32_t head;   // read position
  int32_t slots;  // slots allocated: cap, more once packets were held beyond it
  int64_t bytes;  // payload bytes of the queued packets
};

constexpr int ORVI_MAX_STREAMS = 64;
constexpr int ORVI_MAX_FALLBACKS = 16;

// engine: why a stream gave up the backend's decoder for software. The
// numbers are those of the status report ("reason", "fallback_reason").
enum class orvi_fallback_reason : int32_t {
  none = 0,
  declined = 1,  // hw_probe declined the stream
  no_open = 2,   // no hw_open, or it returned NULL
  // hw_submit or hw_receive failed; also logged (the stream's own reason
  // unchanged) when a passthrough bitstream cannot be written
  failed = 3,
};

// passthrough: how an audio stream goes out, settled once per stream.
enum class orvi_pt_state : int32_t {
  undecided = 0,
  pcm,
  bitstream,
};

// One entry of the stream table.
struct orvi_stream {
  // core: identity
  int32_t index;  // index in its demuxer
  int32_t kind;
  AVStream *st;

  // engine: decoder
  AVCodecContext *dec_ctx;
  int32_t open;
  int32_t software;
  orvi_fallback_reason fallback_reason;  // the latest fallback's
  void *hw_handle;
  // The decoder could not be opened or refused every packet for a long run:
  // the stream plays no more and counts as not selected.
  int32_t failed;
  int32_t refused_run;      // packets refused in a row
  int64_t refused_packets;  // packets the decoder refused, skipped
  int32_t await_key;        // after a fallback: packets before a key frame are skipped
  // Packets an accurate seek sent with unreferenced frames to be dropped
  // (they end before the target).
  int64_t seek_skippable;
  orvi_pts_order pts_order;  // of the software decoder's frames

  // engine: stage state since the last seek or flush
  int32_t starving;  // the stage waited for input with its queue empty
  int32_t ended;     // the stage finished: decoder drained

  // engine: audio conversion
  SwrContext *swr;
  int32_t swr_rate;
  int32_t swr_in_format;
  int32_t swr_channels;
  int32_t swr_in_rate;        // input rate it was built for
  AVChannelLayout ch_layout;  // input layout it was built for
  // The converted block handed to audio_write, kept from frame to frame and
  // grown when a frame needs more (av_samples_alloc; its first plane owns it).
  uint8_t *pcm;
  int32_t pcm_samples;   // per channel
  int32_t pcm_channels;

  // engine: packet queue
  orvi_q q;

  // engine: current frames of the video stage; for an audio stream,
  // cur_frame holds a decoded frame kept back behind silence or until the
  // clock reaches it
  AVFrame *cur_frame;
  int64_t cur_pts;
  int64_t cur_dur;
  int64_t next_pts;   // video: the time after the last decoded frame
  int32_t has_next;   // next_pts holds a time
  int32_t audio_started;      // audio: written since the open or the last seek
  int64_t silence_from_ticks;  // audio: silence to write before cur_frame,
  int64_t silence_end_ticks;   // from..end, of which silence_samples are written
  int64_t silence_samples;
  // audio of a container timed more coarsely than a sample (Matroska's
  // milliseconds): the run of blocks timed by counting samples, from
  // run_from_ticks (run_samples at run_rate so far), while the audio
  // written ends at run_end_ticks
  int64_t run_from_ticks;
  int64_t run_samples;
  int64_t run_end_ticks;
  int32_t run_rate;
  orvi_hw_frame hw_frame;
  int32_t hw_frame_held;
  int32_t drain_sent;
  int32_t hw_finished;

  // subs: cues
  orvi_cue *cues;
  int32_t nb_cues;
  int32_t cues_cap;

  // info: HDR
  orvi_hdr hdr;
  int32_t hdr10plus_present;

  // subs: external subtitle file
  int32_t external;
  char file[256];

  // passthrough
  orvi_pt_state pt_state;
  char pt_codec[16];     // passthrough name while in bitstream state
  int32_t pt_rate;       // transport rate and channels the backend accepted
  int32_t pt_channels;
  AVFormatContext *pt_mux;  // the "spdif" muxer
  AVIOContext *pt_io;       // its output, collected through pt_write
  uint8_t *pt_buf;          // muxer output not yet handed to the backend
  int32_t pt_len;
  int32_t pt_cap;
  int64_t pt_bursts;  // audio_write calls and their bytes
  int64_t pt_bytes;
  int64_t pt_pts;     // ticks of the first packet not yet handed over; -1 none
  int64_t pt_serial;  // packets given to the muxer: their time stamps there
};

struct orvi_fallback {
  // The stream's index in its demuxer (orvi_stream::index), which the status
  // report names; the same as its table position, since only the source's
  // own streams fall back.
  int32_t stream;
  orvi_fallback_reason reason;
  int64_t at_ticks;
};

// engine (clock.cpp): where the clock and the pump take the time from.
// Zero-filled, the monotonic clock (orvi_now_ns) and nanosleep; a test puts
// a time of its own here, which it moves on without sleeping.
struct orvi_time_source {
  int64_t (*now_ns)(void *ctx);
  void (*sleep_ns)(void *ctx, int64_t ns);  // the pump's idle sleep
  void *ctx;
};

// engine (clock.cpp): the playback clock's anchor, the state of the audio
// it follows, and its time source.
struct orvi_clock {
  int64_t anchor_ticks;
  int64_t anchor_ns;
  int64_t last_audio_clock;
  int32_t audio_clock_valid;
  int64_t audio_end_ticks;
  int64_t audio_block_ticks;  // duration of the last block written
  int32_t audio_ended;  // no more audio will come: the system clock goes on from there
  // The last audio has been written and the backend is still playing it:
  // since when (the time source's ns), and how long that can take at most.
  int32_t audio_draining;
  int64_t audio_drain_from_ns;
  int64_t audio_drain_left_ns;
  // The audio is late (starved beyond the hold ceiling, or starting long
  // after the picture): the system clock goes on until it comes again.
  int32_t audio_waiting;
  orvi_time_source time;
};

struct orvi_player {
  // core: life
  int32_t closed;
  // core: the name of the host callback running now (a backend slot or an
  // I/O callback), nullptr outside one. Set by orvi_host_call, also through
  // a const player, as every slot call marks it.
  mutable const char *in_callback;

  // core: configuration
  orvi_cfg cfg;

  // core: source and custom I/O
  orvi_io io;
  AVIOContext *avio;
  AVFormatContext *fmt;
  uint8_t *io_buffer;
  int64_t bytes_read;
  int64_t open_deadline_ns;
  int64_t read_deadline_ns;
  int64_t source_size;
  int64_t eof_pos;
  int32_t eof_latched;
  // The host interrupt callback's last answer (0 without one): a reader that
  // gets AVERROR_EXIT tells the host's abort from a time-out by it.
  int32_t host_interrupted;

  // core (source.cpp): the demux guards, applied to every reader; eof is set
  // by a guard's trip and by the pump at the end of the source
  int64_t demux_byte_budget;
  int32_t demux_guard_tripped;
  int64_t unmatched_packets;
  // engine (pump)
  AVPacket *pending_packet;
  int32_t eof;
  // What may be held in the queues beyond their capacity while a stream
  // starves; 0 takes the defaults (pump.cpp). Tests lower them.
  int64_t hold_max_bytes;
  int64_t hold_max_ticks;

  // core: stream table
  orvi_stream streams[ORVI_MAX_STREAMS];
  int32_t nb_streams;

  // engine (selection)
  int32_t sel_video;
  int32_t sel_audio;
  int32_t sel_sub_primary;
  int32_t sel_sub_secondary;

  // core: timeline
  int64_t duration_ticks;
  int64_t start_time_ticks;
  int64_t start_time_us;
  // 1 when duration_ticks is an estimate (a raw elementary stream's).
  int32_t duration_estimated;
  // The period in ticks at which the source's time stamps wrap, when some
  // of them were left on the far side of the wrap (timeline.cpp); else 0.
  int64_t wrap_ticks;

  // info: description caches
  char *chapters_json;
  char *attachments_json;

  // backend
  const orvi_backend *backend;

  // engine: transport and clock
  int32_t playing;
  double rate;
  int64_t audio_delay_ticks;
  orvi_clock clock;
  // Where the sound starts after the last seek (the landing).
  int64_t sound_from_ticks;
  int32_t sound_from_set;
  // 0 until a frame is presented after the open or a seek (seeking clears
  // it); until then a video-driven clock is anchored to the first decoded frame.
  int32_t presented_since_seek;

  // engine: presentation statistics
  int64_t presented;
  int64_t dropped;
  int64_t repeated;  // never counted (no frame is presented twice): reported as 0
  int64_t sw_frames;
  int64_t hw_frames;
  int64_t max_drift_ticks;
  int64_t drift_sum_ticks;
  int64_t drift_samples;

  // engine: seek results
  int64_t last_seek_landed_ticks;
  uint32_t epoch;

  // subs: timing and external tracks
  int64_t subtitle_delay_ticks;
  int32_t cue_cursor[ORVI_MAX_STREAMS];  // next cue per stream, -1: from the last seek
  orvi_more_state *more;

  // reply buffer (config, buffer report, chapter and attachment fields)
  orvi_buf reply_buf;

  // engine: decoder fallbacks
  orvi_fallback fallbacks[ORVI_MAX_FALLBACKS];
  int32_t nb_fallbacks;

  // info buffer (descriptions, status, cue JSON)
  orvi_buf info_buf;

  // tools: frame-checksum text
  orvi_buf framemd5;

  // core: last error
  orvi_buf err_text;
  int32_t err_code;

  // subs: renderer and overlay slots (0 primary, 1 secondary)
  orvi_subs_state *subs;
  int32_t last_cue[2];
  int64_t last_cue_clock[2];
  int32_t overlay_shown;

  // subs: scan
  int32_t subs_scanned;

  // core: source class
  int32_t remote;

  // backend: fake
  orvi_fake *fake;
  orvi_backend fake_table;
};
