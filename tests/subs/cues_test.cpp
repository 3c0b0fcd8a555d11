// The cue store: the whole-source scan, packet ingestion on remote sources,
// and image cues.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "core/core.h"
#include "subs/subs.h"
#include "support/mem_source.h"
#include "support/player.h"
#include "support/recording_backend.h"

namespace {

orvi_stream *first_sub(orvi_player *p) {
  for (int i = 0; i < p->nb_streams; ++i)
    if (p->streams[i].kind == ORVI_KIND_SUBTITLE) return &p->streams[i];
  return nullptr;
}

std::string str(const char *s) { return s ? s : "(none)"; }

int commas(const char *s) {
  int n = 0;
  for (; s && *s; ++s) n += *s == ',';
  return n;
}

}  // namespace

TEST(Cues, ScanOfSrtTrackGivesEveryEventWithItsTimes) {
  PlayerPtr p = open_fixture("subs_srt.mkv");
  ASSERT_TRUE(p);
  orvi_stream *s = first_sub(p.get());
  ASSERT_TRUE(s);
  ASSERT_EQ(orvi_subs_load(p.get(), s), 0);
  EXPECT_EQ(p->subs_scanned, 1);
  ASSERT_EQ(s->nb_cues, 10);
  for (int i = 0; i < 10; ++i) {
    const orvi_cue &c = s->cues[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(c.kind, orvi_cue_kind::text);
    EXPECT_EQ(c.stream, s->index);
    EXPECT_EQ(c.start_ticks, 1000000 + i * 5000000LL);
    // The last event has no duration: the scan gives it one second.
    EXPECT_EQ(c.end_ticks - c.start_ticks, i < 9 ? 3000000 : 10000000);
    const std::string text = "Cue " + std::to_string(i);
    EXPECT_EQ(str(c.text), text);
    // The decoder's event line: ReadOrder, Layer, Style, ... Text.
    EXPECT_EQ(commas(c.ass), 8) << str(c.ass);
    EXPECT_TRUE(str(c.ass).ends_with(",Default,,0,0,0,," + text)) << str(c.ass);
    EXPECT_FALSE(c.bitmap);
  }
  // A second call reads nothing again.
  ASSERT_EQ(orvi_subs_load(p.get(), s), 0);
  EXPECT_EQ(s->nb_cues, 10);
}

TEST(Cues, ScanArguments) {
  PlayerPtr p = open_fixture("subs_srt.mkv");
  ASSERT_TRUE(p);
  EXPECT_EQ(orvi_subs_load(p.get(), nullptr), ORVI_ERR_INVALID);
  EXPECT_EQ(orvi_subs_load(p.get(), &p->streams[0]), ORVI_ERR_INVALID);  // video
  EXPECT_EQ(orvi_subs_ensure(nullptr, first_sub(p.get())), ORVI_ERR_INVALID);
  EXPECT_EQ(p->subs_scanned, 0);
  // External entries and remote players have nothing to scan.
  PlayerPtr r = open_fixture("subs_srt.mkv", "{\"remote\":true}");
  ASSERT_TRUE(r);
  EXPECT_EQ(orvi_subs_ensure(r.get(), first_sub(r.get())), 0);
  EXPECT_EQ(r->subs_scanned, 0);
  EXPECT_EQ(first_sub(r.get())->nb_cues, 0);
}

TEST(Cues, StreamKeepsTheFirst4096CuesInArrivalOrder) {
  PlayerPtr p = open_fixture("many_cues.mkv");
  ASSERT_TRUE(p);
  orvi_stream *s = first_sub(p.get());
  ASSERT_TRUE(s);
  ASSERT_EQ(orvi_subs_load(p.get(), s), 0);
  ASSERT_EQ(s->nb_cues, 4096);
  EXPECT_LE(s->nb_cues, s->cues_cap);
  EXPECT_EQ(str(s->cues[0].text), "Cue 0");
  EXPECT_EQ(str(s->cues[4095].text), "Cue 4095");
}

// The scan rewinds with the helper that a fresh open reads from, so a
// subtitle track that starts before the video loses nothing.
TEST(Cues, SubtitlesBeforeTheVideoAreAllFound) {
  for (const char *name : {"subs_early.mkv", "subs_early_noaudio.mkv"}) {
    SCOPED_TRACE(name);
    PlayerPtr p = open_fixture(name);
    ASSERT_TRUE(p);
    orvi_stream *s = first_sub(p.get());
    ASSERT_TRUE(s);
    // The open's probe has read ahead; the scan must start from the start.
    ASSERT_EQ(orvi_subs_load(p.get(), s), 0);
    EXPECT_EQ(s->nb_cues, ffprobe_frames(fixture(name), s->index));
  }
}

// A scan started after playback has advanced puts playback back where it
// was; one before playback leaves the source at its start. (The system
// clock is the stepped one: in real time a loaded machine could carry it
// past the frame at the position before the pump got to it.)
TEST(Cues, ScanKeepsThePlaybackPosition) {
  RecordingBackend rec;
  PlayerPtr p = open_fixture("subs_srt.mkv", "{\"clock_system\":true}", &rec.table);
  ASSERT_TRUE(p);
  while (orvi_clock_now(p.get()) < 20000000) ASSERT_GE(pump_stepped(p.get()), 0);
  const int64_t before = orvi_clock_now(p.get());
  ASSERT_LT(before, 40000000);
  const uint32_t epoch = orvi_source_epoch(p.get());

  orvi_stream *s = first_sub(p.get());
  ASSERT_EQ(orvi_select(p.get(), -1, -1, static_cast<int32_t>(s - p->streams), -1), 0);
  rec.clear();
  ASSERT_GE(orvi_pump(p.get(), 0), 0);
  EXPECT_EQ(s->nb_cues, 10);
  EXPECT_EQ(orvi_source_epoch(p.get()), epoch + 1);
  // The host has not seeked: its last seek's landing stays the open's.
  EXPECT_EQ(orvi_last_seek_landed_ticks(p.get()), 0);
  // An accurate seek to the position: the frame there (10 fps), not the start.
  for (int i = 0; i < 1000 && rec.present_pts.empty(); ++i) ASSERT_GE(pump_stepped(p.get()), 0);
  ASSERT_FALSE(rec.present_pts.empty());
  EXPECT_GE(rec.present_pts.front(), before - 500000);
  EXPECT_LE(rec.present_pts.front(), before + 500000);

  RecordingBackend rec2;
  PlayerPtr q = open_fixture("subs_srt.mkv", nullptr, &rec2.table);
  ASSERT_TRUE(q);
  ASSERT_EQ(orvi_select(q.get(), -1, -1, 1, -1), 0);
  ASSERT_EQ(orvi_subs_ensure(q.get(), &q->streams[1]), 0);
  ASSERT_EQ(q->streams[1].nb_cues, 10);
  EXPECT_EQ(orvi_source_epoch(q.get()), 0u);
  orvi_play(q.get());
  for (int i = 0; i < 1000 && rec2.present_pts.empty(); ++i) ASSERT_GE(orvi_pump(q.get(), 0), 0);
  ASSERT_FALSE(rec2.present_pts.empty());
  EXPECT_EQ(rec2.present_pts.front(), 0);
}

// Subtitles selected before playback: the scan happens in the first pump, and
// the frames and the audio are those of the same playback without them. (On
// the stepped clock: until the first audio is written the system clock
// drives, and in real time the scan's own time could make frames late.)
TEST(Cues, ScanBeforePlaybackLosesNothing) {
  auto play = [](bool subs, RecordingBackend *rec) {
    PlayerPtr p = open_fixture("rich.mkv", nullptr, &rec->table);
    ASSERT_TRUE(p);
    if (subs) {
      ASSERT_EQ(orvi_select(p.get(), -1, -1, 2, -1), 0);
    }
    ASSERT_EQ(pump_to_end_stepped(p.get()), 2) << orvi_last_error(p.get());
    if (subs) {
      EXPECT_EQ(p->streams[2].nb_cues, 2);
    }
  };
  RecordingBackend plain, with_subs;
  play(false, &plain);
  play(true, &with_subs);
  ASSERT_FALSE(plain.present_pts.empty());
  ASSERT_GT(plain.audio_samples, 0);
  EXPECT_EQ(with_subs.present_pts, plain.present_pts);
  EXPECT_EQ(with_subs.audio_samples, plain.audio_samples);
  EXPECT_TRUE(with_subs.audio_bytes == plain.audio_bytes) << "the audio written differs";
}

TEST(Cues, FreeIsHarmlessOnEmptyAndFreedCues) {
  orvi_cue c{};
  orvi_cue_free(nullptr);
  orvi_cue_free(&c);
  c.text = static_cast<char *>(std::malloc(4));
  c.override = static_cast<char *>(std::malloc(4));
  c.palette = static_cast<uint32_t *>(std::malloc(16));
  orvi_cue_free(&c);
  EXPECT_FALSE(c.text);
  EXPECT_FALSE(c.override);
  orvi_cue_free(&c);
}

// PGS display sets carry no end: each image lasts until the next display set
// of the stream (an empty one clears it); the last one gets the fallback.
TEST(Cues, PgsCuesEndWhereTheNextDisplaySetStarts) {
  for (const char *name : {"pgs.mkv"}) {
    SCOPED_TRACE(name);
    PlayerPtr p = open_fixture(name);
    ASSERT_TRUE(p);
    orvi_stream *s = first_sub(p.get());
    ASSERT_TRUE(s);
    ASSERT_EQ(orvi_subs_load(p.get(), s), 0);
    ASSERT_EQ(s->nb_cues, 3);
    const orvi_cue *c = s->cues;
    // The source starts at 1 s, the first display set.
    EXPECT_EQ(c[0].kind, orvi_cue_kind::image);
    EXPECT_EQ(c[0].start_ticks, 0);
    EXPECT_EQ(c[0].end_ticks, 10000000);
    EXPECT_EQ(c[0].w, 64);
    EXPECT_EQ(c[0].h, 16);
    EXPECT_EQ(c[0].x, 40);
    EXPECT_EQ(c[0].y, 180);
    ASSERT_TRUE(c[0].bitmap);
    ASSERT_TRUE(c[0].palette);
    EXPECT_EQ(c[0].bitmap[0], 2);
    EXPECT_EQ(c[0].bitmap[64 * 2], 1);
    EXPECT_EQ(c[0].palette[1] >> 24, 255u);
    // The empty display set: an empty cue that ends where the next starts.
    EXPECT_EQ(c[1].kind, orvi_cue_kind::text);
    EXPECT_FALSE(c[1].text || c[1].ass || c[1].bitmap);
    EXPECT_EQ(c[1].start_ticks, 10000000);
    EXPECT_EQ(c[1].end_ticks, 20000000);
    EXPECT_EQ(c[2].kind, orvi_cue_kind::image);
    EXPECT_EQ(c[2].start_ticks, 20000000);
    EXPECT_EQ(c[2].end_ticks, 30000000);
    EXPECT_EQ(c[2].w, 32);
  }
}

// DVB pages carry a time-out, not an end: a later page (here an empty one)
// replaces the earlier. DVD subtitles are bitmaps too.
TEST(Cues, DvbAndDvdGiveImageCues) {
  PlayerPtr p = open_fixture("dvb.mkv");
  ASSERT_TRUE(p);
  orvi_stream *s = first_sub(p.get());
  ASSERT_TRUE(s);
  ASSERT_EQ(orvi_subs_load(p.get(), s), 0);
  ASSERT_EQ(s->nb_cues, 2);
  EXPECT_EQ(s->cues[0].kind, orvi_cue_kind::image);
  EXPECT_EQ(s->cues[0].w, 64);
  EXPECT_EQ(s->cues[0].h, 16);
  EXPECT_TRUE(s->cues[0].bitmap && s->cues[0].palette);
  EXPECT_GT(s->cues[0].nb_colors, 1);
  EXPECT_EQ(s->cues[0].end_ticks, s->cues[1].start_ticks);
  EXPECT_EQ(s->cues[1].kind, orvi_cue_kind::text);

  PlayerPtr d = open_fixture("dvd.mkv");
  ASSERT_TRUE(d);
  s = first_sub(d.get());
  ASSERT_TRUE(s);
  ASSERT_EQ(orvi_subs_load(d.get(), s), 0);
  ASSERT_EQ(s->nb_cues, 1);
  EXPECT_EQ(s->cues[0].kind, orvi_cue_kind::image);
  EXPECT_TRUE(s->cues[0].bitmap && s->cues[0].palette);
  EXPECT_EQ(s->cues[0].nb_colors, 4);
  EXPECT_GT(s->cues[0].w, 0);
}

// A callback source is remote: cues are collected from the packets the pump
// reads, without a scan; reading them again after a seek adds none twice.
TEST(Cues, RemoteSourceIngestsCuesWhilePlaying) {
  MemSource m = MemSource::from_file(fixture("subs_srt.mkv"));
  orvi_io io = m.io();
  RecordingBackend rec;
  PlayerPtr p(orvi_open_io(&io, "subs.mkv", nullptr));
  ASSERT_TRUE(p);
  ASSERT_EQ(p->remote, 1);
  ASSERT_EQ(orvi_install_backend(p.get(), &rec.table), 0);
  ASSERT_EQ(orvi_select(p.get(), -1, -1, 1, -1), 0);
  orvi_stream *s = &p->streams[1];
  EXPECT_EQ(orvi_subs_ensure(p.get(), s), 0);  // no scan
  EXPECT_EQ(s->nb_cues, 0);
  orvi_play(p.get());
  ASSERT_EQ(pump_to_end(p.get()), 2);
  EXPECT_EQ(p->subs_scanned, 0);
  ASSERT_EQ(s->nb_cues, 10);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s->cues[i].start_ticks, 1000000 + i * 5000000LL);
    // Without a display duration: the packet's, else 3 s.
    EXPECT_EQ(s->cues[i].end_ticks - s->cues[i].start_ticks, i < 9 ? 3000000 : 30000000);
  }
  EXPECT_EQ(rec.count("subtitle_overlay"), 10);

  ASSERT_EQ(orvi_seek(p.get(), 0, 0), 0);
  ASSERT_EQ(pump_to_end(p.get()), 2);
  EXPECT_EQ(s->nb_cues, 10);
}

// Subtitles alone from a remote source: the pump reads on for their packets,
// and ends once the clock has passed the last cue.
TEST(Cues, RemoteSubtitlesAloneAreReadAndPlayedOut) {
  MemSource m = MemSource::from_file(fixture("subs_srt.mkv"));
  orvi_io io = m.io();
  RecordingBackend rec;
  PlayerPtr p(orvi_open_io(&io, "subs.mkv", nullptr));
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_install_backend(p.get(), &rec.table), 0);
  ASSERT_EQ(orvi_select(p.get(), -2, -2, 1, -1), 0);
  // On the stepped clock: in real time a cue of 0.3 s can pass between two
  // pump calls of a loaded machine, unrendered.
  ASSERT_EQ(pump_to_end_stepped(p.get()), 2);
  EXPECT_EQ(p->streams[1].nb_cues, 10);
  EXPECT_GE(orvi_clock_now(p.get()), p->streams[1].cues[9].end_ticks);
  EXPECT_EQ(rec.count("subtitle_overlay"), 10);
}

TEST(Cues, RemoteSourceCollectsOnlySelectedStreams) {
  MemSource m = MemSource::from_file(fixture("subs_srt.mkv"));
  orvi_io io = m.io();
  PlayerPtr p(orvi_open_io(&io, "subs.mkv", nullptr));
  ASSERT_TRUE(p);
  orvi_play(p.get());
  ASSERT_EQ(pump_to_end(p.get()), 2);
  EXPECT_EQ(p->streams[1].nb_cues, 0);
}

TEST(Cues, IngestionChecksItsArguments) {
  PlayerPtr p = bare_player();
  ASSERT_TRUE(p);
  orvi_stream *s = add_stream(p.get(), AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_SUBRIP);
  ASSERT_TRUE(s);
  AVPacket *pkt = av_packet_alloc();
  EXPECT_EQ(orvi_subs_ingest_packet(nullptr, s, pkt), 0);
  EXPECT_EQ(orvi_subs_ingest_packet(p.get(), nullptr, pkt), 0);
  EXPECT_EQ(orvi_subs_ingest_packet(p.get(), s, nullptr), 0);
  s->external = 1;
  EXPECT_EQ(orvi_subs_ingest_packet(p.get(), s, pkt), 0);
  EXPECT_FALSE(s->dec_ctx);
  av_packet_free(&pkt);
}

// A scan after the pump has read ahead but before playback has moved: the
// source starts again from its start, and what was read or decoded from the
// old reading position (queued packets, the frame waiting for its time) is
// not played.
TEST(Cues, ScanBeforePlaybackLeavesNothingStale) {
  RecordingBackend rec;
  PlayerPtr p = open_fixture("subs_srt.mkv", "{\"clock_system\":true,\"video_queue\":8}", &rec.table);
  ASSERT_TRUE(p);
  for (int i = 0; i < 50; ++i) ASSERT_GE(orvi_pump(p.get(), 0), 0);  // fills the queue, not playing
  ASSERT_TRUE(p->streams[0].cur_frame);  // the first frame waits for its time
  ASSERT_EQ(orvi_clock_now(p.get()), 0);
  ASSERT_EQ(orvi_select(p.get(), -1, -1, 1, -1), 0);
  ASSERT_EQ(orvi_subs_ensure(p.get(), &p->streams[1]), 0);
  EXPECT_EQ(p->streams[1].nb_cues, 10);
  EXPECT_FALSE(p->streams[0].cur_frame);
  rec.clear();
  ASSERT_EQ(pump_to_end_stepped(p.get()), 2);
  // Every frame, in order, none twice.
  ASSERT_EQ(rec.present_pts.size(), 60u);
  EXPECT_EQ(rec.present_pts[0], 0);
  for (size_t i = 1; i < rec.present_pts.size(); ++i)
    EXPECT_GT(rec.present_pts[i], rec.present_pts[i - 1]) << ::testing::PrintToString(rec.present_pts);
}

// On a remote source a PGS cue's end is fixed when the next display set
// arrives; packets read again (after a seek back) add nothing twice.
TEST(Cues, IngestedPgsCuesEndAtTheNextDisplaySet) {
  PlayerPtr p = open_fixture("pgs.mkv", "{\"remote\":true}");
  ASSERT_TRUE(p);
  orvi_stream *s = first_sub(p.get());
  ASSERT_TRUE(s);
  AVPacket *pkt = av_packet_alloc();
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(orvi_rewind_to_start(p.get()), 0);
    while (av_read_frame(p->fmt, pkt) >= 0) {
      EXPECT_EQ(orvi_subs_ingest_packet(p.get(), s, pkt), 0);
      av_packet_unref(pkt);
    }
    ASSERT_EQ(s->nb_cues, 3) << "pass " << pass;
    EXPECT_EQ(s->cues[0].kind, orvi_cue_kind::image);
    EXPECT_EQ(s->cues[0].end_ticks, s->cues[1].start_ticks);
    EXPECT_EQ(s->cues[1].end_ticks, s->cues[2].start_ticks);
    EXPECT_EQ(s->cues[2].end_ticks - s->cues[2].start_ticks, 30000000);  // 3 s until a next one comes
  }
  av_packet_free(&pkt);
  EXPECT_TRUE(s->dec_ctx);  // the ingestion decoder stays with the entry
}

// Image cues are cut short where the next one starts (a DVB page's time-out
// is no end); reading their packets again after a seek back adds none twice.
class IngestedImageCues : public ::testing::TestWithParam<const char *> {};

TEST_P(IngestedImageCues, AreNotAddedTwice) {
  PlayerPtr p = open_fixture(GetParam(), "{\"remote\":true}");
  ASSERT_TRUE(p);
  orvi_stream *s = first_sub(p.get());
  ASSERT_TRUE(s);
  AVPacket *pkt = av_packet_alloc();
  std::vector<std::pair<int64_t, int64_t>> first;
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(orvi_rewind_to_start(p.get()), 0);
    while (av_read_frame(p->fmt, pkt) >= 0) {
      EXPECT_EQ(orvi_subs_ingest_packet(p.get(), s, pkt), 0);
      av_packet_unref(pkt);
    }
    std::vector<std::pair<int64_t, int64_t>> times;
    for (int32_t i = 0; i < s->nb_cues; ++i) times.emplace_back(s->cues[i].start_ticks, s->cues[i].end_ticks);
    if (pass == 0) {
      ASSERT_GE(times.size(), 2u);
      for (size_t i = 0; i + 1 < times.size(); ++i) EXPECT_LE(times[i].second, times[i + 1].first) << i;
      first = times;
    } else {
      EXPECT_EQ(times, first);
    }
  }
  av_packet_free(&pkt);
}

INSTANTIATE_TEST_SUITE_P(Cues, IngestedImageCues, ::testing::Values("pgs.mkv", "dvb.mkv"));

// A callback source the host treats as local is scanned too, but within 4 s:
// a read that stalls past the deadline ends the scan with the cues found so
// far (fewer than all ten: it did not read on once the read came back), and
// reading goes on normally afterwards. (Takes about 4.5 s.)
TEST(Cues, ScanOfACallbackSourceStopsAtItsDeadline) {
  MemSource m = MemSource::from_file(fixture("subs_srt.mkv"));
  orvi_io io = m.io();
  PlayerPtr p(orvi_open_io(&io, "subs.mkv", "{\"remote\":false,\"read_size\":4096}"));
  ASSERT_TRUE(p);
  ASSERT_EQ(p->remote, 0);
  m.stall_read_at = m.reads + static_cast<int>(m.data.size() / 4096 / 2);  // halfway through the file
  m.stall_ms = 4500;
  const int64_t t0 = orvi_now_ns();
  ASSERT_EQ(orvi_subs_ensure(p.get(), &p->streams[1]), 0);
  const int64_t took = orvi_now_ns() - t0;
  EXPECT_LT(took, 60000000000LL) << "a hang";
  EXPECT_GT(p->streams[1].nb_cues, 0);
  EXPECT_LT(p->streams[1].nb_cues, 10);
  EXPECT_EQ(p->read_deadline_ns, 0);
  RecordingBackend rec;
  ASSERT_EQ(orvi_install_backend(p.get(), &rec.table), 0);
  orvi_play(p.get());
  ASSERT_EQ(pump_to_end(p.get()), 2);
  EXPECT_EQ(rec.count("video_present"), 60);
}
