#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <libavutil/error.h>
}

#include "support/player.h"

TEST(Error, FreshPlayerHasNoError) {
  PlayerPtr p = bare_player();
  EXPECT_STREQ(orvi_last_error(p.get()), "");
  EXPECT_EQ(orvi_last_error_code(p.get()), 0);
}

TEST(Error, RecordsAndReturnsCode) {
  PlayerPtr p = bare_player();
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
  orvi_set_err(p.get(), ORVI_ERR_IO, "%s", big.c_str());
  EXPECT_EQ(std::string(orvi_last_error(p.get())), big.substr(0, 1023));
}

TEST(Error, FfmpegTextFollowsTheName) {
  PlayerPtr p = bare_player();
  EXPECT_EQ(orvi_set_err_av(p.get(), ORVI_ERR_SEEK, AVERROR(EIO), "av_seek_frame"), -7);
  char text[64];
  orvi_av_err_text(AVERROR(EIO), text);
  EXPECT_EQ(std::string(orvi_last_error(p.get())), std::string("av_seek_frame: ") + text);
}

TEST(Error, NullPlayerRecordsNothing) {
  EXPECT_EQ(orvi_set_err(nullptr, -5, "x"), -5);
  EXPECT_EQ(orvi_set_err_av(nullptr, -3, AVERROR_EOF, "x"), -3);
  EXPECT_EQ(orvi_last_error_code(nullptr), -4);
  EXPECT_STREQ(orvi_last_error(nullptr), "");
}

TEST(Error, OpenErrorIsCutAt511) {
  std::string big(700, 'o');
  set_open_err(-2, big.c_str(), 0);
  EXPECT_EQ(std::string(orvi_last_open_error()), big.substr(0, 511));
  set_open_err(-2, big.c_str(), AVERROR_EOF);
  EXPECT_EQ(std::string(orvi_last_open_error()), big.substr(0, 511));
  EXPECT_EQ(orvi_last_open_error_code(), -2);
}

TEST(Error, OpenErrorPersistsAcrossSuccessfulOpens) {
  char eof_text[64];
  orvi_av_err_text(AVERROR(ENOENT), eof_text);
  EXPECT_EQ(orvi_open_path("/nonexistent/first.mkv", nullptr), nullptr);
  EXPECT_EQ(orvi_open_path(fixture("garbage.bin").c_str(), nullptr), nullptr);
  std::string second = orvi_last_open_error();
  EXPECT_EQ(orvi_last_open_error_code(), -2);

  orvi_player *ok = orvi_open_path(fixture("av.mkv").c_str(), nullptr);
  ASSERT_NE(ok, nullptr);
  orvi_close(ok);
  EXPECT_EQ(std::string(orvi_last_open_error()), second);
  EXPECT_EQ(orvi_last_open_error_code(), -2);

  // Refusals before the demuxer opens leave the open error as it was.
  EXPECT_EQ(orvi_open_path("", nullptr), nullptr);
  EXPECT_EQ(orvi_open_path(nullptr, nullptr), nullptr);
  EXPECT_EQ(orvi_open_io(nullptr, nullptr, nullptr), nullptr);
  orvi_io no_read{};
  EXPECT_EQ(orvi_open_io(&no_read, "x.mkv", nullptr), nullptr);
  EXPECT_EQ(std::string(orvi_last_open_error()), second);
}
