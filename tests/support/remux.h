// A remuxer for tests: copies the packets of a file into a new file in the
// order a test chooses, optionally changed (damaged bytes, moved time
// stamps), so badly interleaved or damaged sources can be made from any
// clip. Packets are written with av_write_frame, never reordered by the
// muxer.
//
//   std::vector<RemuxPacket> pkts = remux_read(fixture("av.mkv"));
//   store_late(pkts, AVMEDIA_TYPE_AUDIO, 3.0);   // audio after its video, 3 s chunks
//   ASSERT_EQ(remux_write(pkts, streams, out), "");
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

struct RemuxPacket {
  std::shared_ptr<AVPacket> pkt;  // stream_index, pts, dts, data as read
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  double seconds = 0;  // the packet's decode time (dts, else pts) from the stream's start
  size_t ordinal = 0;  // position among the packets of its stream, from 0
};

// The streams of a source, as the writer needs them.
struct RemuxSource {
  std::vector<std::shared_ptr<AVCodecParameters>> params;
  std::vector<AVRational> time_bases;
  std::vector<RemuxPacket> packets;  // in file order
};

// Reads every packet of a file; an empty source when it cannot be read.
RemuxSource remux_read(const std::string &path);

// Writes the packets in the order given to path (the format from its
// extension); "" on success, else what failed.
std::string remux_write(const RemuxSource &src, const std::string &path);

// Reorders so that each `chunk_s` stretch of the `late` kind is stored after
// the packets of the other streams of the same stretch.
void store_late(RemuxSource &src, AVMediaType late, double chunk_s);

// Overwrites `count` bytes from `offset` of the n-th packet of a stream with
// `value` (a private copy of the packet's data is made first).
void damage_packet(RemuxSource &src, int stream, size_t n, int offset, int count, uint8_t value);
