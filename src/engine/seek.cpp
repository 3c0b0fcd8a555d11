// Seeking, with the forward decode of an accurate seek, and flushing.
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "backend/backend.h"
#include "core/core.h"
#include "core/ffcompat.h"
#include "engine/engine.h"
#include "passthrough/passthrough.h"
#include "subs/subs.h"

namespace {

constexpr int kMaxPasses = 20000;
constexpr int64_t kMaxDecodeNs = 3000000000LL;
constexpr int kMaxReseeks = 4;

int64_t half_frame(const AVStream *st) {
  AVRational fr = st->avg_frame_rate;
  if (fr.num > 0 && fr.den > 0)
    return static_cast<int64_t>(static_cast<double>(fr.den) * 10000000.0 / fr.num) / 2;
  return 200000;
}

// Audio read while the video decodes forward is kept in the audio queue (up
// to kMaxKeptAudio packets, then the oldest give way): a video decoder that
// holds frames back (B-frames) needs packets beyond the landing point, and
// the audio among them belongs to what plays next. What ends before the
// landing is dropped afterwards.
constexpr int32_t kMaxKeptAudio = 4096;

void keep_audio(orvi_stream *a, const AVPacket *pkt) {
  if (orvi_q_depth(&a->q) >= kMaxKeptAudio) {
    AVPacket *oldest = orvi_q_pop(&a->q);
    av_packet_free(&oldest);
  }
  (void)orvi_q_push_over(&a->q, pkt);
}

// Drops the kept audio that ends before the landing time.
void trim_audio(orvi_player *p, orvi_stream *a, int64_t landed) {
  const AVRational tb = a->st->time_base;
  while (orvi_q_depth(&a->q) > 0) {
    const AVPacket *front = a->q.items[a->q.head];
    if (front->pts == AV_NOPTS_VALUE) break;
    if (orvi_add_ticks(orvi_pts(p, tb, front->pts), orvi_ts(tb, front->duration)) > landed) break;
    AVPacket *old = orvi_q_pop(&a->q);
    av_packet_free(&old);
  }
}

// Seeks the video stream to one of its own time stamps and drops what every
// stream holds.
bool seek_video_to(orvi_player *p, orvi_stream *v, int64_t ts) {
  if (orvi_source_seek_stream(p, v->index, ts) < 0) return false;
  for (int i = 0; i < p->nb_streams; ++i) orvi_stream_reset(p, &p->streams[i], orvi_reset::seek);
  return true;
}

// Whether an HEVC stream has a single temporal sub-layer, from the sequence
// parameter set in its extradata (hvcC, or Annex B start codes). Its
// "sub-layer non-reference" pictures may serve pictures of higher
// sub-layers; with one sub-layer they serve none.
bool hevc_single_sublayer(const AVCodecParameters *par) {
  const uint8_t *d = par->extradata;
  const int n = par->extradata_size;
  if (!d || n < 4) return false;
  // The byte after an SPS's NAL header holds sps_max_sub_layers_minus1.
  auto sps_says_one = [](const uint8_t *nal, int size) { return size >= 3 && ((nal[2] >> 1) & 7) == 0; };
  auto is_sps = [](uint8_t header) { return ((header >> 1) & 0x3f) == 33; };
  if (d[0] == 1) {
    if (n < 23) return false;
    int at = 23;
    for (int arrays = d[22]; arrays > 0 && at + 3 <= n; --arrays) {
      const bool sps = (d[at] & 0x3f) == 33;
      int nalus = d[at + 1] << 8 | d[at + 2];
      at += 3;
      for (; nalus > 0 && at + 2 <= n; --nalus) {
        const int len = d[at] << 8 | d[at + 1];
        at += 2;
        if (at + len > n) return false;
        if (sps) return sps_says_one(d + at, len);
        at += len;
      }
    }
    return false;
  }
  for (int i = 0; i + 3 < n; ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && is_sps(d[i + 3])) return sps_says_one(d + i + 3, n - i - 3);
  return false;
}

// Decoders that drop unreferenced frames on request (AVDISCARD_NONREF)
// while the frames they do decode come out bit for bit as in a full decode,
// in the same order: their reorder depth is the stream's own, not learnt from
// the frames seen.
bool skips_unreferenced(const AVCodecContext *ctx, const AVCodecParameters *par) {
  if (!ctx || !ctx->codec || !ctx->codec->name) return false;
  if (std::strcmp(ctx->codec->name, "hevc") == 0) return hevc_single_sublayer(par);
  for (const char *name : {"h264", "mpeg2video", "mpeg1video"})
    if (std::strcmp(ctx->codec->name, name) == 0) return true;
  return false;
}

// The forward decode of one seek.
struct Forward {
  orvi_player *p;
  orvi_stream *v;
  orvi_stream *a;
  int64_t target;
  bool fast;
  AVPacket *pkt;
  AVFrame *frame;
  int64_t started;
  // The time stamps (dts, else pts) of the key-frame packets sent since the
  // demuxer last moved, in order, and how many key frames came out: the
  // n-th key frame out is the n-th key packet sent.
  std::vector<int64_t> keys_sent;
  size_t keys_out = 0;

  // An accurate seek discards the frames before `low`; those that no other
  // frame references need not be decoded at all. Only packets that present
  // after the first one sent since the demuxer moved are judged (frames
  // leading an open group of pictures come out first and decide whether the
  // demuxer landed too late), and only by a time stamp of their own.
  bool may_skip = false;
  int64_t low = 0;
  bool sent = false;                   // a video packet went to the decoder since the move
  int64_t first_pts = AV_NOPTS_VALUE;  // and its pts
  int delay = 0;                       // the decoder's reorder depth at the start
  bool skipped = false;                // some packet was sent for dropping

  bool out_of_time() const { return orvi_now_ns() - started > kMaxDecodeNs; }

  // Whether the frame of a video packet lies wholly before `low`. A decoder
  // that has seen presentation times out of order takes frame times from
  // decode times instead, and then nothing is judged.
  bool clearly_before(const AVPacket *vp) const {
    if (vp->pts == AV_NOPTS_VALUE || first_pts == AV_NOPTS_VALUE || vp->pts <= first_pts) return false;
    if (v->pts_order.faulty > 0) return false;
    const AVRational tb = v->st->time_base;
    const int64_t dur = vp->duration > 0 ? orvi_ts(tb, vp->duration) : orvi_video_frame_ticks(v);
    return orvi_add_ticks(orvi_pts(p, tb, vp->pts), dur) <= low;
  }

  void send_video() {
    if (pkt->flags & AV_PKT_FLAG_KEY) keys_sent.push_back(pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts);
    if (may_skip) {
      if (!sent) first_pts = pkt->pts;
      // The decoder decodes the packet as it is sent: the setting applies to
      // this packet alone.
      const bool drop = sent && clearly_before(pkt);
      v->dec_ctx->skip_frame = drop ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
      if (drop) {
        v->seek_skippable++;
        skipped = true;
      }
    }
    sent = true;
    (void)avcodec_send_packet(v->dec_ctx, pkt);
  }

  // Reads one packet: video from its first key frame on goes to the decoder,
  // audio is kept when asked. False at the end of the source or on an error.
  bool feed(bool keep) {
    if (orvi_source_read(p, pkt, orvi_reader::seek) != orvi_read::packet) return false;
    if (pkt->stream_index == v->index) {
      if (!orvi_video_skips(v, pkt)) send_video();
    } else if (keep && a && pkt->stream_index == a->index) {
      keep_audio(a, pkt);
    }
    av_packet_unref(pkt);
    return true;
  }

  void moved() {
    keys_sent.clear();
    keys_out = 0;
    sent = false;
    first_pts = AV_NOPTS_VALUE;
    if (may_skip) v->dec_ctx->skip_frame = AVDISCARD_DEFAULT;
    avcodec_flush_buffers(v->dec_ctx);
    v->drain_sent = 0;
    orvi_pts_order_flush(&v->pts_order);
  }

  // The time stamp of the key packet of a key frame just received, or
  // AV_NOPTS_VALUE.
  int64_t key_packet_of_frame() {
    if (!orvi_frame_is_key(frame)) return AV_NOPTS_VALUE;
    size_t n = keys_out++;
    return n < keys_sent.size() ? keys_sent[n] : AV_NOPTS_VALUE;
  }

  // The time of the frame just received; a frame without a time stamp
  // follows the one before it.
  int64_t time_of_frame() {
    const int64_t at = orvi_video_frame_time(p, v, frame);
    const int64_t dur = orvi_frame_duration(frame);
    v->next_pts = orvi_add_ticks(at, dur > 0 ? orvi_ts(v->st->time_base, dur) : orvi_video_frame_ticks(v));
    v->has_next = 1;
    return at;
  }

  // After a fast seek went back from a landing beyond the target, the first
  // key frame may not be the last one at or before the target: key frames
  // alone are decoded on, up to the target. Returns the time stamp of the
  // packet of the last one (AV_NOPTS_VALUE when unknown) and its time.
  int64_t last_key_before_target(int64_t first_key, int64_t *time) {
    int64_t best = first_key;
    bool drained = false;
    v->dec_ctx->skip_frame = AVDISCARD_NONKEY;
    for (int pass = 0; pass < kMaxPasses && !out_of_time(); ++pass) {
      int r = avcodec_receive_frame(v->dec_ctx, frame);
      if (r == AVERROR(EAGAIN)) {
        if (feed(false)) continue;
        if (drained) break;
        // At the end of the source the decoder still holds the last key
        // frames, which are far apart in presentation: draining gives them
        // out (the decoder is flushed when the demuxer goes back).
        (void)avcodec_send_packet(v->dec_ctx, nullptr);
        drained = true;
        continue;
      }
      if (r < 0) break;
      orvi_pts_order_note(&v->pts_order, frame);
      const int64_t key = key_packet_of_frame();
      // Only key frames come out here, so a frame without a time stamp of
      // its own cannot be placed by the one before it: it is not chosen.
      const bool stamped = frame->best_effort_timestamp != AV_NOPTS_VALUE || frame->pts != AV_NOPTS_VALUE;
      const int64_t at = time_of_frame();
      av_frame_unref(frame);
      if (!stamped) continue;
      if (at > target) break;
      if (key != AV_NOPTS_VALUE) {
        best = key;
        *time = at;
      }
    }
    v->dec_ctx->skip_frame = AVDISCARD_DEFAULT;
    return best;
  }

  // Every frame decoded up to the target, for the time of the last key frame
  // at or before it: a stream without time stamps (a raw elementary stream,
  // read from its start, its frames timed only by following one another),
  // or one whose key frames come out of step with their packets. `at` is
  // the time of the key frame just received.
  int64_t last_key_by_decoding(int64_t at) {
    int64_t best = at;
    for (int pass = 0; pass < kMaxPasses && !out_of_time(); ++pass) {
      int r = avcodec_receive_frame(v->dec_ctx, frame);
      if (r == AVERROR(EAGAIN)) {
        if (feed(false)) continue;
        break;
      }
      if (r < 0) break;
      orvi_pts_order_note(&v->pts_order, frame);
      const bool key = orvi_frame_is_key(frame);
      const int64_t t = time_of_frame();
      av_frame_unref(frame);
      if (t > target) break;
      if (key) best = t;
    }
    return best;
  }
};

// A seek of the audio alone (or under a cover): the sound starts at the
// target, so the demuxer must land at or before it, by the decoder's
// pre-roll where it has one (Opus's 80 ms). The packets up to the first one
// of the audio stream are read (the audio kept, the cover's picture queued);
// while that lies too late, the demuxer goes further back.
void settle_audio(orvi_player *p, orvi_stream *a, orvi_stream *cover, int64_t target) {
  orvi_packet_ptr pkt(av_packet_alloc());
  if (!pkt) return;
  const AVRational tb = a->st->time_base;
  const AVCodecParameters *par = a->st->codecpar;
  // A bitstream is sent whole, not decoded: it needs no pre-roll.
  const int64_t margin = a->pt_state != orvi_pt_state::bitstream && par->seek_preroll > 0 && par->sample_rate > 0
                             ? av_rescale(par->seek_preroll, ORVI_TICKS, par->sample_rate)
                             : 0;
  int64_t back_off = 0;
  for (int reseeks = 0;; ++reseeks) {
    int64_t first = INT64_MIN;
    for (int n = 0; n < kMaxPasses && first == INT64_MIN; ++n) {
      // Nothing more to read there: the demuxer goes back to where the seek
      // put it, for the pump to find the same.
      if (orvi_source_read(p, pkt.get(), orvi_reader::seek) != orvi_read::packet) {
        (void)seek_demux_and_flush(p, target, back_off);
        return;
      }
      if (pkt->stream_index == a->index) {
        keep_audio(a, pkt.get());
        if (pkt->pts == AV_NOPTS_VALUE) return;
        first = orvi_pts(p, tb, pkt->pts);
      } else if (cover && pkt->stream_index == cover->index) {
        (void)orvi_q_push_over(&cover->q, pkt.get());
      }
      av_packet_unref(pkt.get());
    }
    const int64_t need = orvi_sub_ticks(target, margin);
    if (first <= need || reseeks == kMaxReseeks || back_off >= target) return;
    back_off = orvi_seek_back_off(back_off);
    if (seek_demux_and_flush(p, target, back_off) != 0) return;
  }
}

// Puts the decoder back to decoding every frame, however the forward decode
// ends.
struct SkipReset {
  orvi_stream *v;
  ~SkipReset() {
    if (v->dec_ctx) v->dec_ctx->skip_frame = AVDISCARD_DEFAULT;
  }
};

// Decodes forward from where the demuxer landed to the first frame at or
// after target - H (accurate) or to the key frame at or before the target
// (fast), re-seeking further back while the demuxer lands after the target.
// With may_skip, unreferenced frames before target - H are not decoded;
// *redo is set when the decoder's reorder depth changed meanwhile, so its
// output may differ from a full decode's. Returns the landing time, or
// target when no frame was landed on.
int64_t forward_pass(orvi_player *p, orvi_stream *v, int64_t target, bool fast, bool may_skip, bool *redo) {
  orvi_packet_ptr pkt(av_packet_alloc());
  orvi_frame_ptr frame(av_frame_alloc());
  if (!pkt || !frame) return target;

  const AVRational tb = v->st->time_base;
  const int64_t h = half_frame(v->st);
  const int64_t low = orvi_add_ticks(target, -h), high = orvi_add_ticks(target, h);
  orvi_stream *a = p->sel_audio >= 0 ? &p->streams[p->sel_audio] : nullptr;
  Forward fw{p, v, a, target, fast, pkt.get(), frame.get(), orvi_now_ns(), {}, 0};
  fw.may_skip = may_skip;
  fw.low = low;
  fw.delay = v->dec_ctx->has_b_frames;
  SkipReset reset{v};
  bool first = true;     // the next frame is the first since the demuxer moved
  bool scanned = false;  // a fast seek has looked for the last key frame
  int64_t key_time = INT64_MIN;  // and found it there: frames before it are decoded past
  int64_t back_off = 0;
  int reseeks = 0;
  // MPEG-4 Part 2, whose B-frames may be packed with the frame after them.
  const bool packs = v->st->codecpar->codec_id == AV_CODEC_ID_MPEG4;

  // Moves the demuxer further back before the target: 1 s, then 2, 4, 8 s,
  // until the start is reached.
  auto reseek = [&] {
    if (back_off >= target) return false;
    back_off = orvi_seek_back_off(back_off);
    if (seek_demux_and_flush(p, target, back_off) != 0) return false;
    reseeks++;
    first = true;
    fw.moved();
    return true;
  };

  for (int pass = 0; pass < kMaxPasses; ++pass) {
    if (fw.out_of_time()) break;
    if (!v->open && orvi_decoder_open(p, v, 0) != 0) break;
    if (!v->software || !v->dec_ctx) break;

    int r = avcodec_receive_frame(v->dec_ctx, frame.get());
    if (r == AVERROR(EAGAIN)) {
      if (!fw.feed(true)) {
        // A demuxer that seeks by time stamp rather than key frame (MPEG-TS)
        // can land after the last key frame before the target, where nothing
        // decodes before the end: that landing is too late as well.
        if (first && target > 0 && reseeks < kMaxReseeks && reseek()) continue;
        // The last frames come out only when the decoder is drained; one on
        // FFmpeg's frame threads holds a frame more per thread.
        if (v->drain_sent) break;
        (void)avcodec_send_packet(v->dec_ctx, nullptr);
        v->drain_sent = 1;
        continue;
      }
      continue;
    }
    if (r == AVERROR_EOF) break;
    if (r < 0) {
      orvi_set_err_av(p, ORVI_ERR_DECODER, r, "avcodec_receive_frame");
      break;
    }

    orvi_pts_order_note(&v->pts_order, frame.get());
    const int64_t key = fw.key_packet_of_frame();
    const int64_t at = fw.time_of_frame();
    // A fast seek lands on a key frame, judged by the frame decoded: MPEG-4
    // Part 2 with B-frames packed into one chunk (as in AVI) gives out the
    // frame packed with the key frame first, from the key chunk itself.
    // Those that lie at or before the target are passed; the key frame then
    // decides whether the demuxer landed too late.
    if (fast && first && packs && !scanned && !orvi_frame_is_key(frame.get()) && at <= target) {
      av_frame_unref(frame.get());
      continue;
    }
    // The demuxer landed after the target (it seeks by time stamp, or
    // indexes by decode time): go further back. From the start there is no
    // further back: a target before the first frame lands on it.
    if (first && target > 0 && reseeks < kMaxReseeks && back_off < target && at > (fast ? target : high)) {
      av_frame_unref(frame.get());
      if (!reseek()) break;
      continue;
    }
    // A first key frame without a time stamp: the source has none to seek
    // by (a raw elementary stream), and the demuxer went back to its start.
    const bool untimed = frame->best_effort_timestamp == AV_NOPTS_VALUE && frame->pts == AV_NOPTS_VALUE;
    if (fast && first && untimed && !scanned && orvi_frame_is_key(frame.get())) {
      key_time = fw.last_key_by_decoding(at);
      av_frame_unref(frame.get());
      scanned = true;
      if (seek_demux_and_flush(p, key_time, 0) != 0) break;
      first = true;
      fw.moved();
      continue;
    }
    if (fast && reseeks > 0 && !scanned && packs) {
      // Its key frames come out of the key chunks out of step, so a decode
      // of key frames alone cannot time them: every frame is decoded up to
      // the target, and the demuxer goes back to the last key frame by time.
      key_time = fw.last_key_by_decoding(at);
      av_frame_unref(frame.get());
      scanned = true;
      if (seek_demux_and_flush(p, key_time, 0) != 0) break;
      first = true;
      fw.moved();
      continue;
    }
    if (fast && reseeks > 0 && !scanned) {
      av_frame_unref(frame.get());
      scanned = true;
      key_time = at;
      const int64_t last = fw.last_key_before_target(key, &key_time);
      // Back to that key frame: where the demuxer lands before it, decoding
      // goes on up to it.
      if (!(last != AV_NOPTS_VALUE && seek_video_to(p, v, last)) && seek_demux_and_flush(p, key_time, 0) != 0)
        break;
      first = true;
      fw.moved();
      continue;
    }
    if (fast && at < key_time) {
      first = false;
      av_frame_unref(frame.get());
      continue;
    }
    if (!fast) {
      first = false;
      if (at < low) {
        av_frame_unref(frame.get());
        continue;
      }
    }
    av_frame_free(&v->cur_frame);
    v->cur_frame = av_frame_clone(frame.get());
    v->cur_pts = at;
    int64_t dur = orvi_frame_duration(frame.get());
    v->cur_dur = dur > 0 ? orvi_ts(tb, dur) : orvi_video_frame_ticks(v);
    v->next_pts = orvi_add_ticks(at, v->cur_dur);
    v->has_next = 1;
    if (a) trim_audio(p, a, at);
    *redo = fw.skipped && v->dec_ctx && v->dec_ctx->has_b_frames != fw.delay;
    return at;
  }
  if (a) trim_audio(p, a, target);
  *redo = fw.skipped && v->dec_ctx && v->dec_ctx->has_b_frames != fw.delay;
  return target;
}

int64_t decode_forward(orvi_player *p, orvi_stream *v, int64_t target, bool fast) {
  bool redo = false;
  const int64_t at = forward_pass(p, v, target, fast, !fast && skips_unreferenced(v->dec_ctx, v->st->codecpar), &redo);
  if (!redo) return at;
  // A decoder that learnt its reorder depth from the frames it saw (H.264
  // without one in its parameters) may have given out other frames for the
  // lack of those it dropped: the seek is made again, decoding everything.
  if (seek_demux_and_flush(p, target, 0) != 0) return target;
  return forward_pass(p, v, target, fast, false, &redo);
}

// ---- A source that cannot seek back ------------------------------------------
//
// Its demuxer is never sought: where the I/O layer cannot follow a move,
// FFmpeg's demuxers may report success from where they stand (Matroska) or
// read on from the wrong place (MP4). A target ahead is reached by reading
// on from where playback is; one that playback has passed is refused before
// anything changes.

constexpr int kMaxReadOn = 200000;  // packets read past on the way to a target
// Video packets held while no key frame starts the video afresh (a stream
// without time stamps, or with few key frames): then decoding goes on.
constexpr size_t kMaxHeldVideo = 4096;

// A packet's time, from its pts, else its dts; INT64_MIN without either.
int64_t packet_time(const orvi_player *p, const orvi_stream *s, const AVPacket *pkt) {
  const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
  return ts == AV_NOPTS_VALUE ? INT64_MIN : orvi_pts(p, s->st->time_base, ts);
}

// Its decode time, from its dts, else its pts.
int64_t packet_decode_time(const orvi_player *p, const orvi_stream *s, const AVPacket *pkt) {
  const int64_t ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
  return ts == AV_NOPTS_VALUE ? INT64_MIN : orvi_pts(p, s->st->time_base, ts);
}

// The earliest time the video can still show: the frame waiting, else the
// one after the last decoded. INT64_MIN when nothing was decoded yet.
int64_t video_position(const orvi_stream *v) {
  if (v->cur_frame || v->hw_frame_held) return v->cur_pts;
  return v->has_next ? v->next_pts : INT64_MIN;
}

// The earliest time of the audio not yet given to the decoder (what the
// decoder holds is dropped by the seek), INT64_MIN when nothing was read.
int64_t audio_position(const orvi_player *p, const orvi_stream *a) {
  if (orvi_q_depth(&a->q) > 0) return packet_time(p, a, a->q.items[a->q.head]);
  if (p->pending_packet && p->pending_packet->stream_index == a->index) return packet_time(p, a, p->pending_packet);
  if (const AVFrame *f = a->cur_frame) {
    const int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    if (ts == AV_NOPTS_VALUE || f->sample_rate <= 0) return INT64_MAX;
    return orvi_add_ticks(orvi_pts(p, a->st->time_base, ts), av_rescale(f->nb_samples, ORVI_TICKS, f->sample_rate));
  }
  return p->clock.audio_end_ticks > 0 ? p->clock.audio_end_ticks : INT64_MIN;
}

// The packets of one seek by reading on: the video's not yet decoded, in
// order (those queued first), and the audio kept in its queue.
struct ReadOn {
  ReadOn(orvi_player *player, orvi_stream *video_stream, orvi_stream *audio_stream, int64_t t, int64_t key)
      : p(player), v(video_stream), a(audio_stream), target(t), key_by(key) {}
  orvi_player *p;
  orvi_stream *v;  // the video stream, or nullptr
  orvi_stream *a;  // the audio stream, or nullptr
  int64_t target;
  int64_t key_by;  // a key frame at or before it starts the video afresh
  int64_t started = orvi_now_ns();
  std::deque<orvi_packet_ptr> video;
  bool restart = false;   // video.front() is such a key frame
  bool skipping = true;   // not yet decoding: a key frame may still restart it
  bool passed = false;    // a video packet decodes after the target
  bool at_end = false;    // the source is read to its end (or fails)

  bool out_of_time() const { return orvi_now_ns() - started > kMaxDecodeNs; }

  void take_video(orvi_packet_ptr pkt) {
    const int64_t at = packet_time(p, v, pkt.get());
    if (skipping && (pkt->flags & AV_PKT_FLAG_KEY) && at != INT64_MIN && at <= key_by) {
      video.clear();
      restart = true;
    }
    const int64_t dts = packet_decode_time(p, v, pkt.get());
    if (dts != INT64_MIN && dts > target) passed = true;
    video.push_back(std::move(pkt));
  }

  void take(orvi_packet_ptr pkt) {
    if (v && pkt->stream_index == v->index) {
      take_video(std::move(pkt));
    } else if (a && pkt->stream_index == a->index) {
      keep_audio(a, pkt.get());
    }
  }

  // One more packet from the demuxer; false at its end or on a read error.
  bool read_one() {
    if (at_end) return false;
    orvi_packet_ptr pkt(av_packet_alloc());
    if (!pkt || orvi_source_read(p, pkt.get(), orvi_reader::seek) != orvi_read::packet) {
      at_end = true;
      return false;
    }
    take(std::move(pkt));
    return true;
  }

  // The audio kept reaches past the target.
  bool audio_reaches() const {
    const int32_t n = orvi_q_depth(&a->q);
    if (n == 0) return false;
    const AVPacket *last = a->q.items[a->q.tail - 1];
    const int64_t at = packet_time(p, a, last);
    return at != INT64_MIN && orvi_add_ticks(at, orvi_ts(a->st->time_base, last->duration)) > target;
  }

  // Reads on without decoding until the video passes the target (or the
  // audio, without video, reaches it).
  void skip() {
    if (!v && !a) return;
    for (int n = 0; n < kMaxReadOn && !out_of_time(); ++n) {
      if (v ? passed || video.size() >= kMaxHeldVideo : audio_reaches()) break;
      if (!read_one()) break;
    }
    skipping = false;
  }
};

// Decodes the video from where reading on left it to the first frame at or
// after target - H; in a fast seek that starts afresh at a key frame, to
// that key frame. When time runs out the frame at hand is taken. Returns the
// landing, or INT64_MIN when no frame came.
int64_t decode_on(ReadOn &r, bool fast) {
  orvi_player *p = r.p;
  orvi_stream *v = r.v;
  const int64_t low = orvi_add_ticks(r.target, -half_frame(v->st));
  if (v->cur_frame) {
    if (v->cur_pts >= low) return v->cur_pts;
    av_frame_free(&v->cur_frame);
  }
  orvi_frame_ptr frame(av_frame_alloc());
  if (!frame) return INT64_MIN;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    int rr = avcodec_receive_frame(v->dec_ctx, frame.get());
    if (rr == AVERROR(EAGAIN)) {
      if (r.video.empty() && !r.read_one()) {
        if (v->drain_sent) return INT64_MIN;
        // The last frames come out only when the decoder is drained.
        (void)avcodec_send_packet(v->dec_ctx, nullptr);
        v->drain_sent = 1;
        continue;
      }
      if (r.video.empty()) continue;
      orvi_packet_ptr pkt = std::move(r.video.front());
      r.video.pop_front();
      if (!orvi_video_skips(v, pkt.get())) (void)avcodec_send_packet(v->dec_ctx, pkt.get());
      continue;
    }
    if (rr == AVERROR_EOF) return INT64_MIN;
    if (rr < 0) {
      orvi_set_err_av(p, ORVI_ERR_DECODER, rr, "avcodec_receive_frame");
      return INT64_MIN;
    }
    orvi_pts_order_note(&v->pts_order, frame.get());
    const int64_t at = orvi_video_frame_time(p, v, frame.get());
    const int64_t dur = orvi_frame_duration(frame.get());
    v->cur_dur = dur > 0 ? orvi_ts(v->st->time_base, dur) : orvi_video_frame_ticks(v);
    v->next_pts = orvi_add_ticks(at, v->cur_dur);
    v->has_next = 1;
    if (!(fast && r.restart) && at < low && !r.out_of_time() && pass + 1 < kMaxPasses) {
      av_frame_unref(frame.get());
      continue;
    }
    v->cur_frame = frame.release();
    v->cur_pts = at;
    return at;
  }
  return INT64_MIN;
}

// Drops what a stream holds except its queued packets.
void reset_keeping_queue(orvi_player *p, orvi_stream *s) {
  std::vector<orvi_packet_ptr> kept;
  while (AVPacket *pkt = orvi_q_pop(&s->q)) kept.emplace_back(pkt);
  orvi_stream_reset(p, s, orvi_reset::seek);
  for (const orvi_packet_ptr &pkt : kept) (void)orvi_q_push_over(&s->q, pkt.get());
}

}  // namespace

// The state a seek starts output from: audio, passthrough, subtitles and
// the clock at t; the epoch raised.
static void restart_output(orvi_player *p, int64_t t) {
  p->eof = 0;
  orvi_clock_reset(p);

  orvi_be_call(p, &orvi_backend::audio_flush, 0);
  if (orvi_be_abi2(p)) orvi_be_call(p, &orvi_backend::audio_discontinuity, 0, t);
  if (p->sel_audio >= 0) orvi_pt_reset(p, &p->streams[p->sel_audio]);
  orvi_more_on_seek(p);

  orvi_subs_forget_shown(p, true);

  orvi_clock_anchor(p, t);
  // A video-driven clock anchors again to the first frame after the seek.
  p->presented_since_seek = 0;
}

// Playback goes on from the landing.
static void land_at(orvi_player *p, int64_t t, int64_t *landed) {
  orvi_clock_anchor(p, t);
  p->last_seek_landed_ticks = t;
  // The sound starts with the picture, at the landing.
  p->sound_from_ticks = t;
  p->sound_from_set = 1;
  if (landed) *landed = t;
}

// orvi_seek_common for a source that cannot seek back.
static int seek_reading_on(orvi_player *p, int64_t t, bool fast, int64_t *landed) {
  orvi_stream *v = orvi_live_video(p);
  orvi_stream *cover = v && orvi_stream_is_cover(v) ? v : nullptr;
  if (cover) v = nullptr;
  orvi_stream *a = orvi_live_audio(p);
  if (v && orvi_decoder_open(p, v, 0) != 0) v = nullptr;
  const bool decoding = v && v->software && v->dec_ctx;

  // Refused when what the target needs has been read and dropped: a frame
  // already passed lies at or after target - H, or the sound at the target
  // went to the decoder.
  bool passed = false;
  if (v) {
    const int64_t from = video_position(v);
    passed = from != INT64_MIN && orvi_add_ticks(t, half_frame(v->st)) <= from;
  } else {
    const int64_t from = a ? audio_position(p, a) : orvi_clock_read(p);
    passed = from != INT64_MIN && t < from;
  }
  if (passed) return orvi_set_err(p, ORVI_ERR_SEEK, "seek: the source cannot seek back");

  // An accurate landing starts afresh only at a key frame at or before
  // target - H: the frames leading the one after may be the landing.
  ReadOn r(p, v, a, t, v && !fast ? orvi_add_ticks(t, -half_frame(v->st)) : t);
  orvi_packet_ptr pending(p->pending_packet);
  p->pending_packet = nullptr;
  if (v) {
    while (AVPacket *pkt = orvi_q_pop(&v->q)) r.take_video(orvi_packet_ptr(pkt));
  }
  for (int i = 0; i < p->nb_streams; ++i) {
    orvi_stream *s = &p->streams[i];
    if (s == a) reset_keeping_queue(p, s);
    else if (s != v) orvi_stream_reset(p, s, orvi_reset::seek);
  }
  // The next packet read comes after every one queued.
  if (pending) r.take(std::move(pending));
  restart_output(p, t);

  r.skip();
  int64_t at = t;
  if (v) {
    if (r.restart) {
      orvi_stream_reset(p, v, orvi_reset::seek);
    } else {
      v->starving = 0;
      v->ended = 0;
    }
    if (decoding) {
      const int64_t frame_at = decode_on(r, fast);
      if (frame_at != INT64_MIN) at = frame_at;
    }
    for (const orvi_packet_ptr &pkt : r.video) (void)orvi_q_push_over(&v->q, pkt.get());
  }
  if (cover && cover->st->attached_pic.data) (void)orvi_q_push_over(&cover->q, &cover->st->attached_pic);
  if (a) {
    const AVCodecParameters *par = a->st->codecpar;
    // Opus's decoder needs its pre-roll (80 ms) before the sound starts.
    const int64_t preroll =
        !v && a->pt_state != orvi_pt_state::bitstream && par->seek_preroll > 0 && par->sample_rate > 0
            ? av_rescale(par->seek_preroll, ORVI_TICKS, par->sample_rate)
            : 0;
    trim_audio(p, a, orvi_sub_ticks(at, preroll));
  }
  p->eof = r.at_end ? 1 : 0;
  land_at(p, at, landed);
  return 0;
}

int64_t orvi_seek_back_off(int64_t back_off) { return back_off ? orvi_add_ticks(back_off, back_off) : ORVI_TICKS; }

int seek_demux_and_flush(orvi_player *p, int64_t target, int64_t back_off) {
  const int r = orvi_source_seek_key(p, orvi_sub_ticks(target, back_off));
  if (r < 0) return orvi_set_err_av(p, ORVI_ERR_SEEK, r, "av_seek_frame");
  for (int i = 0; i < p->nb_streams; ++i) orvi_stream_reset(p, &p->streams[i], orvi_reset::seek);
  return 0;
}

int orvi_seek_common(orvi_player *p, int64_t target, int32_t fast, int64_t *landed) {
  if (!p || !p->fmt) return ORVI_ERR_INVALID;
  int64_t t = target;
  if (t < 0) t = 0;
  else if (p->duration_ticks > 0 && t > p->duration_ticks) t = p->duration_ticks;

  if (!orvi_can_seek_back(p)) return seek_reading_on(p, t, fast != 0, landed);

  int r = seek_demux_and_flush(p, t, 0);
  if (r != 0) return r;

  av_packet_free(&p->pending_packet);
  restart_output(p, t);

  orvi_stream *v = orvi_live_video(p);
  // An attached picture is not decoded forward: the seek is an audio seek,
  // and the picture comes again with the demuxer's next packet.
  if (v && !orvi_stream_is_cover(v)) {
    if (orvi_decoder_open(p, v, 0) == 0 && v->software) t = decode_forward(p, v, t, fast != 0);
  } else if (orvi_stream *a = orvi_live_audio(p)) {
    settle_audio(p, a, v, t);
  }

  land_at(p, t, landed);
  return 0;
}

extern "C" {

ORVI_API int32_t orvi_seek(orvi_player *p, int64_t target_ticks, int32_t fast) {
  ORVI_ENTRY(p, change_open);
  return orvi_seek_common(p, target_ticks, fast, nullptr);
}

ORVI_API int32_t orvi_flush(orvi_player *p) {
  ORVI_ENTRY(p, change);
  for (int i = 0; i < p->nb_streams; ++i) orvi_stream_reset(p, &p->streams[i], orvi_reset::flush);
  orvi_be_call(p, &orvi_backend::audio_flush, 0);
  if (orvi_be_abi2(p)) orvi_be_call(p, &orvi_backend::audio_discontinuity, 0, orvi_clock_read(p));
  if (p->sel_audio >= 0) orvi_pt_reset(p, &p->streams[p->sel_audio]);
  orvi_clock_reset(p);
  av_packet_free(&p->pending_packet);
  p->epoch++;
  return 0;
}

ORVI_API uint32_t orvi_source_epoch(orvi_player *p) {
  ORVI_ENTRY(p, query, 0);
  return p->epoch;
}

ORVI_API int64_t orvi_last_seek_landed_ticks(orvi_player *p) {
  ORVI_ENTRY(p, query, 0);
  return p->last_seek_landed_ticks;
}

}  // extern "C"
