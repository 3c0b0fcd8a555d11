// An in-memory source behind host I/O callbacks, with faults to inject:
// reads that fail or return 0 at a chosen call, reads that block (all, or one
// chosen read, which then brings one byte or all it was asked for), reads that claim more than was asked, a size that lies, an
// interrupt request, and call counters.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "orvi.h"

struct MemSource {
  std::vector<uint8_t> data;
  int64_t pos = 0;

  int fail_read_at = 0;   // the Nth read (1-based) returns -1; 0: never
  int zero_read_at = 0;   // the Nth read returns 0 once; 0: never
  int block_ms = 0;       // every read sleeps this long first
  int stall_read_at = 0;  // the Nth read sleeps stall_ms, then delivers at most stall_bytes; 0: never
  int stall_ms = 0;
  int stall_bytes = 1;
  bool loop = false;      // wrap around at the end instead of returning 0
  int64_t size_answer = 0;  // when nonzero, size() answers this instead
  bool want_interrupt = false;
  int overstate = 0;  // a read that fills the buffer answers this much more than it was asked

  int reads = 0, seeks = 0, sizes = 0, interrupts = 0;

  static MemSource from_file(const std::string &path) {
    MemSource m;
    std::ifstream f(path, std::ios::binary);
    m.data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return m;
  }

  static int read_cb(void *o, uint8_t *buf, int size) {
    auto *m = static_cast<MemSource *>(o);
    m->reads++;
    if (m->block_ms) std::this_thread::sleep_for(std::chrono::milliseconds(m->block_ms));
    if (m->stall_read_at && m->reads == m->stall_read_at) {
      std::this_thread::sleep_for(std::chrono::milliseconds(m->stall_ms));
      if (size > m->stall_bytes) size = m->stall_bytes;
    }
    if (m->fail_read_at && m->reads == m->fail_read_at) return -1;
    if (m->zero_read_at && m->reads == m->zero_read_at) return 0;
    if (m->loop && m->pos >= static_cast<int64_t>(m->data.size())) m->pos = 0;
    int64_t left = static_cast<int64_t>(m->data.size()) - m->pos;
    if (left <= 0) return 0;
    int n = static_cast<int>(left < size ? left : size);
    std::memcpy(buf, m->data.data() + m->pos, static_cast<size_t>(n));
    m->pos += n;
    return n == size ? n + m->overstate : n;
  }

  static int64_t seek_cb(void *o, int64_t off, int whence) {
    auto *m = static_cast<MemSource *>(o);
    m->seeks++;
    int64_t base = 0;
    switch (whence & ~0x20000 /* AVSEEK_FORCE */) {
      case SEEK_SET: base = 0; break;
      case SEEK_CUR: base = m->pos; break;
      case SEEK_END: base = static_cast<int64_t>(m->data.size()); break;
      default: return -1;
    }
    int64_t np = base + off;
    if (np < 0) return -1;
    m->pos = np;
    return np;
  }

  static int64_t size_cb(void *o) {
    auto *m = static_cast<MemSource *>(o);
    m->sizes++;
    return m->size_answer ? m->size_answer : static_cast<int64_t>(m->data.size());
  }

  static int interrupt_cb(void *o) {
    auto *m = static_cast<MemSource *>(o);
    m->interrupts++;
    return m->want_interrupt ? 1 : 0;
  }

  // The callback record; the optional callbacks are left out when asked.
  orvi_io io(bool with_seek = true, bool with_size = true, bool with_interrupt = false) {
    orvi_io r{};
    r.opaque = this;
    r.read = read_cb;
    if (with_seek) r.seek = seek_cb;
    if (with_size) r.size = size_cb;
    if (with_interrupt) r.interrupt = interrupt_cb;
    return r;
  }
};
