// Cue overrides: how they are stored, refused, reported and drawn.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "subs/subs.h"
#include "support/player.h"
#include "support/recording_backend.h"

namespace {

// Turns a null pointer into "(none)", so a missing override compares unequal to an empty one, and
// no std::string is built from null.
std::string str(const char *s) { return s ? s : "(none)"; }

// The first row of a 160-wide RGBA frame with a drawn pixel.
int top_row(const std::vector<uint8_t> &rgba) {
  // Starts at byte 3 and steps by 4, so only alpha is read. Byte 3203 is pixel 800, which is row 5
  // at 160 pixels a row.
  for (size_t i = 3; i < rgba.size(); i += 4)
    if (rgba[i]) return static_cast<int>(i / 4 / 160);
  return -1;
}

}  // namespace

TEST(Overrides, LineFeedsBecomeEventLineBreaks) {
  PlayerPtr p = open_fixture("subs_srt.mkv");
  ASSERT_TRUE(p);
  // The count has to come first: it loads the cues, and the loop below indexes cues[2] directly.
  ASSERT_EQ(orvi_sub_count(p.get()), 10);
  struct {
    const char *text;
    const char *stored;
  } cases[] = {
      {"Line one\nLine two", "Line one\\NLine two"},
      {"Line one\r\nLine two", "Line one\\NLine two"},
      {"\r", ""},
      {"", ""},
      {"a\\Nb\n", "a\\Nb\\N"},
      {"\xc3\xa9\n\n", "\xc3\xa9\\N\\N"},
  };
  // All cases write to the same cue, so each pass also checks that a new override replaces the one
  // before it. A lone carriage return is dropped and leaves an empty override, which is still an
  // override.
  for (const auto &c : cases) {
    ASSERT_EQ(orvi_sub_set_cue_override(p.get(), 1, 2, c.text), 0);
    EXPECT_EQ(str(p->streams[1].cues[2].override), c.stored);
  }
  // None removes it; removing again is fine too.
  EXPECT_EQ(orvi_sub_set_cue_override(p.get(), 1, 2, nullptr), 0);
  // Removal leaves a null pointer, not an empty string; the two draw differently.
  EXPECT_FALSE(p->streams[1].cues[2].override);
  EXPECT_EQ(orvi_sub_set_cue_override(p.get(), 1, 2, nullptr), 0);
}

TEST(Overrides, LimitsAndRefusals) {
  PlayerPtr p = open_fixture("subs_srt.mkv");
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_sub_count(p.get()), 10);
  // The limit is 8192 bytes of text, so these two strings sit on either side of it.
  const std::string longest(8192, 'a'), too_long(8193, 'b');
  EXPECT_EQ(orvi_sub_set_cue_override(p.get(), 1, 0, longest.c_str()), 0);
  EXPECT_EQ(orvi_sub_set_cue_override(p.get(), 1, 0, too_long.c_str()), ORVI_ERR_INVALID);
  // The refused call must leave the earlier override in place.
  EXPECT_EQ(str(p->streams[1].cues[0].override), longest);

  EXPECT_EQ(orvi_sub_set_cue_override(nullptr, 1, 0, "x"), ORVI_ERR_INVALID);
  EXPECT_EQ(orvi_sub_set_cue_override(p.get(), -1, 0, "x"), ORVI_ERR_RANGE);  // nothing selected
  EXPECT_EQ(orvi_sub_set_cue_override(p.get(), 2, 0, "x"), ORVI_ERR_RANGE);
  EXPECT_EQ(orvi_sub_set_cue_override(p.get(), 0, 0, "x"), ORVI_ERR_RANGE);  // video
  EXPECT_EQ(orvi_sub_set_cue_override(p.get(), 1, -1, "x"), ORVI_ERR_RANGE);
  EXPECT_EQ(orvi_sub_set_cue_override(p.get(), 1, 10, "x"), ORVI_ERR_RANGE);
  // With entry 1 selected, stream -1 resolves to it, where the same argument was out of range
  // above. Ordinal 9 is the last of the ten cues.
  ASSERT_EQ(orvi_select(p.get(), -1, -1, 1, -1), 0);
  EXPECT_EQ(orvi_sub_set_cue_override(p.get(), -1, 9, "last"), 0);
  EXPECT_EQ(str(p->streams[1].cues[9].override), "last");

  PlayerPtr pgs = open_fixture("pgs.mkv");
  ASSERT_TRUE(pgs);
  ASSERT_EQ(orvi_sub_count(pgs.get()), 3);
  // An image cue has no event text to replace, so the refusal is about the kind of cue, not its
  // index.
  EXPECT_EQ(orvi_sub_set_cue_override(pgs.get(), 0, 0, "x"), ORVI_ERR_UNSUPPORTED);
  EXPECT_EQ(orvi_sub_set_cue_override(pgs.get(), 0, 1, "x"), 0);  // the empty display set is a text cue
}

TEST(Overrides, ClearCountsWhatItRemoved) {
  PlayerPtr p = open_fixture("subs_srt.mkv");
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_sub_count(p.get()), 10);
  // Here -1 needs no selected stream, unlike in the setter: with none selected it returns a count,
  // not a range error.
  EXPECT_EQ(orvi_sub_clear_overrides(p.get(), -1), 0);
  for (int i : {1, 4, 7}) ASSERT_EQ(orvi_sub_set_cue_override(p.get(), 1, i, "o"), 0);
  EXPECT_EQ(orvi_sub_clear_overrides(p.get(), 0), ORVI_ERR_RANGE);  // video
  EXPECT_EQ(orvi_sub_clear_overrides(p.get(), 5), ORVI_ERR_RANGE);
  EXPECT_EQ(orvi_sub_clear_overrides(p.get(), 1), 3);
  EXPECT_EQ(orvi_sub_clear_overrides(p.get(), 1), 0);
  ASSERT_EQ(orvi_sub_set_cue_override(p.get(), 1, 2, ""), 0);
  // An empty override counts as one removed, though it holds no text.
  EXPECT_EQ(orvi_sub_clear_overrides(p.get(), -1), 1);
  EXPECT_EQ(orvi_sub_clear_overrides(nullptr, -1), ORVI_ERR_INVALID);
}

TEST(Overrides, WindowReportsTheOverride) {
  PlayerPtr p = open_fixture("subs_srt.mkv");
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_sub_count(p.get()), 10);
  ASSERT_EQ(orvi_sub_set_cue_override(p.get(), 1, 0, "New\ntext"), 0);
  ASSERT_EQ(orvi_sub_set_cue_override(p.get(), 1, 1, ""), 0);
  char buf[2048];
  ASSERT_EQ(orvi_sub_peek_window(p.get(), 1, 0, 7000000, buf, sizeof buf), 2);
  const std::string doc = buf;
  // The stored text is New\Ntext; JSON doubles its backslash and the C++ literal doubles both
  // again. The text and ass fields keep the cue's own words beside the override.
  EXPECT_NE(doc.find("\"text\":\"Cue 0\",\"ass\":\"Cue 0\",\"override\":\"New\\\\Ntext\"}"), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"text\":\"Cue 1\",\"ass\":\"Cue 1\",\"override\":\"\"}"), std::string::npos) << doc;
  ASSERT_EQ(orvi_sub_peek_window(p.get(), 1, 10000000, 12000000, buf, sizeof buf), 1);
  // A cue with no override leaves the key out altogether, which is how a reader tells it from an
  // empty override.
  EXPECT_EQ(std::string(buf).find("override"), std::string::npos);
}

// An override on the cue on screen is drawn at the next render; an empty
// one draws nothing.
TEST(Overrides, DrawnInPlaceOfTheEventText) {
  RecordingBackend rec;
  PlayerPtr p = open_fixture("subs_srt.mkv", nullptr, &rec.table);
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_select(p.get(), -1, -1, 1, -1), 0);
  // Drops the calls recorded while opening and selecting, so the counts below cover only the
  // renders.
  rec.clear();
  ASSERT_EQ(orvi_render_subtitle(p.get(), 2000000), 0);
  const std::vector<uint8_t> before = rec.overlay_frame(160, 120);
  // Cue 0 is still showing unchanged, so the render returns 1 and hands over no new overlay.
  EXPECT_EQ(orvi_render_subtitle(p.get(), 2500000), 1);

  ASSERT_EQ(orvi_sub_set_cue_override(p.get(), 1, 0, "A much longer replacement\nover two lines"), 0);
  // The position is the same as in the last render, so a result of 0 here can only come from the
  // override having changed.
  ASSERT_EQ(orvi_render_subtitle(p.get(), 2500000), 0);
  EXPECT_EQ(rec.count("subtitle_overlay"), 2);
  EXPECT_NE(rec.overlay_frame(160, 120), before);
  // Two lines reach higher up the frame than one (a line is about 7 rows
  // high at 120 lines).
  EXPECT_LT(top_row(rec.overlay_frame(160, 120)), top_row(before) - 4);

  ASSERT_EQ(orvi_sub_set_cue_override(p.get(), 1, 0, ""), 0);
  // Nothing new is handed over, so the overlay count stays at 2, but the old picture has to be
  // taken down with one clear.
  EXPECT_EQ(orvi_render_subtitle(p.get(), 2500000), 1);
  EXPECT_EQ(rec.count("subtitle_overlay"), 2);
  EXPECT_EQ(rec.count("subtitle_clear"), 1);

  ASSERT_EQ(orvi_sub_clear_overrides(p.get(), 1), 1);
  ASSERT_EQ(orvi_render_subtitle(p.get(), 2500000), 0);
  // Comparing whole frames shows that the original event is drawn again, with nothing left of the
  // override.
  EXPECT_EQ(rec.overlay_frame(160, 120), before);
}
