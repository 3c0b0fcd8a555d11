/*
 * Checks how failures are reported on two levels: a code and message kept in each player, and a
 * separate per-thread record for opens, which have no player to carry an error when they fail. The
 * first tests write errors directly through the setters and read them back, covering formatting
 * and length limits. The later ones provoke failures through the public calls and compare code and
 * text. Where replacement matters, an older error is planted first, so that a call which records
 * nothing is caught.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/error.h>
}

#include "support/player.h"

TEST(Error, FreshPlayerHasNoError) {
  PlayerPtr p = bare_player();
  // The message is an empty string and not NULL, so it can be printed without a check.
  EXPECT_STREQ(orvi_last_error(p.get()), "");
  EXPECT_EQ(orvi_last_error_code(p.get()), 0);
}

TEST(Error, RecordsAndReturnsCode) {
  PlayerPtr p = bare_player();
  // The setter returns the code it was given, so a failing function can record and return in one
  // statement; ORVI_ERR_RANGE comes back as -6.
  EXPECT_EQ(orvi_set_err(p.get(), ORVI_ERR_RANGE, "stream index out of range"), -6);
  EXPECT_STREQ(orvi_last_error(p.get()), "stream index out of range");
  EXPECT_EQ(orvi_last_error_code(p.get()), -6);
  // A later message replaces the earlier one; nothing accumulates.
  EXPECT_EQ(orvi_set_err(p.get(), ORVI_ERR_INVALID, "stream %d is not video", 3), -4);
  EXPECT_STREQ(orvi_last_error(p.get()), "stream 3 is not video");
  EXPECT_EQ(orvi_last_error_code(p.get()), -4);
}

TEST(Error, CutsMessagesAt1023) {
  PlayerPtr p = bare_player();
  std::string big(2000, 'm');
  // Of 2000 characters the first 1023 are kept, which makes 1024 bytes with the terminator. The
  // tail is dropped without any sign of it.
  orvi_set_err(p.get(), ORVI_ERR_IO, "%s", big.c_str());
  EXPECT_EQ(std::string(orvi_last_error(p.get())), big.substr(0, 1023));
}

TEST(Error, FfmpegTextFollowsTheName) {
  PlayerPtr p = bare_player();
  // Two codes go in: the library's own, which is returned as -7, and FFmpeg's, which shows up only
  // as text after the name.
  EXPECT_EQ(orvi_set_err_av(p.get(), ORVI_ERR_SEEK, AVERROR(EIO), "av_seek_frame"), -7);
  char text[64];
  // The expected wording is fetched at run time, because the text for an errno value can differ
  // between platforms.
  orvi_av_err_text(AVERROR(EIO), text);
  EXPECT_EQ(std::string(orvi_last_error(p.get())), std::string("av_seek_frame: ") + text);
}

TEST(Error, NullPlayerRecordsNothing) {
  // Without a player there is nowhere to store the message, but the code still comes back, so
  // callers can return the setter's result unchecked.
  EXPECT_EQ(orvi_set_err(nullptr, -5, "x"), -5);
  EXPECT_EQ(orvi_set_err_av(nullptr, -3, AVERROR_EOF, "x"), -3);
  // The answer is ORVI_ERR_INVALID and not 0, which would read as "no error".
  EXPECT_EQ(orvi_last_error_code(nullptr), -4);
  EXPECT_STREQ(orvi_last_error(nullptr), "");
}

TEST(Error, OpenErrorIsCutAt511) {
  std::string big(700, 'o');
  set_open_err(-2, big.c_str(), 0);
  EXPECT_EQ(std::string(orvi_last_open_error()), big.substr(0, 511));
  // The 700 characters already fill the record, so adding an FFmpeg error must not change the 511
  // that are kept.
  set_open_err(-2, big.c_str(), AVERROR_EOF);
  EXPECT_EQ(std::string(orvi_last_open_error()), big.substr(0, 511));
  EXPECT_EQ(orvi_last_open_error_code(), -2);
}

TEST(Error, OpenErrorPersistsAcrossSuccessfulOpens) {
  char eof_text[64];
  orvi_av_err_text(AVERROR(ENOENT), eof_text);
  EXPECT_EQ(orvi_open_path("/nonexistent/first.mkv", nullptr), nullptr);
  EXPECT_EQ(orvi_open_path(fixture("garbage.bin").c_str(), nullptr), nullptr);
  // Copied rather than kept as a pointer, so the comparison below uses the text as it is now,
  // whatever later opens do to the storage.
  std::string second = orvi_last_open_error();
  EXPECT_EQ(orvi_last_open_error_code(), -2);

  orvi_player *ok = orvi_open_path(fixture("av.mkv").c_str(), nullptr);
  ASSERT_NE(ok, nullptr);
  orvi_close(ok);
  // A successful open does not clear the record. It therefore means something only after an open
  // has returned NULL; a non-empty message alone is no sign of failure.
  EXPECT_EQ(std::string(orvi_last_open_error()), second);
  EXPECT_EQ(orvi_last_open_error_code(), -2);
}

// An open refused before the demuxer is reached still says why, so that a
// host never prints the message of an earlier failure.
TEST(Error, EveryRefusedOpenSetsTheOpenError) {
  // Zeroed, so the table exists but its read pointer is null, which is a different refusal from
  // passing no table.
  orvi_io no_read{};
  const struct {
    const char *name;
    // Wrapped in a function so that the open runs inside the loop, after the stale failure, and
    // not while the array is built.
    std::function<orvi_player *()> open;
    int code;
    const char *text;
  } cases[] = {
      {"empty path", [] { return orvi_open_path("", nullptr); }, -4, "no path or URL given"},
      {"NULL path", [] { return orvi_open_path(nullptr, "{}"); }, -4, "no path or URL given"},
      {"NULL io", [] { return orvi_open_io(nullptr, "x.mkv", nullptr); }, -4, "no I/O callbacks given"},
      {"no read", [&] { return orvi_open_io(&no_read, "x.mkv", nullptr); }, -4, "no read callback given"},
  };
  for (const auto &c : cases) {
    // A stale failure first: each refusal must replace it.
    ASSERT_EQ(orvi_open_path("/nonexistent/first.mkv", nullptr), nullptr);
    // The stale code -2 differs from the -4 each case expects, so a refusal that left the record
    // untouched would fail on the code as well.
    ASSERT_EQ(orvi_last_open_error_code(), -2);
    EXPECT_EQ(c.open(), nullptr) << c.name;
    EXPECT_EQ(orvi_last_open_error_code(), c.code) << c.name;
    EXPECT_STREQ(orvi_last_open_error(), c.text) << c.name;
  }
}

// Each thread reads the error of its own last open: both threads fail before
// either reads, and neither sees the other's failure (nor the main thread's).
TEST(Error, OpenErrorIsPerThread) {
  ASSERT_EQ(orvi_open_path("", nullptr), nullptr);  // the main thread's own failure
  std::barrier both_failed(2);
  // Each thread fills its own instance and the main thread reads them after the joins, so no lock
  // is needed.
  struct Seen {
    int code = 0;
    std::string text;
  } missing, garbage;
  auto fail_then_read = [&](const std::string &path, Seen *seen) {
    // EXPECT and not ASSERT: returning before the barrier would leave the other thread waiting
    // forever, and the joins with it.
    EXPECT_EQ(orvi_open_path(path.c_str(), nullptr), nullptr);
    both_failed.arrive_and_wait();
    seen->code = orvi_last_open_error_code();
    seen->text = orvi_last_open_error();
  };
  std::thread a(fail_then_read, "/nonexistent/orvi-thread.mkv", &missing);
  std::thread b(fail_then_read, fixture("garbage.bin"), &garbage);
  a.join();
  b.join();
  char enoent[64];
  orvi_av_err_text(AVERROR(ENOENT), enoent);
  EXPECT_EQ(missing.code, -2);
  EXPECT_EQ(missing.text, std::string("avformat_open_input: ") + enoent);
  EXPECT_EQ(garbage.code, -2);
  // Both threads see -2, so only the text can show whether one read the other's failure.
  EXPECT_NE(garbage.text, missing.text);
  EXPECT_EQ(garbage.text.rfind("avformat_open_input: ", 0), 0u) << garbage.text;
  // The workers failed after the main thread did, so a shared record would hold -2 by now.
  EXPECT_EQ(orvi_last_open_error_code(), -4);
  EXPECT_STREQ(orvi_last_open_error(), "no path or URL given");
}

// Every failure a host can cause by what it passes leaves its code and a
// message saying what was wrong, never an empty or an older one.
TEST(Error, HostMistakesLeaveAMessage) {
  // Present but too short, which is a different mistake from passing no buffer.
  char small[4];
  char buf[4096];
  const std::string long_text(9000, 'x');
  struct Case {
    const char *name;
    std::function<int(orvi_player *)> call;
    int code;
    // Prefixes ending in a colon leave the detail open and check only which call is speaking.
    const char *message;  // what the message starts with
  } cases[] = {
      {"rate -1", [](orvi_player *p) { return orvi_set_rate(p, -1); }, -4, "set_rate: -1 is not a rate"},
      {"rate 9", [](orvi_player *p) { return orvi_set_rate(p, 9); }, -4, "set_rate: 9 is not a rate"},
      {"config array", [](orvi_player *p) { return orvi_set_config(p, "[1]"); }, -4, "set_config: "},
      {"config broken", [](orvi_player *p) { return orvi_set_config(p, "{"); }, -4, "set_config: "},
      {"attachment 99", [](orvi_player *p) { return orvi_attachment_data(p, 99, nullptr, 0); }, -6,
       "attachment 99 does not exist (the source has 1)"},
      {"attachment -1", [](orvi_player *p) { return orvi_attachment_data(p, -1, nullptr, 0); }, -6,
       "attachment -1 does not exist"},
      {"no backend table", [](orvi_player *p) { return orvi_install_backend(p, nullptr); }, -4,
       "install_backend: no table"},
      {"select out of range", [](orvi_player *p) { return orvi_select(p, 9, -1, -1, -1); }, -6, "stream index"},
      {"select wrong kind", [](orvi_player *p) { return orvi_select(p, 1, -1, -1, -1); }, -4,
       "stream 1 is not video"},
      {"window backwards", [&](orvi_player *p) { return orvi_sub_peek_window(p, 2, 10, 5, buf, sizeof buf); },
       -4, "sub_peek_window: the window ends before it starts"},
      {"window no buffer", [](orvi_player *p) { return orvi_sub_peek_window(p, 2, 0, 5, nullptr, 0); }, -4,
       "sub_peek_window: no buffer"},
      {"window not subtitle", [&](orvi_player *p) { return orvi_sub_peek_window(p, 0, 0, 5, buf, sizeof buf); },
       -6, "sub_peek_window: stream 0 is not a subtitle"},
      {"window beyond table", [&](orvi_player *p) { return orvi_sub_peek_window(p, 40, 0, 5, buf, sizeof buf); },
       -6, "sub_peek_window: stream 40 is not in the table of 4"},
      {"window none selected", [&](orvi_player *p) { return orvi_sub_peek_window(p, -1, 0, 5, buf, sizeof buf); },
       -6, "sub_peek_window: no subtitle stream is selected"},
      {"window too small",
       [&](orvi_player *p) { return orvi_sub_peek_window(p, 2, 0, 30000000, small, sizeof small); }, -4,
       "sub_peek_window: "},
      {"next cue too small", [&](orvi_player *p) { return orvi_next_subtitle(p, 2, small, sizeof small); }, -4,
       "next_subtitle: "},
      {"next cue not subtitle", [&](orvi_player *p) { return orvi_next_subtitle(p, 1, buf, sizeof buf); }, -6,
       "next_subtitle: stream 1 is not a subtitle"},
      {"override no cue", [](orvi_player *p) { return orvi_sub_set_cue_override(p, 2, 50, "x"); }, -6,
       "cue override: stream 2 has no cue 50 (it has 2)"},
      {"override not subtitle", [](orvi_player *p) { return orvi_sub_set_cue_override(p, 0, 0, "x"); }, -6,
       "cue override: stream 0 is not a subtitle"},
      {"override too long",
       [&](orvi_player *p) { return orvi_sub_set_cue_override(p, 2, 0, long_text.c_str()); }, -4,
       "cue override: 9000 bytes of text, at most 8192"},
      {"clear overrides", [](orvi_player *p) { return orvi_sub_clear_overrides(p, 1); }, -6,
       "clear overrides: stream 1 is not a subtitle"},
      {"external no path", [](orvi_player *p) { return orvi_add_external_subtitle(p, nullptr); }, -4,
       "external subtitle: no path"},
      {"external no read", [](orvi_player *p) { return orvi_add_external_subtitle_io(p, nullptr, "x.srt"); }, -4,
       "external subtitle (io): no read callback"},
  };
  for (const Case &c : cases) {
    // A fresh player for each row, so that no selection, override or track carries over into the
    // next.
    PlayerPtr p = open_fixture("rich.mkv");  // video, audio, subtitle, font
    ASSERT_TRUE(p);
    ASSERT_EQ(orvi_sub_count(p.get()), 2);  // the cues are read
    // No row expects -1, so a call that returns its code without recording it fails the checks
    // below.
    orvi_set_err(p.get(), -1, "an older message");
    EXPECT_EQ(c.call(p.get()), c.code) << c.name;
    EXPECT_EQ(orvi_last_error_code(p.get()), c.code) << c.name;
    const std::string msg = orvi_last_error(p.get());
    EXPECT_EQ(msg.rfind(c.message, 0), 0u) << c.name << ": " << msg;
  }
}
