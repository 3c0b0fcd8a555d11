// Subtitles of a Matroska file served over HTTP: the cues come with the
// packets as the file plays (a remote source is not scanned ahead), and a
// seek back brings none of them twice.
#include <string>

#include <gtest/gtest.h>

#include "orvi.h"
#include "subs/subs.h"
#include "support/player.h"
#include "support/recording_backend.h"
#include "support/test_server.h"

TEST(NetCues, CuesComeWhilePlayingAndASeekBackBringsNoneTwice) {
  if (!have_python3()) GTEST_SKIP() << "python3 is not installed";
  TestServer server;
  ASSERT_TRUE(server.up());
  RecordingBackend rec;
  PlayerPtr p(orvi_open_path(server.url("subs_srt.mkv").c_str(), nullptr));
  ASSERT_TRUE(p) << orvi_last_open_error();
  ASSERT_EQ(p->remote, 1);
  ASSERT_EQ(orvi_install_backend(p.get(), &rec.table), 0);
  ASSERT_EQ(orvi_select(p.get(), -1, -1, 1, -1), 0);
  orvi_stream *s = &p->streams[1];
  EXPECT_EQ(orvi_subs_ensure(p.get(), s), 0);  // no scan
  EXPECT_EQ(s->nb_cues, 0);
  orvi_play(p.get());
  ASSERT_EQ(pump_to_end(p.get()), 2) << orvi_last_error(p.get());
  EXPECT_EQ(p->subs_scanned, 0);
  ASSERT_EQ(s->nb_cues, 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(s->cues[i].start_ticks, 1000000 + i * 5000000LL) << i;
  EXPECT_EQ(rec.count("subtitle_overlay"), 10);

  for (int64_t back : {0LL, 22000000LL}) {
    SCOPED_TRACE(back);
    ASSERT_EQ(orvi_seek(p.get(), back, 0), 0) << orvi_last_error(p.get());
    ASSERT_EQ(pump_to_end(p.get()), 2) << orvi_last_error(p.get());
    EXPECT_EQ(s->nb_cues, 10);
    for (int i = 1; i < s->nb_cues; ++i) EXPECT_GT(s->cues[i].start_ticks, s->cues[i - 1].start_ticks) << i;
  }
}
