// Every reply is the same under a host's comma-decimal locale as under the C
// locale: numbers are printed and read without regard to LC_NUMERIC.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "backend/backend.h"
#include "info/info.h"
#include "support/player.h"

namespace {

// Switches the whole process to de_DE.UTF-8 (compiled by the fixture script
// into the fixture directory), as a GTK or Qt host does with setlocale(LC_ALL,
// ""), and back to C at the end.
struct GermanLocale {
  bool active = false;
  std::string why;
  GermanLocale() {
    const std::string dir = fixture("locale");
    if (!std::filesystem::exists(dir + "/de_DE.UTF-8")) {
      why = "no de_DE.UTF-8 locale was compiled into " + dir + " (localedef or its sources missing)";
      return;
    }
    setenv("LOCPATH", dir.c_str(), 1);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
      why = "setlocale refused the de_DE.UTF-8 locale of " + dir;
      return;
    }
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.3f", 1.5);
    if (std::string(probe) != "1,500") {
      why = std::string("the locale does not write a decimal comma: ") + probe;
      return;
    }
    active = true;
  }
  ~GermanLocale() {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
  }
};

bool strict_json(const std::string &text) {
  rapidjson::Document d;
  d.Parse<rapidjson::kParseValidateEncodingFlag>(text.c_str());
  return !d.HasParseError();
}

// Every text reply of a player whose state holds fractions: a rate of 1.5,
// drift figures with three decimals, chapters, the fake's log.
std::vector<std::string> replies(orvi_player *p) {
  std::vector<std::string> r;
  r.push_back(orvi_info_json(p));
  for (int i = 0; i < orvi_nb_streams(p); ++i) r.push_back(orvi_stream_json(p, i));
  r.push_back(orvi_status_json(p));
  r.push_back(orvi_buffer_status(p));
  r.push_back(orvi_get_config(p));
  r.push_back(orvi_fake_log_json(p));
  return r;
}

std::vector<std::string> chapter_fields(orvi_player *p) {
  std::vector<std::string> r;
  for (int i = 0; i < orvi_chapter_count(p); ++i)
    for (const char *f : {"title", "start_ticks", "end_ticks", "id"}) r.push_back(orvi_chapter_field(p, i, f));
  return r;
}

}  // namespace

TEST(Locale, RepliesUnderACommaDecimalLocaleEqualTheCLocales) {
  PlayerPtr p = open_fixture("rich.mkv", "{\"chapters_min\":1}");
  ASSERT_TRUE(p) << orvi_last_open_error();
  ASSERT_EQ(orvi_install_fake_backend(p.get(), nullptr), 0);
  orvi_play(p.get());
  ASSERT_EQ(pump_to_end(p.get()), 2) << orvi_last_error(p.get());
  // Paused, the clock stands still between the two rounds of replies.
  orvi_pause(p.get());
  ASSERT_EQ(orvi_set_rate(p.get(), 1.5), 0);
  p->max_drift_ticks = 933420;  // 93.342 ms
  p->drift_sum_ticks = 1234567;
  p->drift_samples = 10;        // 12.346 ms on average
  const std::vector<std::string> c = replies(p.get());
  const std::vector<std::string> c_chapters = chapter_fields(p.get());
  ASSERT_NE(c[orvi_nb_streams(p.get()) + 1].find("\"rate\":1.500,"), std::string::npos);
  ASSERT_NE(c[orvi_nb_streams(p.get()) + 1].find("\"max_drift_ms\":93.342,"), std::string::npos);

  GermanLocale de;
  if (!de.active) GTEST_SKIP() << de.why;
  const std::vector<std::string> german = replies(p.get());
  ASSERT_EQ(german.size(), c.size());
  for (size_t i = 0; i < c.size(); ++i) {
    EXPECT_EQ(german[i], c[i]);
    EXPECT_TRUE(strict_json(german[i])) << german[i];
  }
  EXPECT_EQ(chapter_fields(p.get()), c_chapters);
}

// Under the host's locale the configuration is still read by the JSON rules:
// a fraction elsewhere in the text does not make the whole text unreadable.
TEST(Locale, ConfigurationIsReadUnderACommaDecimalLocale) {
  GermanLocale de;
  if (!de.active) GTEST_SKIP() << de.why;
  PlayerPtr p = open_fixture("av.mkv", "{\"drop_ms\":80,\"unused\":1.5e1,\"read_timeout_ms\":250}");
  ASSERT_TRUE(p) << orvi_last_open_error();
  EXPECT_EQ(p->cfg.drop_ms, 80);
  EXPECT_EQ(p->cfg.read_timeout_ms, 250);
  EXPECT_EQ(orvi_set_config(p.get(), "{\"video_queue\":16,\"x\":0.25}"), 0);
  EXPECT_EQ(p->cfg.video_queue, 16);
  // The fake's options too.
  ASSERT_EQ(orvi_install_fake_backend(p.get(), "{\"spdif\":\"ac3\",\"gain\":0.5}"), 0);
  EXPECT_STREQ(p->fake->spdif, "ac3");
}

// A message with a fraction, formatted by the library, keeps its point too.
TEST(Locale, FormattedTextUsesTheCLocale) {
  GermanLocale de;
  if (!de.active) GTEST_SKIP() << de.why;
  orvi_buf b{};
  orvi_buf_printf(&b, "%.3f %d %s", 2.25, 1000000, "x");
  EXPECT_STREQ(b.data, "2.250 1000000 x");
  orvi_buf_free(&b);
  char small[16];
  orvi_snprintf(small, sizeof small, "%.1f", 0.5);
  EXPECT_STREQ(small, "0.5");
  PlayerPtr p = bare_player();
  orvi_set_err(p.get(), ORVI_ERR_RANGE, "at %.2f s", 1.25);
  EXPECT_STREQ(orvi_last_error(p.get()), "at 1.25 s");
  // The host's own locale is back after each call.
  char host[16];
  std::snprintf(host, sizeof host, "%.1f", 0.5);
  EXPECT_STREQ(host, "0,5");
}
