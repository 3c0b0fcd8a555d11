/*
 * orvi — an embeddable media playback engine.
 *
 * The host opens a source, reads JSON descriptions of it, selects streams,
 * installs an output backend and calls orvi_pump() repeatedly on its own
 * thread. The library starts no threads; every callback (backend slots, I/O
 * callbacks) runs inside the entry point that the host called.
 *
 * Times that cross this interface are ticks: signed 64-bit counts of 100 ns
 * (ORVI_TICKS_PER_SECOND per second), measured from the source's start.
 *
 * Returned strings belong to the player (or to the library for the
 * process-wide texts) and stay valid until the next call that writes the same
 * reply buffer, or until the player is closed.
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

/** Ticks per second: one tick is 100 ns. */
#define ORVI_TICKS_PER_SECOND 10000000LL

/* Error codes. Every failing operation returns one of these. */
#define ORVI_OK 0
#define ORVI_ERR_OPEN (-2)         /**< a source, file or container cannot be opened or probed */
#define ORVI_ERR_DECODER (-3)      /**< a decoder, resampler, renderer or bitstream writer failed */
#define ORVI_ERR_INVALID (-4)      /**< invalid argument, missing handle or wrong stream kind */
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
 * Copied whole at open: the host need not keep the record, only `opaque`.
 * 72 bytes on a 64-bit host.
 */
typedef struct orvi_io {
  void *opaque; /**< host context; first argument of every callback */
  /** Required. Bytes read (> 0), 0 at the end of data, negative on error. */
  int (*read)(void *opaque, uint8_t *buf, int size);
  /** Optional. New position, negative on failure. whence is SEEK_SET (0),
   *  SEEK_CUR (1) or SEEK_END (2), possibly with AVSEEK_FORCE added. */
  int64_t (*seek)(void *opaque, int64_t offset, int whence);
  /** Optional. Total size in bytes, negative when unknown. */
  int64_t (*size)(void *opaque);
  /** Optional. Nonzero asks to abort the blocking operation under way. */
  int (*interrupt)(void *opaque);
  void *reserved[4]; /**< copied, never consulted */
} orvi_io;

/* ------------------------------------------------------------------------ */
/* Records passed through the backend table                                  */
/* ------------------------------------------------------------------------ */

/** HDR metadata of a video stream, 104 bytes. Chromaticities and luminances
 *  are the numerators of FFmpeg's mastering-display rationals (units of
 *  0.00002 and 0.0001 cd/m2). */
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
 *  the call only (codecpar: while the player is open). */
typedef struct orvi_stream_desc {
  const char *codec_name;      /**< FFmpeg codec name, "unknown" without descriptor */
  const uint8_t *extradata;    /**< codec extradata, may be NULL */
  int32_t extradata_size;
  int32_t width;
  int32_t height;
  int32_t profile;             /**< FFmpeg profile number */
  int32_t level;
  int32_t format;              /**< FFmpeg pixel format of the stream */
  int32_t bits_per_raw_sample; /**< 8 when the stream declares none */
  int32_t sample_rate;
  int32_t channels;
  int32_t color_primaries;
  int32_t color_trc;
  int32_t color_space;
  int32_t color_range;
  int32_t time_base_num;
  int32_t time_base_den;
  int32_t pad0;                /**< 0 */
  const void *codecpar;        /**< the stream's AVCodecParameters */
} orvi_stream_desc;

/** A frame decoded by the backend, 40 bytes. The engine reads only
 *  pts_ticks (and replaces it with the start-adjusted value). */
typedef struct orvi_hw_frame {
  void *handle;       /**< backend's own reference, owned until hw_frame_free */
  int32_t width;
  int32_t height;
  int32_t format;     /**< pixel format as the backend defines it */
  int32_t pad0;
  int64_t pts_ticks;  /**< stream time line: ts * num * 10^7 / den */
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
typedef int32_t (*orvi_audio_configure_ex_fn)(void *user, int32_t rate, int32_t channels,
                                              int32_t sample_format, const char *layout,
                                              const char *codec_name,
                                              const uint8_t *extradata,
                                              int32_t extradata_size);
typedef int (*orvi_audio_discontinuity_fn)(void *user, int64_t position);

/**
 * The output backend, 248 bytes. The engine keeps a pointer to the table:
 * it must stay valid while installed. Any slot may be NULL (the call is
 * skipped), except that a backend whose hw_open returns handles must provide
 * hw_submit and hw_receive. Reserved words are never read.
 */
typedef struct orvi_backend {
  uint32_t abi;     /**< 1 or 2; ABI 1 never calls audio_configure_ex / audio_discontinuity */
  uint32_t pad0;
  const char *name; /**< shown as "backend" in the status report; may be NULL */
  void *user;       /**< first argument of every slot */
  orvi_hw_probe_fn hw_probe;           /**< nonzero: the backend decodes the stream */
  orvi_hw_open_fn hw_open;             /**< a handle, or NULL to refuse */
  orvi_hw_submit_fn hw_submit;         /**< < 0 abandons the backend decoder */
  orvi_hw_receive_fn hw_receive;       /**< 0 frame, > 0 none yet, < 0 failure/drained */
  orvi_hw_flush_fn hw_flush;           /**< end of input, or drop held frames on seek */
  orvi_hw_close_fn hw_close;
  orvi_hw_frame_free_fn hw_frame_free;
  orvi_video_present_fn video_present; /**< exactly one of hw / sw is given */
  orvi_video_set_hdr_fn video_set_hdr;
  orvi_audio_configure_fn audio_configure; /**< format is always 3 (interleaved float) */
  orvi_audio_write_fn audio_write;
  orvi_audio_clock_fn audio_clock;     /**< ticks heard now, negative when unknown */
  orvi_audio_flush_fn audio_flush;
  orvi_subtitle_overlay_fn subtitle_overlay; /**< RGBA, straight alpha */
  orvi_subtitle_clear_fn subtitle_clear;
  void *reserved1[3];
  orvi_audio_configure_ex_fn audio_configure_ex;   /**< ABI 2: 0 accepts a bitstream */
  orvi_audio_discontinuity_fn audio_discontinuity; /**< ABI 2 */
  void *reserved2[8];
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
                       offsetof(orvi_backend, reserved2) == 184,
                   "orvi_backend layout");
#endif

/* ------------------------------------------------------------------------ */
/* Player lifecycle                                                          */
/* ------------------------------------------------------------------------ */

/** The library version, "1.2.0". */
ORVI_API const char *orvi_version(void);
/** Opens a path or URL with an optional JSON configuration. NULL on failure;
 *  see orvi_last_open_error(). */
ORVI_API orvi_player *orvi_open_path(const char *url, const char *config_json);
/** Opens a source read through host callbacks. name (may be NULL) gives the
 *  demuxer a format hint; "input" is used without one. */
ORVI_API orvi_player *orvi_open_io(const orvi_io *io, const char *name,
                                   const char *config_json);
/** Releases the player and everything it owns. NULL is allowed. */
ORVI_API void orvi_close(orvi_player *p);
/** 1 for NULL or a closed player, else 0. */
ORVI_API int orvi_is_closed(orvi_player *p);

/* ------------------------------------------------------------------------ */
/* Errors                                                                    */
/* ------------------------------------------------------------------------ */

/** The player's last error message, "" before any. */
ORVI_API const char *orvi_last_error(orvi_player *p);
/** The code recorded with the last message; 0 before any, -4 for NULL. */
ORVI_API int orvi_last_error_code(orvi_player *p);
/** Message of the last failed open (process-wide). */
ORVI_API const char *orvi_last_open_error(void);
/** Code of the last failed open (process-wide). */
ORVI_API int orvi_last_open_error_code(void);

/* ------------------------------------------------------------------------ */
/* Configuration                                                             */
/* ------------------------------------------------------------------------ */

/** Applies a JSON object of settings; -4 for unreadable JSON or a non-object. */
ORVI_API int orvi_set_config(orvi_player *p, const char *json);
/** The configuration as JSON. */
ORVI_API const char *orvi_get_config(orvi_player *p);
/** Sets the open and read time-outs in ms; a negative value keeps that one. */
ORVI_API int orvi_set_timeouts(orvi_player *p, int open_ms, int read_ms);
/** Reads the two time-outs; either pointer may be NULL. */
ORVI_API int orvi_timeouts(orvi_player *p, int *open_ms, int *read_ms);

/* ------------------------------------------------------------------------ */
/* Media information                                                         */
/* ------------------------------------------------------------------------ */

/** The source document (format, streams, chapters, attachments) as JSON. */
ORVI_API const char *orvi_info_json(orvi_player *p);
/** The JSON object of stream-table entry i. */
ORVI_API const char *orvi_stream_json(orvi_player *p, int i);
ORVI_API int orvi_nb_streams(orvi_player *p);
/** i when 0 <= i < orvi_nb_streams(), else -1. */
ORVI_API int orvi_stream_index_at(orvi_player *p, int i);
ORVI_API int64_t orvi_duration_ticks(orvi_player *p);
ORVI_API int64_t orvi_start_time_ticks(orvi_player *p);
/** Bytes delivered by the host's read callback (0 for path sources). */
ORVI_API int64_t orvi_bytes_read(orvi_player *p);

/** Chapter count, 0 when below the configured "chapters_min". */
ORVI_API int orvi_chapter_count(orvi_player *p);
/** Field "title", "start_ticks", "end_ticks" or "id" of chapter i as text. */
ORVI_API const char *orvi_chapter_field(orvi_player *p, int i, const char *name);
ORVI_API int orvi_attachment_count(orvi_player *p);
/** Field of attachment n as text. */
ORVI_API const char *orvi_attachment_field(orvi_player *p, int n, const char *name);
/** Size of attachment n's data; copies it to dst when it fits in dst_len. */
ORVI_API int orvi_attachment_data(orvi_player *p, int n, void *dst, int dst_len);

/* ------------------------------------------------------------------------ */
/* Selection and backend                                                     */
/* ------------------------------------------------------------------------ */

/** Selects streams: an index selects, -2 clears, any other negative keeps. */
ORVI_API int32_t orvi_select(orvi_player *p, int32_t video, int32_t audio,
                             int32_t sub_primary, int32_t sub_secondary);
/** which: 0 video, 1 audio, 2 primary subtitle, 3 secondary. -1 for none. */
ORVI_API int32_t orvi_selected(orvi_player *p, int32_t which);
/** Installs (or replaces) the backend table; kept by pointer. */
ORVI_API int orvi_install_backend(orvi_player *p, const orvi_backend *backend);
/** The installed backend's name, "" without one. */
ORVI_API const char *orvi_backend_name(orvi_player *p);
/** 2 the backend would decode it, 1 software decoder exists, 0 neither. */
ORVI_API int32_t orvi_codec_supported(orvi_player *p, const char *codec_name);

/* ------------------------------------------------------------------------ */
/* Driving and transport                                                     */
/* ------------------------------------------------------------------------ */

/** Runs up to 128 engine cycles. 0 work done, 1 nothing due, 2 finished,
 *  negative on error. budget_ms > 0 allows idle sleeping up to that long. */
ORVI_API int32_t orvi_pump(orvi_player *p, int32_t budget_ms);
ORVI_API int32_t orvi_play(orvi_player *p);
ORVI_API int32_t orvi_pause(orvi_player *p);
ORVI_API int32_t orvi_is_playing(orvi_player *p);
/** 1 once the source has ended (or a demux guard tripped). */
ORVI_API int32_t orvi_eof(orvi_player *p);
/** System-clock rate, 0 < rate <= 8. */
ORVI_API int32_t orvi_set_rate(orvi_player *p, double rate);
/** Ticks subtracted from every backend audio clock reading. */
ORVI_API int32_t orvi_set_audio_delay(orvi_player *p, int64_t delay_ticks);
/** The playback clock in ticks. */
ORVI_API int64_t orvi_clock_now(orvi_player *p);
/** Seeks to target ticks; fast != 0 lands on the key frame. */
ORVI_API int32_t orvi_seek(orvi_player *p, int64_t target_ticks, int32_t fast);
/** Drops everything buffered without moving the demuxer. */
ORVI_API int32_t orvi_flush(orvi_player *p);
/** Raised by every seek and flush. */
ORVI_API uint32_t orvi_source_epoch(orvi_player *p);
ORVI_API int64_t orvi_last_seek_landed_ticks(orvi_player *p);
/** Engine status as JSON. */
ORVI_API const char *orvi_status_json(orvi_player *p);
/** Queue and read-ahead status as JSON. */
ORVI_API const char *orvi_buffer_status(orvi_player *p);

/* ------------------------------------------------------------------------ */
/* Subtitles                                                                 */
/* ------------------------------------------------------------------------ */

/** Renders the selected subtitle slots at clock; 0 when a new image was sent. */
ORVI_API int32_t orvi_render_subtitle(orvi_player *p, int64_t clock_ticks);
ORVI_API int32_t orvi_sub_count(orvi_player *p);
ORVI_API int32_t orvi_sub_index_at(orvi_player *p, int32_t ordinal);
ORVI_API const char *orvi_sub_json(orvi_player *p, int32_t ordinal);
ORVI_API const char *orvi_sub_text(orvi_player *p, int32_t ordinal);
/** Writes the cues of [start, end] as a JSON array into dst; the count. */
ORVI_API int32_t orvi_sub_peek_window(orvi_player *p, int32_t stream, int64_t start_ticks,
                                      int64_t end_ticks, char *dst, int32_t dst_cap);
/** Writes the next cue after the last seek into dst; 0, or 2 at the end. */
ORVI_API int32_t orvi_next_subtitle(orvi_player *p, int32_t stream, char *dst,
                                    int32_t dst_cap);
ORVI_API int32_t orvi_set_subtitle_delay(orvi_player *p, int64_t delay_ticks);
ORVI_API int64_t orvi_subtitle_delay(orvi_player *p);
/** Replaces the text of one cue (NULL text removes the override). */
ORVI_API int32_t orvi_sub_set_cue_override(orvi_player *p, int32_t stream, int32_t cue,
                                           const char *text);
/** Removes overrides; the number removed. */
ORVI_API int32_t orvi_sub_clear_overrides(orvi_player *p, int32_t stream);
/** Adds a subtitle file as a new stream; its stream index. */
ORVI_API int32_t orvi_add_external_subtitle(orvi_player *p, const char *url);
ORVI_API int32_t orvi_add_external_subtitle_io(orvi_player *p, const orvi_io *io,
                                               const char *name);

/* ------------------------------------------------------------------------ */
/* Fake backend                                                              */
/* ------------------------------------------------------------------------ */

/** Installs the built-in recording backend with JSON options (may be NULL). */
ORVI_API int orvi_install_fake_backend(orvi_player *p, const char *options_json);
ORVI_API const char *orvi_fake_log_json(orvi_player *p);
ORVI_API int orvi_fake_last_overlay(orvi_player *p, int *width, int *height, int *x,
                                    int *y, uint32_t *hash);
ORVI_API int orvi_fake_video_frames(orvi_player *p);
/** Writes presented + audio writes, dropped, repeated, subtitle overlays. */
ORVI_API int orvi_fake_counters(orvi_player *p, int *frames, int *dropped,
                                int *repeated, int *overlays);

/* ------------------------------------------------------------------------ */
/* Offline tools                                                             */
/* ------------------------------------------------------------------------ */

/** Grabs the frame at or after at_ticks as RGBA; the byte count w*h*4. */
ORVI_API int orvi_grab_frame(orvi_player *p, int64_t at_ticks, int width, int height,
                             uint8_t *out, int out_size);
/** Writes the frame as PNG (result 1), or as PPM (result 2) without a PNG encoder. */
ORVI_API int orvi_grab_frame_to_file(orvi_player *p, int64_t at_ticks, int width,
                                     int height, const char *path);
/** Hashes every frame of a video stream into framemd5 text. */
ORVI_API int orvi_framemd5(orvi_player *p, int stream, const char *pix_fmt);
ORVI_API const char *orvi_framemd5_text(orvi_player *p);
/** Copies the video of one file and the audio of another into out_path. */
ORVI_API int orvi_combine(const char *video_path, const char *audio_path,
                          const char *out_path, const char *format);
ORVI_API const char *orvi_combine_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* ORVI_H */
