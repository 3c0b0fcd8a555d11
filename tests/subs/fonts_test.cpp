// Fonts for the subtitle renderer: attachments, the configured directory,
// the system directories, and the loader's budgets.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include "subs/subs.h"
#include "support/player.h"
#include "support/run.h"

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path &path, size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary);
  std::string chunk(bytes < 65536 ? bytes : 65536, 'f');
  for (size_t left = bytes; left > 0;) {
    size_t n = left < chunk.size() ? left : chunk.size();
    f.write(chunk.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

void add_attachment(orvi_player *p, const char *filename) {
  orvi_stream *s = add_stream(p, AVMEDIA_TYPE_ATTACHMENT, AV_CODEC_ID_TTF);
  ASSERT_TRUE(s);
  AVCodecParameters *par = s->st->codecpar;
  par->extradata = static_cast<uint8_t *>(av_mallocz(64 + AV_INPUT_BUFFER_PADDING_SIZE));
  par->extradata_size = 64;
  if (filename) av_dict_set(&s->st->metadata, "filename", filename, 0);
}

std::string cfg_fonts(const fs::path &dir) { return "{\"fonts_dir\":\"" + dir.string() + "\"}"; }

}  // namespace

TEST(Fonts, AttachmentsWithAFontNameAreAdded) {
  PlayerPtr p = bare_player();
  ASSERT_TRUE(p);
  std::snprintf(p->cfg.fonts_dir, sizeof p->cfg.fonts_dir, "/nonexistent-orvi-fonts");
  add_attachment(p.get(), "SUBTITLE.TTF");  // upper-case extension
  add_attachment(p.get(), nullptr);         // named "attachment": no extension
  add_attachment(p.get(), "notes.txt");
  add_attachment(p.get(), "Other.Otf");
  ASSERT_EQ(orvi_ass_init(p.get(), 640, 360), 0);
  ASSERT_TRUE(p->subs);
  EXPECT_EQ(p->subs->attachment_fonts, 2);
}

TEST(Fonts, FontsDirLoads24FilesAndKeepsTheSystemOut) {
  TempDir dir;
  for (int i = 0; i < 30; ++i) write_file(dir.path / ("f" + std::to_string(i) + ".ttf"), 1024);
  write_file(dir.path / "readme.txt", 100);
  write_file(dir.path / ".hidden.ttf", 100);
  PlayerPtr p = open_fixture("subs_srt.mkv", cfg_fonts(dir.path).c_str());
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_ass_init(p.get(), 160, 120), 0);
  EXPECT_EQ(p->subs->dir_fonts, 24);
  EXPECT_EQ(fs::path(p->subs->default_font).parent_path(), dir.path);
  // Another size reconfigures; the fonts are not loaded again.
  ASSERT_EQ(orvi_ass_init(p.get(), 320, 240), 0);
  EXPECT_EQ(p->subs->dir_fonts, 24);
  EXPECT_EQ(p->subs->ass_w, 320);
}

// Fonts found in the configured directory keep the system directories out.
TEST(Fonts, SystemDirectoriesSkippedOnceADirectoryGaveFonts) {
  TempDir dir;
  write_file(dir.path / "one.ttf", 100);
  write_file(dir.path / "sub/two.otc", 100);
  PlayerPtr p = bare_player();
  ASSERT_TRUE(p);
  std::snprintf(p->cfg.fonts_dir, sizeof p->cfg.fonts_dir, "%s", dir.path.c_str());
  ASSERT_EQ(orvi_ass_init(p.get(), 64, 64), 0);
  EXPECT_EQ(p->subs->dir_fonts, 2);
}

TEST(Fonts, DirectoryDepthAndByteBudget) {
  TempDir dir;
  write_file(dir.path / "a/b/c/three.otf", 10);
  write_file(dir.path / "a/b/c/d/four.otf", 10);  // four levels down: not entered
  PlayerPtr p = bare_player();
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_ass_init(p.get(), 64, 64), 0);  // loads the system fonts
  int32_t count = 24;
  uint64_t bytes = 16777216;
  EXPECT_EQ(ass_load_font_dir(p.get(), dir.path.c_str(), 0, &count, &bytes), 1);
  EXPECT_EQ(count, 23);
  EXPECT_EQ(bytes, 16777216u - 10);
  EXPECT_EQ(ass_load_font_dir(p.get(), dir.path.c_str(), 4, nullptr, nullptr), 0);
  count = 0;
  EXPECT_EQ(ass_load_font_dir(p.get(), dir.path.c_str(), 0, &count, nullptr), 0);

  // A file of exactly 16 MiB fits an untouched budget; one byte more does not.
  TempDir big;
  write_file(big.path / "exact.ttf", 16777216);
  bytes = 16777216;
  EXPECT_EQ(ass_load_font_dir(p.get(), big.path.c_str(), 0, nullptr, &bytes), 1);
  EXPECT_EQ(bytes, 0u);
  fs::remove(big.path / "exact.ttf");
  write_file(big.path / "over.ttf", 16777217);
  EXPECT_EQ(ass_load_font_dir(p.get(), big.path.c_str(), 0, nullptr, nullptr), 0);
  // A file larger than what is left is skipped; a smaller one after it fits.
  write_file(big.path / "small.ttf", 100);
  bytes = 1000;
  EXPECT_EQ(ass_load_font_dir(p.get(), big.path.c_str(), 0, nullptr, &bytes), 1);
  EXPECT_EQ(bytes, 900u);
}

// Without a configured directory the system directories provide the fonts
// (the build machine has DejaVu in /usr/share/fonts).
TEST(Fonts, SystemDirectoriesWhenNoDirectoryGivesFonts) {
  PlayerPtr p = bare_player();
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_ass_init(p.get(), 64, 64), 0);
  EXPECT_GT(p->subs->dir_fonts, 0);
  EXPECT_LE(p->subs->dir_fonts, 24);
  EXPECT_EQ(std::string(p->subs->default_font).rfind("/usr/share/fonts/", 0), 0u) << p->subs->default_font;
  orvi_ass_close(p.get());
  EXPECT_FALSE(p->subs);
  orvi_ass_close(p.get());  // twice is harmless
}
