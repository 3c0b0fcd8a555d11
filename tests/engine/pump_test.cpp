#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/core.h"
#include "engine/engine.h"
#include "support/fake_time.h"
#include "support/mem_source.h"
#include "support/player.h"
#include "support/recording_backend.h"
#include "support/sleep_log.h"

namespace {

constexpr int64_t kFar = std::numeric_limits<int64_t>::max() / 4;

orvi_stream *video_of(orvi_player *p) { return &p->streams[p->sel_video]; }
orvi_stream *audio_of(orvi_player *p) { return &p->streams[p->sel_audio]; }

TEST(Pump, MissingAndClosedPlayers) {
  EXPECT_EQ(orvi_pump(nullptr, 0), ORVI_ERR_INVALID);
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  p->closed = 1;
  EXPECT_EQ(orvi_pump(p.get(), 0), ORVI_ERR_CLOSED);
  p->closed = 0;
}

// With nothing to play the pump has finished at once: it reads nothing and
// does not sleep, whatever the budget.
TEST(Pump, NothingSelectedReadsNothing) {
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  p->sel_video = p->sel_audio = -1;
  int64_t pos = avio_tell(p->fmt->pb);
  SleepLog slept;
  EXPECT_EQ(orvi_pump(p.get(), 0), 2);
  EXPECT_EQ(orvi_pump(p.get(), 50), 2);
  EXPECT_EQ(slept.count(), 0);
  EXPECT_EQ(avio_tell(p->fmt->pb), pos);
  EXPECT_EQ(p->eof, 0);
}

TEST(Pump, ReadAheadTargets) {
  // Audio only: 32 packets, whatever "video_queue" says. The audio gate is
  // kept shut so nothing is consumed.
  {
    PlayerPtr p = open_fixture("av.mkv", R"({"video_queue":100})");
    ASSERT_TRUE(p);
    p->sel_video = -1;
    orvi_clock_audio_written(p.get(), kFar, 0);
    EXPECT_EQ(orvi_pump(p.get(), 0), 0);
    EXPECT_EQ(orvi_pump(p.get(), 0), 1);
    EXPECT_EQ(orvi_q_depth(&audio_of(p.get())->q), 32);
  }
  // Video and audio: "video_queue" + 32, counting the waiting video frame.
  {
    PlayerPtr p = open_fixture("av.mkv", R"({"video_queue":100,"clock_system":true})");
    ASSERT_TRUE(p);
    orvi_clock_audio_written(p.get(), kFar, 0);
    set_clock(p.get(), -kFar);  // every frame is early
    while (orvi_pump(p.get(), 0) == 0) {
    }
    ASSERT_NE(video_of(p.get())->cur_frame, nullptr);
    EXPECT_EQ(orvi_q_depth(&video_of(p.get())->q) + 1 + orvi_q_depth(&audio_of(p.get())->q), 132);
    EXPECT_EQ(p->pending_packet, nullptr);
  }
}

TEST(Pump, AFullQueueKeepsThePacketAndRetriesItFirst) {
  PlayerPtr p = open_fixture("av.mkv", R"({"video_queue":8,"clock_system":true})");
  ASSERT_TRUE(p);
  orvi_clock_audio_written(p.get(), kFar, 0);
  set_clock(p.get(), -kFar);
  while (orvi_pump(p.get(), 0) == 0) {
  }
  ASSERT_NE(p->pending_packet, nullptr);
  orvi_stream *full = p->pending_packet->stream_index == video_of(p.get())->index ? video_of(p.get())
                                                                                 : audio_of(p.get());
  EXPECT_EQ(orvi_q_depth(&full->q), 8);
  AVPacket *kept = p->pending_packet;
  int64_t kept_pos = kept->pos;
  int64_t pos = avio_tell(p->fmt->pb);
  EXPECT_EQ(orvi_pump(p.get(), 0), 1);  // still refused, nothing new read
  EXPECT_EQ(p->pending_packet, kept);
  EXPECT_EQ(avio_tell(p->fmt->pb), pos);

  AVPacket *first = orvi_q_pop(&full->q);
  av_packet_free(&first);
  EXPECT_EQ(orvi_pump(p.get(), 0), 0);
  EXPECT_EQ(orvi_q_depth(&full->q), 8);
  // The kept packet is now the newest in its queue.
  EXPECT_EQ(full->q.items[full->q.tail - 1]->pos, kept_pos);
}

// Dropping late frames is work, even when the video stage then finds its
// input exhausted.
TEST(Pump, DroppedFramesCountAsWork) {
  PlayerPtr p = open_fixture("av.mkv", R"({"clock_system":true})");
  ASSERT_TRUE(p);
  p->sel_audio = -1;
  set_clock(p.get(), kFar);  // every frame is late
  orvi_stream *v = video_of(p.get());
  AVPacket *pkt = av_packet_alloc();
  int queued = 0;
  while (queued < 10 && av_read_frame(p->fmt, pkt) == 0) {
    if (pkt->stream_index == v->index && orvi_q_push(&v->q, pkt) == 0) ++queued;
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  p->eof = 1;
  EXPECT_EQ(orvi_pump(p.get(), 0), 0);
  EXPECT_EQ(p->dropped, 10);
  EXPECT_EQ(p->presented, 0);
  EXPECT_EQ(orvi_pump(p.get(), 0), 2);
}

TEST(Pump, IdleBudgetSleepsAndReturnsNothingDue) {
  // Video alone on a standing system clock, every frame early: once the
  // queue is full nothing is due.
  PlayerPtr p = open_fixture("av.mkv", R"({"clock_system":true})");
  ASSERT_TRUE(p);
  p->sel_audio = -1;
  set_clock(p.get(), -kFar);
  while (orvi_pump(p.get(), 0) == 0) {
  }
  SleepLog slept;
  int64_t t0 = orvi_now_ns();
  EXPECT_EQ(orvi_pump(p.get(), 20), 1);
  int64_t took = orvi_now_ns() - t0;
  EXPECT_GE(took, 20000000);
  // In steps of at most 5 ms, never beyond the budget: a sleep can only last
  // longer than asked, so each step asks for what is left at most.
  EXPECT_GE(slept.count(), 1);
  EXPECT_LE(slept.longest_ns(), 5000000);
  EXPECT_LE(slept.total_ns(), 20000000);
}

// Plays a whole clip through the recording backend, whose clock is the end
// of the audio written.
TEST(Pump, PlaysAClipToTheEnd) {
  for (auto hw : {RecordingBackend::Hw::kNone, RecordingBackend::Hw::kEmulate}) {
    SCOPED_TRACE(hw == RecordingBackend::Hw::kNone ? "software" : "backend decoder");
    RecordingBackend be(hw);
    PlayerPtr p = open_fixture("av.mkv", nullptr, &be.table);
    ASSERT_TRUE(p);
    ASSERT_EQ(orvi_play(p.get()), 0);
    ASSERT_EQ(pump_to_end(p.get()), 2);
    EXPECT_EQ(orvi_pump(p.get(), 0), 2);
    EXPECT_EQ(orvi_eof(p.get()), 1);
    EXPECT_EQ(p->demux_guard_tripped, 0);
    EXPECT_STREQ(orvi_last_error(p.get()), "");

    std::string path = fixture("av.mkv");
    EXPECT_EQ(p->presented + p->dropped, ffprobe_frames(path, 0));
    EXPECT_GT(p->presented, p->dropped);
    EXPECT_EQ(be.count("audio_write"), ffprobe_frames(path, 1));
    EXPECT_EQ(p->drift_samples, p->presented);
    int64_t last = -1;
    for (const RecCall *c : be.of("video_present")) {
      EXPECT_GT(c->a, last);
      last = c->a;
      EXPECT_EQ(c->b, 400000);
    }
    if (hw == RecordingBackend::Hw::kNone) {
      EXPECT_EQ(p->sw_frames, p->presented);
      EXPECT_EQ(video_of(p.get())->drain_sent, 1);
    } else {
      EXPECT_EQ(p->hw_frames, p->presented);
      EXPECT_EQ(be.count("hw_flush"), 1);
      EXPECT_EQ(be.count("hw_close"), 1);
      EXPECT_EQ(be.count("hw_submit"), ffprobe_frames(path, 0));
      EXPECT_TRUE(be.live_frames.empty());
      EXPECT_EQ(video_of(p.get())->hw_finished, 1);
    }
    EXPECT_EQ(p->nb_fallbacks, 0);
  }
}

TEST(Pump, ABackendDecoderFailingMidwayContinuesInSoftware) {
  RecordingBackend be(RecordingBackend::Hw::kEmulate);
  be.fail_receive_at = 5;
  PlayerPtr p = open_fixture("av.mkv", nullptr, &be.table);
  ASSERT_TRUE(p);
  ASSERT_EQ(pump_to_end(p.get()), 2);
  ASSERT_EQ(p->nb_fallbacks, 1);
  EXPECT_EQ(p->fallbacks[0].reason, orvi_fallback_reason::failed);
  EXPECT_EQ(p->hw_frames, 5);
  EXPECT_GT(p->sw_frames, 0);
  EXPECT_EQ(be.count("hw_receive"), 6);
  EXPECT_EQ(be.count("hw_close"), 1);
  EXPECT_TRUE(be.live_frames.empty());
  EXPECT_EQ(video_of(p.get())->software, 1);
}

// The budget and the idle sleeps run on the player's time source: on a time
// that only the sleeps move, an idle call sleeps its budget away in steps
// of at most 5 ms, and the last only what is left.
TEST(Pump, IdleBudgetRunsOnTheTimeSource) {
  FakeTime time;
  PlayerPtr p = open_fixture("av.mkv", R"({"clock_system":true})");
  ASSERT_TRUE(p);
  time.install(p.get());
  p->sel_audio = -1;
  set_clock(p.get(), -kFar);
  while (orvi_pump(p.get(), 0) == 0) {
  }
  SleepLog slept;
  const int64_t t0 = time.ns;
  EXPECT_EQ(orvi_pump(p.get(), 12), 1);
  EXPECT_EQ(time.ns - t0, 12000000);
  EXPECT_EQ(time.sleeps, (std::vector<int64_t>{5000000, 5000000, 2000000}));
  EXPECT_EQ(slept.count(), 0);  // no real sleep
}

TEST(Pump, HdrFramesAreReported) {
  RecordingBackend be(RecordingBackend::Hw::kNone);
  PlayerPtr p = open_fixture("pq.mkv", nullptr, &be.table);
  ASSERT_TRUE(p);
  ASSERT_EQ(pump_to_end(p.get()), 2);
  auto hdr = be.of("video_set_hdr");
  ASSERT_FALSE(hdr.empty());
  for (const RecCall *c : hdr) EXPECT_EQ(c->a, 1);  // PQ
}

// The second stream starts 0.52 s into the source; with only video playing
// the clock starts at its first frame.
TEST(Pump, VideoOnlyStreamStartingLatePlaysFromItsFirstFrame) {
  RecordingBackend be(RecordingBackend::Hw::kNone);
  PlayerPtr p = open_fixture("late_start.mkv", nullptr, &be.table);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->sel_audio, -1);
  ASSERT_EQ(pump_to_end(p.get()), 2);
  auto shown = be.of("video_present");
  EXPECT_EQ(static_cast<int>(shown.size()), ffprobe_frames(fixture("late_start.mkv"), 0));
  EXPECT_EQ(p->dropped, 0);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0]->a, 5200000);
  EXPECT_EQ(p->clock.anchor_ticks, shown.back()->a + 400000);
  EXPECT_EQ(p->max_drift_ticks, 0);
}

// A callback source without seek ends with the end of its data, not with a
// guard.
TEST(Pump, CallbackSourceWithoutSeekPlaysToTheEnd) {
  RecordingBackend be(RecordingBackend::Hw::kNone);
  MemSource src = MemSource::from_file(fixture("av.mkv"));
  ASSERT_FALSE(src.data.empty());
  orvi_io io = src.io(false, false);
  PlayerPtr p(orvi_open_io(&io, "av.mkv", nullptr));
  ASSERT_TRUE(p) << orvi_last_open_error();
  ASSERT_EQ(orvi_install_backend(p.get(), &be.table), 0);
  ASSERT_EQ(orvi_play(p.get()), 0);
  ASSERT_EQ(pump_to_end(p.get()), 2);
  EXPECT_EQ(p->demux_guard_tripped, 0);
  EXPECT_STREQ(orvi_last_error(p.get()), "");
  EXPECT_EQ(p->bytes_read, static_cast<int64_t>(src.data.size()));
  EXPECT_EQ(p->presented + p->dropped, ffprobe_frames(fixture("av.mkv"), 0));
}

// A host read that blocks past the time-out cannot be cut short, but it is
// judged when it returns: whether it brought one byte (and FFmpeg reads
// again) or all it was asked for, the source ends with the time-out recorded.
TEST(Pump, ReadTimeoutGuard) {
  for (int bytes : {1, 1 << 30}) {
    MemSource src = MemSource::from_file(fixture("av.ts"));
    src.loop = true;  // data never runs out; only the time-out ends reading
    orvi_io io = src.io(true, true);
    PlayerPtr p(orvi_open_io(&io, "av.ts", R"({"read_timeout_ms":20})"));
    ASSERT_TRUE(p) << orvi_last_open_error();
    p->sel_video = -1;
    src.stall_read_at = src.reads + 1;  // the next host read hangs past the time-out
    src.stall_ms = 60;
    src.stall_bytes = bytes;
    int r = pump_to_end(p.get(), 1000);
    EXPECT_EQ(r, 2) << bytes;
    EXPECT_EQ(p->demux_guard_tripped, 1) << bytes;
    EXPECT_EQ(p->eof, 1) << bytes;
    EXPECT_EQ(p->err_code, ORVI_ERR_IO) << bytes;
    EXPECT_STREQ(orvi_last_error(p.get()),
                 "demux guard tripped: av_read_frame exceeded 20 ms (the container is looping at its end)");
    EXPECT_EQ(p->read_deadline_ns, 0);
  }
}

// The host's interrupt ends the reading, reported once with its own message
// (not as a time-out or a guard), and what is queued plays to the end.
TEST(Pump, HostInterruptIsReportedOnceThenTheEnd) {
  MemSource src = MemSource::from_file(fixture("interleave.mkv"));
  orvi_io io = src.io(true, true, true);
  RecordingBackend be(RecordingBackend::Hw::kNone);
  PlayerPtr p(orvi_open_io(&io, "interleave.mkv", nullptr));
  ASSERT_TRUE(p) << orvi_last_open_error();
  ASSERT_EQ(orvi_install_backend(p.get(), &be.table), 0);
  ASSERT_EQ(orvi_play(p.get()), 0);
  for (int i = 0; i < 5; ++i) ASSERT_GE(orvi_pump(p.get(), 0), 0);
  src.want_interrupt = true;
  std::vector<int> failures;
  int r = 0, calls = 0;
  while ((r = orvi_pump(p.get(), 0)) != 2 && ++calls < 100000)
    if (r < 0) failures.push_back(r);
  EXPECT_EQ(r, 2);
  EXPECT_EQ(failures, std::vector<int>{ORVI_ERR_IO});
  EXPECT_STREQ(orvi_last_error(p.get()), "interrupted by the host");
  EXPECT_EQ(p->demux_guard_tripped, 0);
  EXPECT_LT(src.pos, static_cast<int64_t>(src.data.size()));  // the rest was never read
  EXPECT_GT(be.count("video_present"), 0);
}

TEST(Pump, ByteBudgetGuardStopsALoopingSource) {
  MemSource src = MemSource::from_file(fixture("av.ts"));
  src.loop = true;
  orvi_io io = src.io(true, true);
  PlayerPtr p(orvi_open_io(&io, "av.ts", nullptr));
  ASSERT_TRUE(p) << orvi_last_open_error();
  ASSERT_EQ(p->demux_byte_budget, 67108864);
  // The real budget is at least 64 MiB; a smaller one keeps the test quick.
  p->demux_byte_budget = 3 * p->source_size;
  p->sel_video = -1;
  ASSERT_EQ(pump_to_end(p.get(), 100000), 2);
  EXPECT_EQ(p->demux_guard_tripped, 1);
  EXPECT_GT(p->bytes_read, p->demux_byte_budget);
  char want[200];
  std::snprintf(want, sizeof want,
                "demux guard tripped: read %lld bytes of a %lld byte source (the container is looping)",
                static_cast<long long>(p->bytes_read), static_cast<long long>(p->source_size));
  EXPECT_STREQ(orvi_last_error(p.get()), want);
  EXPECT_EQ(p->err_code, ORVI_ERR_IO);
}

TEST(Pump, UnmatchedPacketGuard) {
  PlayerPtr p = open_fixture("tiny_packets.mkv");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->nb_streams, 2);
  p->sel_audio = 1;  // one packet at the start, then only stream 0
  ASSERT_EQ(pump_to_end(p.get()), 2);
  EXPECT_EQ(p->demux_guard_tripped, 1);
  EXPECT_EQ(p->eof, 1);
  EXPECT_EQ(p->unmatched_packets, 100001);
  EXPECT_EQ(p->err_code, ORVI_ERR_IO);
  EXPECT_STREQ(orvi_last_error(p.get()),
               "demux guard tripped: 100000 consecutive packets matched no selected stream (the container is looping)");
  EXPECT_EQ(orvi_pump(p.get(), 0), 2);
}

}  // namespace
