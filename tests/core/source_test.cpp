// The player's demuxer is read through one reader: every side trip (the
// subtitle scan, a seek's forward decode, the frame grab, framemd5) meets
// the guards that stop playback's reading, with the same messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orvi.h"
#include "subs/subs.h"
#include "support/mem_source.h"
#include "support/player.h"

namespace {

enum class Guard { interrupt, looping, budget, timeout };
enum class Reader { pump, scan, seek, grab, framemd5 };

const char *reader_name(Reader r) {
  switch (r) {
    case Reader::pump: return "pump";
    case Reader::scan: return "scan";
    case Reader::seek: return "seek";
    case Reader::grab: return "grab";
    case Reader::framemd5: return "framemd5";
  }
  return "?";
}

// What the guard records. The byte count is the one at the trip, which a
// reader's going back afterwards (the seek back of the grab) reads beyond.
std::string message_of(Guard g, const orvi_player *p, const std::string &recorded) {
  switch (g) {
    case Guard::interrupt: return "interrupted by the host";
    case Guard::looping:
      return "demux guard tripped: 100000 consecutive packets matched no selected stream (the container is looping)";
    case Guard::timeout:
      return "demux guard tripped: av_read_frame exceeded 20 ms (the container is looping at its end)";
    case Guard::budget: {
      const long long at = std::atoll(recorded.c_str() + std::strlen("demux guard tripped: read "));
      EXPECT_GT(at, 1);
      EXPECT_LE(at, p->bytes_read);
      return "demux guard tripped: read " + std::to_string(at) + " bytes of a " + std::to_string(p->source_size) +
             " byte source (the container is looping)";
    }
  }
  return "";
}

// The reader's own answer: what it returns.
int run(Reader r, orvi_player *p) {
  switch (r) {
    case Reader::pump: {
      int last = 0;
      for (int i = 0; i < 1000 && last != 2 && last >= 0; ++i) last = orvi_pump(p, 0);
      return last;
    }
    case Reader::scan: return orvi_subs_load(p, &p->streams[1]);
    case Reader::seek: return orvi_seek(p, 10000000, 0);
    case Reader::grab: {
      std::vector<uint8_t> out(static_cast<size_t>(p->streams[0].st->codecpar->width) *
                               p->streams[0].st->codecpar->height * 4);
      return orvi_grab_frame(p, 10000000, 0, 0, out.data(), static_cast<int>(out.size()));
    }
    case Reader::framemd5: return orvi_framemd5(p, 0, nullptr);
  }
  return 0;
}

TEST(Source, EveryReaderMeetsTheGuardsWithTheSameMessage) {
  struct Case {
    Reader reader;
    Guard guard;
    int answer;  // what the reader returns
  } cases[] = {
      // The pump answers a host's interrupt; a guard's trip ends the reading.
      {Reader::pump, Guard::interrupt, ORVI_ERR_IO},
      {Reader::pump, Guard::looping, 2},
      {Reader::pump, Guard::budget, 2},
      // The scan and the grab answer what stopped them (the scan has no
      // looping guard: below).
      {Reader::scan, Guard::interrupt, ORVI_ERR_IO},
      {Reader::scan, Guard::budget, ORVI_ERR_IO},
      {Reader::grab, Guard::interrupt, ORVI_ERR_IO},
      {Reader::grab, Guard::looping, ORVI_ERR_IO},
      {Reader::grab, Guard::budget, ORVI_ERR_IO},
      {Reader::grab, Guard::timeout, ORVI_ERR_IO},
      // A seek lands all the same (on no frame); framemd5 hashes nothing.
      {Reader::seek, Guard::interrupt, 0},
      {Reader::seek, Guard::looping, 0},
      {Reader::seek, Guard::budget, 0},
      {Reader::seek, Guard::timeout, 0},
      {Reader::framemd5, Guard::interrupt, 2},
      {Reader::framemd5, Guard::looping, 2},
      {Reader::framemd5, Guard::budget, 2},
      {Reader::framemd5, Guard::timeout, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(reader_name(c.reader)) + " guard " + std::to_string(static_cast<int>(c.guard)));
    MemSource src = MemSource::from_file(fixture("subs_srt.mkv"));
    ASSERT_FALSE(src.data.empty());
    orvi_io io = src.io(true, true, true);
    // A read time-out short enough for one slow read to pass it, and reads
    // small enough for a packet read to need one.
    PlayerPtr p(orvi_open_io(&io, "subs.mkv",
                             c.guard == Guard::timeout ? "{\"remote\":false,\"read_timeout_ms\":20,\"read_size\":4096}"
                                                       : "{\"remote\":false}"));
    ASSERT_TRUE(p) << orvi_last_open_error();
    ASSERT_EQ(p->streams[1].kind, ORVI_KIND_SUBTITLE);
    switch (c.guard) {
      case Guard::interrupt: src.want_interrupt = true; break;
      case Guard::looping: p->unmatched_packets = 100000; break;  // the next packet read is one too many
      case Guard::budget: p->demux_byte_budget = 1; break;        // already read past it
      // Every host read returns after the time-out; only a packet read is
      // under it (the seeks that read are not).
      case Guard::timeout: src.block_ms = 30; break;
    }
    const int reads_before = src.reads;
    EXPECT_EQ(run(c.reader, p.get()), c.answer);
    EXPECT_EQ(orvi_last_error_code(p.get()), ORVI_ERR_IO);
    const std::string recorded = orvi_last_error(p.get());
    EXPECT_EQ(recorded, message_of(c.guard, p.get(), recorded));
    EXPECT_EQ(p->demux_guard_tripped, c.guard == Guard::interrupt ? 0 : 1);
    EXPECT_EQ(p->read_deadline_ns, 0);
    // Reading stopped there: not the whole source again.
    EXPECT_LT(static_cast<int64_t>(src.reads - reads_before) * p->cfg.read_size,
              static_cast<int64_t>(src.data.size()) + 2 * p->cfg.read_size);
  }
}

// The scan reads the whole source on purpose, its own packet count bounding
// it: a long run of packets without subtitles does not trip the looping guard.
TEST(Source, TheScanIsNotALoopingSource) {
  PlayerPtr p = open_fixture("subs_srt.mkv");
  ASSERT_TRUE(p);
  p->unmatched_packets = 100000;
  EXPECT_EQ(orvi_subs_load(p.get(), &p->streams[1]), 0);
  EXPECT_GT(p->streams[1].nb_cues, 0);
  EXPECT_EQ(p->demux_guard_tripped, 0);
  EXPECT_STREQ(orvi_last_error(p.get()), "");
}

// A packet of a selected stream, or of the stream a tool reads for, ends a
// run of unmatched packets; others lengthen it.
TEST(Source, MatchedPacketsEndTheRunOfUnmatchedOnes) {
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  orvi_packet_ptr pkt(av_packet_alloc());
  ASSERT_TRUE(pkt);
  struct {
    int32_t sel_video, sel_audio;
    int also;
  } cases[] = {{0, 1, -1}, {-1, -1, -1}, {-1, -1, 0}, {-1, 1, -1}};
  for (const auto &c : cases) {
    p->sel_video = c.sel_video;
    p->sel_audio = c.sel_audio;
    ASSERT_EQ(orvi_rewind_to_start(p.get()), 0);
    int64_t want = 0;
    for (int n = 0; n < 50; ++n) {
      p->unmatched_packets = 7;
      ASSERT_EQ(orvi_source_read(p.get(), pkt.get(), orvi_reader::seek, c.also), orvi_read::packet);
      const int s = pkt->stream_index;
      const bool matched = s == c.also || (s == 0 && c.sel_video == 0) || (s == 1 && c.sel_audio == 1);
      want = matched ? 0 : 8;
      EXPECT_EQ(p->unmatched_packets, want) << "stream " << s;
      av_packet_unref(pkt.get());
    }
  }
  EXPECT_EQ(p->demux_guard_tripped, 0);
}

// A seek's time reaches the demuxer in microseconds, saturating far out
// instead of wrapping round to a time before the start.
TEST(Source, SeekFarBeyondTheEndAsksForTheEnd) {
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  EXPECT_GE(orvi_source_seek(p.get(), INT64_MAX), 0);
  orvi_packet_ptr pkt(av_packet_alloc());
  ASSERT_TRUE(pkt);
  // At the last key frame: not back at the first packet.
  ASSERT_EQ(orvi_source_read(p.get(), pkt.get(), orvi_reader::seek), orvi_read::packet);
  EXPECT_GT(pkt->pts, 0);
}

}  // namespace
