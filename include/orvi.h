/*
 * orvi — an embeddable media playback engine.
 *
 * The host opens a source (orvi_open_path, orvi_open_io), reads JSON
 * descriptions of it, selects streams (orvi_select), installs an output
 * backend (orvi_install_backend: a table of callbacks, the "slots"), calls
 * orvi_play() and then orvi_pump() over and over on its own thread, and
 * finally orvi_close().
 *
 * THREADS. The library starts no threads, unless `decoder_threads` asks
 * FFmpeg's decoders for their own, and takes no locks. Those threads only
 * decode pictures inside FFmpeg: every slot and every I/O callback runs on
 * the thread that called into the player, inside that call. A player is used by one thread at a time; different players are
 * independent and may live on different threads. The open error
 * (orvi_last_open_error) and the combine error (orvi_combine_last_error) are
 * kept per thread.
 *
 * TIME. Times that cross this interface are ticks: signed 64-bit counts of
 * 100 ns (ORVI_TICKS_PER_SECOND per second), measured from the source's start.
 *
 * RESULTS. Operations return ORVI_OK (0) or a negative ORVI_ERR_* code and
 * record a message at the failure: orvi_last_error(p) for a player,
 * orvi_last_open_error() for an open that returned NULL. A missing (NULL)
 * handle answers ORVI_ERR_INVALID from code-returning functions, 0 from
 * counts, times and flags, -1 from index queries, "{}" from JSON replies and
 * "" from text replies, and records nothing; orvi_attachment_data answers
 * ORVI_ERR_RANGE, the fake's orvi_fake_last_overlay and orvi_fake_counters
 * ORVI_ERR_UNAVAILABLE, orvi_is_closed 1.
 *
 * REPLIES. Returned texts belong to the library. Most live in one of two
 * buffers per player, shared between functions: a reply stays valid until
 * the next call of ANY function of its group on the same player (or the
 * close). Copy a reply before asking for the next one of its group.
 *   info buffer:  orvi_info_json, orvi_stream_json, orvi_status_json, orvi_sub_json
 *   reply buffer: orvi_get_config, orvi_buffer_status, orvi_chapter_field,
 *                 orvi_attachment_field
 * Texts with their own life: orvi_last_error (until the player's next error
 * or its close), orvi_fake_log_json (until the next log query, the next
 * orvi_pump, seek or flush, or the fake's replacement), orvi_framemd5_text
 * (until the next orvi_framemd5), orvi_sub_text (until the close),
 * orvi_backend_name (the table's own text), orvi_last_open_error (until the
 * next failed open on the same thread), orvi_combine_last_error (until the
 * next orvi_combine on the same thread), orvi_version (always). The JSON documents are compact
 * (no blanks), keys in a fixed order; numbers never depend on the process's
 * locale. docs/reference.md describes every key.
 *
 * CALLING BACK FROM A CALLBACK. From inside a slot or an I/O callback the host
 * may call the QUERIES of the same player: the info, status and buffer
 * reports, orvi_clock_now, the stream, chapter, attachment, cue and fake-log
 * queries, orvi_selected, orvi_is_playing, orvi_eof, orvi_last_error... Every
 * call that CHANGES the player is refused there: orvi_close, orvi_pump,
 * orvi_seek, orvi_flush, orvi_select, orvi_install_backend,
 * orvi_install_fake_backend, orvi_set_config, orvi_set_timeouts, orvi_play,
 * orvi_pause, orvi_set_rate, orvi_set_audio_delay, orvi_render_subtitle,
 * orvi_set_subtitle_delay, orvi_sub_set_cue_override, orvi_sub_clear_overrides,
 * orvi_add_external_subtitle, orvi_add_external_subtitle_io, orvi_grab_frame,
 * orvi_grab_frame_to_file and orvi_framemd5. A refused call changes nothing,
 * returns ORVI_ERR_INVALID and records "<call>: not allowed from inside the
 * <callback> callback" (the callback is the slot's name, or io.read, io.seek,
 * io.size, io.interrupt); orvi_close, which returns nothing, leaves the player
 * open and records the same message. Remember what you wanted to do and do it
 * after the call you made has returned. Other players may be used freely.
 *
 * This header compiles as C11 and as C++.
 */
#ifndef ORVI_H
#define ORVI_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define ORVI_API __declspec(dllexport)
#elif defined(__GNUC__)
#define ORVI_API __attribute__((visibility("default")))
#else
#define ORVI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header; orvi_version() answers the library's. */
#define ORVI_VERSION_MAJOR 1
#define ORVI_VERSION_MINOR 2
#define ORVI_VERSION_PATCH 0
#define ORVI_VERSION_STRING "1.2.0"
/** One number per version, for comparisons: ORVI_VERSION >= ORVI_VERSION_NUMBER(1, 2, 0). */
#define ORVI_VERSION_NUMBER(major, minor, patch) ((major) * 10000 + (minor) * 100 + (patch))
#define ORVI_VERSION ORVI_VERSION_NUMBER(ORVI_VERSION_MAJOR, ORVI_VERSION_MINOR, ORVI_VERSION_PATCH)

/** Ticks per second: one tick is 100 ns. */
#define ORVI_TICKS_PER_SECOND 10000000LL

/* Error codes. Every failing operation returns one of these. */
#define ORVI_OK 0
#define ORVI_ERR_OPEN (-2)         /**< a source, file or container cannot be opened or probed */
#define ORVI_ERR_DECODER (-3)      /**< a decoder, resampler, renderer or bitstream writer failed */
#define ORVI_ERR_INVALID (-4)      /**< invalid argument, missing handle, wrong stream kind, or a
                                        state-changing call from inside a callback */
#define ORVI_ERR_NOMEM (-5)        /**< memory or a fixed capacity is exhausted */
#define ORVI_ERR_RANGE (-6)        /**< an index is out of range or the item does not exist */
#define ORVI_ERR_SEEK (-7)         /**< a seek failed */
#define ORVI_ERR_UNAVAILABLE (-8)  /**< not available in that form (no fake backend, ...) */
#define ORVI_ERR_UNSUPPORTED (-9)  /**< not supported */
#define ORVI_ERR_CLOSED (-10)      /**< the player is closed */
#define ORVI_ERR_IO (-11)          /**< reading the source failed or loops; a file cannot be written */
#define ORVI_ERR_AUDIO_CONFIG (-12) /**< the backend refused an audio configuration */

/* Stream kinds, as reported in the stream descriptions. */
#define ORVI_KIND_UNKNOWN 0
#define ORVI_KIND_VIDEO 1
#define ORVI_KIND_AUDIO 2
#define ORVI_KIND_SUBTITLE 3
#define ORVI_KIND_DATA 4

/** Backend table versions accepted by orvi_install_backend(). */
#define ORVI_BACKEND_ABI_MIN 1
#define ORVI_BACKEND_ABI_MAX 2

/** The player handle. Opaque; one per opened source. */
typedef struct orvi_player orvi_player;

/* ------------------------------------------------------------------------ */
/* Host input callbacks                                                      */
/* ------------------------------------------------------------------------ */

/**
 * Custom input for orvi_open_io() and orvi_add_external_subtitle_io().
 * Copied whole at open: the host need not keep the record, only what
 * `opaque` points to (until the player is closed). 72 bytes on a 64-bit host.
 * The callbacks run inside orvi_open_io, orvi_pump, orvi_seek and the other
 * calls that read the source; from inside them only queries may be made
 * (see CALLING BACK FROM A CALLBACK).
 */
typedef struct orvi_io {
  void *opaque; /**< host context; first argument of every callback */
  /** Required. Copies at most `size` bytes into buf and answers how many
   *  (> 0), 0 at the end of data, negative on error. An answer above `size`
   *  is taken as `size`. */
  int (*read)(void *opaque, uint8_t *buf, int size);
  /** Optional. New position, negative on failure. whence is SEEK_SET (0),
   *  SEEK_CUR (1) or SEEK_END (2), possibly with AVSEEK_FORCE added. Without
   *  it the source is read once from start to end: a seek ahead reads on, one
   *  back fails (see orvi_seek). */
  int64_t (*seek)(void *opaque, int64_t offset, int whence);
  /** Optional. Total size in bytes, negative when unknown. */
  int64_t (*size)(void *opaque);
  /** Optional. Nonzero asks to abort the blocking operation under way; polled
   *  before every read and while FFmpeg waits. During playback it ends the
   *  reading: orvi_pump returns -11 "interrupted by the host" once, then
   *  plays what was queued to the end (2). */
  int (*interrupt)(void *opaque);
  void *reserved[4]; /**< copied, never consulted */
} orvi_io;

/* ------------------------------------------------------------------------ */
/* Records passed through the backend table                                  */
/* ------------------------------------------------------------------------ */

/** HDR metadata of a video stream, 104 bytes, given to video_set_hdr.
 *  Chromaticities and luminances are the numerators of FFmpeg's
 *  mastering-display rationals (units of 0.00002 and 0.0001 cd/m2). */
typedef struct orvi_hdr {
  int32_t present;       /**< 1 when transfer_code != 0 or any has_* is set */
  int32_t transfer_code; /**< 0 SDR/other, 1 PQ, 2 HLG */
  int32_t primaries;     /**< AVColorPrimaries */
  int32_t matrix;        /**< AVColorSpace */
  int32_t full_range;    /**< 1 for full (JPEG) range */
  int32_t has_mastering; /**< mastering-display metadata found */
  int32_t prim_x[3];     /**< x of red, green, blue primaries */
  int32_t prim_y[3];     /**< y of red, green, blue primaries */
  int32_t wp_x;          /**< x of the white point */
  int32_t wp_y;          /**< y of the white point */
  int64_t min_lum;       /**< minimum mastering luminance */
  int64_t max_lum;       /**< maximum mastering luminance */
  int32_t has_cll;       /**< content-light-level metadata found */
  uint32_t max_cll;      /**< maximum content light level, cd/m2 */
  uint32_t max_fall;     /**< maximum frame-average light level, cd/m2 */
  int32_t has_dovi;      /**< Dolby Vision configuration or RPU found */
  int32_t dovi_profile;
  int32_t dovi_level;
  int32_t dovi_bl_compatibility_id;
  int32_t dovi_rpu_present;
} orvi_hdr;

/** Stream description given to hw_probe and hw_open, 88 bytes. Valid during
 *  the call only (codecpar: while the player is open). orvi_codec_supported
 *  passes one whose codec_name alone is set. */
typedef struct orvi_stream_desc {
  const char *codec_name;      /**< FFmpeg codec name, "unknown" without descriptor */
  const uint8_t *extradata;    /**< codec extradata, may be NULL */
  int32_t extradata_size;
  int32_t width;
  int32_t height;
  int32_t profile;             /**< FFmpeg profile number */
  int32_t level;
  int32_t format;              /**< FFmpeg pixel format of the stream */
  int32_t bits_per_raw_sample; /**< bits per sample: as declared, else the depth of the
                                    pixel format's first component, 8 when unknown */
  int32_t sample_rate;
  int32_t channels;
  int32_t color_primaries;
  int32_t color_trc;
  int32_t color_space;
  int32_t color_range;
  int32_t time_base_num;       /**< the stream time base of hw_submit's pts and dts */
  int32_t time_base_den;
  int32_t pad0;                /**< 0 */
  const void *codecpar;        /**< the stream's AVCodecParameters */
} orvi_stream_desc;

/** A frame decoded by the backend, 40 bytes, filled by hw_receive. The
 *  engine reads only pts_ticks (and replaces it with the start-adjusted
 *  value before video_present); the rest passes through to video_present. */
typedef struct orvi_hw_frame {
  void *handle;       /**< backend's own reference, owned until hw_frame_free */
  int32_t width;
  int32_t height;
  int32_t format;     /**< pixel format as the backend defines it */
  int32_t pad0;
  int64_t pts_ticks;  /**< stream time line: ts * time_base_num * 10^7 / time_base_den */
  int64_t reserved;   /**< set to 0 */
} orvi_hw_frame;

/** A software-decoded frame given to video_present, 64 bytes. The planes
 *  belong to the engine and are valid during the call only. */
typedef struct orvi_video_frame {
  int32_t width;
  int32_t height;
  int32_t format;       /**< FFmpeg pixel format, unconverted */
  int32_t reserved;     /**< 0 */
  uint8_t *data[4];     /**< first four planes */
  int32_t linesize[4];  /**< byte stride of each plane */
} orvi_video_frame;

/* Backend slot types. Every slot receives the table's `user` first. */
typedef int (*orvi_hw_probe_fn)(void *user, const orvi_stream_desc *desc);
typedef void *(*orvi_hw_open_fn)(void *user, const orvi_stream_desc *desc);
typedef int32_t (*orvi_hw_submit_fn)(void *user, void *handle, const uint8_t *data,
                                     int32_t size, int64_t pts, int64_t dts,
                                     int32_t keyframe);
typedef int32_t (*orvi_hw_receive_fn)(void *user, void *handle, orvi_hw_frame *out);
typedef int (*orvi_hw_flush_fn)(void *user, void *handle);
typedef void (*orvi_hw_close_fn)(void *user, void *handle);
typedef void (*orvi_hw_frame_free_fn)(void *user, orvi_hw_frame *frame);
typedef int (*orvi_video_present_fn)(void *user, const orvi_hw_frame *hw,
                                     const orvi_video_frame *sw, int64_t pts,
                                     int64_t duration);
typedef int (*orvi_video_set_hdr_fn)(void *user, const orvi_hdr *hdr);
typedef int32_t (*orvi_audio_configure_fn)(void *user, int32_t sample_rate,
                                           int32_t channels, int32_t sample_format,
                                           const char *layout);
typedef int (*orvi_audio_write_fn)(void *user, uint8_t *const *planes,
                                   const int32_t *sizes, int32_t samples, int64_t pts);
typedef int64_t (*orvi_audio_clock_fn)(void *user);
typedef int (*orvi_audio_flush_fn)(void *user);
typedef int (*orvi_subtitle_overlay_fn)(void *user, const uint8_t *rgba, int32_t width,
                                        int32_t height, int32_t stride, int32_t x,
                                        int32_t y, int64_t start, int64_t duration);
typedef int (*orvi_subtitle_clear_fn)(void *user);
typedef int (*orvi_subtitle_overlay_slot_fn)(void *user, int32_t slot, const uint8_t *rgba,
                                             int32_t width, int32_t height, int32_t stride,
                                             int32_t x, int32_t y, int64_t start,
                                             int64_t duration);
typedef int32_t (*orvi_audio_configure_ex_fn)(void *user, int32_t rate, int32_t channels,
                                              int32_t sample_format, const char *layout,
                                              const char *codec_name,
                                              const uint8_t *extradata,
                                              int32_t extradata_size);
typedef int (*orvi_audio_discontinuity_fn)(void *user, int64_t position);

/**
 * The output backend, 248 bytes.
 *
 * The engine keeps a pointer to the table and reads the slots at every call:
 * the table must stay valid while installed (until it is replaced or the
 * player is closed). Any slot may be NULL: the call is skipped (a backend
 * whose hw_open returns handles must provide hw_submit and hw_receive).
 * Reserved words are never read. Every pointer a slot receives is valid
 * during the call only, except the frame named by an orvi_hw_frame handle,
 * which the backend owns until hw_frame_free. Slots return promptly and only
 * make the calls allowed from inside a callback (top of this header).
 *
 * When the slots are called, in order:
 * - Installing: nothing is called on the new table. Replacing a table first
 *   releases, through the OLD table, every held frame (hw_frame_free) and
 *   then every open backend decoder (hw_close).
 * - orvi_select: subtitle_clear (with subtitle_overlay_slot: no image for
 *   both slots).
 * - First pump with a video stream selected (and again after a drained
 *   backend decoder was closed and the player seeks, or after a table
 *   replacement): hw_probe, then hw_open when it accepted. Unless the
 *   configuration's "force_sw" is on. Audio is always decoded in software.
 * - Video, backend decoder: hw_submit for each packet, each followed by one
 *   hw_receive. A frame that is due goes to video_present and then to
 *   hw_frame_free (the same record copy); a late frame only to
 *   hw_frame_free. At the end of the input: hw_flush once, hw_receive until
 *   it answers non-zero, then hw_close.
 * - Video, software decoder: video_set_hdr when a decoded frame carries HDR
 *   side data, then video_present when the frame is due.
 * - Audio, PCM: audio_configure before the first frame of a stream (repeated
 *   at every audio step until one is converted), then audio_write for each
 *   decoded frame, at most about 300 ms ahead of the clock. A non-zero
 *   answer refuses: the stream is not asked again, orvi_pump answers -12
 *   once and plays on as if no audio were selected. ABI 2: once
 *   per stream, audio_configure_ex when passthrough offers it as a bitstream;
 *   accepted, audio_write carries IEC 61937 bursts; refused, PCM as above.
 * - audio_clock: at every reading of the playback clock while an audio stream
 *   is selected and "clock_system" is off: several times per pump cycle, and
 *   from orvi_clock_now, orvi_status_json, orvi_buffer_status, orvi_play,
 *   orvi_pause, orvi_set_rate, orvi_seek and orvi_flush.
 * - Subtitles: a new image whenever what is drawn changes: at the start and
 *   end of every cue and, while an animated event shows, at most once per
 *   video frame. Images are cropped to their visible pixels. ABI 2 with
 *   subtitle_overlay_slot: that slot, per subtitle slot (0 primary, 1
 *   secondary), with no image (w = h = 0) when the slot shows nothing;
 *   subtitle_overlay and subtitle_clear are then never called. Otherwise
 *   subtitle_overlay with both slots drawn into one image (the primary over
 *   the secondary), subtitle_clear when neither shows anything.
 * - orvi_seek: per stream hw_flush (open backend decoder) and hw_frame_free
 *   (held frame); then audio_flush, audio_discontinuity(target) (ABI 2),
 *   subtitle_clear; then the video decoder decodes forward to the target
 *   (hw_probe/hw_open if it has to reopen). No frame is presented by the
 *   seek itself: the landing frame comes with the next pump.
 * - orvi_flush: as the seek up to audio_discontinuity(current clock).
 * - End of the source: no slot of its own; orvi_pump answers 2.
 * - orvi_close: per stream, in table order, hw_frame_free (held frame) and
 *   hw_close (open backend decoder). Nothing else.
 */
typedef struct orvi_backend {
  uint32_t abi;     /**< 1 or 2; ABI 1 never calls audio_configure_ex, audio_discontinuity, subtitle_overlay_slot */
  uint32_t pad0;
  const char *name; /**< shown as "backend" in the status report; may be NULL */
  void *user;       /**< first argument of every slot */
  /** May the backend decode this video stream? Nonzero: hw_open follows.
   *  0: software decoding (fallback reason 1). In orvi_codec_supported,
   *  nonzero makes the answer 2. */
  orvi_hw_probe_fn hw_probe;
  /** A decoder handle, or NULL to refuse (software decoding, fallback
   *  reason 2). The handle is the backend's until hw_close. */
  orvi_hw_open_fn hw_open;
  /** One compressed packet (the engine's memory, valid during the call);
   *  pts and dts in the stream time base, AV_NOPTS_VALUE when unknown.
   *  Below 0 abandons the backend decoder for software (reason 3). */
  orvi_hw_submit_fn hw_submit;
  /** 0: a frame was written into *out; > 0: none yet; < 0: failure while
   *  input flows (reason 3), or drained after hw_flush. */
  orvi_hw_receive_fn hw_receive;
  /** End of input (then drained with hw_receive), or on seek and flush:
   *  drop what the decoder holds. Result ignored. */
  orvi_hw_flush_fn hw_flush;
  /** The handle is not used again. */
  orvi_hw_close_fn hw_close;
  /** Release the frame named by frame->handle. */
  orvi_hw_frame_free_fn hw_frame_free;
  /** A frame is due: exactly one of hw / sw is given. pts and duration in
   *  ticks. A frame can arrive up to one frame duration before its time:
   *  schedule it by pts against your clock. Result ignored. */
  orvi_video_present_fn video_present;
  /** The HDR metadata of the video stream changed. Result ignored. */
  orvi_video_set_hdr_fn video_set_hdr;
  /** PCM output: rate, channels, sample_format (always 3: interleaved
   *  32-bit float), FFmpeg's layout description. Result ignored, also when
   *  passthrough falls back to PCM: playback goes on in PCM, and the
   *  fallback's own message stays the last error. */
  orvi_audio_configure_fn audio_configure;
  /** planes[0] holds `samples` frames of interleaved float (PCM) or IEC
   *  61937 bytes (bitstream). PCM: sizes[0] is the size of the buffer as
   *  allocated and may exceed what the samples fill: use samples * channels
   *  * 4 bytes. Bitstream: sizes[0] is the byte count, samples counts
   *  transport frames. pts in ticks, -1 when unknown: the time the
   *  container gives the packet (Matroska rounds it to the millisecond), not
   *  a count of the samples written. The memory is the engine's, valid
   *  during the call. Result ignored. */
  orvi_audio_write_fn audio_write;
  /** Ticks of the audio being heard now, on the time line of audio_write's
   *  pts (the engine subtracts the audio delay); negative when unknown.
   *  Called many times per pump and from the report and transport calls:
   *  answer quickly and without side effects. Any value >= 0 is taken at
   *  once, also right after audio_flush: answer negative until audio written
   *  after a flush is heard. */
  orvi_audio_clock_fn audio_clock;
  /** Drop all audio not yet heard (seek, flush). Result ignored. */
  orvi_audio_flush_fn audio_flush;
  /** Show an RGBA image (straight alpha, stride bytes per row) at x, y of the
   *  subtitle canvas (the video frame's size), cropped to what it shows;
   *  start and duration in ticks. It replaces the image shown before, and
   *  holds both subtitle slots. Valid during the call. Result ignored. */
  orvi_subtitle_overlay_fn subtitle_overlay;
  /** Remove any subtitle image shown. Result ignored. */
  orvi_subtitle_clear_fn subtitle_clear;
  void *reserved1[3];
  /** ABI 2: offered a compressed audio stream as an IEC 61937 bitstream at
   *  the given transport rate and channels (sample_format 1, 16-bit). 0
   *  accepts; anything else keeps the stream on PCM. */
  orvi_audio_configure_ex_fn audio_configure_ex;
  /** ABI 2: the audio that follows does not continue what was written
   *  before (after audio_flush on seek and flush). Result ignored. */
  orvi_audio_discontinuity_fn audio_discontinuity;
  /** ABI 2, optional: the image of one subtitle slot (0 primary, 1
   *  secondary), which replaces that slot's previous image and leaves the
   *  other slot's alone; rgba NULL and width = height = 0 when the slot shows
   *  nothing. x, y place it on the subtitle canvas (the video frame's size);
   *  start and duration in ticks say for how long it stays valid. When set,
   *  the engine calls it instead of subtitle_overlay and subtitle_clear.
   *  Pixels valid during the call. Result ignored. */
  orvi_subtitle_overlay_slot_fn subtitle_overlay_slot;
  void *reserved2[7];
} orvi_backend;

/* The byte layouts below are part of the interface (64-bit hosts). */
#if defined(__cplusplus)
#define ORVI_LAYOUT_ASSERT(c, m) static_assert(c, m)
#else
#define ORVI_LAYOUT_ASSERT(c, m) _Static_assert(c, m)
#endif
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
ORVI_LAYOUT_ASSERT(sizeof(orvi_io) == 72, "orvi_io is 72 bytes");
ORVI_LAYOUT_ASSERT(offsetof(orvi_io, read) == 8 && offsetof(orvi_io, seek) == 16 &&
                       offsetof(orvi_io, size) == 24 && offsetof(orvi_io, interrupt) == 32 &&
                       offsetof(orvi_io, reserved) == 40,
                   "orvi_io layout");
ORVI_LAYOUT_ASSERT(sizeof(orvi_hdr) == 104, "orvi_hdr is 104 bytes");
ORVI_LAYOUT_ASSERT(offsetof(orvi_hdr, has_mastering) == 20 && offsetof(orvi_hdr, prim_x) == 24 &&
                       offsetof(orvi_hdr, prim_y) == 36 && offsetof(orvi_hdr, wp_x) == 48 &&
                       offsetof(orvi_hdr, min_lum) == 56 && offsetof(orvi_hdr, max_lum) == 64 &&
                       offsetof(orvi_hdr, has_cll) == 72 && offsetof(orvi_hdr, max_fall) == 80 &&
                       offsetof(orvi_hdr, has_dovi) == 84 &&
                       offsetof(orvi_hdr, dovi_rpu_present) == 100,
                   "orvi_hdr layout");
ORVI_LAYOUT_ASSERT(sizeof(orvi_stream_desc) == 88, "orvi_stream_desc is 88 bytes");
ORVI_LAYOUT_ASSERT(offsetof(orvi_stream_desc, extradata_size) == 16 &&
                       offsetof(orvi_stream_desc, bits_per_raw_sample) == 40 &&
                       offsetof(orvi_stream_desc, color_range) == 64 &&
                       offsetof(orvi_stream_desc, time_base_den) == 72 &&
                       offsetof(orvi_stream_desc, codecpar) == 80,
                   "orvi_stream_desc layout");
ORVI_LAYOUT_ASSERT(sizeof(orvi_hw_frame) == 40 && offsetof(orvi_hw_frame, format) == 16 &&
                       offsetof(orvi_hw_frame, pts_ticks) == 24 &&
                       offsetof(orvi_hw_frame, reserved) == 32,
                   "orvi_hw_frame layout");
ORVI_LAYOUT_ASSERT(sizeof(orvi_video_frame) == 64 && offsetof(orvi_video_frame, data) == 16 &&
                       offsetof(orvi_video_frame, linesize) == 48,
                   "orvi_video_frame layout");
ORVI_LAYOUT_ASSERT(sizeof(orvi_backend) == 248, "orvi_backend is 248 bytes");
ORVI_LAYOUT_ASSERT(offsetof(orvi_backend, name) == 8 && offsetof(orvi_backend, user) == 16 &&
                       offsetof(orvi_backend, hw_probe) == 24 &&
                       offsetof(orvi_backend, hw_frame_free) == 72 &&
                       offsetof(orvi_backend, video_present) == 80 &&
                       offsetof(orvi_backend, audio_configure) == 96 &&
                       offsetof(orvi_backend, subtitle_clear) == 136 &&
                       offsetof(orvi_backend, reserved1) == 144 &&
                       offsetof(orvi_backend, audio_configure_ex) == 168 &&
                       offsetof(orvi_backend, audio_discontinuity) == 176 &&
                       offsetof(orvi_backend, subtitle_overlay_slot) == 184 &&
                       offsetof(orvi_backend, reserved2) == 192,
                   "orvi_backend layout");
#endif

/* ------------------------------------------------------------------------ */
/* Player lifecycle                                                          */
/* ------------------------------------------------------------------------ */

/** The library version, ORVI_VERSION_STRING of the header it was built with. */
ORVI_API const char *orvi_version(void);
/** Opens a path or URL ("http(s)://", "rtsp://", "rtmp://", "mms://" are
 *  network sources) with an optional JSON configuration (docs/config.md; a
 *  text that cannot be read leaves the defaults). Probes the streams and
 *  selects the first video and the first audio stream. NULL on failure, with
 *  the reason in orvi_last_open_error() of the calling thread. */
ORVI_API orvi_player *orvi_open_path(const char *url, const char *config_json);
/** Opens a source read through host callbacks (io is copied; read is
 *  required). name (may be NULL) gives the demuxer a format hint from its
 *  extension; "input" is used without one. The callbacks are called from
 *  inside this call already. NULL on failure, as orvi_open_path. */
ORVI_API orvi_player *orvi_open_io(const orvi_io *io, const char *name,
                                   const char *config_json);
/** Releases the player and everything it owns; NULL is allowed. Once it
 *  returns, the handle is gone: pass it to no function again, orvi_is_closed
 *  included. Refused (nothing happens) from inside one of the player's
 *  callbacks. */
ORVI_API void orvi_close(orvi_player *p);
/** 1 for NULL, 0 for a live player. It cannot answer for a handle that was
 *  closed: orvi_close frees it, and reading it afterwards reads freed memory.
 *  Forget the handle (set it to NULL) when you close it. */
ORVI_API int orvi_is_closed(orvi_player *p);

/* ------------------------------------------------------------------------ */
/* Errors                                                                    */
/* ------------------------------------------------------------------------ */

/** The player's last error message, "" before any. Messages persist until
 *  the next failure: a successful call does not clear them. */
ORVI_API const char *orvi_last_error(orvi_player *p);
/** The code recorded with the last message; 0 before any, -4 for NULL. */
ORVI_API int orvi_last_error_code(orvi_player *p);
/** Message of the calling thread's last failed open ("" before any):
 *  "avformat_open_input: <FFmpeg's text>", "probe failed", "no path or URL
 *  given", "no read callback given", "out of memory", ... Each thread reads
 *  its own; a successful open leaves it. */
ORVI_API const char *orvi_last_open_error(void);
/** Code of the calling thread's last failed open (0 before any). */
ORVI_API int orvi_last_open_error_code(void);

/* ------------------------------------------------------------------------ */
/* Configuration (keys, defaults and ranges: docs/config.md)                 */
/* ------------------------------------------------------------------------ */

/** Applies a JSON object of settings; unknown keys and wrong types are
 *  ignored, numbers are clamped. -4 (nothing changed) for unreadable JSON, a
 *  non-object, or a "decoder_threads" outside 0 .. 64. Settings read only at open (read_size, ca_file, tls_verify,
 *  http_headers, open_timeout_ms, remote) change nothing afterwards. */
ORVI_API int orvi_set_config(orvi_player *p, const char *json);
/** The configuration as JSON (reply buffer). */
ORVI_API const char *orvi_get_config(orvi_player *p);
/** Sets the open and read time-outs in ms; a negative value keeps that one. */
ORVI_API int orvi_set_timeouts(orvi_player *p, int open_ms, int read_ms);
/** Reads the two time-outs; either pointer may be NULL. */
ORVI_API int orvi_timeouts(orvi_player *p, int *open_ms, int *read_ms);

/* ------------------------------------------------------------------------ */
/* Media information (documents: docs/reference.md)                          */
/* ------------------------------------------------------------------------ */

/** The source document (format, chapters, attachments, streams, selections,
 *  bytes read) as JSON (info buffer). */
ORVI_API const char *orvi_info_json(orvi_player *p);
/** The JSON object of stream-table entry i (info buffer); "{}" out of range. */
ORVI_API const char *orvi_stream_json(orvi_player *p, int i);
/** Entries of the stream table (at most 64; external subtitles appended). */
ORVI_API int orvi_nb_streams(orvi_player *p);
/** i when 0 <= i < orvi_nb_streams(), else -1. */
ORVI_API int orvi_stream_index_at(orvi_player *p, int i);
ORVI_API int64_t orvi_duration_ticks(orvi_player *p);
/** The container's start time; reported times are measured from it. */
ORVI_API int64_t orvi_start_time_ticks(orvi_player *p);
/** Bytes delivered by the host's read callback (0 for path sources). */
ORVI_API int64_t orvi_bytes_read(orvi_player *p);

/** Chapter count, 0 when below the configured "chapters_min" (2 by default). */
ORVI_API int orvi_chapter_count(orvi_player *p);
/** Field "title", "start_ticks", "end_ticks" or "id" of chapter i as text
 *  (reply buffer); "" for anything else. */
ORVI_API const char *orvi_chapter_field(orvi_player *p, int i, const char *name);
ORVI_API int orvi_attachment_count(orvi_player *p);
/** Field "filename", "mimetype", "bytes" or "stream" of attachment n as text
 *  (reply buffer); "" for anything else. */
ORVI_API const char *orvi_attachment_field(orvi_player *p, int n, const char *name);
/** Size of attachment n's data, -6 when there is none; the bytes are copied
 *  to dst only when dst is given and the size fits in dst_len. */
ORVI_API int orvi_attachment_data(orvi_player *p, int n, void *dst, int dst_len);

/* ------------------------------------------------------------------------ */
/* Selection and backend                                                     */
/* ------------------------------------------------------------------------ */

/** Selects streams by stream-table index: an index selects, -2 clears, any
 *  other negative keeps. -6 for an index beyond the table, -4 for a stream
 *  of the wrong kind (nothing changes then). Calls subtitle_clear. Only
 *  selected streams are read, decoded and output; with no audio selected the
 *  clock is driven by the video (see orvi_clock_now). */
ORVI_API int32_t orvi_select(orvi_player *p, int32_t video, int32_t audio,
                             int32_t sub_primary, int32_t sub_secondary);
/** which: 0 video, 1 audio, 2 primary subtitle, 3 secondary. -1 for none. */
ORVI_API int32_t orvi_selected(orvi_player *p, int32_t which);
/** Installs (or replaces) the backend table, kept by pointer (see
 *  orvi_backend). -9 for an abi outside 1..2 (the previous table stays).
 *  audio_configure comes before a stream's first converted frame only: a
 *  table installed after that is not told the PCM format (interleaved float
 *  at the stream's rate and channels: take them from orvi_stream_json). */
ORVI_API int orvi_install_backend(orvi_player *p, const orvi_backend *backend);
/** The installed backend's name, "" without one. */
ORVI_API const char *orvi_backend_name(orvi_player *p);
/** 2 the installed backend would decode it (its hw_probe accepts a
 *  description holding only the codec name), 1 FFmpeg has a software
 *  decoder, 0 neither. p may be NULL. */
ORVI_API int32_t orvi_codec_supported(orvi_player *p, const char *codec_name);

/* ------------------------------------------------------------------------ */
/* Driving and transport (docs/host-guide.md)                                */
/* ------------------------------------------------------------------------ */

/** Runs up to 128 engine cycles: read packets, read the clock, write due
 *  audio, present due video, render subtitles; the slots are called from
 *  here. 0 work done, 1 nothing due yet, 2 finished (the source ended and
 *  everything was handed to the backend, which may still hold audio and
 *  a frame it has not played), negative: an error of a stage (its message in
 *  orvi_last_error). budget_ms > 0 lets the call run, sleeping in 5 ms steps
 *  when idle, until that many ms have passed; 0 returns as soon as a cycle
 *  does nothing. A read error, and the host's interrupt, end reading and are
 *  returned once (-11, the message in orvi_last_error); what was queued
 *  still plays and later calls return 2. The looping guards and the read
 *  time-out ("read_timeout_ms", judged when a host read returns, since a
 *  blocking read cannot be cut short) are recorded, not returned: the
 *  source then ends (orvi_eof). */
ORVI_API int32_t orvi_pump(orvi_player *p, int32_t budget_ms);
/** Starts the system clock. The playing flag affects the system clock only:
 *  to pause a host stops its own output and stops pumping. */
ORVI_API int32_t orvi_play(orvi_player *p);
/** Stops the system clock where it stands. */
ORVI_API int32_t orvi_pause(orvi_player *p);
ORVI_API int32_t orvi_is_playing(orvi_player *p);
/** 1 once the source has ended (or a demux guard tripped). */
ORVI_API int32_t orvi_eof(orvi_player *p);
/** Speed of the system clock, 0 < rate <= 8; the audio is not stretched. */
ORVI_API int32_t orvi_set_rate(orvi_player *p, double rate);
/** Ticks subtracted from every audio_clock reading: positive shows video
 *  later relative to the sound. */
ORVI_API int32_t orvi_set_audio_delay(orvi_player *p, int64_t delay_ticks);
/** The playback clock in ticks: the backend's audio_clock minus the delay
 *  while audio plays; with only video selected (and "clock_system" off) the
 *  end of the last presented frame, so frames come as fast as they are
 *  pumped; otherwise (or with "clock_system" on) the system clock scaled by
 *  the rate. May call audio_clock. */
ORVI_API int64_t orvi_clock_now(orvi_player *p);
/** Seeks to target ticks (clamped to 0..duration); fast != 0 lands on the key
 *  frame at or before the target; otherwise the landing is the first frame
 *  whose time is at or after the target less half a frame (the frame that
 *  is showing at the target, when one starts just before it). Flushes
 *  queues, decoders and the backend's audio (see orvi_backend for the slots)
 *  and raises the epoch. -7 when the demuxer cannot seek.
 *  A source that cannot seek back (orvi_io without seek, a pipe, HTTP from a
 *  server that ignores byte ranges) is read on to a target ahead; a fast seek
 *  whose key frame has already been read lands on the frame at the target.
 *  A target that playback has passed fails with -7 ("seek: the source cannot
 *  seek back") and changes nothing. orvi_last_seek_landed_ticks is the frame
 *  shown first afterwards. */
ORVI_API int32_t orvi_seek(orvi_player *p, int64_t target_ticks, int32_t fast);
/** Drops everything buffered without moving the demuxer; raises the epoch. */
ORVI_API int32_t orvi_flush(orvi_player *p);
/** Raised by every seek and flush. */
ORVI_API uint32_t orvi_source_epoch(orvi_player *p);
/** Where the last seek landed, in ticks. */
ORVI_API int64_t orvi_last_seek_landed_ticks(orvi_player *p);
/** Engine status as JSON (info buffer); may call audio_clock. */
ORVI_API const char *orvi_status_json(orvi_player *p);
/** Queue and read-ahead status as JSON (reply buffer); may call audio_clock. */
ORVI_API const char *orvi_buffer_status(orvi_player *p);

/* ------------------------------------------------------------------------ */
/* Subtitles                                                                 */
/* ------------------------------------------------------------------------ */

/** Renders the selected subtitle slots at clock_ticks through
 *  subtitle_overlay_slot, or subtitle_overlay / subtitle_clear (the pump
 *  does this by itself); 0 when a new image was sent, 1 otherwise (also
 *  when only a slot's image was taken away). */
ORVI_API int32_t orvi_render_subtitle(orvi_player *p, int64_t clock_ticks);
/** Cues of all subtitle streams; the first cue query of a local source scans
 *  the whole file for them (playback is sought back to where it was
 *  afterwards). orvi_sub_peek_window never starts the scan: it sees the cues
 *  read so far. */
ORVI_API int32_t orvi_sub_count(orvi_player *p);
/** The stream-table index of the stream holding cue `ordinal` (counted over
 *  all subtitle streams), -1 beyond the last. */
ORVI_API int32_t orvi_sub_index_at(orvi_player *p, int32_t ordinal);
/** Cue `ordinal` as a JSON object (info buffer); times include the delay. */
ORVI_API const char *orvi_sub_json(orvi_player *p, int32_t ordinal);
/** The text of cue `ordinal`, valid until the player is closed. */
ORVI_API const char *orvi_sub_text(orvi_player *p, int32_t ordinal);
/** Writes the text cues of `stream` (negative: the primary selection) that
 *  overlap [start, end] as a JSON array into dst (copied only when it fits
 *  with its NUL); the number of cues, or a negative code. Only cues already
 *  read are seen: it does not start the scan (see orvi_sub_count). */
ORVI_API int32_t orvi_sub_peek_window(orvi_player *p, int32_t stream, int64_t start_ticks,
                                      int64_t end_ticks, char *dst, int32_t dst_cap);
/** Writes the next cue of `stream` from the last seek on as JSON into dst;
 *  0, or 2 when there is none. */
ORVI_API int32_t orvi_next_subtitle(orvi_player *p, int32_t stream, char *dst,
                                    int32_t dst_cap);
/** Shifts every cue by delay_ticks (positive: later, within +-600 s); clears
 *  the overlay. */
ORVI_API int32_t orvi_set_subtitle_delay(orvi_player *p, int64_t delay_ticks);
ORVI_API int64_t orvi_subtitle_delay(orvi_player *p);
/** Replaces the text of cue `cue` of `stream` for rendering (NULL text
 *  removes the override); -9 for an image cue. */
ORVI_API int32_t orvi_sub_set_cue_override(orvi_player *p, int32_t stream, int32_t cue,
                                           const char *text);
/** Removes the overrides of `stream` (negative: all); the number removed. */
ORVI_API int32_t orvi_sub_clear_overrides(orvi_player *p, int32_t stream);
/** Adds a subtitle file (at most 8) as a new stream; its stream index. */
ORVI_API int32_t orvi_add_external_subtitle(orvi_player *p, const char *url);
/** The same, read through host callbacks (copied; read required). */
ORVI_API int32_t orvi_add_external_subtitle_io(orvi_player *p, const orvi_io *io,
                                               const char *name);

/* ------------------------------------------------------------------------ */
/* Fake backend                                                              */
/* ------------------------------------------------------------------------ */

/** Installs the built-in recording backend (a table inside the player) with
 *  JSON options (may be NULL): "hw" codecs it decodes as hardware, "spdif"
 *  codecs it accepts as bitstreams, "hw_fail_frame", "abi". Its audio clock is
 *  the end of the last audio written. A new fake replaces the old one. */
ORVI_API int orvi_install_fake_backend(orvi_player *p, const char *options_json);
/** What the fake recorded, as JSON; its own buffer (see REPLIES). "{}"
 *  without a fake. */
ORVI_API const char *orvi_fake_log_json(orvi_player *p);
/** Size, position and FNV-1a hash of the last subtitle image; -8 without a fake. */
ORVI_API int orvi_fake_last_overlay(orvi_player *p, int *width, int *height, int *x,
                                    int *y, uint32_t *hash);
/** Frames the fake was given to present. */
ORVI_API int orvi_fake_video_frames(orvi_player *p);
/** Writes presented + audio writes, dropped, repeated (always 0, kept for
 *  compatibility), subtitle overlays. */
ORVI_API int orvi_fake_counters(orvi_player *p, int *frames, int *dropped,
                                int *repeated, int *overlays);

/* ------------------------------------------------------------------------ */
/* Offline tools                                                             */
/* ------------------------------------------------------------------------ */

/** Decodes the first frame of the selected video stream whose time is at or
 *  after at_ticks (negative: the clock), strictly: unlike orvi_seek there is
 *  no half-frame allowance, so a frame that starts just before at_ticks is
 *  not the one grabbed. Converts it to RGBA with FFmpeg's bilinear scaler
 *  (the frame's own matrix and range), scaled to width x height: each of
 *  them 0 or less takes the stream's own, on its own (no aspect ratio is
 *  kept: 320 x 0 of a 1280 x 720 stream is 320 x 720). Writes it into out,
 *  rows of exactly width * 4 bytes. Answers the byte count w*h*4, having
 *  written it only when out holds that much; negative on failure, the reason
 *  in orvi_last_error (-4 when w*h*4 exceeds INT_MAX, -2 when no size can be
 *  had). The playback position is restored by a seek. */
ORVI_API int orvi_grab_frame(orvi_player *p, int64_t at_ticks, int width, int height,
                             uint8_t *out, int out_size);
/** Writes the frame (as orvi_grab_frame) to path as PNG (result 1), or as
 *  binary PPM (result 2) when PNG cannot be encoded; -11 when path cannot be
 *  written. */
ORVI_API int orvi_grab_frame_to_file(orvi_player *p, int64_t at_ticks, int width,
                                     int height, const char *path);
/** Hashes every frame of video stream `stream`, converted to pix_fmt (NULL or
 *  "": the stream's own; converted with FFmpeg's bilinear scaler and the
 *  frame's matrix and range), into the text `ffmpeg -i FILE -f framemd5 -` writes:
 *  times in one frame of the rate FFmpeg guesses for the stream (1/25 without
 *  one), the first frame's size, the aspect ratio (0/1 when unknown) and the
 *  version of the libavformat linked. 0, or 2 when no frame was hashed;
 *  ORVI_ERR_RANGE for no such stream, ORVI_ERR_INVALID for a stream that is
 *  not video or an unknown pix_fmt, with the reason in orvi_last_error. */
ORVI_API int orvi_framemd5(orvi_player *p, int stream, const char *pix_fmt);
/** The last orvi_framemd5 text, valid until the next one or the close. */
ORVI_API const char *orvi_framemd5_text(orvi_player *p);
/** Copies the video of one file and the audio of another into out_path by
 *  stream copy (format: a muxer name, or NULL to guess from the name). */
ORVI_API int orvi_combine(const char *video_path, const char *audio_path,
                          const char *out_path, const char *format);
/** The message of the calling thread's last failed orvi_combine, "" before
 *  any and after a success. */
ORVI_API const char *orvi_combine_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* ORVI_H */
