/*
 * Tests orvi_combine, which joins the video stream of one file and the audio stream of another in
 * one output. The tests call it on fixtures, then check its return code, the message
 * orvi_combine_last_error holds for the calling thread and, through ffprobe, the streams, packet
 * counts and container of the result. Output files go to a temporary directory made anew for each
 * test, and sources are copied there first where a test names one of them as the output.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "orvi.h"
#include "support/alloc_fail.h"
#include "support/command.h"
#include "support/fixtures.h"
#include "support/run.h"

namespace fs = std::filesystem;

namespace {

// The output options drop section wrappers and keys, so the result is bare values, one to a line,
// each ended by a newline that expected strings must include. The path stands in single quotes for
// the shell and so must not contain one.
std::string probe(const std::string &path, const char *entries, const char *extra = "") {
  return command_output(std::string("ffprobe -v error ") + extra + " -show_entries " + entries +
                        " -of default=nw=1:nk=1 '" + path + "' 2>/dev/null");
}

// Packets of one stream as ffprobe counts them.
int packets(const std::string &path, int stream) {
  // -count_packets makes ffprobe read the stream through, so the number is of packets really there
  // and not a figure from the container's header.
  std::string n = probe(path, "stream=nb_read_packets",
                        ("-count_packets -select_streams " + std::to_string(stream)).c_str());
  return n.empty() ? -1 : std::stoi(n);
}

// GoogleTest builds a new object for each test, and with it a new tmp. SetUp stops the test when
// the directory could not be made: with an empty path, out() would give names relative to the
// working directory.
class Combine : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(tmp.path.empty()); }
  std::string out(const char *name) const { return (tmp.path / name).string(); }
  TempDir tmp;
};

}  // namespace

TEST_F(Combine, VideoOfOneFileThenAudioOfAnotherWithEveryPacket) {
  struct {
    const char *video;
    int video_stream;  // the best video stream of the video file
    const char *audio;
    int audio_stream;
    const char *audio_codec;
  } cases[] = {
      {"av.mkv", 0, "aac44_stereo.mkv", 0, "aac"},
      {"audio_first.mkv", 1, "pcm48_mono.mkv", 0, "pcm_s16le"},  // video after audio
      {"seek_b.mkv", 0, "av.mkv", 1, "aac"},                       // the audio file has video too
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.video) + " + " + c.audio);
    // Each round reuses the name, so from the second case on an existing output is replaced.
    const std::string path = out("both.mkv");
    ASSERT_EQ(orvi_combine(fixture(c.video).c_str(), fixture(c.audio).c_str(), path.c_str(), nullptr), 0)
        << orvi_combine_last_error();
    EXPECT_STREQ(orvi_combine_last_error(), "");
    // ffprobe prints index, codec_name, codec_type in its own order, not the order asked for.
    // Video must come out as stream 0 and audio as stream 1, even from audio_first.mkv, where the
    // video is stream 1.
    EXPECT_EQ(probe(path, "stream=index,codec_type,codec_name"),
              std::string("0\nh264\nvideo\n1\n") + c.audio_codec + "\naudio\n");
    EXPECT_EQ(packets(path, 0), packets(fixture(c.video), c.video_stream));
    EXPECT_EQ(packets(path, 1), packets(fixture(c.audio), c.audio_stream));
    EXPECT_EQ(probe(path, "format=format_name"), "matroska,webm\n");
  }
}

TEST_F(Combine, TheFormatNameOrElseTheFileNameChoosesTheMuxer) {
  const std::string v = fixture("av.mkv"), a = fixture("aac44_stereo.mkv");
  // The extension and the format name disagree here, and the format name must win.
  const std::string mp4 = out("named.mp4");
  ASSERT_EQ(orvi_combine(v.c_str(), a.c_str(), mp4.c_str(), "matroska"), 0) << orvi_combine_last_error();
  EXPECT_EQ(probe(mp4, "format=format_name"), "matroska,webm\n");

  // An unknown format name is no error as long as the extension gives a muxer.
  const std::string mkv = out("unknown-name.mkv");
  ASSERT_EQ(orvi_combine(v.c_str(), a.c_str(), mkv.c_str(), "no-such-muxer"), 0) << orvi_combine_last_error();
  EXPECT_EQ(probe(mkv, "format=format_name"), "matroska,webm\n");

  const std::string plain_mp4 = out("by-extension.mp4");
  ASSERT_EQ(orvi_combine(v.c_str(), a.c_str(), plain_mp4.c_str(), nullptr), 0) << orvi_combine_last_error();
  EXPECT_EQ(probe(plain_mp4, "format=format_name"), "mov,mp4,m4a,3gp,3g2,mj2\n");
  EXPECT_EQ(packets(plain_mp4, 0), packets(v, 0));

  // Neither the format name nor the file name gives a muxer now, so the call fails and must leave
  // no file behind.
  const std::string bare = out("no-extension");
  EXPECT_EQ(orvi_combine(v.c_str(), a.c_str(), bare.c_str(), "no-such-muxer"), -2);
  EXPECT_EQ(std::string(orvi_combine_last_error()), "no muxer for " + bare);
  EXPECT_FALSE(fs::exists(bare));
  EXPECT_EQ(orvi_combine(v.c_str(), a.c_str(), bare.c_str(), nullptr), -2);
}

TEST_F(Combine, EachFailureHasItsCodeAndMessage) {
  const std::string v = fixture("av.mkv"), a = fixture("aac44_stereo.mkv"), o = out("o.mkv");
  const std::string missing = out("missing.mkv"), video_only = fixture("gap.mkv"),
                    audio_only = fixture("pcm48_mono.mkv"), garbage = fixture("garbage.bin");
  const std::string no_dir = (tmp.path / "no-such-dir" / "o.mkv").string();
  // Unless a row says otherwise, one argument is wrong and the rest are good, so code and message
  // can be tied to it. Code -2 covers both an input that does not open and a refused header; only
  // the message tells them apart. The pointers refer to the strings above, which must outlive the
  // table.
  struct {
    const char *video, *audio, *output, *format;
    int code;
    std::string message;
  } cases[] = {
      {nullptr, a.c_str(), o.c_str(), nullptr, -4, "null path"},
      {v.c_str(), nullptr, o.c_str(), nullptr, -4, "null path"},
      {v.c_str(), a.c_str(), nullptr, nullptr, -4, "null path"},
      {missing.c_str(), a.c_str(), o.c_str(), nullptr, -2, "open " + missing},
      {garbage.c_str(), a.c_str(), o.c_str(), nullptr, -2, "open " + garbage},
      {v.c_str(), missing.c_str(), o.c_str(), nullptr, -2, "open " + missing},
      {audio_only.c_str(), a.c_str(), o.c_str(), nullptr, -6, "no video in " + audio_only},
      {v.c_str(), video_only.c_str(), o.c_str(), nullptr, -6, "no audio in " + video_only},
      // Both faults: the video one is reported.
      {audio_only.c_str(), video_only.c_str(), o.c_str(), nullptr, -6, "no video in " + audio_only},
      {v.c_str(), a.c_str(), no_dir.c_str(), nullptr, -11, "cannot write " + no_dir},
      // ADTS takes one AAC stream only: the header is refused.
      {v.c_str(), a.c_str(), o.c_str(), "adts", -2, "write_header"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(orvi_combine(c.video, c.audio, c.output, c.format), c.code) << c.message;
    EXPECT_EQ(std::string(orvi_combine_last_error()), c.message);
  }
  // A long path is cut to 255 characters.
  const std::string long_path = "/nonexistent/" + std::string(400, 'x') + ".mkv";
  // The limit counts the "open " prefix too: the path has 13 + 400 + 4 = 417 characters, of which
  // 250 remain after the prefix.
  EXPECT_EQ(orvi_combine(long_path.c_str(), a.c_str(), o.c_str(), nullptr), -2);
  EXPECT_EQ(std::string(orvi_combine_last_error()), ("open " + long_path).substr(0, 255));
  // A success empties the message.
  ASSERT_EQ(orvi_combine(v.c_str(), a.c_str(), o.c_str(), nullptr), 0);
  EXPECT_STREQ(orvi_combine_last_error(), "");
}

TEST_F(Combine, AWriteThatFailsIsReported) {
  // The device takes no data: the muxer's writes fail as the file grows.
  ASSERT_TRUE(fs::exists("/dev/full"));
  const std::string v = fixture("seek.mkv"), a = fixture("aac44_stereo.mkv");
  int r = orvi_combine(v.c_str(), a.c_str(), "/dev/full", "matroska");
  EXPECT_EQ(r, -11);
  // Buffering decides which step first meets the full device, so three messages are accepted, but
  // the code must be -11 in each case.
  EXPECT_TRUE(std::string(orvi_combine_last_error()) == "write_frame" ||
              std::string(orvi_combine_last_error()) == "write_trailer" ||
              std::string(orvi_combine_last_error()) == "cannot write /dev/full")
      << orvi_combine_last_error();
}

TEST_F(Combine, PacketsThatCannotBeAllocatedAreReported) {
  const std::string v = fixture("av.mkv"), a = fixture("aac44_stereo.mkv"), o = out("o.mkv");
  // The expected refusals, 2 and then 1, mean that two packets are asked for, the second even
  // after the first was refused. The guard lives inside the loop, so each round starts with a new
  // one.
  for (int succeed : {0, 1}) {
    PacketAllocFailure fail(succeed);
    EXPECT_EQ(orvi_combine(v.c_str(), a.c_str(), o.c_str(), nullptr), -5);
    EXPECT_STREQ(orvi_combine_last_error(), "packet alloc");
    EXPECT_EQ(PacketAllocFailure::refused(), 2 - succeed);
  }
  // The output got its header and trailer, and no packet.
  EXPECT_GT(fs::file_size(o), 0u);
}

TEST_F(Combine, RefusesToWriteOverASource) {
  const std::string v = out("video.mkv"), a = out("audio.mkv"), link = out("link.mkv");
  fs::copy_file(fixture("av.mkv"), v);
  fs::copy_file(fixture("aac44_stereo.mkv"), a);
  // The link has another name but is the same file as the audio source, so comparing path strings
  // would not find the clash.
  fs::create_hard_link(a, link);
  // Kept to show that the refusal comes before the output is opened for writing, which would empty
  // the source.
  const std::string before_v = slurp(v), before_a = slurp(a);
  EXPECT_EQ(orvi_combine(v.c_str(), a.c_str(), v.c_str(), nullptr), -4);
  EXPECT_EQ(std::string(orvi_combine_last_error()), "output is a source: " + v);
  EXPECT_EQ(orvi_combine(v.c_str(), a.c_str(), link.c_str(), nullptr), -4);
  EXPECT_EQ(std::string(orvi_combine_last_error()), "output is a source: " + link);
  EXPECT_EQ(slurp(v), before_v);
  EXPECT_EQ(slurp(a), before_a);
}

TEST_F(Combine, EachThreadReadsItsOwnMessage) {
  // The promises fix the order: the other thread fails first, this one then fails with a different
  // message, and only after that does the other read its own. A message shared by both threads
  // would show the wrong text there.
  std::promise<void> failed_here, failed_there;
  std::string seen_there;
  std::thread other([&] {
    EXPECT_EQ(orvi_combine(nullptr, nullptr, nullptr, nullptr), -4);
    failed_there.set_value();
    failed_here.get_future().wait();
    seen_there = orvi_combine_last_error();
  });
  failed_there.get_future().wait();
  // Earlier tests on this thread may have left a message, so all that can be asked is that it is
  // not the other thread's.
  EXPECT_STRNE(orvi_combine_last_error(), "null path");
  EXPECT_EQ(orvi_combine("/nonexistent/v.mkv", "a", "o", nullptr), -2);
  failed_here.set_value();
  other.join();
  EXPECT_EQ(seen_there, "null path");
  EXPECT_STREQ(orvi_combine_last_error(), "open /nonexistent/v.mkv");
}
