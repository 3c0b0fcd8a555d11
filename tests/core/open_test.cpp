/*
 * Opens local files and callback sources through the player API and checks the stream selection,
 * limits, options and error texts that result. Callback sources come from a MemSource, whose bytes
 * reach the demuxer in p->fmt through the read and seek adapters. The IoShim tests call those
 * adapters directly on a bare player, to pin down end of data, deadlines and size requests. The
 * last tests make the host's read fail at successive calls and compare the engine's probe with
 * FFmpeg's own. Error code and text are those of the last open, so they are checked straight after
 * it fails.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "support/player.h"
#include "support/mem_source.h"

namespace {

// The PlayerPtr owns the player, so it is released even when an ASSERT leaves the test early.
PlayerPtr open_path(const std::string &path, const char *cfg = nullptr) {
  return PlayerPtr(orvi_open_path(path.c_str(), cfg));
}

// Expected texts are built with orvi_av_err_text, so the tests pin the error code and the prefix
// but not the wording for the code. The 64 bytes match FFmpeg's AV_ERROR_MAX_STRING_SIZE.
std::string av_text(int averr) {
  char t[64];
  orvi_av_err_text(averr, t);
  return t;
}

// Packets per stream read from the player's demuxer until its end, with a
// bound so that a source that never ends fails the test instead of hanging.
std::map<int, int> count_packets(orvi_player *p, int limit = 100000) {
  // A stream that delivers no packet gets no entry, so two maps are equal only if the same streams
  // delivered the same numbers of packets.
  std::map<int, int> n;
  AVPacket *pkt = av_packet_alloc();
  int r = 0, reads = 0;
  // The bound is tested before the read, and the read that reports the end counts too: with a
  // limit of 5000, at most 4999 packets may come before it. If the bound stops the loop, r still
  // holds a success and the check below fails.
  while (reads++ < limit && (r = av_read_frame(p->fmt, pkt)) >= 0) {
    n[pkt->stream_index]++;
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  // An EXPECT, since a fatal ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(r, AVERROR_EOF);
  return n;
}

}  // namespace

TEST(Open, PathProbesStreamsAndSelectsFirstVideoAndAudio) {
  PlayerPtr p = open_path(fixture("av.mkv"));
  ASSERT_TRUE(p) << orvi_last_open_error();
  EXPECT_EQ(orvi_nb_streams(p.get()), 2);
  EXPECT_EQ(p->streams[0].kind, ORVI_KIND_VIDEO);
  EXPECT_EQ(p->streams[1].kind, ORVI_KIND_AUDIO);
  EXPECT_EQ(p->streams[1].index, 1);
  EXPECT_EQ(p->sel_video, 0);
  EXPECT_EQ(p->sel_audio, 1);
  EXPECT_EQ(p->sel_sub_primary, -1);
  EXPECT_EQ(p->sel_sub_secondary, -1);
  // FFmpeg gives the duration in microseconds and the player in ticks of 100 ns, hence the factor
  // 10. The clip of about 2 s is 2,000,000 microseconds, or 2.0e7 ticks; the tolerance of 0.1e7 is
  // a tenth of a second.
  EXPECT_EQ(orvi_duration_ticks(p.get()), p->fmt->duration * 10);
  EXPECT_NEAR(static_cast<double>(orvi_duration_ticks(p.get())), 2.0e7, 0.1e7);
  EXPECT_EQ(p->remote, 0);
  // Bytes are counted in the read adapter, which a source opened by path does not use.
  EXPECT_EQ(orvi_bytes_read(p.get()), 0);
  // Zero means no deadline. One left over from the open would make interrupt_cb abort later reads
  // once it had passed.
  EXPECT_EQ(p->open_deadline_ns, 0);
  EXPECT_EQ(p->streams[0].q.cap, 64);
  EXPECT_NE(p->streams[0].q.items, nullptr);
  EXPECT_EQ(orvi_is_closed(p.get()), 0);
}

TEST(Open, QueueCapacityAndTimeoutFromConfiguration) {
  PlayerPtr p = open_path(fixture("av.mkv"), "{\"video_queue\":16,\"open_timeout_ms\":60000}");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->streams[0].q.cap, 16);
  // Stream 1 is the audio stream, yet its queue takes its capacity from video_queue as well.
  EXPECT_EQ(p->streams[1].q.cap, 16);
  EXPECT_EQ(p->open_deadline_ns, 0);  // cleared once the probe is done
}

// The text is cut off after a complete pair, and even that pair must not take effect: the capacity
// stays at the default 64, not 16.
TEST(Open, MalformedConfigurationKeepsDefaults) {
  PlayerPtr p = open_path(fixture("av.mkv"), "{\"video_queue\":16,");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->cfg.video_queue, 64);
}

// Selection goes by kind and not by position, so the video at index 1 is still found behind the
// audio at index 0.
TEST(Open, AudioFirstSource) {
  PlayerPtr p = open_path(fixture("audio_first.mkv"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->sel_video, 1);
  EXPECT_EQ(p->sel_audio, 0);
}

TEST(Open, StreamTableHoldsAtMost64) {
  PlayerPtr p = open_path(fixture("many_streams.mka"));
  ASSERT_TRUE(p) << orvi_last_open_error();
  // The demuxer keeps all 70 streams while the player's table stops at 64. Packets may therefore
  // carry an index from 64 to 69 that has no table entry, and it must not be used to index the
  // table unchecked.
  ASSERT_EQ(p->fmt->nb_streams, 70u);
  ASSERT_EQ(orvi_nb_streams(p.get()), 64);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p->streams[i].index, i);
  EXPECT_EQ(p->sel_audio, 0);
  EXPECT_EQ(p->sel_video, -1);
}

// A source with no streams still opens; -1 stands for nothing selected.
TEST(Open, SourceWithoutStreams) {
  PlayerPtr p = open_path(fixture("no_streams.ffmeta"));
  ASSERT_TRUE(p) << orvi_last_open_error();
  EXPECT_EQ(orvi_nb_streams(p.get()), 0);
  EXPECT_EQ(p->sel_video, -1);
  EXPECT_EQ(p->sel_audio, -1);
}

TEST(Open, FailureTexts) {
  EXPECT_EQ(orvi_open_path("/nonexistent/dir/clip.mkv", nullptr), nullptr);
  EXPECT_EQ(orvi_last_open_error_code(), -2);
  EXPECT_EQ(std::string(orvi_last_open_error()), "avformat_open_input: " + av_text(AVERROR(ENOENT)));

  // 4096 equal bytes match no container format, so the open fails with invalid data. The "(io)" in
  // the text tells a callback source from a path.
  MemSource m;
  m.data.assign(4096, 0x5a);
  orvi_io io = m.io();
  EXPECT_EQ(orvi_open_io(&io, nullptr, nullptr), nullptr);
  EXPECT_EQ(orvi_last_open_error_code(), -2);
  EXPECT_EQ(std::string(orvi_last_open_error()),
            "avformat_open_input(io): " + av_text(AVERROR_INVALIDDATA));
}

// This source gets past avformat_open_input and fails at the next stage, so the text is a fixed
// one with no FFmpeg error after it.
TEST(Open, ProbeFailureIsReported) {
  EXPECT_EQ(orvi_open_path(fixture("zeros.dat").c_str(), nullptr), nullptr);
  EXPECT_EQ(orvi_last_open_error_code(), -2);
  EXPECT_STREQ(orvi_last_open_error(), "probe failed");
}

TEST(Open, UnrecognisedDataIsReported) {
  EXPECT_EQ(orvi_open_path(fixture("garbage.bin").c_str(), nullptr), nullptr);
  EXPECT_EQ(orvi_last_open_error_code(), -2);
  EXPECT_EQ(std::string(orvi_last_open_error()),
            "avformat_open_input: " + av_text(AVERROR_INVALIDDATA));
}

TEST(Open, HostInterruptAbortsTheOpen) {
  MemSource m = MemSource::from_file(fixture("av.mkv"));
  // Set before the open, so the first check already aborts it. The three arguments of io() offer
  // the seek, size and interrupt callbacks, and the flag is seen through the last.
  m.want_interrupt = true;
  orvi_io io = m.io(true, true, true);
  EXPECT_EQ(orvi_open_io(&io, nullptr, nullptr), nullptr);
  EXPECT_EQ(std::string(orvi_last_open_error()), "avformat_open_input(io): " + av_text(AVERROR_EXIT));
  EXPECT_EQ(m.reads, 0);  // the read adapter asks before reading
}

TEST(Open, OpenTimeoutCutsTheProbeShort) {
  // Each read blocks past the deadline, so the probe stops at its first
  // check instead of reading the source through.
  auto reads_with = [](const char *cfg) {
    MemSource m = MemSource::from_file(fixture("tone.ts"));
    // One read takes 15 ms against a deadline of 5 ms, so the deadline has passed by the time the
    // first read returns.
    m.block_ms = 15;
    orvi_io io = m.io();
    PlayerPtr p(orvi_open_io(&io, "tone.ts", cfg));
    // A probe cut short may still yield a player or may fail; either will do, since the test
    // compares only the number of reads.
    if (p) {
      EXPECT_EQ(p->open_deadline_ns, 0);
    }
    return m.reads;
  };
  // Both runs use the same read_size, so their read counts differ only through the time-out.
  int limited = reads_with("{\"open_timeout_ms\":5,\"read_size\":4096}");
  int unlimited = reads_with("{\"read_size\":4096}");
  EXPECT_LT(limited, unlimited);
}

TEST(Open, CallbackSourceMatchesPathSource) {
  MemSource m = MemSource::from_file(fixture("av.mkv"));
  orvi_io io = m.io();
  PlayerPtr p(orvi_open_io(&io, "", nullptr));
  ASSERT_TRUE(p) << orvi_last_open_error();
  EXPECT_STREQ(p->fmt->url, "input");
  EXPECT_EQ(orvi_nb_streams(p.get()), 2);
  EXPECT_EQ(p->remote, 1);
  EXPECT_EQ(p->source_size, static_cast<int64_t>(m.data.size()));
  // Sixteen times this small clip stays below 67108864 bytes, so the budget is that minimum.
  EXPECT_EQ(p->demux_byte_budget, 67108864);
  EXPECT_GT(orvi_bytes_read(p.get()), 0);
  // The demuxer may seek back and read parts again, so the count can exceed the size; twice the
  // size is the allowance.
  EXPECT_LE(orvi_bytes_read(p.get()), static_cast<int64_t>(m.data.size()) * 2);

  PlayerPtr ref = open_path(fixture("av.mkv"));
  // Packets read during the probe are buffered by FFmpeg and handed out again, so both counts
  // cover the whole file.
  EXPECT_EQ(count_packets(p.get()), count_packets(ref.get()));
}

// The name becomes the demuxer's URL, and an explicit remote setting overrides the 1 that a
// callback source otherwise gets.
TEST(Open, NameGivesTheDemuxerAHint) {
  MemSource m = MemSource::from_file(fixture("av.mkv"));
  orvi_io io = m.io();
  PlayerPtr p(orvi_open_io(&io, "movie.mkv", "{\"remote\":false}"));
  ASSERT_TRUE(p);
  EXPECT_STREQ(p->fmt->url, "movie.mkv");
  EXPECT_EQ(p->remote, 0);
}

TEST(Open, CallbackSourceWithoutSeekIsReadToItsEnd) {
  MemSource m = MemSource::from_file(fixture("av.mkv"));
  orvi_io io = m.io(false, false);
  PlayerPtr p(orvi_open_io(&io, nullptr, nullptr));
  ASSERT_TRUE(p) << orvi_last_open_error();
  // Without a size callback the size is unknown, shown as -1, and the byte budget is 0.
  EXPECT_EQ(p->source_size, -1);
  EXPECT_EQ(p->demux_byte_budget, 0);
  PlayerPtr ref = open_path(fixture("av.mkv"));
  EXPECT_EQ(count_packets(p.get(), 5000), count_packets(ref.get()));
  // Exact here, unlike for a seekable source: nothing can be read twice, and reading to the end
  // takes in each byte once.
  EXPECT_EQ(orvi_bytes_read(p.get()), static_cast<int64_t>(m.data.size()));
}

// The budget is 16 times the size, with a floor of 67108864: 104857600 gives 1677721600, while
// 1000000 would give 16000000 and is raised to the floor. A negative size counts as unknown and
// gives 0.
TEST(Open, ByteBudgetFollowsTheSize) {
  struct {
    int64_t size;
    int64_t budget;
  } cases[] = {
      {104857600, 1677721600},
      {1000000, 67108864},
      {-5, 0},
      {INT64_MAX / 4, INT64_MAX},  // 16 times that does not fit: the largest budget
  };
  for (const auto &c : cases) {
    MemSource m = MemSource::from_file(fixture("av.mkv"));
    // Only the reported size changes; the data is still the real clip, so the open succeeds
    // whatever the size says.
    m.size_answer = c.size;
    orvi_io io = m.io();
    PlayerPtr p(orvi_open_io(&io, "clip.mkv", nullptr));
    ASSERT_TRUE(p) << c.size << ": " << orvi_last_open_error();
    EXPECT_EQ(p->source_size, c.size);
    EXPECT_EQ(p->demux_byte_budget, c.budget) << c.size;
  }
}

// Builds the option dictionary without connecting. Schemes match in any letter case but as whole
// words, so "httpx" is neither remote nor given reconnect options. Reconnect options go with http
// and https even when remote is switched off, and the system CA file is filled in for https when
// none is configured.
TEST(Open, NetworkOptions) {
  struct {
    const char *url;
    const char *cfg;
    int remote;
    std::map<std::string, std::string> want;
  } cases[] = {
      {"HTTPS://example.invalid/a.mkv", "{}", 1,
       {{"ca_file", "/etc/ssl/certs/ca-certificates.crt"}, {"tls_verify", "1"}, {"reconnect", "1"},
        {"reconnect_streamed", "1"}, {"reconnect_delay_max", "5"}}},
      {"https://example.invalid/a.mkv", "{\"ca_file\":\"/my/ca.pem\",\"tls_verify\":false}", 1,
       {{"ca_file", "/my/ca.pem"}, {"tls_verify", "0"}, {"reconnect", "1"},
        {"reconnect_streamed", "1"}, {"reconnect_delay_max", "5"}}},
      {"http://example.invalid/a.mkv", "{\"headers\":\"X-A: 1\\r\\n\"}", 1,
       {{"tls_verify", "1"}, {"reconnect", "1"}, {"reconnect_streamed", "1"},
        {"reconnect_delay_max", "5"}, {"headers", "X-A: 1\r\n"}}},
      {"http://example.invalid/a.mkv", "{\"remote\":false}", 0,
       {{"tls_verify", "1"}, {"reconnect", "1"}, {"reconnect_streamed", "1"},
        {"reconnect_delay_max", "5"}}},
      {"rtmp://example.invalid/live", "{}", 1, {{"tls_verify", "1"}}},
      {"RTSP://example.invalid/live", "{}", 1, {{"tls_verify", "1"}}},
      {"mms://example.invalid/live", "{}", 1, {{"tls_verify", "1"}}},
      {"/media/clip.mkv", "{\"ca_file\":\"/c\"}", 0, {{"ca_file", "/c"}, {"tls_verify", "1"}}},
      {"/media/clip.mkv", "{\"remote\":true}", 1, {{"tls_verify", "1"}}},
      {"httpx://example.invalid", "{}", 0, {{"tls_verify", "1"}}},
  };
  for (const auto &c : cases) {
    orvi_cfg cfg;
    orvi_cfg_defaults(&cfg);
    ASSERT_EQ(orvi_cfg_parse(&cfg, c.cfg), 0);
    // A value that no case expects, so a result that was left unwritten fails the comparison.
    int32_t remote = -7;
    AVDictionary *d = orvi_open_options(&cfg, c.url, &remote);
    std::map<std::string, std::string> got;
    const AVDictionaryEntry *e = nullptr;
    while ((e = av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX))) got[e->key] = e->value;
    // The caller owns the dictionary. The entries were copied into strings first, as freeing it
    // frees their text too.
    av_dict_free(&d);
    EXPECT_EQ(remote, c.remote) << c.url;
    EXPECT_EQ(got, c.want) << c.url << " " << c.cfg;
  }
}

// A null player counts as closed, and closing null does nothing. The version text is pinned here,
// so a version change has to update this line.
TEST(Open, CloseAndClosedFlag) {
  EXPECT_EQ(orvi_is_closed(nullptr), 1);
  orvi_close(nullptr);
  EXPECT_STREQ(orvi_version(), "1.2.0");
}

// ---- the callback adapters -----------------------------------------------------

TEST(IoShim, EndOfDataLatchesUntilRepositioned) {
  PlayerPtr p = bare_player();
  MemSource m;
  m.data.assign(10, 7);
  p->io = m.io();
  uint8_t buf[16];
  EXPECT_EQ(io_read_shim(p.get(), buf, 16), 10);
  EXPECT_EQ(p->bytes_read, 10);
  EXPECT_EQ(io_read_shim(p.get(), buf, 16), AVERROR_EOF);  // the host said 0
  EXPECT_EQ(p->eof_latched, 1);
  // The latch remembers where the data ended, so a later call can tell whether the host has moved
  // since.
  EXPECT_EQ(p->eof_pos, 10);
  int reads = m.reads;
  EXPECT_EQ(io_read_shim(p.get(), buf, 16), AVERROR_EOF);
  EXPECT_EQ(m.reads, reads);  // latched: the host is not asked to read
  EXPECT_EQ(io_seek_shim(p.get(), 4, SEEK_SET), 4);
  EXPECT_EQ(p->eof_latched, 0);
  // From position 4 of 10 bytes, 6 remain; with the first 10 that makes the 16 counted below.
  EXPECT_EQ(io_read_shim(p.get(), buf, 16), 6);
  EXPECT_EQ(p->bytes_read, 16);

  // A host that moved back by itself is noticed by the position query.
  EXPECT_EQ(io_read_shim(p.get(), buf, 16), AVERROR_EOF);
  EXPECT_EQ(p->eof_latched, 1);
  // Position 2 no longer equals the latched 10, so the latch is dropped and the remaining 8 bytes
  // are read.
  m.pos = 2;
  EXPECT_EQ(io_read_shim(p.get(), buf, 16), 8);
  EXPECT_EQ(p->eof_latched, 0);
}

// A host read that answers more than it was asked is taken as exactly what was
// asked: the demuxer never reads past its buffer (ASan would tell).
TEST(IoShim, ReadAnsweringMoreThanAskedIsClamped) {
  PlayerPtr p = bare_player();
  MemSource m;
  m.data.assign(64, 7);
  m.overstate = 1000;
  p->io = m.io();
  uint8_t buf[16];
  EXPECT_EQ(io_read_shim(p.get(), buf, 16), 16);
  EXPECT_EQ(p->bytes_read, 16);

  // The same with a real demuxer, where a wrong length would also corrupt the stream; all 50
  // frames must still come through.
  MemSource clip = MemSource::from_file(fixture("av.mkv"));
  clip.overstate = 1 << 20;
  orvi_io io = clip.io();
  PlayerPtr q(orvi_open_io(&io, "clip.mkv", "{\"read_size\":4096}"));
  ASSERT_TRUE(q) << orvi_last_open_error();
  ASSERT_EQ(orvi_install_fake_backend(q.get(), nullptr), 0);
  EXPECT_EQ(pump_to_end(q.get()), 2) << orvi_last_error(q.get());
  EXPECT_EQ(orvi_fake_video_frames(q.get()), 50);
  EXPECT_LE(orvi_bytes_read(q.get()), static_cast<int64_t>(clip.data.size()) * 2);
}

// With no seek callback there is no position to compare, so a latch could not be lifted again.
// Each read past the end therefore asks the host once more: one read with data and two at the end
// make 3.
TEST(IoShim, WithoutSeekNothingLatches) {
  PlayerPtr p = bare_player();
  MemSource m;
  m.data.assign(3, 1);
  p->io = m.io(false, false);
  uint8_t buf[8];
  EXPECT_EQ(io_read_shim(p.get(), buf, 8), 3);
  EXPECT_EQ(io_read_shim(p.get(), buf, 8), AVERROR_EOF);
  EXPECT_EQ(p->eof_latched, 0);
  EXPECT_EQ(io_read_shim(p.get(), buf, 8), AVERROR_EOF);
  EXPECT_EQ(m.reads, 3);
  EXPECT_EQ(io_seek_shim(p.get(), 0, SEEK_SET), -1);
  EXPECT_EQ(io_seek_shim(p.get(), 0, AVSEEK_SIZE), -1);
}

TEST(IoShim, ErrorsInterruptsAndDeadline) {
  PlayerPtr p = bare_player();
  MemSource m;
  m.data.assign(100, 1);
  // Read calls are counted from 1, so the first one fails. It must come before the interrupt and
  // deadline checks, which use the same source.
  m.fail_read_at = 1;
  p->io = m.io(true, true, true);
  uint8_t buf[8];
  EXPECT_EQ(io_read_shim(p.get(), buf, 8), AVERROR(EIO));
  EXPECT_EQ(p->bytes_read, 0);
  m.want_interrupt = true;
  EXPECT_EQ(io_read_shim(p.get(), buf, 8), AVERROR_EXIT);
  EXPECT_EQ(interrupt_cb(p.get()), 1);
  m.want_interrupt = false;
  EXPECT_EQ(interrupt_cb(p.get()), 0);
  // One nanosecond in the past is enough to count as expired. Setting it back to 0 below lifts the
  // deadline, and the next read succeeds.
  p->read_deadline_ns = orvi_now_ns() - 1;
  EXPECT_EQ(io_read_shim(p.get(), buf, 8), AVERROR_EXIT);
  p->read_deadline_ns = 0;
  EXPECT_EQ(io_read_shim(p.get(), buf, 8), 8);
  p->open_deadline_ns = orvi_now_ns() - 1;
  EXPECT_EQ(interrupt_cb(p.get()), 1);
  EXPECT_EQ(io_read_shim(p.get(), buf, 8), AVERROR_EXIT);
  p->open_deadline_ns = orvi_now_ns() + 3600000000000LL;  // an hour: not passed, however slow the machine
  EXPECT_EQ(interrupt_cb(p.get()), 0);
  // Null is tolerated, with an answer for each function: no interrupt, end of data, and a failed
  // seek.
  EXPECT_EQ(interrupt_cb(nullptr), 0);
  EXPECT_EQ(io_read_shim(nullptr, buf, 8), AVERROR_EOF);
  EXPECT_EQ(io_seek_shim(nullptr, 0, SEEK_SET), -1);
}

// The size is given only if the host offers both seek and size, and it is answered without moving
// the source, so the seek count stays 0.
TEST(IoShim, SizeRequests) {
  PlayerPtr p = bare_player();
  MemSource m;
  m.data.assign(1234, 1);
  p->io = m.io(true, false);
  EXPECT_EQ(io_seek_shim(p.get(), 0, AVSEEK_SIZE), -1);  // seek but no size
  p->io = m.io(false, true);
  EXPECT_EQ(io_seek_shim(p.get(), 0, AVSEEK_SIZE), -1);  // size but no seek
  p->io = m.io(true, true);
  EXPECT_EQ(io_seek_shim(p.get(), 0, AVSEEK_SIZE), 1234);
  EXPECT_EQ(m.seeks, 0);
  // Any other whence goes to the host unchanged, AVSEEK_FORCE included.
  EXPECT_EQ(io_seek_shim(p.get(), 5, SEEK_SET | AVSEEK_FORCE), 5);
  // 1234 bytes less 4 from the end is position 1230.
  EXPECT_EQ(io_seek_shim(p.get(), -4, SEEK_END), 1230);
}

TEST(Open, ReadFailureAtEveryCallIsHandled) {
  // The host's read fails at call N, for every N up to past the whole open:
  // each open either fails with its open error or yields a usable player.
  for (int n = 1; n <= 40; ++n) {
    MemSource m = MemSource::from_file(fixture("av.mkv"));
    m.fail_read_at = n;
    orvi_io io = m.io();
    // The small read_size splits the open into more host reads, so the failure can strike at more
    // points.
    PlayerPtr p(orvi_open_io(&io, "clip.mkv", "{\"read_size\":4096}"));
    if (!p) {
      EXPECT_EQ(orvi_last_open_error_code(), -2) << n;
      continue;
    }
    AVPacket *pkt = av_packet_alloc();
    // Only end of file ends the loop early; other errors are tried again, up to the bound of 5000
    // reads.
    for (int i = 0; i < 5000 && av_read_frame(p->fmt, pkt) != AVERROR_EOF; ++i) av_packet_unref(pkt);
    av_packet_free(&pkt);
  }
}

// The engine's probe leaves work out of the decoders that look at the first
// frames; whatever it finds must be what a plain probe finds.
namespace {

// Puts what a probe found into one text, so a single comparison covers it all and a mismatch
// prints both sides. Of the extradata only the size is included, not the bytes.
std::string stream_facts(const AVFormatContext *fmt) {
  std::string out = "duration " + std::to_string(fmt->duration) + " start " + std::to_string(fmt->start_time) +
                    " rate " + std::to_string(fmt->bit_rate) + "\n";
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream *st = fmt->streams[i];
    const AVCodecParameters *c = st->codecpar;
    // A longer line would be cut off, not overrun, and the fields lost at its end would silently
    // drop out of the comparison; enlarge this when adding fields.
    char line[512];
    std::snprintf(line, sizeof line,
                  "%u: codec %d tag %u format %d %dx%d delay %d sar %d/%d field %d colour %d/%d/%d/%d chroma %d "
                  "profile %d level %d rate %d channels %d frame %d extradata %d bits %d/%d "
                  "fps %d/%d avg %d/%d tb %d/%d start %lld duration %lld frames %lld disposition %d\n",
                  i, static_cast<int>(c->codec_id), c->codec_tag, c->format, c->width, c->height, c->video_delay,
                  c->sample_aspect_ratio.num, c->sample_aspect_ratio.den, static_cast<int>(c->field_order),
                  static_cast<int>(c->color_range), static_cast<int>(c->color_primaries),
                  static_cast<int>(c->color_trc), static_cast<int>(c->color_space),
                  static_cast<int>(c->chroma_location), c->profile, c->level, c->sample_rate,
                  c->ch_layout.nb_channels, c->frame_size, c->extradata_size, c->bits_per_raw_sample,
                  c->bits_per_coded_sample, st->r_frame_rate.num, st->r_frame_rate.den, st->avg_frame_rate.num,
                  st->avg_frame_rate.den, st->time_base.num, st->time_base.den,
                  static_cast<long long>(st->start_time), static_cast<long long>(st->duration),
                  static_cast<long long>(st->nb_frames), st->disposition);
    out += line;
  }
  return out;
}

}  // namespace

TEST(Open, ProbeFindsWhatAPlainProbeFinds) {
  for (const char *name : {"skip_h264.mkv", "skip_h264.ts", "skip_h264_open.mkv", "skip_hevc.mkv", "skip_hevc.ts",
                           "skip_mpeg2.mpg", "skip_mpeg4.avi", "vp9.webm", "seek3.ogv", "raw.h264", "qa_raw.hevc",
                           "anamorphic.mkv", "noidr.mkv", "pq.mkv", "colour.ts", "ffv1_flac.nut", "av.mp4"}) {
    SCOPED_TRACE(name);
    AVFormatContext *plain = nullptr;
    ASSERT_GE(avformat_open_input(&plain, fixture(name).c_str(), nullptr, nullptr), 0);
    // The reference comes from the FFmpeg library in use, not from stored values, so it follows
    // that library's own probing.
    ASSERT_GE(avformat_find_stream_info(plain, nullptr), 0);
    // Copied out as text, because the context it describes is closed before the player opens the
    // same file.
    const std::string expected = stream_facts(plain);
    avformat_close_input(&plain);

    PlayerPtr p = open_path(fixture(name));
    ASSERT_TRUE(p) << orvi_last_open_error();
    EXPECT_EQ(stream_facts(p->fmt), expected);
  }
}
