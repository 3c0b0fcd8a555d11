/*
 * Checks how JSON text becomes player settings and how the settings read back. The parsing cases
 * fill an orvi_cfg with defaults, put a text through orvi_cfg_parse and look at the return value
 * and the fields; the defaults must come first, because a text sets just what it names and, apart
 * from clamping, leaves the rest as it was. Other cases go through a player with orvi_set_config,
 * where the parser's separate error codes come out as -4 with a message in orvi_last_error. What
 * orvi_get_config returns is mostly compared whole, so key order and spelling count.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/player.h"

namespace {

// What orvi_get_config says of a fresh player, to the byte; tests of refused texts compare with it
// to show that nothing changed. An unset remote prints as null. A new setting has to be added here
// in its printed place.
const char kDefaults[] =
    "{\"read_size\":65536,\"drop_ms\":120,\"clock_system\":false,\"force_sw\":false,"
    "\"video_queue\":64,\"sub_render\":true,\"accurate_seek\":true,\"chapters_min\":2,"
    "\"open_timeout_ms\":0,\"read_timeout_ms\":0,\"passthrough\":\"\",\"fonts_dir\":\"\","
    "\"ca_file\":\"\",\"tls_verify\":true,\"remote\":null,\"http_headers_set\":false,"
    "\"decoder_threads\":1}";

// Returns the configuration even when parsing fails, so a caller that cares about the outcome
// passes result to receive the code. Without the defaults, fields the text does not name would be
// uninitialized.
orvi_cfg parsed(const char *json, int *result = nullptr) {
  orvi_cfg c;
  orvi_cfg_defaults(&c);
  int r = orvi_cfg_parse(&c, json);
  if (result) *result = r;
  return c;
}

}  // namespace

TEST(Config, DefaultsReadBackExactly) {
  PlayerPtr p = bare_player();
  EXPECT_STREQ(orvi_get_config(p.get()), kDefaults);
  EXPECT_STREQ(orvi_get_config(nullptr), "{}");
}

TEST(Config, ValueRules) {
  using Get = std::function<int64_t(const orvi_cfg &)>;
  Get read_size = [](const orvi_cfg &c) { return c.read_size; };
  Get video_queue = [](const orvi_cfg &c) { return c.video_queue; };
  Get drop_ms = [](const orvi_cfg &c) { return c.drop_ms; };
  Get chapters_min = [](const orvi_cfg &c) { return c.chapters_min; };
  Get clock_system = [](const orvi_cfg &c) { return c.clock_system; };
  Get force_sw = [](const orvi_cfg &c) { return c.force_sw; };
  Get remote = [](const orvi_cfg &c) { return c.remote; };
  Get tls_verify = [](const orvi_cfg &c) { return c.tls_verify; };
  Get open_timeout = [](const orvi_cfg &c) { return c.open_timeout_ms; };
  Get read_timeout = [](const orvi_cfg &c) { return c.read_timeout_ms; };
  Get sub_render = [](const orvi_cfg &c) { return c.sub_render; };
  // Numbers out of range are clamped and values of an unusable type are passed over, and both
  // still return 0. 4294971392 is 2^32 + 4096, so its low 32 bits give 4096. 4294967296 is 2^32,
  // whose low 32 bits are 0, which is why it turns force_sw on but remote and tls_verify off.
  struct {
    const char *json;
    Get field;
    int64_t want;
  } cases[] = {
      {"{}", read_size, 65536},
      {"{\"read_size\":100}", read_size, 4096},
      {"{\"read_size\":10000000}", read_size, 4194304},
      {"{\"read_size\":65536.0}", read_size, 65536},  // real numbers are ignored
      {"{\"read_size\":1e5}", read_size, 65536},
      {"{\"read_size\":true}", read_size, 4096},      // true is 1, then clamped
      {"{\"read_size\":\"8192\"}", read_size, 65536},
      {"{\"read_size\":8192,\"read_size\":4096000}", read_size, 8192},  // first one counts
      {"{\"read_size\":4294971392}", read_size, 4096},  // low 32 bits: 4096
      {"{\"read_size\":18446744073709551615}", read_size, 4096},  // low 32 bits: -1
      {"{\"read_size\":18446744073709551616}", read_size, 65536},  // beyond 64 bits: real
      {"{\"video_queue\":3}", video_queue, 8},
      {"{\"video_queue\":200}", video_queue, 200},
      {"{\"drop_ms\":-5}", drop_ms, 0},
      {"{\"drop_ms\":false}", drop_ms, 0},
      {"{\"chapters_min\":-1}", chapters_min, 0},
      {"{\"open_timeout_ms\":-7}", open_timeout, 0},
      {"{\"read_timeout_ms\":2500}", read_timeout, 2500},
      {"{\"clock_system\":false,\"clock\":\"system\"}", clock_system, 1},
      {"{\"clock\":\"System\"}", clock_system, 0},
      {"{\"clock\":1}", clock_system, 0},
      {"{\"force_sw\":2}", force_sw, 1},
      {"{\"force_sw\":\"yes\"}", force_sw, 0},
      {"{\"force_sw\":0}", force_sw, 0},
      {"{\"force_sw\":1.5}", force_sw, 0},
      {"{\"force_sw\":4294967296}", force_sw, 1},  // the whole integer is tested
      {"{\"remote\":null}", remote, -1},
      {"{\"remote\":0}", remote, 0},
      {"{\"remote\":true}", remote, 1},
      {"{\"remote\":4294967296}", remote, 0},      // only the low 32 bits are tested
      {"{\"tls_verify\":false}", tls_verify, 0},
      {"{\"tls_verify\":4294967296}", tls_verify, 0},
      {"{\"sub_render\":false}", sub_render, 0},
      {"{\"Read_Size\":5000}", read_size, 65536},  // names are case-sensitive
  };
  for (const auto &c : cases) {
    int r = 1;
    orvi_cfg got = parsed(c.json, &r);
    EXPECT_EQ(r, 0) << c.json;
    EXPECT_EQ(c.field(got), c.want) << c.json;
  }
}

TEST(Config, TextFields) {
  std::string hundred(100, 'p');
  std::string json = "{\"passthrough\":\"" + hundred + "\",\"fonts_dir\":\"/f\",\"ca_file\":\"/ca\"}";
  orvi_cfg c = parsed(json.c_str());
  EXPECT_EQ(std::string(c.passthrough), hundred.substr(0, 63));
  EXPECT_STREQ(c.fonts_dir, "/f");
  EXPECT_STREQ(c.ca_file, "/ca");

  std::string long_headers(2000, 'h');
  c = parsed(("{\"http_headers\":\"" + long_headers + "\"}").c_str());
  EXPECT_EQ(std::string(c.http_headers), long_headers.substr(0, 1023));

  // "headers" stands in only when "http_headers" is absent or not a string.
  EXPECT_STREQ(parsed("{\"headers\":\"A: b\"}").http_headers, "A: b");
  EXPECT_STREQ(parsed("{\"http_headers\":7,\"headers\":\"A: b\"}").http_headers, "A: b");
  // An empty string is still a string, so it keeps headers from stepping in.
  EXPECT_STREQ(parsed("{\"http_headers\":\"\",\"headers\":\"A: b\"}").http_headers, "");
  EXPECT_STREQ(parsed("{\"fonts_dir\":\"x\\u00e9\\n\"}").fonts_dir, "x\xc3\xa9\n");
  // The two halves of the surrogate pair join into one character, U+1F600, stored as four UTF-8
  // bytes.
  EXPECT_STREQ(parsed("{\"fonts_dir\":\"\\ud83d\\ude00\"}").fonts_dir, "\xf0\x9f\x98\x80");

  orvi_cfg d;
  orvi_cfg_defaults(&d);
  orvi_cfg_parse(&d, "{\"ca_file\":\"/a\"}");
  // An empty string counts as a value and clears the /a set before.
  orvi_cfg_parse(&d, "{\"ca_file\":\"\"}");
  EXPECT_STREQ(d.ca_file, "");
  orvi_cfg_parse(&d, "{\"ca_file\":null}");
  EXPECT_STREQ(d.ca_file, "");
}

// A text longer than its field is cut at the last whole UTF-8 character, so
// the configuration read back is valid JSON the library itself accepts.
TEST(Config, LongTextIsCutBetweenCharacters) {
  const std::string e_acute = "\xc3\xa9", euro = "\xe2\x82\xac", grin = "\xf0\x9f\x98\x80";
  // With 63 bytes to fill, 62 letters and the two-byte e_acute make 64, so the whole character
  // goes and 62 bytes remain; 61 letters and the same character make exactly 63, so it stays and
  // the b after it is dropped.
  const struct {
    std::string text;  // for "passthrough": 63 bytes kept at most
    std::string want;
  } cases[] = {
      {std::string(62, 'a') + e_acute, std::string(62, 'a')},
      {std::string(61, 'a') + e_acute + "b", std::string(61, 'a') + e_acute},
      {std::string(61, 'a') + euro, std::string(61, 'a')},
      {std::string(60, 'a') + euro + "b", std::string(60, 'a') + euro},
      {std::string(60, 'a') + grin, std::string(60, 'a')},
      {std::string(62, 'a') + grin, std::string(62, 'a')},
      {std::string(59, 'a') + grin + "b", std::string(59, 'a') + grin},
      {std::string(63, 'a') + e_acute, std::string(63, 'a')},
  };
  for (const auto &c : cases) {
    PlayerPtr p = bare_player();
    const std::string json = "{\"passthrough\":\"" + c.text + "\"}";
    ASSERT_EQ(orvi_set_config(p.get(), json.c_str()), 0);
    EXPECT_EQ(std::string(p->cfg.passthrough), c.want) << c.text.size();
    // A character cut in the middle would leave invalid UTF-8, which the parser refuses, so
    // setting the text read back would catch it.
    const std::string back = orvi_get_config(p.get());
    EXPECT_EQ(orvi_set_config(p.get(), back.c_str()), 0) << back;
    EXPECT_EQ(std::string(p->cfg.passthrough), c.want);
  }
  // The longest field too: 1023 bytes of headers, the last character whole.
  orvi_cfg c = parsed(("{\"http_headers\":\"" + std::string(1021, 'h') + euro + "\"}").c_str());
  // 1021 letters and the three bytes of euro make 1024, one too many, so euro is dropped whole.
  EXPECT_EQ(std::string(c.http_headers), std::string(1021, 'h'));
}

TEST(Config, UnreadableTextChangesNothing) {
  const char *not_object[] = {"[]", "42", "\"s\""};
  // The parser takes strict JSON: a trailing comma, a comment, a byte order mark or a lone
  // surrogate, even in a key or a nested value, makes the whole text unreadable. The first two
  // texts hold a good read_size before the error, so they would expose a parser that stores values
  // as it goes.
  const char *not_json[] = {
      "{\"read_size\":8192", "{\"read_size\":8192,}", "{\"a\":1} x",
      "{\"a\":NaN}", "{\"a\":Infinity}", "{/*c*/\"a\":1}", "{'a':1}", "{\"a\":\"\xff\"}", "nul",
      "\xEF\xBB\xBF{}", "{\"a\":\"\\udc00\"}", "{\"\\udc00\":1}", "{\"a\":[{\"b\":\"x\\udfff\"}]}",
  };
  for (auto [texts, want] : {std::pair{std::vector<const char *>(std::begin(not_object), std::end(not_object)), -2},
                             std::pair{std::vector<const char *>(std::begin(not_json), std::end(not_json)), -1}}) {
    for (const char *json : texts) {
      orvi_cfg c;
      orvi_cfg_defaults(&c);
      c.read_size = 12345;  // not a value the clamps would produce
      EXPECT_EQ(orvi_cfg_parse(&c, json), want) << json;
      EXPECT_EQ(c.read_size, 12345) << json;
    }
  }
  PlayerPtr p = bare_player();
  // Through a player the parser's -2 and -1 both come out as -4, and the message tells them apart.
  EXPECT_EQ(orvi_set_config(p.get(), "[1]"), -4);
  EXPECT_STREQ(orvi_get_config(p.get()), kDefaults);
  EXPECT_STREQ(orvi_last_error(p.get()), "set_config: the configuration is not a JSON object");
  EXPECT_EQ(orvi_set_config(p.get(), "{\"drop_ms\":"), -4);
  EXPECT_STREQ(orvi_last_error(p.get()), "set_config: the configuration is not valid JSON");
  EXPECT_EQ(orvi_last_error_code(p.get()), -4);
  EXPECT_EQ(orvi_set_config(nullptr, "{}"), -4);
}

TEST(Config, EmptyOrMissingTextIsNoChange) {
  orvi_cfg c;
  orvi_cfg_defaults(&c);
  EXPECT_EQ(orvi_cfg_parse(&c, nullptr), 0);
  EXPECT_EQ(orvi_cfg_parse(&c, ""), 0);
  EXPECT_EQ(orvi_cfg_parse(&c, " {} "), 0);
  orvi_cfg d;
  orvi_cfg_defaults(&d);
  // memcmp takes in any padding and the bytes behind the text terminators, so orvi_cfg_defaults
  // must fill the whole struct the same way for this to hold.
  EXPECT_EQ(std::memcmp(&c, &d, sizeof c), 0);
}

TEST(Config, ClampsApplyToValuesAlreadyHeld) {
  orvi_cfg c;
  orvi_cfg_defaults(&c);
  // These values are written straight into the struct, below what parsing allows. Clamping covers
  // fields the text does not name, so even {} lifts 2 to 8 and 1 to 4096.
  c.video_queue = 2;
  c.read_size = 1;
  EXPECT_EQ(orvi_cfg_parse(&c, "{}"), 0);
  EXPECT_EQ(c.video_queue, 8);
  EXPECT_EQ(c.read_size, 4096);
}

TEST(Config, ReadsBackSettings) {
  PlayerPtr p = bare_player();
  ASSERT_EQ(orvi_set_config(p.get(),
                            "{\"drop_ms\":80,\"clock\":\"system\",\"force_sw\":true,"
                            "\"passthrough\":\"ac3 \\\"dts\\\"\",\"remote\":false,"
                            "\"http_headers\":\"X-A: 1\",\"tls_verify\":0}"),
            0);
  // Settings come back in normal form: clock as clock_system, tls_verify 0 as false, the quotes in
  // passthrough escaped again, and the header text reduced to http_headers_set.
  EXPECT_STREQ(orvi_get_config(p.get()),
               "{\"read_size\":65536,\"drop_ms\":80,\"clock_system\":true,\"force_sw\":true,"
               "\"video_queue\":64,\"sub_render\":true,\"accurate_seek\":true,\"chapters_min\":2,"
               "\"open_timeout_ms\":0,\"read_timeout_ms\":0,\"passthrough\":\"ac3 \\\"dts\\\"\","
               "\"fonts_dir\":\"\",\"ca_file\":\"\",\"tls_verify\":false,\"remote\":false,"
               "\"http_headers_set\":true,\"decoder_threads\":1}");
}

// Unlike read_size, a thread count out of range is refused with -3 and not clamped, so a wrong
// count cannot quietly become another one.
TEST(Config, DecoderThreads) {
  struct Case {
    const char *json;
    int result;
    int32_t threads;
  };
  const Case cases[] = {
      {"{}", 0, 1},
      {"{\"decoder_threads\":0}", 0, 0},
      {"{\"decoder_threads\":4}", 0, 4},
      {"{\"decoder_threads\":64}", 0, 64},
      {"{\"decoder_threads\":true}", 0, 1},
      {"{\"decoder_threads\":false}", 0, 0},
      {"{\"decoder_threads\":4.0}", 0, 1},   // a fraction is ignored, as for every integer
      {"{\"decoder_threads\":\"4\"}", 0, 1},
      {"{\"decoder_threads\":null}", 0, 1},
      {"{\"decoder_threads\":-1}", -3, 1},
      {"{\"decoder_threads\":65}", -3, 1},
      {"{\"decoder_threads\":4294967297}", -3, 1},  // not cut to its low 32 bits (1)
      {"{\"decoder_threads\":18446744073709551615}", -3, 1},
  };
  for (const Case &c : cases) {
    int r = 0;
    orvi_cfg got = parsed(c.json, &r);
    EXPECT_EQ(r, c.result) << c.json;
    EXPECT_EQ(got.decoder_threads, c.threads) << c.json;
  }

  // A refused count leaves every other setting of the same text unread too.
  PlayerPtr p = bare_player();
  // drop_ms stands before the bad count in the text and is still not applied.
  EXPECT_EQ(orvi_set_config(p.get(), "{\"drop_ms\":5,\"decoder_threads\":-2}"), -4);
  EXPECT_STREQ(orvi_last_error(p.get()), "set_config: decoder_threads must be 0 .. 64");
  EXPECT_STREQ(orvi_get_config(p.get()), kDefaults);
  ASSERT_EQ(orvi_set_config(p.get(), "{\"decoder_threads\":0}"), 0);
  // The comma and the closing brace in the pattern require decoder_threads to be the last key.
  EXPECT_NE(std::strstr(orvi_get_config(p.get()), ",\"decoder_threads\":0}"), nullptr);
  // What orvi_get_config says can be given back as it is.
  const std::string back = orvi_get_config(p.get());
  PlayerPtr q = bare_player();
  ASSERT_EQ(orvi_set_config(q.get(), back.c_str()), 0);
  EXPECT_EQ(std::string(orvi_get_config(q.get())), back);
}

TEST(Config, Timeouts) {
  PlayerPtr p = bare_player();
  EXPECT_EQ(orvi_set_timeouts(p.get(), 3000, 4000), 0);
  // A negative value leaves that timeout as it is: after (3000, 4000) and (-1, 2500) the pair is
  // 3000 and 2500.
  EXPECT_EQ(orvi_set_timeouts(p.get(), -1, 2500), 0);
  // -9 is none of the values set above, so an output that was not written would show.
  int open_ms = -9, read_ms = -9;
  EXPECT_EQ(orvi_timeouts(p.get(), &open_ms, &read_ms), 0);
  EXPECT_EQ(open_ms, 3000);
  EXPECT_EQ(read_ms, 2500);
  EXPECT_EQ(orvi_timeouts(p.get(), nullptr, &read_ms), 0);
  EXPECT_EQ(orvi_set_timeouts(nullptr, 1, 1), -4);
  EXPECT_EQ(orvi_timeouts(nullptr, &open_ms, &read_ms), -4);
}
