/*
 * Exercises the growable text buffer behind the replies, from its first append to its release.
 * Each test starts from a zeroed orvi_buf, which counts as empty and owns no storage until
 * something is appended. After that, len leaves out the terminating zero while cap must have room
 * for it, and freeing the buffer leaves the struct empty again.
 */
#include <gtest/gtest.h>

#include <string>

#include "info/info.h"

namespace {
// Goes by len and not by the terminator, so a wrong length fails a comparison too.
std::string text(const orvi_buf &b) { return b.data ? std::string(b.data, b.len) : std::string(); }
}  // namespace

TEST(Buf, EmptyAppendReservesStorage) {
  orvi_buf b{};
  orvi_buf_puts(&b, "");
  EXPECT_EQ(b.len, 0u);
  EXPECT_EQ(b.cap, 512u);
  ASSERT_NE(b.data, nullptr);
  EXPECT_EQ(b.data[0], 0);
  orvi_buf_free(&b);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.cap, 0u);
}

TEST(Buf, GrowsByDoubling) {
  orvi_buf b{};
  orvi_buf_put(&b, std::string(600, 'x').c_str(), 600);
  // 600 bytes and the terminator need 601, so 512 doubles once.
  EXPECT_EQ(b.cap, 1024u);
  orvi_buf_put(&b, std::string(3000, 'y').c_str(), 3000);
  // Now 3,601 bytes are needed: 2048 is still too small, so one append doubles twice.
  EXPECT_EQ(b.cap, 4096u);
  EXPECT_EQ(b.len, 3600u);
  EXPECT_EQ(b.data[3600], 0);
  orvi_buf_free(&b);
}

TEST(Buf, PrintfNeverCutsLongTexts) {
  orvi_buf b{};
  // Far longer than the first 512 bytes of storage, so formatting has to grow the buffer.
  std::string big(5000, 'z');
  orvi_buf_printf(&b, "%s", big.c_str());
  EXPECT_EQ(text(b), big);
  orvi_buf_printf(&b, "-%d", 42);
  EXPECT_EQ(text(b), big + "-42");
  orvi_buf_free(&b);
}

TEST(Buf, ResetKeepsStorageAndTerminates) {
  orvi_buf b{};
  orvi_buf_puts(&b, "a longer text");
  size_t cap = b.cap;
  orvi_buf_reset(&b);
  EXPECT_EQ(b.len, 0u);
  EXPECT_EQ(b.data[0], 0);
  orvi_buf_puts(&b, "short");
  EXPECT_STREQ(b.data, "short");
  EXPECT_EQ(b.cap, cap);
  orvi_buf_free(&b);
}

TEST(Buf, NullArgumentsDoNothing) {
  orvi_buf b{};
  orvi_buf_puts(&b, nullptr);
  orvi_buf_put(&b, nullptr, 3);
  // Null text returns before storage is reserved, unlike the empty string, which allocates.
  EXPECT_EQ(b.data, nullptr);
  orvi_buf_puts(nullptr, "x");
  orvi_buf_json_str(nullptr, "x");
  orvi_buf_printf(nullptr, "%d", 1);
  orvi_buf_reset(nullptr);
  orvi_buf_free(nullptr);
}

TEST(Buf, JsonStringEscapes) {
  struct {
    const char *in;
    const char *want;
  } cases[] = {
      {"a\"b", "\"a\\\"b\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {"\x01", "\"\\u0001\""},
      {"\x1b[0m", "\"\\u001b[0m\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // UTF-8 copied byte for byte
      {"\xf0\x9f\x8e\xac!", "\"\xf0\x9f\x8e\xac!\""},  // four-byte characters too
      // Bytes that start no whole UTF-8 character become U+FFFD each, so the
      // reply stays JSON: stray bytes, a cut sequence, an overlong form, a
      // surrogate, a value beyond U+10FFFF.
      {"\xff\xfe", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"../.\xae/x", "\"../.\xef\xbf\xbd/x\""},
      {"ab\xc3", "\"ab\xef\xbf\xbd\""},
      {"\xe2\x82z", "\"\xef\xbf\xbd\xef\xbf\xbdz\""},
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"a/b\x7f", "\"a/b\x7f\""},          // solidus and DEL unescaped
      {"", "\"\""},
  };
  // A rejected lead byte uses up only itself: in e2 82 7a two bytes are replaced and the z
  // survives.
  for (const auto &c : cases) {
    orvi_buf b{};
    orvi_buf_json_str(&b, c.in);
    EXPECT_EQ(text(b), c.want) << c.in;
    orvi_buf_free(&b);
  }
  orvi_buf b{};
  orvi_buf_json_str(&b, nullptr);
  EXPECT_EQ(text(b), "\"\"");
  orvi_buf_free(&b);
}

TEST(Buf, TextFallsBackWhenEmpty) {
  orvi_buf b{};
  EXPECT_STREQ(orvi_buf_text(&b, "{}"), "{}");
  // Storage now exists but len is 0, which still selects the fallback.
  orvi_buf_puts(&b, "");
  EXPECT_STREQ(orvi_buf_text(&b, "{}"), "{}");
  orvi_buf_puts(&b, "[1]");
  EXPECT_STREQ(orvi_buf_text(&b, "{}"), "[1]");
  orvi_buf_free(&b);
}
