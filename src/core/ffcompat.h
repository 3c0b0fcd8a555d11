// The few FFmpeg interfaces that differ between 5.1 and newer releases, and
// safe reads of what FFmpeg copies from files unchecked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

// Coded side data of a stream: its bytes and size, or nullptr. FFmpeg 6.1
// moved it into the codec parameters and deprecated the stream's, under
// FF_API_AVSTREAM_SIDE_DATA (defined from 6.1 on; before, neither exists).
inline const uint8_t *orvi_stream_side_data(const AVStream *st, enum AVPacketSideDataType type,
                                            size_t *size) {
#if LIBAVFORMAT_VERSION_MAJOR >= 61 || defined(FF_API_AVSTREAM_SIDE_DATA)
  const AVPacketSideData *sd = av_packet_side_data_get(
      st->codecpar->coded_side_data, st->codecpar->nb_coded_side_data, type);
  if (!sd) return nullptr;
  *size = sd->size;
  return sd->data;
#else
  size_t n = 0;
  const uint8_t *d = av_stream_get_side_data(st, type, &n);
  *size = d ? n : 0;
  return d;
#endif
}

// Duration of a decoded frame in its time base, 0 when unknown: duration
// from FFmpeg 6.0 on (lavu 57.30), which deprecated pkt_duration.
inline int64_t orvi_frame_duration(const AVFrame *f) {
#if LIBAVUTIL_VERSION_MAJOR >= 58
  return f->duration;
#else
  return f->pkt_duration;
#endif
}

// Whether a decoded frame is a key frame: a flag from FFmpeg 6.1 on, which
// deprecated key_frame (6.0 has only key_frame).
inline bool orvi_frame_is_key(const AVFrame *f) {
#if defined(AV_FRAME_FLAG_KEY)
  return (f->flags & AV_FRAME_FLAG_KEY) != 0;
#else
  return f->key_frame != 0;
#endif
}

// The order of a decoder's presentation times, counted as FFmpeg counts it
// to choose between a frame's pts and its dts for best_effort_timestamp.
// FFmpeg 5.1 shows its count (AVCodecContext.pts_correction_num_faulty_pts);
// 7.0 made it private, so the engine keeps the same count from the frames it
// receives: zeroed with the decoder, its last time forgotten at each flush.
struct orvi_pts_order {
  int64_t faulty;  // frames whose pts was not after the one before
  int64_t last;    // that time, valid while has_last
  int32_t has_last;
};

inline void orvi_pts_order_note(orvi_pts_order *o, const AVFrame *f) {
  const int64_t ts = f->pts != AV_NOPTS_VALUE ? f->pts : f->pkt_dts;
  if (ts == AV_NOPTS_VALUE) return;
  if (f->pts != AV_NOPTS_VALUE && o->has_last && f->pts <= o->last) o->faulty++;
  o->last = ts;
  o->has_last = 1;
}

inline void orvi_pts_order_flush(orvi_pts_order *o) { o->has_last = 0; }

// Whether the H.264 decoder attaches the mastering display and light level
// SEI messages to its frames: 5.1's does not, newer releases share HEVC's
// SEI handling and may.
inline constexpr bool orvi_h264_frames_carry_hdr = LIBAVCODEC_VERSION_MAJOR >= 60;

// The number held in an FFmpeg enum field. Demuxers copy such values from
// the file unchecked (a colour description of 255, say), and loading an
// enum outside its declared values is undefined in C++: read the bits.
template <typename E>
inline int orvi_enum_value(const E &field) {
  static_assert(sizeof(E) == sizeof(int), "FFmpeg's enums are int-sized");
  int v = 0;
  std::memcpy(&v, &field, sizeof v);
  return v;
}

// Owners of FFmpeg objects local to a function, so that every return
// releases what the function made.
struct orvi_packet_free {
  void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct orvi_frame_free {
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct orvi_codec_free {
  void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
using orvi_packet_ptr = std::unique_ptr<AVPacket, orvi_packet_free>;
using orvi_frame_ptr = std::unique_ptr<AVFrame, orvi_frame_free>;
using orvi_codec_ptr = std::unique_ptr<AVCodecContext, orvi_codec_free>;
struct orvi_input_close {
  void operator()(AVFormatContext *f) const { avformat_close_input(&f); }
};
struct orvi_sws_free {
  void operator()(SwsContext *s) const { sws_freeContext(s); }
};
using orvi_input_ptr = std::unique_ptr<AVFormatContext, orvi_input_close>;
using orvi_sws_ptr = std::unique_ptr<SwsContext, orvi_sws_free>;

// The bytes a custom output's write callback receives (const from libavformat 61).
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using orvi_avio_write_bytes = const uint8_t *;
#else
using orvi_avio_write_bytes = uint8_t *;
#endif
