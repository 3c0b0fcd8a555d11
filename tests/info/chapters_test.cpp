/*
 * Reads chapters and attachments through the C accessors that take a player handle, on sources
 * opened from fixtures and on players built in memory. Text fields come back as strings, and those
 * that were found live in one reply buffer held by the player, so a later call can change what an
 * earlier pointer shows. Attachment bytes take another path: they are copied into a buffer the
 * caller supplies, under a size rule. Times are in ticks of 100 ns, counted from the start of the
 * source rather than from 0 of the container.
 */
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/player.h"

namespace {

// The attachment in rich.mkv is compared with this installed font in size and content, so both
// must be the same bytes.
const char *kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A file that can't be opened gives an empty vector and no error; the caller has to check the
// size.
std::vector<char> read_file(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Chapters, FieldsOfThreeChapters) {
  PlayerPtr p = open_fixture("rich.mkv");
  ASSERT_TRUE(p);
  EXPECT_EQ(orvi_chapter_count(p.get()), 3);
  // At 0, 1, 2 s of the container, measured from the source's start.
  const int64_t start = ffprobe_start_ticks(fixture("rich.mkv"));
  // With a start of -210000, for example, the first chapter would begin at 210000 and end at
  // 10210000. The strings are named because the table below keeps pointers into them.
  const std::string at0 = std::to_string(-start), at1 = std::to_string(10000000 - start),
                    at3 = std::to_string(30000000 - start);
  // Names match exactly, case included, and an index outside 0 to 2 gives an empty text. An
  // untitled chapter also gives an empty text, so only the count tells the two apart.
  struct {
    int i;
    const char *name;
    const char *want;
  } cases[] = {
      {0, "title", "Opening"},      {0, "start_ticks", at0.c_str()},
      {0, "end_ticks", at1.c_str()}, {0, "id", "1"},
      {1, "title", "Middle"},       {1, "start_ticks", at1.c_str()},
      {2, "title", ""},             {2, "end_ticks", at3.c_str()},
      {2, "id", "3"},               {3, "title", ""},
      {-1, "title", ""},            {0, "start", ""},
      {0, "TITLE", ""},             {0, "", ""},
  };
  for (const auto &c : cases) EXPECT_STREQ(orvi_chapter_field(p.get(), c.i, c.name), c.want) << c.i << " " << c.name;
  EXPECT_STREQ(orvi_chapter_field(p.get(), 0, nullptr), "");
}

TEST(Chapters, UnknownNameLeavesReplyBufferEmpty) {
  PlayerPtr p = open_fixture("rich.mkv");
  ASSERT_TRUE(p);
  // This pointer stays current only until the next field is asked for; a caller who needs the
  // title longer must copy it.
  const char *title = orvi_chapter_field(p.get(), 1, "title");
  ASSERT_STREQ(title, "Middle");
  EXPECT_STREQ(orvi_chapter_field(p.get(), 1, "duration"), "");
  EXPECT_EQ(p->reply_buf.len, 0u);
  EXPECT_STREQ(title, "");  // the earlier reply lived in the same buffer
}

TEST(Chapters, MinimumHidesASingleChapter) {
  // The one chapter shows when the minimum is 1 or less and is hidden at 2 and by default. It
  // begins at 0 of a container that starts at 1.4 s, so its start is 0 - 14000000, and its end at
  // 0.5 s is 5000000 - 14000000 = -9000000.
  struct {
    const char *config;
    int count;
    const char *title, *start, *end, *id;
  } cases[] = {
      {nullptr, 0, "", "", "", ""},
      {R"({"chapters_min":1})", 1, "Only", "-14000000", "-9000000", "1"},
      {R"({"chapters_min":0})", 1, "Only", "-14000000", "-9000000", "1"},
      {R"({"chapters_min":-3})", 1, "Only", "-14000000", "-9000000", "1"},
      {R"({"chapters_min":2})", 0, "", "", "", ""},
  };
  for (const auto &c : cases) {
    PlayerPtr p = open_fixture("one_chapter.mkv", c.config);
    ASSERT_TRUE(p);
    const char *cfg = c.config ? c.config : "default";
    EXPECT_EQ(orvi_chapter_count(p.get()), c.count) << cfg;
    // A hidden chapter must be unreachable by index too, not merely left out of the count.
    EXPECT_STREQ(orvi_chapter_field(p.get(), 0, "title"), c.title) << cfg;
    EXPECT_STREQ(orvi_chapter_field(p.get(), 0, "start_ticks"), c.start) << cfg;
    EXPECT_STREQ(orvi_chapter_field(p.get(), 0, "end_ticks"), c.end) << cfg;
    EXPECT_STREQ(orvi_chapter_field(p.get(), 0, "id"), c.id) << cfg;
  }
}

TEST(Chapters, MissingHandleOrDemuxer) {
  EXPECT_EQ(orvi_chapter_count(nullptr), 0);
  EXPECT_STREQ(orvi_chapter_field(nullptr, 0, "title"), "");
  PlayerPtr p = bare_player();
  avformat_free_context(p->fmt);
  // Cleared after the free, as the calls below look at this pointer.
  p->fmt = nullptr;
  // With no minimum in the way, the count of 0 can only come from the absent demuxer.
  p->cfg.chapters_min = 0;
  EXPECT_EQ(orvi_chapter_count(p.get()), 0);
  EXPECT_STREQ(orvi_chapter_field(p.get(), 0, "title"), "");
}

TEST(Attachments, FieldsOfAFont) {
  PlayerPtr p = open_fixture("rich.mkv");
  ASSERT_TRUE(p);
  EXPECT_EQ(orvi_attachment_count(p.get()), 1);
  const std::string bytes = std::to_string(read_file(kFont).size());
  // The index counts attachments alone, while "stream" gives the position among all streams:
  // attachment 0 is stream 3 here.
  struct {
    int n;
    const char *name;
    std::string want;
  } cases[] = {
      {0, "filename", "DejaVuSans.ttf"},
      {0, "mimetype", "application/x-truetype-font"},
      {0, "bytes", bytes},
      {0, "stream", "3"},
      {0, "size", ""},
      {1, "filename", ""},
      {-1, "filename", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(std::string(orvi_attachment_field(p.get(), c.n, c.name)), c.want) << c.n << " " << c.name;
}

// A null name or a bad index returns before the buffer is reset, so the earlier reply stays
// readable. An unknown chapter name, by contrast, empties it.
TEST(Attachments, NullNameDoesNotTouchTheReplyBuffer) {
  PlayerPtr p = open_fixture("rich.mkv");
  ASSERT_TRUE(p);
  const char *name = orvi_attachment_field(p.get(), 0, "filename");
  EXPECT_STREQ(orvi_attachment_field(p.get(), 0, nullptr), "");
  EXPECT_STREQ(orvi_attachment_field(p.get(), 5, "filename"), "");
  EXPECT_STREQ(name, "DejaVuSans.ttf");
}

// The return value is the full size of the attachment whether or not anything was copied, so a
// caller can ask for the size first, allocate, and call again.
TEST(Attachments, DataCopyRules) {
  PlayerPtr p = open_fixture("rich.mkv");
  ASSERT_TRUE(p);
  const std::vector<char> font = read_file(kFont);
  const int size = static_cast<int>(font.size());
  ASSERT_GT(size, 1000);

  // A null destination makes the call a size query, whatever capacity is passed with it.
  EXPECT_EQ(orvi_attachment_data(p.get(), 0, nullptr, 0), size);
  EXPECT_EQ(orvi_attachment_data(p.get(), 0, nullptr, size), size);

  // The filler makes a partial copy visible: one byte too few must leave the whole buffer as it
  // was.
  std::vector<char> buf(font.size(), '\x5a');
  EXPECT_EQ(orvi_attachment_data(p.get(), 0, buf.data(), size - 1), size);
  EXPECT_EQ(buf, std::vector<char>(font.size(), '\x5a')) << "a short buffer receives nothing";

  EXPECT_EQ(orvi_attachment_data(p.get(), 0, buf.data(), size), size);
  EXPECT_EQ(buf, font);

  // A bad index and a null handle share the code -6, which can't be mistaken for a size.
  for (int n : {1, -1, 1000}) EXPECT_EQ(orvi_attachment_data(p.get(), n, buf.data(), size), -6) << n;
  EXPECT_EQ(orvi_attachment_data(nullptr, 0, buf.data(), size), -6);
  EXPECT_EQ(orvi_attachment_count(nullptr), 0);
  EXPECT_STREQ(orvi_attachment_field(nullptr, 0, "filename"), "");
}

TEST(Attachments, CountedAmongOtherStreams) {
  // An audio stream, then seven attachments at streams 1 to 7.
  PlayerPtr p = open_fixture("hostile_names.mkv");
  ASSERT_TRUE(p);
  EXPECT_EQ(orvi_attachment_count(p.get()), 7);
  // The audio stream takes index 0, so attachment 1 is stream 2. Its name is reported as the file
  // stores it, directories included; using it as a path is the caller's decision.
  EXPECT_STREQ(orvi_attachment_field(p.get(), 1, "stream"), "2");
  EXPECT_STREQ(orvi_attachment_field(p.get(), 1, "filename"), "/nonexistent-orvi/abs.bin");
  EXPECT_STREQ(orvi_attachment_field(p.get(), 6, "filename"), "plain.bin");
  EXPECT_STREQ(orvi_attachment_field(p.get(), 6, "bytes"), "11");
  // Zeroed and longer than the 14 bytes copied, so the payload can be read as a string.
  char buf[32] = {};
  EXPECT_EQ(orvi_attachment_data(p.get(), 1, buf, sizeof buf), 14);
  EXPECT_STREQ(buf, "second payload");
  EXPECT_EQ(orvi_attachment_data(p.get(), 7, buf, sizeof buf), -6);
}

// A stream that carries no data reports size 0 and is still counted. The return value 0 is a valid
// size here, unlike -6, and the destination keeps its old content.
TEST(Attachments, EmptyDataIsNeverCopied) {
  PlayerPtr p = bare_player();
  add_stream(p.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_PCM_S16LE);
  add_stream(p.get(), AVMEDIA_TYPE_ATTACHMENT, AV_CODEC_ID_TTF);
  char buf[4] = {'a', 'b', 'c', 0};
  EXPECT_EQ(orvi_attachment_count(p.get()), 1);
  EXPECT_EQ(orvi_attachment_data(p.get(), 0, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "abc");
  EXPECT_STREQ(orvi_attachment_field(p.get(), 0, "bytes"), "0");
  EXPECT_STREQ(orvi_attachment_field(p.get(), 0, "filename"), "");
  EXPECT_STREQ(orvi_attachment_field(p.get(), 0, "stream"), "1");
}
