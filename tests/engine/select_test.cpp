/*
 * Tests how orvi_select fills the four selection slots: video, audio, primary and secondary
 * subtitle. Most tests open rich.mkv, put the player in a known state by writing its fields, make
 * the call, then compare the slots, the error and the calls the recording backend received. A
 * successful call must also reset the subtitle overlay state and have the backend clear its
 * subtitles, while a refused one must change no slot. The recorder is declared before the player
 * in each test that uses both, so it is destroyed after it.
 */
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
}

#include "engine/engine.h"
#include "support/player.h"
#include "support/recording_backend.h"

namespace {

// Serves both as arguments and as result, in orvi_select's argument order. As an argument -2
// empties a slot and -1 leaves it as it was; as a result -1 means empty.
struct Sel {
  int32_t v, a, sp, ss;
  bool operator==(const Sel &o) const { return v == o.v && a == o.a && sp == o.sp && ss == o.ss; }
};

Sel selections(orvi_player *p) {
  return {orvi_selected(p, 0), orvi_selected(p, 1), orvi_selected(p, 2), orvi_selected(p, 3)};
}

// Text is compared instead of the struct, so that a failure prints readable slots such as
// "0,1,2,-1" and not raw bytes.
std::string show(const Sel &s) {
  return std::to_string(s.v) + "," + std::to_string(s.a) + "," + std::to_string(s.sp) + "," +
         std::to_string(s.ss);
}

// rich.mkv: 0 video, 1 audio, 2 subtitle, 3 font attachment (kind unknown).
PlayerPtr open_rich(RecordingBackend *rec) {
  return rec ? open_fixture("rich.mkv", nullptr, &rec->table) : open_fixture("rich.mkv");
}

// Each value differs from what a successful select leaves (-1 for the cues, 0 for the rest), so
// both a reset and an untouched state can be told apart.
void dirty_overlay(orvi_player *p) {
  p->last_cue[0] = 5;
  p->last_cue[1] = 6;
  p->last_cue_clock[0] = 70;
  p->last_cue_clock[1] = 80;
  p->overlay_shown = 1;
}

}  // namespace

// Errors are all or nothing: a refused row expects the starting slots even where some of its
// arguments were valid. In {2, 0, -1, -1} both the video and the audio argument have the wrong
// kind, and the message names stream 2.
TEST(Select, ArgumentCombinations) {
  const Sel start{0, 1, -1, -1};
  struct {
    Sel args;
    int want;
    const char *msg;
    Sel after;
  } cases[] = {
      {{-1, -1, -1, -1}, 0, "", start},
      {{-7, -7, -7, INT32_MIN}, 0, "", start},
      {{0, -2, -1, -1}, 0, "", {0, -1, -1, -1}},
      {{-2, -2, -2, -2}, 0, "", {-1, -1, -1, -1}},
      {{-1, -1, 2, 2}, 0, "", {0, 1, 2, 2}},  // one stream may fill both slots
      {{0, 1, 2, -2}, 0, "", {0, 1, 2, -1}},
      {{4, 1, -1, -1}, -6, "stream index out of range", start},
      {{0, 1, 2, 4}, -6, "stream index out of range", start},
      {{-1, INT32_MAX, -1, -1}, -6, "stream index out of range", start},
      {{3, -1, -1, 4}, -6, "stream index out of range", start},  // range before kind
      {{-1, 0, -1, -1}, -4, "stream 0 is not audio", start},
      {{1, -1, -1, -1}, -4, "stream 1 is not video", start},
      {{2, 0, -1, -1}, -4, "stream 2 is not video", start},  // video checked first
      {{-1, -1, 3, -1}, -4, "stream 3 is not a subtitle", start},
      {{-1, -1, 2, 1}, -4, "stream 1 is not a subtitle", start},
      {{0, 1, 0, -1}, -4, "stream 0 is not a subtitle", start},
  };
  RecordingBackend rec;
  PlayerPtr p = open_rich(&rec);
  ASSERT_TRUE(p);
  ASSERT_TRUE(selections(p.get()) == start);
  for (const auto &c : cases) {
    const std::string label = show(c.args);
    // The slots are written directly, so a row does not depend on the result of the row before it.
    p->sel_video = start.v;
    p->sel_audio = start.a;
    p->sel_sub_primary = start.sp;
    p->sel_sub_secondary = start.ss;
    // Several rows in succession expect the same "stream index out of range"; without this reset
    // one could pass on the text left by its predecessor.
    orvi_set_err(p.get(), 0, "%s", "");
    dirty_overlay(p.get());
    rec.clear();

    EXPECT_EQ(orvi_select(p.get(), c.args.v, c.args.a, c.args.sp, c.args.ss), c.want) << label;
    EXPECT_EQ(show(selections(p.get())), show(c.after)) << label;
    EXPECT_STREQ(orvi_last_error(p.get()), c.msg) << label;
    if (c.want == 0) {
      // Unfiltered, lines() lists all recorded calls, so this also rules out any call besides the
      // single clear.
      EXPECT_EQ(rec.lines(), std::vector<std::string>{"subtitle_clear"}) << label;
      EXPECT_EQ(p->last_cue[0], -1);
      EXPECT_EQ(p->last_cue[1], -1);
      EXPECT_EQ(p->last_cue_clock[0], 0);
      EXPECT_EQ(p->last_cue_clock[1], 0);
      EXPECT_EQ(p->overlay_shown, 0);
    } else {
      EXPECT_EQ(orvi_last_error_code(p.get()), c.want) << label;
      EXPECT_TRUE(rec.calls.empty()) << label;
      // The values from dirty_overlay must survive a refused call.
      EXPECT_EQ(p->last_cue[0], 5);
      EXPECT_EQ(p->last_cue_clock[1], 80);
      EXPECT_EQ(p->overlay_shown, 1);
    }
  }
}

// Of the four calls, the one with index 9 is refused, which leaves three clears; choosing the same
// stream again still counts. The recorder is not emptied first, so the total of 3 also requires
// that opening the player recorded nothing.
TEST(Select, OneClearPerSuccessfulCall) {
  RecordingBackend rec;
  PlayerPtr p = open_rich(&rec);
  ASSERT_TRUE(p);
  EXPECT_EQ(orvi_select(p.get(), -1, -1, -1, -1), 0);
  EXPECT_EQ(orvi_select(p.get(), -1, -1, 2, -1), 0);
  EXPECT_EQ(orvi_select(p.get(), -1, -1, 9, -1), -6);
  EXPECT_EQ(orvi_select(p.get(), -1, -1, 2, -1), 0);  // same selection again
  EXPECT_EQ(rec.count("subtitle_clear"), 3);
  EXPECT_EQ(rec.calls.size(), 3u);
}

// The overlay state must be reset even when there is nobody to tell: first with no backend
// installed, then with one whose subtitle_clear is null.
TEST(Select, WithoutBackendOrClearSlot) {
  RecordingBackend rec;
  rec.table.subtitle_clear = nullptr;
  PlayerPtr p = open_rich(nullptr);
  ASSERT_TRUE(p);
  dirty_overlay(p.get());
  EXPECT_EQ(orvi_select(p.get(), -1, -2, -1, -1), 0);
  EXPECT_EQ(orvi_selected(p.get(), 1), -1);
  EXPECT_EQ(p->overlay_shown, 0);
  EXPECT_EQ(p->last_cue[1], -1);

  ASSERT_EQ(orvi_install_backend(p.get(), &rec.table), 0);
  dirty_overlay(p.get());
  EXPECT_EQ(orvi_select(p.get(), -1, 1, -1, -1), 0);
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_EQ(p->overlay_shown, 0);
  EXPECT_EQ(p->last_cue[0], -1);
}

TEST(Select, TouchesNothingElse) {
  RecordingBackend rec;
  PlayerPtr p = open_rich(&rec);
  ASSERT_TRUE(p);
  AVPacket *pkt = av_packet_alloc();
  ASSERT_EQ(av_new_packet(pkt, 8), 0);
  ASSERT_EQ(orvi_q_push(&p->streams[1].q, pkt), 0);
  // The test still owns its packet struct after the push and frees it; the queued entry stays, as
  // the depth of 1 below confirms.
  av_packet_free(&pkt);
  p->eof = 1;
  EXPECT_EQ(orvi_select(p.get(), -2, -2, 2, -1), 0);
  EXPECT_EQ(orvi_q_depth(&p->streams[1].q), 1) << "a deselected stream keeps its queue";
  EXPECT_EQ(p->eof, 1);
  EXPECT_EQ(rec.lines(), std::vector<std::string>{"subtitle_clear"});
}

TEST(Select, MissingAndClosedHandles) {
  EXPECT_EQ(orvi_select(nullptr, 0, 1, -1, -1), -4);
  RecordingBackend rec;
  PlayerPtr p = open_rich(&rec);
  ASSERT_TRUE(p);
  p->closed = 1;  // the record still exists while closing
  EXPECT_EQ(orvi_select(p.get(), -2, -2, 2, 2), -10);
  EXPECT_TRUE(rec.calls.empty());
  // Lowered before the slots are read, so they are those of an open player. The refused call had
  // asked for stream 2 in both subtitle slots and for no video or audio.
  p->closed = 0;
  EXPECT_EQ(show(selections(p.get())), "0,1,-1,-1");
}

// A slot number outside 0 to 3 reads as -1, just like an empty slot, so the caller cannot tell the
// two apart.
TEST(Select, SelectedReadsEachSlot) {
  PlayerPtr p = open_rich(nullptr);
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_select(p.get(), -2, 1, 2, -1), 0);
  struct {
    int32_t which;
    int32_t want;
  } cases[] = {{0, -1}, {1, 1}, {2, 2}, {3, -1}, {4, -1}, {-1, -1}, {INT32_MAX, -1}};
  for (const auto &c : cases) EXPECT_EQ(orvi_selected(p.get(), c.which), c.want) << c.which;
  EXPECT_EQ(orvi_selected(nullptr, 0), -1);
}

// With no streams, negative arguments still succeed, while index 0 is already out of range: -6,
// not the -4 of a wrong kind.
TEST(Select, SourceWithoutStreams) {
  PlayerPtr p = bare_player();
  EXPECT_EQ(orvi_select(p.get(), -1, -2, -7, -2), 0);
  EXPECT_EQ(orvi_select(p.get(), 0, -1, -1, -1), -6);
  EXPECT_STREQ(orvi_last_error(p.get()), "stream index out of range");
}
