// Host I/O callbacks that misbehave on purpose, over bytes held in memory:
// a countdown (N calls succeed, then the callback fails), short reads, reads
// that answer more than asked, a read that blocks past the read time-out, a
// size that lies, an interrupt request. Every callback counts its calls, so a
// clean run tells how many there are to count down from.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "orvi.h"

enum class Fault {
  none,
  read_fails_from,    // reads after the first n fail, all of them
  read_fails_once,    // read n+1 fails, later ones work again
  read_zero_once,     // read n+1 answers 0 (end of data) once
  seek_fails_from,    // seeks after the first n fail
  seek_lies_from,     // seeks after the first n answer the position asked for but do not move
  short_reads,        // every read delivers at most n+1 bytes
  more_than_asked,    // reads after the first n fill the buffer and answer size + 1
  read_blocks,        // read n+1 sleeps past the read time-out first
  size_unknown,       // size() answers -1
  size_larger,        // size() answers 16 times the truth, plus n
  size_smaller,       // size() answers n, smaller than the truth
  interrupt_from,     // interrupt() asks to stop from its call n+1 on
  no_seek,            // no seek callback at all
  no_size,            // no size callback at all
};

inline const char *fault_name(Fault f) {
  switch (f) {
    case Fault::none: return "none";
    case Fault::read_fails_from: return "read_fails_from";
    case Fault::read_fails_once: return "read_fails_once";
    case Fault::read_zero_once: return "read_zero_once";
    case Fault::seek_fails_from: return "seek_fails_from";
    case Fault::seek_lies_from: return "seek_lies_from";
    case Fault::short_reads: return "short_reads";
    case Fault::more_than_asked: return "more_than_asked";
    case Fault::read_blocks: return "read_blocks";
    case Fault::size_unknown: return "size_unknown";
    case Fault::size_larger: return "size_larger";
    case Fault::size_smaller: return "size_smaller";
    case Fault::interrupt_from: return "interrupt_from";
    case Fault::no_seek: return "no_seek";
    case Fault::no_size: return "no_size";
  }
  return "?";
}

struct FaultyIo {
  std::vector<uint8_t> data;
  int64_t pos = 0;
  Fault fault = Fault::none;
  int64_t n = 0;
  int block_ms = 0;  // how long a blocking read sleeps

  int64_t reads = 0, seeks = 0, sizes = 0, interrupts = 0;
  int64_t failures = 0;          // callbacks that failed or lied on purpose
  int64_t failures_at_mark = 0;  // failures when mark() was last called

  FaultyIo(std::vector<uint8_t> bytes, Fault f = Fault::none, int64_t count = 0)
      : data(std::move(bytes)), fault(f), n(count) {}

  // Remembers the failures so far (e.g. those of the open), so that
  // failed_since_mark() tells whether playback itself met one.
  void mark() { failures_at_mark = failures; }
  bool failed_since_mark() const { return failures > failures_at_mark; }

  static int read_cb(void *o, uint8_t *buf, int size) {
    auto *m = static_cast<FaultyIo *>(o);
    const int64_t call = m->reads++;  // 0-based
    switch (m->fault) {
      case Fault::read_fails_from:
        if (call >= m->n) return m->failures++, -1;
        break;
      case Fault::read_fails_once:
        if (call == m->n) return m->failures++, -1;
        break;
      case Fault::read_zero_once:
        if (call == m->n) return m->failures++, 0;
        break;
      case Fault::short_reads:
        if (size > m->n + 1) size = static_cast<int>(m->n + 1);
        break;
      case Fault::read_blocks:
        if (call == m->n) {
          m->failures++;
          std::this_thread::sleep_for(std::chrono::milliseconds(m->block_ms));
        }
        break;
      default: break;
    }
    int64_t left = static_cast<int64_t>(m->data.size()) - m->pos;
    if (left <= 0) return 0;
    int got = static_cast<int>(left < size ? left : size);
    std::memcpy(buf, m->data.data() + m->pos, static_cast<size_t>(got));
    m->pos += got;
    if (m->fault == Fault::more_than_asked && call >= m->n && got == size) return m->failures++, size + 1;
    return got;
  }

  static int64_t seek_cb(void *o, int64_t off, int whence) {
    auto *m = static_cast<FaultyIo *>(o);
    const int64_t call = m->seeks++;
    if (m->fault == Fault::seek_fails_from && call >= m->n) return m->failures++, -1;
    int64_t base = 0;
    switch (whence & ~0x20000 /* AVSEEK_FORCE */) {
      case SEEK_SET: base = 0; break;
      case SEEK_CUR: base = m->pos; break;
      case SEEK_END: base = static_cast<int64_t>(m->data.size()); break;
      default: return -1;
    }
    if (off > INT64_MAX - base || base + off < 0) return -1;
    if (m->fault == Fault::seek_lies_from && call >= m->n && base + off != m->pos) return m->failures++, base + off;
    m->pos = base + off;
    return m->pos;
  }

  static int64_t size_cb(void *o) {
    auto *m = static_cast<FaultyIo *>(o);
    m->sizes++;
    const auto real = static_cast<int64_t>(m->data.size());
    switch (m->fault) {
      case Fault::size_unknown: return m->failures++, -1;
      case Fault::size_larger: return m->failures++, 16 * real + m->n;
      case Fault::size_smaller: return m->failures++, m->n < real ? m->n : real / 2;
      default: return real;
    }
  }

  static int interrupt_cb(void *o) {
    auto *m = static_cast<FaultyIo *>(o);
    const int64_t call = m->interrupts++;
    if (m->fault == Fault::interrupt_from && call >= m->n) return m->failures++, 1;
    return 0;
  }

  orvi_io io() {
    orvi_io r{};
    r.opaque = this;
    r.read = read_cb;
    if (fault != Fault::no_seek) r.seek = seek_cb;
    if (fault != Fault::no_size) r.size = size_cb;
    r.interrupt = interrupt_cb;
    return r;
  }
};
