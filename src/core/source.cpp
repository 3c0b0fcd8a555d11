// The player's demuxer: every read of it, with the guards that stop a
// source that hangs or loops, and every move of it (seek, rewind).
#include <cerrno>
#include <cstring>
#include <functional>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include "core/core.h"

namespace {

constexpr int64_t kUnmatchedLimit = 100000;
constexpr int64_t kDefaultReadTimeoutMs = 5000;

orvi_stream *entry_of(orvi_player *p, int stream_index) {
  for (int i = 0; i < p->nb_streams; ++i)
    if (p->streams[i].index == stream_index) return &p->streams[i];
  return nullptr;
}

bool is_selected(const orvi_player *p, const orvi_stream *s, int32_t sel) {
  return sel >= 0 && sel < p->nb_streams && s == &p->streams[sel];
}

// Whether a packet goes where someone takes it: a selected stream, or the
// stream the reader reads for.
bool matched(orvi_player *p, int stream_index, int also) {
  if (also >= 0 && stream_index == also) return true;
  const orvi_stream *s = entry_of(p, stream_index);
  if (!s) return false;
  return is_selected(p, s, p->sel_video) || is_selected(p, s, p->sel_audio) ||
         is_selected(p, s, p->sel_sub_primary) || is_selected(p, s, p->sel_sub_secondary);
}

// A URL the demuxer reads over the network (not a host's callbacks).
bool network_source(const orvi_player *p) { return !p->avio && p->fmt && orvi_net_url(p->fmt->url); }

orvi_read trip(orvi_player *p) {
  p->demux_guard_tripped = 1;
  p->eof = 1;
  return orvi_read::tripped;
}

// The scan reads the whole source on purpose, bounded by its own packet
// count, and the open reads a few packets: the looping guard is playback's
// and the side trips' that read for playback.
bool counts_packets(orvi_reader who) { return who != orvi_reader::scan && who != orvi_reader::probe; }

// The scan and the open run under deadlines of their own, for all their reads.
bool arms_deadline(orvi_reader who) { return who != orvi_reader::scan && who != orvi_reader::probe; }

}  // namespace

orvi_read orvi_source_read(orvi_player *p, AVPacket *pkt, orvi_reader who, int also) {
  if (p->demux_byte_budget > 0 && p->bytes_read > p->demux_byte_budget && !p->demux_guard_tripped) {
    orvi_set_err(p, ORVI_ERR_IO,
                 "demux guard tripped: read %lld bytes of a %lld byte source (the container is looping)",
                 static_cast<long long>(p->bytes_read), static_cast<long long>(p->source_size));
    return trip(p);
  }
  const int64_t timeout_ms = p->cfg.read_timeout_ms > 0 ? p->cfg.read_timeout_ms : kDefaultReadTimeoutMs;
  // In real time, whatever the time source: the interrupt callback checks it.
  if (arms_deadline(who)) p->read_deadline_ns = orvi_now_ns() + timeout_ms * 1000000;
  const int r = av_read_frame(p->fmt, pkt);
  // A network protocol aborted by the deadline may report the abort as the
  // end or as another error.
  const bool timed_out = r < 0 && p->read_deadline_ns != 0 && orvi_now_ns() > p->read_deadline_ns &&
                         !p->host_interrupted && network_source(p);
  if (arms_deadline(who)) p->read_deadline_ns = 0;
  const bool pump = who == orvi_reader::pump;
  if (timed_out) {
    orvi_set_err(p, ORVI_ERR_IO, "read time-out: no data from the server for %lld ms (read_timeout_ms)",
                 static_cast<long long>(timeout_ms));
    trip(p);
    // The pump ends the source once with it.
    return pump ? orvi_read::failed : orvi_read::tripped;
  }
  if (r == AVERROR_EOF) return orvi_read::end;
  if (r == AVERROR_EXIT) {
    // The open reports its own failures; the deadline of the scan is the
    // scan's bound, not a fault.
    if (who == orvi_reader::probe) return orvi_read::end;
    if (p->host_interrupted) {
      orvi_set_err(p, ORVI_ERR_IO, "interrupted by the host");
      return orvi_read::failed;
    }
    if (who == orvi_reader::scan) return orvi_read::end;
    orvi_set_err(p, ORVI_ERR_IO,
                 "demux guard tripped: av_read_frame exceeded %lld ms (the container is looping at its end)",
                 static_cast<long long>(timeout_ms));
    return trip(p);
  }
  if (r < 0) {
    // A side trip ends its reading at any error, which playback meets again.
    if (!pump) return orvi_read::end;
    if (network_source(p) && (r == AVERROR(EIO) || r == AVERROR(ECONNRESET) || r == AVERROR(EPIPE))) {
      char text[64];
      orvi_av_err_text(r, text);
      orvi_set_err(p, ORVI_ERR_IO, "av_read_frame: the connection to the server was lost (%s)", text);
      return orvi_read::failed;
    }
    (void)orvi_set_err_av(p, ORVI_ERR_IO, r, "av_read_frame");
    // Nothing to read yet: noted, and the pump reads again.
    return r == AVERROR(EAGAIN) ? orvi_read::nothing : orvi_read::failed;
  }
  if (counts_packets(who)) {
    if (p->unmatched_packets++ >= kUnmatchedLimit) {
      av_packet_unref(pkt);
      orvi_set_err(p, ORVI_ERR_IO,
                   "demux guard tripped: 100000 consecutive packets matched no selected stream "
                   "(the container is looping)");
      return trip(p);
    }
    if (matched(p, pkt->stream_index, also)) p->unmatched_packets = 0;
  }
  return orvi_read::packet;
}

int orvi_source_seek(orvi_player *p, int64_t ticks) {
  // Saturating: a time far beyond the end asks for the end, not a wrapped one.
  const int64_t us =
      orvi_add_ticks(orvi_ticks_of(static_cast<double>(ticks) * 1000000.0 / ORVI_TICKS), p->start_time_us);
  return av_seek_frame(p->fmt, -1, us, AVSEEK_FLAG_BACKWARD);
}

int orvi_source_seek_stream(orvi_player *p, int stream_index, int64_t ts) {
  return av_seek_frame(p->fmt, stream_index, ts, AVSEEK_FLAG_BACKWARD);
}

int orvi_source_seek_key(orvi_player *p, int64_t ticks) {
  const int64_t s = ticks > 0 ? ticks : 0;
  // To the very start, the rewind keeps the packets that other streams have
  // before the first key frame of the default one.
  int r = s == 0 && orvi_rewind_to_start(p) == 0 ? 0 : orvi_source_seek(p, s);
  if (r < 0 && p->sel_video >= 0 && p->sel_video < p->nb_streams) {
    const orvi_stream *v = &p->streams[p->sel_video];
    const AVRational tb = v->st->time_base;
    r = orvi_source_seek_stream(p, v->index, orvi_ticks_of(static_cast<double>(s) * tb.den / (1e7 * tb.num)));
  }
  // Without time stamps to seek by (a raw elementary stream) the time is
  // reached by decoding from the start; a failed attempt may also have read
  // on to the end looking for one.
  if (r < 0 && orvi_can_seek_back(p) && orvi_rewind_to_start(p) == 0) r = 0;
  return r;
}

// A timestamp seek on the default stream lands on that stream's first key
// frame, and Matroska and MP4 then skip the packets that other streams have
// before it; seeking the stream that starts first, to its own start, gives
// back what a fresh open reads. A demuxer that seeks by searching the file
// (MPEG-TS) can instead place the earliest stream's first packet after the
// default stream's: of the two seeks, the one that leaves the reading
// position further back wins (index-based demuxers report the same position
// for both, and then the earliest stream is taken).
namespace {

// The video or audio stream with a known start that starts first (or, with
// `latest`, last); -1 when none has one.
int stream_by_start(const AVFormatContext *fmt, bool latest) {
  int found = -1;
  int64_t found_us = 0;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream *st = fmt->streams[i];
    AVMediaType type = st->codecpar->codec_type;
    if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) || st->start_time == AV_NOPTS_VALUE) continue;
    int64_t us = av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q);
    if (found < 0 || (latest ? us > found_us : us < found_us)) {
      found = static_cast<int>(i);
      found_us = us;
    }
  }
  return found;
}

// The rewind by time stamps: 0, or ORVI_ERR_SEEK when the demuxer has none
// to seek by.
int rewind_by_time(orvi_player *p) {
  AVFormatContext *fmt = p->fmt;
  const int first = stream_by_start(fmt, false);
  auto seek_default = [&] {
    int r = av_seek_frame(fmt, -1, p->start_time_us, AVSEEK_FLAG_BACKWARD);
    if (r < 0) r = av_seek_frame(fmt, -1, 0, AVSEEK_FLAG_BACKWARD);
    return r;
  };
  auto seek_first = [&] {
    return av_seek_frame(fmt, first, fmt->streams[first]->start_time, AVSEEK_FLAG_BACKWARD);
  };
  // A demuxer that searches by time stamp finds the first packets of a
  // stream whose decode times precede the source's start time (MPEG-TS video
  // with B-frames) only from further back: one second before the start.
  auto seek_early = [&] { return av_seek_frame(fmt, -1, p->start_time_us - 1000000, AVSEEK_FLAG_BACKWARD); };
  auto pos = [&] { return fmt->pb ? avio_tell(fmt->pb) : 0; };
  // The default seek is the other one made again when the stream that starts
  // first is the default stream and the source's start is its own: one is
  // enough (a seek can cost a read through the file where the index is
  // thin).
  const bool same = first >= 0 && first == av_find_default_stream_index(fmt) &&
                    av_rescale(p->start_time_us, fmt->streams[first]->time_base.den,
                               AV_TIME_BASE * static_cast<int64_t>(fmt->streams[first]->time_base.num)) ==
                        fmt->streams[first]->start_time;
  std::function<int()> chosen;
  if (first < 0) {
    if (seek_default() < 0) return ORVI_ERR_SEEK;
    chosen = seek_default;
  } else if (same && seek_first() >= 0) {
    chosen = seek_first;
  } else if (seek_default() >= 0) {
    int64_t default_pos = pos();
    if (seek_first() < 0) {
      if (seek_default() < 0) return ORVI_ERR_SEEK;
      chosen = seek_default;
    } else if (default_pos < pos()) {
      if (seek_default() < 0) return ORVI_ERR_SEEK;
      chosen = seek_default;
    } else {
      chosen = seek_first;
    }
  } else {
    if (seek_first() < 0) return ORVI_ERR_SEEK;
    chosen = seek_first;
  }
  if (p->start_time_us <= 0) return 0;
  const int64_t chosen_pos = pos();
  if (chosen_pos <= 0) return 0;
  if (seek_early() >= 0 && pos() < chosen_pos) return 0;
  return chosen() < 0 ? ORVI_ERR_SEEK : 0;
}

}  // namespace

// A playlist demuxer (HLS) opens each segment on its own: it seeks by
// segment, whatever the playlist's own byte stream allows.
bool orvi_reads_segments(const AVFormatContext *fmt) {
  return fmt && fmt->iformat && fmt->iformat->name && std::strcmp(fmt->iformat->name, "hls") == 0;
}

bool orvi_can_seek_back(const orvi_player *p) {
  if (p->avio) return p->io.seek != nullptr;
  // A demuxer without a byte stream of its own (RTSP) seeks through its
  // protocol.
  return !p->fmt || !p->fmt->pb || orvi_reads_segments(p->fmt) || (p->fmt->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0;
}

namespace {

// The HLS demuxer refuses a time before the first packet it has read, which
// can lie after the source's start and after the earliest stream's: of the
// streams' own starts, the latest one is within the playlist, and the seek
// then reads from its first key frame on.
int rewind_to_latest_start(orvi_player *p) {
  AVFormatContext *fmt = p->fmt;
  const int latest = stream_by_start(fmt, true);
  if (latest < 0) return ORVI_ERR_SEEK;
  return av_seek_frame(fmt, latest, fmt->streams[latest]->start_time, AVSEEK_FLAG_BACKWARD) < 0 ? ORVI_ERR_SEEK : 0;
}

}  // namespace

int orvi_rewind_to_start(orvi_player *p) {
  if (!p || !p->fmt) return ORVI_ERR_INVALID;
  // The demuxer would report a rewind it did not make.
  if (!orvi_can_seek_back(p)) return ORVI_ERR_SEEK;
  if (rewind_by_time(p) == 0) return 0;
  // A raw elementary stream has no time stamps to seek by (and no index):
  // its start is its first byte.
  AVFormatContext *fmt = p->fmt;
  // Only a source that really seeks.
  if (!fmt->pb || !(fmt->pb->seekable & AVIO_SEEKABLE_NORMAL) ||
      (fmt->iformat && (fmt->iformat->flags & AVFMT_NO_BYTE_SEEK)))
    return rewind_to_latest_start(p);
  return av_seek_frame(fmt, -1, fmt->skip_initial_bytes, AVSEEK_FLAG_BYTE) < 0 ? ORVI_ERR_SEEK : 0;
}

