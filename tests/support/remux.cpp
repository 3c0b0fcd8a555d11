/*
 * Loads a media file into memory as shared packets plus the parameters and time base of each
 * stream, and writes such a set back in whatever order its packet list then has. Between the two
 * calls a test may regroup the list with store_late or change one packet with damage_packet; both
 * edit the RemuxSource in place. A packet's stream_index also indexes params and time_bases, so
 * those vectors must stay in stream order.
 */
#include "support/remux.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct FormatFree {
  void operator()(AVFormatContext *f) const { avformat_close_input(&f); }
};
// The file is opened apart from the muxer context, and avformat_free_context does not close it, so
// pb goes first. It is still null on returns before avio_open.
struct OutputFree {
  void operator()(AVFormatContext *f) const {
    if (f && f->pb) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};

std::shared_ptr<AVPacket> own(AVPacket *pkt) {
  return std::shared_ptr<AVPacket>(pkt, [](AVPacket *p) { av_packet_free(&p); });
}

}  // namespace

RemuxSource remux_read(const std::string &path) {
  RemuxSource src;
  AVFormatContext *raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return src;
  std::unique_ptr<AVFormatContext, FormatFree> in(raw);
  if (avformat_find_stream_info(in.get(), nullptr) < 0) return src;
  std::vector<size_t> counts(in->nb_streams, 0);
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    AVCodecParameters *par = avcodec_parameters_alloc();
    avcodec_parameters_copy(par, in->streams[i]->codecpar);
    src.params.emplace_back(par, [](AVCodecParameters *p) { avcodec_parameters_free(&p); });
    src.time_bases.push_back(in->streams[i]->time_base);
  }
  for (;;) {
    std::shared_ptr<AVPacket> pkt = own(av_packet_alloc());
    if (av_read_frame(in.get(), pkt.get()) < 0) break;
    const AVStream *st = in->streams[pkt->stream_index];
    RemuxPacket rp;
    rp.type = st->codecpar->codec_type;
    // With a time base of 1/1000, a start of 500 and a dts of 2500, seconds is 2.0. Without either
    // stamp it is 0.
    int64_t ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    rp.seconds = ts == AV_NOPTS_VALUE ? 0 : static_cast<double>(ts - start) * av_q2d(st->time_base);
    rp.ordinal = counts[pkt->stream_index]++;
    rp.pkt = pkt;
    src.packets.push_back(rp);
  }
  return src;
}

std::string remux_write(const RemuxSource &src, const std::string &path) {
  AVFormatContext *raw = nullptr;
  if (avformat_alloc_output_context2(&raw, nullptr, nullptr, path.c_str()) < 0 || !raw)
    return "no muxer for " + path;
  std::unique_ptr<AVFormatContext, OutputFree> out(raw);
  for (size_t i = 0; i < src.params.size(); ++i) {
    AVStream *st = avformat_new_stream(out.get(), nullptr);
    if (!st || avcodec_parameters_copy(st->codecpar, src.params[i].get()) < 0) return "stream";
    // A codec tag belongs to the source's container; 0 lets the muxer choose its own.
    st->codecpar->codec_tag = 0;
    // Only a wish: avformat_write_header may change it, so packets are rescaled to the value found
    // after the header.
    st->time_base = src.time_bases[i];
  }
  if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return "cannot write " + path;
  if (avformat_write_header(out.get(), nullptr) < 0) return "header";
  for (const RemuxPacket &rp : src.packets) {
    // Rescaling changes the clone's stamps only, so src can be written again.
    std::shared_ptr<AVPacket> pkt = own(av_packet_clone(rp.pkt.get()));
    if (!pkt) return "clone";
    const int i = pkt->stream_index;
    av_packet_rescale_ts(pkt.get(), src.time_bases[i], out->streams[i]->time_base);
    pkt->pos = -1;
    int r = av_write_frame(out.get(), pkt.get());
    if (r < 0) {
      char text[64];
      av_strerror(r, text, sizeof text);
      return std::string("av_write_frame: ") + text;
    }
  }
  if (av_write_trailer(out.get()) < 0) return "trailer";
  return "";
}

void store_late(RemuxSource &src, AVMediaType late, double chunk_s) {
  // With chunk_s 3, late audio at 2.9 s gets (0, 1) and video at 3.1 s gets (1, 0). Negative times
  // join chunk 0.
  auto key = [&](const RemuxPacket &p) {
    long chunk = static_cast<long>(std::floor(p.seconds / chunk_s));
    return std::make_pair(chunk < 0 ? 0 : chunk, p.type == late ? 1 : 0);
  };
  // Stability keeps packets with equal keys in their earlier order.
  std::stable_sort(src.packets.begin(), src.packets.end(),
                   [&](const RemuxPacket &a, const RemuxPacket &b) { return key(a) < key(b); });
}

void damage_packet(RemuxSource &src, int stream, size_t n, int offset, int count, uint8_t value) {
  for (RemuxPacket &rp : src.packets) {
    if (rp.pkt->stream_index != stream || rp.ordinal != n) continue;
    std::shared_ptr<AVPacket> copy = own(av_packet_alloc());
    if (av_new_packet(copy.get(), rp.pkt->size) < 0) return;
    av_packet_copy_props(copy.get(), rp.pkt.get());
    std::memcpy(copy->data, rp.pkt->data, static_cast<size_t>(rp.pkt->size));
    // Stops at the packet's end if offset + count goes past it.
    for (int i = offset; i < offset + count && i < copy->size; ++i) copy->data[i] = value;
    rp.pkt = copy;
    return;
  }
}
