// The command-line host, run as a program.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "cli/common.h"
#include "support/fixtures.h"
#include "support/player.h"
#include "support/run.h"

namespace fs = std::filesystem;

namespace {

// Lists the direct children only, without descending. The set removes the dependence on
// directory_iterator's unspecified order, and a missing directory throws, which fails the test.
std::set<std::string> entries(const fs::path &dir) {
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// GoogleTest builds a new fixture object for every test, so each one starts with its own temporary
// directory and sees no files from another.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty path means that no directory could be made. A fatal failure in SetUp keeps the test
    // body from running.
    ASSERT_FALSE(tmp.path.empty());
  }
  TempDir tmp;
};

}  // namespace

TEST_F(Cli, ExtractKeepsEveryNameInsideTheDirectory) {
  // The target lies two levels down, so "../../" would land in tmp itself.
  const fs::path target = tmp.path / "a" / "b" / "out";
  // Only the parent is created. The command makes the last directory itself, but not missing ones
  // above it, as the "x/y" row in UsageAndFailures shows.
  fs::create_directories(target.parent_path());
  CliRun r = run_cli(tmp.path, {"attachments", fixture("hostile_names.mkv"), "--extract", target.string()});
  // A refused name does not stop the run: of seven attachments, numbers 2, 3 and 4 are skipped and
  // the other four are written, yet the exit status still reports the failure.
  EXPECT_EQ(r.status, 1) << "three names are refused";

  // A name is reduced to its last path component, so "../../escape.bin" becomes "escape.bin"
  // inside the target.
  EXPECT_EQ(entries(target), (std::set<std::string>{"escape.bin", "abs.bin", "inner.bin", "plain.bin"}));
  EXPECT_EQ(slurp(target / "escape.bin"), "payload-one");
  EXPECT_EQ(slurp(target / "abs.bin"), "second payload");
  EXPECT_EQ(slurp(target / "inner.bin"), "second payload");
  EXPECT_EQ(slurp(target / "plain.bin"), "payload-one");
  // Every level from tmp down to the target's parent is listed, so a file written one, two or
  // three levels above the target would show up.
  EXPECT_EQ(entries(tmp.path), std::set<std::string>{"a"});
  EXPECT_EQ(entries(tmp.path / "a"), std::set<std::string>{"b"});
  EXPECT_EQ(entries(tmp.path / "a" / "b"), std::set<std::string>{"out"});
  EXPECT_FALSE(fs::exists("/nonexistent-orvi"));

  for (const char *msg : {"attachment 2: no usable file name in '..'; skipped",
                          "attachment 3: no usable file name in 'fonts/.'; skipped",
                          "attachment 4: no usable file name in 'fonts/'; skipped"})
    EXPECT_NE(r.err.find(msg), std::string::npos) << msg << "\n" << r.err;
  // The listing shows the name as stored in the file; only extraction shortens it. The 11 bytes
  // are the length of "payload-one".
  EXPECT_NE(r.out.find("attachments: 7\n0  stream 1  11 bytes  application/octet-stream  ../../escape.bin\n"),
            std::string::npos)
      << r.out;
}

TEST_F(Cli, ExtractsAFontIntoANewDirectory) {
  const fs::path target = tmp.path / "fonts";
  CliRun r = run_cli(tmp.path, {"attachments", fixture("rich.mkv"), "--extract", target.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(entries(target), std::set<std::string>{"DejaVuSans.ttf"});
  // The attachment is compared with the font installed on the system, so this test needs that file
  // to be present and identical to the one inside the clip.
  const std::string font = slurp("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  EXPECT_EQ(slurp(target / "DejaVuSans.ttf"), font);
  EXPECT_EQ(r.out, "attachments: 1\n0  stream 3  " + std::to_string(font.size()) +
                       " bytes  application/x-truetype-font  DejaVuSans.ttf\nwrote " +
                       (target / "DejaVuSans.ttf").string() + " (" + std::to_string(font.size()) +
                       " bytes)\n");
}

TEST_F(Cli, InfoPrintsTheLibraryText) {
  PlayerPtr p = open_fixture("rich.mkv");
  ASSERT_TRUE(p);
  // The text from the library is the reference: the command may add a final newline in plain mode
  // and white space in pretty mode, but nothing else.
  const std::string compact = orvi_info_json(p.get());

  CliRun plain = run_cli(tmp.path, {"info", fixture("rich.mkv")});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, compact + "\n");

  CliRun pretty = run_cli(tmp.path, {"info", "--pretty", fixture("rich.mkv")});
  ASSERT_EQ(pretty.status, 0) << pretty.err;
  // rfind with position 0 can match only at the very start, so a result of 0 means that the output
  // begins with this text.
  EXPECT_EQ(pretty.out.rfind("{\n  \"format\": {\n    \"format_name\": \"matroska,webm\",\n"
                             "    \"title\": \"Rich \\\"clip\\\" é\",\n",
                             0),
            0u)
      << pretty.out;
  EXPECT_NE(pretty.out.find("\n  \"attachments\": [\n    {\n      \"index\": 3,\n"), std::string::npos);
  EXPECT_NE(pretty.out.find("\"hdr\": null,"), std::string::npos);
  rapidjson::Document a, b;
  a.Parse(compact.c_str());
  b.Parse(pretty.out.c_str());
  // Both texts must parse before they are compared, because two failed documents could compare
  // equal and hide the error.
  ASSERT_FALSE(a.HasParseError());
  ASSERT_FALSE(b.HasParseError());
  EXPECT_TRUE(a == b) << "indenting changes no value";

  // This clip has no attachments, which shows that an empty array stays on one line as [] instead
  // of being broken up.
  CliRun empty = run_cli(tmp.path, {"info", "--pretty", fixture("one_chapter.mkv")});
  EXPECT_NE(empty.out.find("\n  \"attachments\": [],\n"), std::string::npos) << empty.out;
}

TEST_F(Cli, ChaptersListing) {
  CliRun r = run_cli(tmp.path, {"chapters", fixture("rich.mkv")});
  EXPECT_EQ(r.status, 0);
  // At 0, 1, 2 s of the container, measured from the source's start.
  const double s = static_cast<double>(-ffprobe_start_ticks(fixture("rich.mkv"))) / 1e7;
  char want[200];
  std::snprintf(want, sizeof want,
                "chapters: 3\n"
                "0  start %.3f  end %.3f  id 1  Opening\n"
                "1  start %.3f  end %.3f  id 2  Middle\n"
                "2  start %.3f  end %.3f  id 3  \n",
                s, s + 1, s + 1, s + 2, s + 2, s + 3);
  EXPECT_EQ(r.out, want);
  // A single chapter is not listed by default; setting chapters_min to 1 brings it out. Its times
  // are negative because it lies before the source's start.
  r = run_cli(tmp.path, {"chapters", fixture("one_chapter.mkv")});
  EXPECT_EQ(r.out, "chapters: 0\n");
  r = run_cli(tmp.path, {"chapters", fixture("one_chapter.mkv"), "--config", R"({"chapters_min":1})"});
  EXPECT_EQ(r.out, "chapters: 1\n0  start -1.400  end -0.900  id 1  Only\n");
}

// Status 2 stands for a command line that is wrong in itself, 1 for a valid command that failed,
// and 0 for help. An empty directory name counts as a missing one.
TEST_F(Cli, UsageAndFailures) {
  const std::string rich = fixture("rich.mkv");
  const std::string file = (tmp.path / "plain-file").string();
  // The unnamed stream is destroyed at the end of the statement, so the file is written and closed
  // before the command meets it.
  std::ofstream(file) << "x";
  struct {
    std::vector<std::string> args;
    int status;
    const char *err;
  } cases[] = {
      {{"info"}, 2, "orvi info: missing FILE\n"},
      {{"info", rich, "--extract", "d"}, 2, "orvi info: unknown option '--extract'\n"},
      {{"chapters", rich, "--pretty"}, 2, "orvi chapters: unknown option '--pretty'\n"},
      {{"info", rich, rich}, 2, "unexpected argument"},
      {{"attachments", rich, "--extract"}, 2, "orvi attachments: --extract needs a directory\n"},
      {{"attachments", rich, "--extract", ""}, 2, "orvi attachments: --extract needs a directory\n"},
      {{"info", rich, "--config"}, 2, "orvi info: --config needs a JSON text\n"},
      {{"attachments", rich, "--extract", file}, 1, "is not a directory\n"},
      {{"attachments", rich, "--extract", (tmp.path / "x" / "y").string()}, 1, "cannot create"},
      {{"chapters", (tmp.path / "missing.mkv").string()}, 1, "missing.mkv: No such file or directory\n"},
      {{"info", "--help"}, 0, ""},
      {{"attachments", "-h"}, 0, ""},
  };
  for (const auto &c : cases) {
    CliRun r = run_cli(tmp.path, c.args);
    const std::string label = c.args[0] + (c.args.size() > 1 ? " " + c.args.back() : "");
    EXPECT_EQ(r.status, c.status) << label << "\n" << r.err;
    // The expected text may stand anywhere in the error output. For the help rows it is empty,
    // which find matches at once, so those rows say nothing about stderr.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << label << "\n" << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.out.rfind("usage: orvi " + c.args[0], 0), 0u) << r.out;
    }
  }
}

// Library messages in the user's terms: no function names, a plain text for
// the code when nothing else is left.
TEST(CliMessages, UserTerms) {
  // A leading FFmpeg function name is cut off, with or without "(io)", while other prefixes such
  // as "spdif:" stay. The code chooses the text only if no message remains: a bare
  // "avcodec_alloc_context3" with -5 becomes "out of memory", and a null message with -4 becomes
  // "invalid request", but "probe failed" is kept despite its code.
  const struct {
    int code;
    const char *msg;
    const char *want;
  } cases[] = {
      {-2, "avformat_open_input: No such file or directory", "No such file or directory"},
      {-2, "avformat_open_input(io): End of file", "End of file"},
      {-7, "av_seek_frame: Operation not permitted", "Operation not permitted"},
      {-3, "avcodec_send_packet: Invalid data found when processing input",
       "Invalid data found when processing input"},
      {-5, "avcodec_alloc_context3", "out of memory"},
      {-3, "avcodec_parameters_to_context", "cannot be decoded"},
      {-2, "probe failed", "probe failed"},
      {-6, "stream index out of range", "stream index out of range"},
      {-3, "spdif: write_frame x", "spdif: write_frame x"},
      {-11, "", "read error"},
      {-4, nullptr, "invalid request"},
  };
  for (const auto &c : cases) EXPECT_EQ(cli::user_message(c.code, c.msg), c.want) << (c.msg ? c.msg : "null");
}
