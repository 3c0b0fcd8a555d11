// External subtitle files: by path and through host callbacks, their
// labels, limits and every refusal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "subs/subs.h"
#include "support/mem_source.h"
#include "support/player.h"
#include "support/recording_backend.h"
#include "support/run.h"

namespace fs = std::filesystem;

namespace {

// Gives the JSON as a std::string so that a test can search it with find().
std::string stream_json(orvi_player *p, int i) { return orvi_stream_json(p, i); }

}  // namespace

TEST(External, SrtByPath) {
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  // Streams are appended, so the count before the call is the index the new stream must get; the
  // call returns that index, not 0 for success.
  const int before = p->nb_streams;
  ASSERT_EQ(orvi_add_external_subtitle(p.get(), fixture("subs.srt").c_str()), before);
  EXPECT_EQ(p->nb_streams, before + 1);
  const orvi_stream &s = p->streams[before];
  EXPECT_EQ(s.index, before);
  EXPECT_EQ(s.kind, ORVI_KIND_SUBTITLE);
  EXPECT_EQ(s.external, 1);
  EXPECT_STREQ(s.file, "subs.srt");
  // -1 means no position yet: the next orvi_next_subtitle call works out where to start from the
  // playback position.
  EXPECT_EQ(p->cue_cursor[before], -1);
  EXPECT_NE(stream_json(p.get(), before).find("\"external\":1,\"file\":\"subs.srt\""), std::string::npos);
  ASSERT_EQ(s.nb_cues, 2);
  EXPECT_EQ(s.cues[0].kind, orvi_cue_kind::text);
  EXPECT_EQ(s.cues[0].stream, before);
  // Ticks are 100 ns, 10000000 to the second: this cue runs from 0.5 s to 1.5 s, the next from 2.0
  // s to 2.8 s.
  EXPECT_EQ(s.cues[0].start_ticks, 5000000);
  EXPECT_EQ(s.cues[0].end_ticks, 15000000);
  EXPECT_STREQ(s.cues[0].text, "First line");
  // The ASS form puts eight comma-separated fields before the text, two of them empty here, so the
  // text starts after the eighth comma.
  EXPECT_STREQ(s.cues[0].ass, "0,0,Default,,0,0,0,,First line");
  EXPECT_EQ(s.cues[1].start_ticks, 20000000);
  EXPECT_EQ(s.cues[1].end_ticks, 28000000);
  EXPECT_EQ(orvi_sub_count(p.get()), 2);
  EXPECT_EQ(p->subs_scanned, 0);  // the source has no subtitles of its own to scan
}

TEST(External, LabelsFromPaths) {
  TempDir dir;
  fs::copy_file(fixture("subs.srt"), dir.path / "film.en.srt");
  fs::copy_file(fixture("subs.srt"), dir.path / "film.srt");
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  // Only the directory part is dropped from the label; the inner ".en" stays.
  int i = orvi_add_external_subtitle(p.get(), (dir.path / "film.en.srt").c_str());
  ASSERT_GE(i, 0);
  EXPECT_STREQ(p->streams[i].file, "film.en.srt");
  const fs::path cwd = fs::current_path();
  // A bare relative name has no separator to cut at. The working directory belongs to the whole
  // process, so it is restored before the next ASSERT, which would leave the function on failure
  // and keep later tests in the temporary directory.
  fs::current_path(dir.path);
  i = orvi_add_external_subtitle(p.get(), "film.srt");
  fs::current_path(cwd);
  ASSERT_GE(i, 0);
  EXPECT_STREQ(p->streams[i].file, "film.srt");
}

TEST(External, ThroughHostCallbacks) {
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  MemSource named = MemSource::from_file(fixture("subs.srt"));
  orvi_io io = named.io();
  int i = orvi_add_external_subtitle_io(p.get(), &io, "my subs.srt");
  ASSERT_GE(i, 0);
  EXPECT_STREQ(p->streams[i].file, "my subs.srt");
  EXPECT_EQ(p->streams[i].nb_cues, 2);
  EXPECT_GT(named.reads, 0);

  // Without a name, and without seek or size callbacks.
  MemSource bare = MemSource::from_file(fixture("subs.srt"));
  io = bare.io(false, false);
  i = orvi_add_external_subtitle_io(p.get(), &io, nullptr);
  ASSERT_GE(i, 0);
  // A null name gets the default label, while an empty string further down is kept as given.
  EXPECT_STREQ(p->streams[i].file, "external");
  EXPECT_EQ(p->streams[i].nb_cues, 2);
  EXPECT_EQ(bare.seeks, 0);

  MemSource empty_name = MemSource::from_file(fixture("subs.srt"));
  io = empty_name.io();
  i = orvi_add_external_subtitle_io(p.get(), &io, "");
  ASSERT_GE(i, 0);
  EXPECT_STREQ(p->streams[i].file, "");
  // The callbacks are not called again once the file is decoded.
  const int reads = named.reads;
  RecordingBackend rec;
  ASSERT_EQ(orvi_install_backend(p.get(), &rec.table), 0);
  // The fixed 2 is the first file added only while av.mkv has two streams of its own. Its two cues
  // then give the two overlays counted at the end, drawn without another read from the host.
  ASSERT_EQ(orvi_select(p.get(), -1, -1, 2, -1), 0);
  orvi_play(p.get());
  ASSERT_EQ(pump_to_end(p.get()), 2);
  EXPECT_EQ(named.reads, reads);
  EXPECT_EQ(rec.count("subtitle_overlay"), 2);
}

TEST(External, Refusals) {
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  const int before = p->nb_streams;
  MemSource m = MemSource::from_file(fixture("subs.srt"));
  orvi_io io = m.io();
  // A copy that differs only in its read callback, so the refusal below can come from nothing
  // else.
  orvi_io no_read = io;
  no_read.read = nullptr;
  EXPECT_EQ(orvi_add_external_subtitle(nullptr, "x.srt"), ORVI_ERR_INVALID);
  EXPECT_EQ(orvi_add_external_subtitle(p.get(), nullptr), ORVI_ERR_INVALID);
  EXPECT_EQ(orvi_add_external_subtitle(p.get(), ""), ORVI_ERR_INVALID);
  EXPECT_EQ(orvi_add_external_subtitle_io(nullptr, &io, nullptr), ORVI_ERR_INVALID);
  EXPECT_EQ(orvi_add_external_subtitle_io(p.get(), nullptr, nullptr), ORVI_ERR_INVALID);
  EXPECT_EQ(orvi_add_external_subtitle_io(p.get(), &no_read, nullptr), ORVI_ERR_INVALID);

  struct {
    std::string path;
    int code;
    const char *message;  // the beginning of it
  } cases[] = {
      {"/nonexistent-orvi/x.srt", ORVI_ERR_OPEN, "external subtitle open: "},
      {fixture("av.mkv"), ORVI_ERR_OPEN, "external subtitle: no subtitle stream"},
      {fixture("zeros.dat"), ORVI_ERR_OPEN, "external subtitle: no stream info"},
      {fixture("textst.mkv"), ORVI_ERR_DECODER, "external subtitle: no decoder"},
  };
  // All cases share one player, so each refusal must leave it fit for the next attempt and its
  // stream count unchanged.
  for (const auto &c : cases) {
    EXPECT_EQ(orvi_add_external_subtitle(p.get(), c.path.c_str()), c.code) << c.path;
    // rfind with position 0 tests for a prefix: it gives 0 when the message starts that way and
    // npos otherwise. What follows the prefix is not compared.
    EXPECT_EQ(std::string(orvi_last_error(p.get())).rfind(c.message, 0), 0u) << orvi_last_error(p.get());
    EXPECT_EQ(p->nb_streams, before);
  }
  MemSource garbage = MemSource::from_file(fixture("garbage.bin"));
  io = garbage.io();
  EXPECT_EQ(orvi_add_external_subtitle_io(p.get(), &io, "garbage.bin"), ORVI_ERR_OPEN);
  EXPECT_EQ(std::string(orvi_last_error(p.get())).rfind("external subtitle (io) open: ", 0), 0u)
      << orvi_last_error(p.get());
  EXPECT_EQ(p->nb_streams, before);
  // A null "more" counts as no external files.
  EXPECT_EQ(p->more ? p->more->nb_external : 0, 0);
}

TEST(External, EightFilesAtMost) {
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  // The same path is accepted eight times: duplicates are not detected, and each takes a place.
  for (int i = 0; i < 8; ++i) ASSERT_GE(orvi_add_external_subtitle(p.get(), fixture("subs.srt").c_str()), 0) << i;
  const int streams = p->nb_streams;
  EXPECT_EQ(orvi_add_external_subtitle(p.get(), fixture("subs.srt").c_str()), ORVI_ERR_NOMEM);
  EXPECT_STREQ(orvi_last_error(p.get()), "external subtitle: 8 already added");
  MemSource m = MemSource::from_file(fixture("subs.srt"));
  orvi_io io = m.io();
  EXPECT_EQ(orvi_add_external_subtitle_io(p.get(), &io, nullptr), ORVI_ERR_NOMEM);
  // The limit is checked before the source is touched, unlike a full stream table, which is only
  // noticed after opening.
  EXPECT_EQ(m.reads, 0);
  EXPECT_EQ(p->nb_streams, streams);
}

TEST(External, FullStreamTable) {
  PlayerPtr p = open_fixture("many_streams.mka");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->nb_streams, 64);
  EXPECT_EQ(orvi_add_external_subtitle(p.get(), fixture("subs.srt").c_str()), ORVI_ERR_NOMEM);
  EXPECT_STREQ(orvi_last_error(p.get()), "external subtitle: stream table full");
  MemSource m = MemSource::from_file(fixture("subs.srt"));
  orvi_io io = m.io();
  EXPECT_EQ(orvi_add_external_subtitle_io(p.get(), &io, "x.srt"), ORVI_ERR_NOMEM);
  EXPECT_GT(m.reads, 0);  // opened first
  EXPECT_EQ(p->nb_streams, 64);
  // Refused files do not use up any of the eight places.
  EXPECT_EQ(p->more->nb_external, 0);
}

// Durations come from the packets, 3 s without any; times are the file's
// own, not shifted by the main source's start.
TEST(External, CueTimes) {
  PlayerPtr p = open_fixture("one_chapter.mkv");  // starts at 1.4 s
  ASSERT_TRUE(p);
  // With a start of 0, shifted and unshifted times would look alike. Here the first cue must stay
  // at 1 s; taking off 1.4 s would put it at -0.4 s.
  ASSERT_GT(p->start_time_ticks, 0);
  const int i = orvi_add_external_subtitle(p.get(), fixture("durations.srt").c_str());
  ASSERT_GE(i, 0);
  const orvi_stream &s = p->streams[i];
  ASSERT_EQ(s.nb_cues, 2);
  EXPECT_EQ(s.cues[0].start_ticks, 10000000);
  EXPECT_EQ(s.cues[0].end_ticks - s.cues[0].start_ticks, 20000000);
  EXPECT_EQ(s.cues[1].start_ticks, 40000000);
  // The 3 s default: this cue runs from 4 s to 7 s.
  EXPECT_EQ(s.cues[1].end_ticks - s.cues[1].start_ticks, 30000000);
}

TEST(External, NextCueAfterASeek) {
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  const int i = orvi_add_external_subtitle(p.get(), fixture("subs.srt").c_str());
  ASSERT_GE(i, 0);
  char buf[512];
  ASSERT_EQ(orvi_next_subtitle(p.get(), i, buf, sizeof buf), 0);  // -1 after the addition: from 0
  EXPECT_NE(std::string(buf).find("First line"), std::string::npos);
  const uint32_t epoch = orvi_source_epoch(p.get());
  // 1.6 s falls in the gap between the cues: the first ended at 1.5 s and the second starts at 2.0
  // s, so the second comes next. The seek must reset the cursor, since its old position belongs to
  // the time before.
  ASSERT_EQ(orvi_seek(p.get(), 16000000, 0), 0);
  EXPECT_EQ(orvi_source_epoch(p.get()), epoch + 1);
  EXPECT_EQ(p->cue_cursor[i], -1);
  ASSERT_EQ(orvi_next_subtitle(p.get(), i, buf, sizeof buf), 0);
  EXPECT_NE(std::string(buf).find("Second line"), std::string::npos) << buf;
  // 2 reports that no cue is left.
  EXPECT_EQ(orvi_next_subtitle(p.get(), i, buf, sizeof buf), 2);
}

TEST(External, RenderedWhenSelected) {
  RecordingBackend rec;
  PlayerPtr p = open_fixture("av.mkv", nullptr, &rec.table);
  ASSERT_TRUE(p);
  const int i = orvi_add_external_subtitle(p.get(), fixture("subs.srt").c_str());
  ASSERT_GE(i, 0);
  ASSERT_EQ(orvi_select(p.get(), -1, -1, i, -1), 0);
  // Drops the calls recorded while opening and selecting, so that the count below covers the
  // render alone.
  rec.clear();
  ASSERT_EQ(orvi_render_subtitle(p.get(), 10000000), 0);
  ASSERT_EQ(rec.count("subtitle_overlay"), 1);
  const RecCall *c = rec.of("subtitle_overlay")[0];
  // Rendering at 1 s reports the cue's whole span, 0.5 s plus 1 s, not the 0.5 s that remain.
  EXPECT_EQ(c->start, 5000000);
  EXPECT_EQ(c->duration, 10000000);
  // The image must not be empty and must lie wholly within the 160 by 120 picture.
  EXPECT_TRUE(c->a > 0 && c->a <= 160 && c->b > 0 && c->b <= 120 && c->x + c->a <= 160 && c->y + c->b <= 120)
      << c->line;
  EXPECT_EQ(p->subs_scanned, 0);  // an external stream needs no scan
}
