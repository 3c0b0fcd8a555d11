// Helpers of the engine tests: players that close themselves, sources in
// memory served through host callbacks, frame counts from ffprobe.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

#include "core/player.h"
#include "engine/engine.h"
#include "orvi.h"
#include "support/fixtures.h"

struct PlayerClose {
  void operator()(orvi_player *p) const { orvi_close(p); }
};
using Player = std::unique_ptr<orvi_player, PlayerClose>;

inline Player open_fixture(const char *name, const char *config = nullptr) {
  return Player(orvi_open_path(fixture(name).c_str(), config));
}

inline std::vector<uint8_t> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The number of frames ffprobe decodes from one stream of a file.
inline int ffprobe_frames(const std::string &path, int stream) {
  std::string cmd = "ffprobe -v error -count_frames -select_streams " + std::to_string(stream) +
                    " -show_entries stream=nb_read_frames -of csv=p=0 '" + path + "'";
  FILE *f = popen(cmd.c_str(), "r");
  if (!f) return -1;
  int n = -1;
  if (std::fscanf(f, "%d", &n) != 1) n = -1;
  pclose(f);
  return n;
}

// Queues a 4-byte key-frame packet with pts and dts 1.
inline void push_dummy_packet(orvi_q *q) {
  AVPacket *pkt = av_packet_alloc();
  if (av_new_packet(pkt, 4) == 0) {
    std::memset(pkt->data, 0, 4);
    pkt->pts = pkt->dts = 1;
    pkt->flags |= AV_PKT_FLAG_KEY;
    orvi_q_push(q, pkt);
  }
  av_packet_free(&pkt);
}

// Pumps until the pump reports the end or an error, at most max_calls times.
inline int pump_to_end(orvi_player *p, int max_calls = 200000) {
  int r = 0;
  for (int i = 0; i < max_calls; ++i) {
    r = orvi_pump(p, 0);
    if (r == 2 || r < 0) return r;
  }
  return r;
}

// A source held in memory and read through host callbacks.
struct MemSource {
  std::vector<uint8_t> data;
  size_t pos = 0;
  bool loop = false;        // start again at the end instead of ending
  int block_read = -1;      // this read call (counted from 0) blocks ...
  int block_ms = 0;         // ... this long and then delivers one byte
  int reads = 0;

  static int read(void *opaque, uint8_t *buf, int size) {
    auto *m = static_cast<MemSource *>(opaque);
    int n = m->reads++;
    if (n == m->block_read) {
      std::this_thread::sleep_for(std::chrono::milliseconds(m->block_ms));
      size = 1;
    }
    if (m->pos >= m->data.size()) {
      if (!m->loop) return 0;
      m->pos = 0;
    }
    size_t take = m->data.size() - m->pos;
    if (take > static_cast<size_t>(size)) take = static_cast<size_t>(size);
    std::memcpy(buf, m->data.data() + m->pos, take);
    m->pos += take;
    return static_cast<int>(take);
  }
  static int64_t seek(void *opaque, int64_t offset, int whence) {
    auto *m = static_cast<MemSource *>(opaque);
    whence &= ~0x20000;  // AVSEEK_FORCE
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(m->pos)
                                                                : static_cast<int64_t>(m->data.size());
    int64_t to = base + offset;
    if (to < 0 || to > static_cast<int64_t>(m->data.size())) return -1;
    m->pos = static_cast<size_t>(to);
    return to;
  }
  static int64_t size(void *opaque) { return static_cast<int64_t>(static_cast<MemSource *>(opaque)->data.size()); }

  orvi_io io(bool with_seek, bool with_size) {
    orvi_io r{};
    r.opaque = this;
    r.read = read;
    r.seek = with_seek ? seek : nullptr;
    r.size = with_size ? size : nullptr;
    return r;
  }
};
