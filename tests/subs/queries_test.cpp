// Cue queries: count, ordinals, windows, the next-cue walk, and the delay.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "info/info.h"
#include "subs/subs.h"
#include "support/player.h"
#include "support/recording_backend.h"

namespace {

// A bare player with one subtitle stream (entry 0) and an audio stream
// (entry 1); cues are added by hand.
struct Cues {
  PlayerPtr p = bare_player();
  orvi_stream *s = nullptr;
  Cues() {
    s = add_stream(p.get(), AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_SUBRIP);
    add_stream(p.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_PCM_S16LE);
    // Marks the scan as already done, so queries use the cues added by hand instead of trying to
    // read them from a file.
    p->subs_scanned = 1;
  }
  void add(int64_t start, int64_t end, const char *ass, const char *text = nullptr,
           orvi_cue_kind kind = orvi_cue_kind::text) {
    // Zeroing the cue leaves its stream at 0, which matches the subtitle entry. A cue for another
    // entry has to set stream itself.
    orvi_cue c{};
    c.kind = kind;
    c.start_ticks = start;
    c.end_ticks = end;
    // Each string is a heap copy that is not freed here after the append. A null argument stays
    // null, so a cue can lack its event, its text or both.
    c.ass = ass ? strdup(ass) : nullptr;
    c.text = text ? strdup(text) : nullptr;
    orvi_subs_append_cue(s, &c);
  }
  std::string window(int64_t from, int64_t to, int32_t *n = nullptr, int cap = 1 << 16) {
    // Filled with 'x' so that the terminator has to come from the call, not from a zeroed buffer.
    std::vector<char> buf(static_cast<size_t>(cap) + 1, 'x');
    const int32_t r = orvi_sub_peek_window(p.get(), 0, from, to, buf.data(), cap);
    if (n) *n = r;
    // A negative result becomes "error" and its code, which shows up in a failed comparison
    // instead of passing for an empty document.
    return r >= 0 ? std::string(buf.data()) : "error " + std::to_string(r);
  }
};

// The ordinals of a window document, in order.
std::vector<int> ordinals(const std::string &doc) {
  std::vector<int> out;
  // The key with its quotes and colon is 10 characters long, so at + 10 is the first digit; atoi
  // stops at the comma after the number.
  for (size_t at = doc.find("\"ordinal\":"); at != std::string::npos; at = doc.find("\"ordinal\":", at + 1))
    out.push_back(std::atoi(doc.c_str() + at + 10));
  return out;
}

}  // namespace

TEST(Queries, CountOrdinalsJsonAndText) {
  PlayerPtr p = open_fixture("subs_srt.mkv");
  ASSERT_TRUE(p);
  EXPECT_EQ(orvi_sub_index_at(p.get(), 0), -1);  // nothing loaded yet, and no scan
  EXPECT_EQ(orvi_sub_count(p.get()), 10);
  // A second count must not scan again and append the cues twice.
  EXPECT_EQ(orvi_sub_count(p.get()), 10);
  // The result is the stream entry that owns the cue, not a position within that stream. Entry 0
  // of this file is the video.
  EXPECT_EQ(orvi_sub_index_at(p.get(), 0), 1);
  EXPECT_EQ(orvi_sub_index_at(p.get(), 9), 1);
  EXPECT_EQ(orvi_sub_index_at(p.get(), 10), -1);
  EXPECT_EQ(orvi_sub_index_at(p.get(), -1), -1);
  // The ass field here is the whole event with its leading fields, whereas the window document
  // gives only the part after them.
  EXPECT_STREQ(orvi_sub_json(p.get(), 0),
               "{\"stream\":1,\"start_ticks\":1000000,\"end_ticks\":4000000,\"kind\":\"text\",\"w\":0,\"h\":0,"
               "\"x\":0,\"y\":0,\"text\":\"Cue 0\",\"ass\":\"0,0,Default,,0,0,0,,Cue 0\"}");
  // An ordinal out of range gives an empty object or empty string, never null, so callers can use
  // the result directly.
  EXPECT_STREQ(orvi_sub_json(p.get(), 10), "{}");
  EXPECT_STREQ(orvi_sub_json(p.get(), -3), "{}");
  EXPECT_STREQ(orvi_sub_text(p.get(), 3), "Cue 3");
  EXPECT_STREQ(orvi_sub_text(p.get(), 10), "");
  EXPECT_EQ(orvi_sub_count(nullptr), 0);
  EXPECT_EQ(orvi_sub_index_at(nullptr, 0), -1);
  EXPECT_STREQ(orvi_sub_json(nullptr, 0), "{}");
  EXPECT_STREQ(orvi_sub_text(nullptr, 0), "");
}

TEST(Queries, OrdinalsRunOverStreamsAndImageCues) {
  // Ordinals run across streams: entry 0 holds ordinals 0 and 1, entry 1 is audio and holds none,
  // so the cue added to entry 2 gets ordinal 2.
  Cues c;
  c.add(0, 10, nullptr, nullptr, orvi_cue_kind::image);  // an image cue counts too
  c.add(0, 10, nullptr);              // neither text nor event
  orvi_stream *second = add_stream(c.p.get(), AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_ASS);
  orvi_cue x{};
  x.stream = 2;
  x.ass = strdup("0,0,Default,,0,0,0,,other");
  orvi_subs_append_cue(second, &x);
  EXPECT_EQ(orvi_sub_count(c.p.get()), 3);
  EXPECT_EQ(orvi_sub_index_at(c.p.get(), 1), 0);
  EXPECT_EQ(orvi_sub_index_at(c.p.get(), 2), 2);
  EXPECT_STREQ(orvi_sub_text(c.p.get(), 1), "");
  // This cue has no text of its own, so the event is returned instead, with its leading fields
  // still on it.
  EXPECT_STREQ(orvi_sub_text(c.p.get(), 2), "0,0,Default,,0,0,0,,other");
  EXPECT_NE(std::string(orvi_sub_json(c.p.get(), 0)).find("\"kind\":\"image\""), std::string::npos);
}

TEST(Queries, WindowBoundariesAndOrder) {
  Cues c;
  c.add(10000000, 30000000, "0,0,Default,,0,0,0,,{\\an8}Line one\\NLine two");  // 0
  c.add(20000000, 40000000, nullptr, "B");                                     // 1
  c.add(20000000, 25000000, "x");                                               // 2: same start as 1
  c.add(5000000, 8000000, "early");                                             // 3: later, earlier start
  c.add(0, 100000000, nullptr, nullptr, orvi_cue_kind::image);                 // 4: image, never listed
  // Cues are listed by start time but keep the ordinals they were added with. Cues 1 and 2 both
  // start at 2 s, so they stay in the order they were added. The image cue spans the whole window
  // and is still left out.
  EXPECT_EQ(ordinals(c.window(0, 100000000)), (std::vector<int>{3, 0, 1, 2}));
  // A cue's end is exclusive: cue 0 ends exactly where the window starts and is left out, while
  // cue 1 runs on to 40000000.
  EXPECT_EQ(ordinals(c.window(30000000, 35000000)), (std::vector<int>{1}));  // starts at 0's end
  // The window's end is inclusive, so a cue starting exactly there is listed.
  EXPECT_EQ(ordinals(c.window(0, 5000000)), (std::vector<int>{3}));          // ends at 3's start
  // A window of zero length is valid and lists the cues showing at that instant.
  EXPECT_EQ(ordinals(c.window(20000000, 20000000)), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(ordinals(c.window(8000000, 9000000)), (std::vector<int>{}));
  EXPECT_EQ(c.window(8000000, 9000000), "[]");

  int32_t n = 0;
  // There are 10000 ticks to a millisecond, so 10000000 becomes 1000. The text field loses the
  // {\an8} tag and has a real line feed for \N; the ass field keeps both as written.
  EXPECT_EQ(c.window(10000000, 10000000, &n),
            "[{\"stream\":0,\"ordinal\":0,\"start_ms\":1000,\"end_ms\":3000,\"start_ticks\":10000000,"
            "\"end_ticks\":30000000,\"text\":\"Line one\\nLine two\",\"ass\":\"{\\\\an8}Line one\\\\NLine two\"}]");
  EXPECT_EQ(n, 1);

  // The delay moves what the window sees and what it reports.
  ASSERT_EQ(orvi_set_subtitle_delay(c.p.get(), 20000000), 0);
  // With 2 s of delay cue 0 shows from 3 to 5 s, cue 1 from 4 to 6 s and cue 2 from 4 to 4.5 s.
  // The window opens at 4.5 s, just as cue 2 ends, so only 0 and 1 are left.
  EXPECT_EQ(ordinals(c.window(45000000, 46000000)), (std::vector<int>{0, 1}));
  EXPECT_NE(c.window(45000000, 46000000).find("\"start_ms\":3000,\"end_ms\":5000,\"start_ticks\":30000000"),
            std::string::npos);
}

TEST(Queries, WindowPlainText) {
  // Only \N, \n and \h are converted; an unknown escape such as \x stays as it is. In a\\Nb the
  // first backslash is literal and the second pairs with N. A brace that is never closed is plain
  // text. Leading fields are skipped only when all eight commas are there, so "fewer,commas" stays
  // whole and "x, y" keeps its own comma.
  struct {
    const char *event;
    const char *plain;
  } cases[] = {
      {"a\\Nb", "a\nb"},       {"a\\nb", "a\nb"},          {"a\\hb", "a b"},
      {"a\\xb", "a\\xb"},      {"a\\\\Nb", "a\\\nb"},      {"{\\b1}bold{\\b0} x", "bold x"},
      {"a{b", "a{b"},          {"a{b}c{d", "ac{d"},        {"a\r\nb", "a\nb"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},           {"end\\", "end\\"},
      {"0,0,Default,,0,0,0,,x, y", "x, y"},                 {"fewer,commas", "fewer,commas"},
  };
  for (const auto &t : cases) {
    Cues c;
    c.add(0, 10, t.event);
    const std::string doc = c.window(0, 10);
    std::string want = "\"text\":";
    orvi_buf b{};
    // The expected text goes through the same JSON writer, so line feeds and backslashes are
    // escaped in the same way on both sides.
    orvi_buf_json_str(&b, t.plain);
    want += orvi_buf_text(&b, "");
    orvi_buf_free(&b);
    // Including the next key pins the end of the text value, so extra trailing characters would
    // fail the match.
    EXPECT_NE(doc.find(want + ",\"ass\":"), std::string::npos) << t.event << " -> " << doc;
  }
}

TEST(Queries, WindowCapacityAndErrors) {
  Cues c;
  c.add(0, 10000000, "hello");
  int32_t n = 0;
  // The first call has ample room and gives the exact length, which the calls below use to test
  // the capacity to the byte.
  const std::string doc = c.window(0, 1, &n);
  ASSERT_EQ(n, 1);
  std::vector<char> buf(doc.size() + 1, 'x');
  // The NUL must fit too.
  EXPECT_EQ(orvi_sub_peek_window(c.p.get(), 0, 0, 1, buf.data(), static_cast<int32_t>(doc.size())), ORVI_ERR_INVALID);
  // When the document does not fit, the buffer is left as an empty string: the 'x' put there
  // beforehand has been overwritten.
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(orvi_sub_peek_window(c.p.get(), 0, 0, 1, buf.data(), static_cast<int32_t>(doc.size() + 1)), 1);
  EXPECT_EQ(std::string(buf.data()), doc);

  EXPECT_EQ(orvi_sub_peek_window(c.p.get(), 0, 2, 1, buf.data(), 100), ORVI_ERR_INVALID);
  EXPECT_EQ(orvi_sub_peek_window(nullptr, 0, 2, 1, buf.data(), 100), ORVI_ERR_INVALID);  // order checked first
  EXPECT_EQ(orvi_sub_peek_window(nullptr, 0, 0, 1, buf.data(), 100), ORVI_ERR_INVALID);
  EXPECT_EQ(orvi_sub_peek_window(c.p.get(), 0, 0, 1, nullptr, 100), ORVI_ERR_INVALID);
  EXPECT_EQ(orvi_sub_peek_window(c.p.get(), 0, 0, 1, buf.data(), 0), ORVI_ERR_INVALID);
  EXPECT_EQ(orvi_sub_peek_window(c.p.get(), -1, 0, 1, buf.data(), 100), ORVI_ERR_RANGE);  // none selected
  EXPECT_EQ(orvi_sub_peek_window(c.p.get(), 1, 0, 1, buf.data(), 100), ORVI_ERR_RANGE);   // audio
  EXPECT_EQ(orvi_sub_peek_window(c.p.get(), 2, 0, 1, buf.data(), 100), ORVI_ERR_RANGE);
  // Once entry 0 is selected, -1 refers to it, so the call that failed with a range error above
  // now finds the cue.
  ASSERT_EQ(orvi_select(c.p.get(), -1, -1, 0, -1), 0);
  std::vector<char> big(1000);
  EXPECT_EQ(orvi_sub_peek_window(c.p.get(), -1, 0, 1, big.data(), 1000), 1);
}

// The walk starts with the first cue of the list before any seek, after a
// seek with the first that has not ended at the landing position.
TEST(Queries, NextCueWalk) {
  PlayerPtr p = open_fixture("subs_srt.mkv");
  ASSERT_TRUE(p);
  char buf[512];
  EXPECT_EQ(orvi_next_subtitle(p.get(), -1, buf, sizeof buf), ORVI_ERR_RANGE);
  ASSERT_EQ(orvi_select(p.get(), -1, -1, 1, -1), 0);
  ASSERT_EQ(orvi_next_subtitle(p.get(), -1, buf, sizeof buf), 0);  // scans
  EXPECT_STREQ(buf, "{\"stream\":1,\"start_ticks\":1000000,\"end_ticks\":4000000,\"kind\":\"text\",\"text\":"
                    "\"Cue 0\",\"ass\":\"0,0,Default,,0,0,0,,Cue 0\"}");
  // The -1 call above already took cue 0 from this stream, so naming the stream outright carries
  // on with cue 1.
  ASSERT_EQ(orvi_next_subtitle(p.get(), 1, buf, sizeof buf), 0);
  EXPECT_NE(std::string(buf).find("\"text\":\"Cue 1\""), std::string::npos);

  // Too small: nothing written, the same cue next time.
  char small[16] = "untouched";
  EXPECT_EQ(orvi_next_subtitle(p.get(), 1, small, sizeof small), ORVI_ERR_INVALID);
  // Unlike the window query, a failed walk leaves the buffer as it was, without even a terminator.
  EXPECT_STREQ(small, "untouched");
  ASSERT_EQ(orvi_next_subtitle(p.get(), 1, buf, sizeof buf), 0);
  EXPECT_NE(std::string(buf).find("\"text\":\"Cue 2\""), std::string::npos);

  // Cue 3 runs from 1.6 to 1.9 s: a seek to 1.95 s skips it.
  ASSERT_EQ(orvi_seek(p.get(), 19500000, 0), 0);
  const int64_t landed = orvi_last_seek_landed_ticks(p.get());
  // The walk goes by where the seek landed, not by the target. From 1.9 s on, cue 3 has ended, so
  // these bounds have to hold before cue 4 can be expected.
  ASSERT_GE(landed, 19000000);
  ASSERT_LT(landed, 21000000);
  ASSERT_EQ(orvi_next_subtitle(p.get(), 1, buf, sizeof buf), 0);
  EXPECT_NE(std::string(buf).find("\"text\":\"Cue 4\""), std::string::npos) << buf;

  // Takes cues 5 to 9. After that the result is 2 for the end of the list, and asking again gives
  // the same answer.
  for (int i = 5; i < 10; ++i) ASSERT_EQ(orvi_next_subtitle(p.get(), 1, buf, sizeof buf), 0);
  EXPECT_EQ(orvi_next_subtitle(p.get(), 1, buf, sizeof buf), 2);
  EXPECT_EQ(orvi_next_subtitle(p.get(), 1, buf, sizeof buf), 2);
  EXPECT_EQ(orvi_next_subtitle(p.get(), 0, buf, sizeof buf), ORVI_ERR_RANGE);  // video
  EXPECT_EQ(orvi_next_subtitle(p.get(), 1, buf, 0), ORVI_ERR_INVALID);
  EXPECT_EQ(orvi_next_subtitle(nullptr, 1, buf, sizeof buf), ORVI_ERR_INVALID);

  // After a seek past the last cue's end, nothing is left.
  ASSERT_EQ(orvi_seek(p.get(), 58000000, 0), 0);
  EXPECT_EQ(orvi_next_subtitle(p.get(), 1, buf, sizeof buf), 2);
}

// The walk starting the scan after playback has moved: the scan goes back to
// the playback position, which is no seek of the host's, so the walk still
// starts with the first cue.
TEST(Queries, NextCueWalkStartedByTheScanAfterPlayback) {
  RecordingBackend rec;
  PlayerPtr p = open_fixture("subs_srt.mkv", "{\"clock_system\":true}", &rec.table);
  ASSERT_TRUE(p);
  // At eight times the normal rate the loop below reaches 3 s of media in well under a second of
  // real time.
  ASSERT_EQ(orvi_set_rate(p.get(), 8.0), 0);
  orvi_play(p.get());
  while (orvi_clock_now(p.get()) < 30000000) ASSERT_GE(orvi_pump(p.get(), 5), 0);
  orvi_pause(p.get());
  // Checks the setup: if playback had already run the scan, the walk below would not be the one
  // starting it.
  ASSERT_EQ(p->subs_scanned, 0);
  char buf[512];
  ASSERT_EQ(orvi_next_subtitle(p.get(), 1, buf, sizeof buf), 0);  // scans
  EXPECT_NE(std::string(buf).find("\"text\":\"Cue 0\""), std::string::npos) << buf;
  // The landing position is still 0 although the scan moved the read position, so the walk has no
  // seek to start from.
  EXPECT_EQ(orvi_last_seek_landed_ticks(p.get()), 0);
  ASSERT_EQ(orvi_next_subtitle(p.get(), 1, buf, sizeof buf), 0);
  EXPECT_NE(std::string(buf).find("\"text\":\"Cue 1\""), std::string::npos) << buf;
}

TEST(Queries, DelayIsClampedAndMovesRendering) {
  RecordingBackend rec;
  PlayerPtr p = open_fixture("subs_srt.mkv", nullptr, &rec.table);
  ASSERT_TRUE(p);
  struct {
    // The limit is 600 s either way, at 10000000 ticks a second: 700 s comes back as 600 s, and a
    // value right on the limit is kept.
    int64_t set, want;
  } cases[] = {{7000000000LL, 6000000000LL},
               {-7000000000LL, -6000000000LL},
               {6000000000LL, 6000000000LL},
               {-20000000, -20000000}};
  for (const auto &c : cases) {
    EXPECT_EQ(orvi_set_subtitle_delay(p.get(), c.set), 0);
    EXPECT_EQ(orvi_subtitle_delay(p.get()), c.want);
  }
  EXPECT_EQ(orvi_set_subtitle_delay(nullptr, 1), ORVI_ERR_INVALID);
  EXPECT_EQ(orvi_subtitle_delay(nullptr), 0);

  // Cue 0, stored from 0.1 to 0.4 s, shows from 2.1 to 2.4 s with 2 s of delay.
  ASSERT_EQ(orvi_set_subtitle_delay(p.get(), 20000000), 0);
  ASSERT_EQ(orvi_select(p.get(), -1, -1, 1, -1), 0);
  // Drops earlier calls, so that index 0 below is the first overlay handed over by these renders.
  rec.clear();
  // 0.2 s lies within the cue's stored times but before its delayed start, so nothing is drawn;
  // nor is it at 2.05 s.
  EXPECT_EQ(orvi_render_subtitle(p.get(), 2000000), 1);
  EXPECT_EQ(orvi_render_subtitle(p.get(), 20500000), 1);
  EXPECT_EQ(orvi_render_subtitle(p.get(), 22000000), 0);
  ASSERT_EQ(rec.count("subtitle_overlay"), 1);
  // The overlay carries the delayed start, while its duration stays at the cue's own 0.3 s.
  EXPECT_EQ(rec.of("subtitle_overlay")[0]->start, 21000000);
  EXPECT_EQ(rec.of("subtitle_overlay")[0]->duration, 3000000);
  // Skips the stream field and compares the rest, where the times include the delay too.
  EXPECT_STREQ(orvi_sub_json(p.get(), 0) + std::strlen("{\"stream\":1,"),
               "\"start_ticks\":21000000,\"end_ticks\":24000000,\"kind\":\"text\",\"w\":0,\"h\":0,\"x\":0,\"y\":0,"
               "\"text\":\"Cue 0\",\"ass\":\"0,0,Default,,0,0,0,,Cue 0\"}");

  // A new delay takes the overlay down; the next render hands it over afresh.
  EXPECT_EQ(orvi_set_subtitle_delay(p.get(), 20000000), 0);
  EXPECT_EQ(rec.count("subtitle_clear"), 1);
  EXPECT_EQ(orvi_render_subtitle(p.get(), 22000000), 0);
  EXPECT_EQ(rec.count("subtitle_overlay"), 2);
  EXPECT_EQ(orvi_set_subtitle_delay(p.get(), 0), 0);
  // With the delay back at 0, 0.2 s falls inside cue 0 again, and the overlay starts at the stored
  // 0.1 s.
  EXPECT_EQ(orvi_render_subtitle(p.get(), 2000000), 0);
  EXPECT_EQ(rec.of("subtitle_overlay").back()->start, 1000000);
  EXPECT_EQ(rec.of("subtitle_overlay").back()->duration, 3000000);
}
