#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/alloc_fail.h"
#include "support/command.h"
#include "support/mem_source.h"
#include "support/player.h"
#include "support/recording_backend.h"
#include "support/run.h"
#include "tools/tools.h"

namespace fs = std::filesystem;

namespace {

// What the ffmpeg tool makes of the frame at seconds, scaled bilinearly to
// RGBA of the given size; input options before the input.
std::vector<uint8_t> ffmpeg_rgba(const std::string &path, double seconds, int w, int h,
                                 const char *input_options = "") {
  char cmd[1024];
  std::snprintf(cmd, sizeof cmd,
                "ffmpeg -nostdin -loglevel error %s -ss %.3f -i '%s' -frames:v 1 -sws_flags bilinear "
                "-pix_fmt rgba -s %dx%d -f rawvideo -",
                input_options, seconds, path.c_str(), w, h);
  return command_bytes(cmd);
}

// A PNG or other picture file decoded to RGBA by the ffmpeg tool.
std::vector<uint8_t> decode_picture(const std::string &path) {
  return command_bytes("ffmpeg -nostdin -loglevel error -i '" + path + "' -f rawvideo -pix_fmt rgba -");
}

// The largest difference of one channel between two pictures.
int max_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  int worst = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

int64_t ticks(double seconds) { return static_cast<int64_t>(seconds * 1e7 + 0.5); }

// The reading position of the player's demuxer.
int64_t demux_pos(orvi_player *p) { return avio_tell(p->fmt->pb); }

}  // namespace

TEST(Grab, PixelsEqualTheFfmpegToolsFrameAtTheSameTime) {
  struct {
    const char *file;
    double at;
    int w, h;          // asked for; 0 keeps the stream's own
    int want_w, want_h;
    const char *ffmpeg_options = "";
  } cases[] = {
      {"av.mkv", 1.3, 0, 0, 160, 120},
      {"av.mkv", 0.0, 0, 0, 160, 120},
      {"av.mkv", 1.0, 80, 60, 80, 60},
      {"av.mp4", 0.7, 200, 150, 200, 150},
      {"seek_b.mkv", 3.3, 0, 0, 160, 120},  // B-frames
      {"bt709.mkv", 0.5, 0, 0, 160, 120},
      {"bt709.mkv", 1.2, 120, 90, 120, 90},
      {"full_range.mkv", 0.8, 0, 0, 160, 120},
      // 26 columns cropped on the left: the picture the stream means, not
      // the decoder's wider one scaled down.
      {"crop_left.mkv", 0.2, 0, 0, 300, 168, "-flags unaligned"},
      {"crop_left.mkv", 0.2, 150, 84, 150, 84, "-flags unaligned"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.at));
    PlayerPtr p = open_fixture(c.file);
    ASSERT_TRUE(p);
    const int bytes = c.want_w * c.want_h * 4;
    std::vector<uint8_t> ours(static_cast<size_t>(bytes));
    ASSERT_EQ(orvi_grab_frame(p.get(), ticks(c.at), c.w, c.h, ours.data(), bytes), bytes)
        << orvi_last_error(p.get());
    std::vector<uint8_t> theirs = ffmpeg_rgba(fixture(c.file), c.at, c.want_w, c.want_h, c.ffmpeg_options);
    ASSERT_EQ(theirs.size(), ours.size());
    EXPECT_LE(max_difference(ours, theirs), 2);
  }
}

// A damaged or odd stream can state a matrix, primaries and transfer that
// FFmpeg has no name for; the frames carry them as they are, and the
// picture converts as if none were stated.
TEST(Grab, ColoursOutsideFfmpegsTablesConvertAsUnstatedOnes) {
  PlayerPtr odd = open_fixture("odd_colours.mpg");
  PlayerPtr plain = open_fixture("plain_colours.mpg");
  ASSERT_TRUE(odd && plain);
  for (double at : {0.0, 0.5}) {
    SCOPED_TRACE(at);
    const int bytes = 64 * 48 * 4;
    std::vector<uint8_t> a(bytes), b(bytes);
    ASSERT_EQ(orvi_grab_frame(odd.get(), ticks(at), 0, 0, a.data(), bytes), bytes) << orvi_last_error(odd.get());
    ASSERT_EQ(orvi_grab_frame(plain.get(), ticks(at), 0, 0, b.data(), bytes), bytes) << orvi_last_error(plain.get());
    EXPECT_EQ(a, b);
  }
}

// In MPEG-TS and MPEG-PS the demuxer lands on the packet before the time,
// key frame or not; the picture is still the first frame at or after it, as
// decoding the source from its start finds it (the ffmpeg tool's -ss lands
// a GOP late there too, so it is no reference).
TEST(Grab, ContainersSoughtByTimeStampGiveTheFrameAtTheTime) {
  struct {
    const char *file;
    double at;
    int w, h;
  } cases[] = {
      {"qa_gop12.ts", 1.01, 96, 64},
      {"qa_gop12.ts", 2.01, 96, 64},
      {"qa_gop12.mpg", 1.01, 96, 64},
      {"qa_gop12.mpg", 2.01, 96, 64},
      {"seek.ts", 2.52, 160, 120},  // a container start of 1.4 s, a key frame every 2 s
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.at));
    PlayerPtr p = open_fixture(c.file);
    ASSERT_TRUE(p);
    std::vector<uint8_t> ours(static_cast<size_t>(c.w) * c.h * 4);
    ASSERT_EQ(orvi_grab_frame(p.get(), ticks(c.at), 0, 0, ours.data(), static_cast<int>(ours.size())),
              static_cast<int>(ours.size()))
        << orvi_last_error(p.get());
    char cmd[1024];
    std::snprintf(cmd, sizeof cmd,
                  "ffmpeg -nostdin -loglevel error -i '%s' -vf \"select=gte(t\\,%.3f)\" -frames:v 1 "
                  "-sws_flags bilinear -pix_fmt rgba -f rawvideo -",
                  fixture(c.file).c_str(), c.at);
    std::vector<uint8_t> theirs = command_bytes(cmd);
    ASSERT_EQ(theirs.size(), ours.size());
    EXPECT_LE(max_difference(ours, theirs), 2);
  }
}

TEST(Grab, AnswersTheByteCountWithoutABufferAndDoesNothingElse) {
  RecordingBackend rec;
  PlayerPtr p = open_fixture("av.mkv", nullptr, &rec.table);
  ASSERT_TRUE(p);
  const int64_t pos = demux_pos(p.get());
  const uint32_t epoch = orvi_source_epoch(p.get());
  std::vector<uint8_t> small(160 * 120 * 4 - 1);
  struct {
    int w, h;
    uint8_t *out;
    int out_size;
    int want;
  } cases[] = {
      {0, 0, nullptr, 0, 160 * 120 * 4},
      {0, 0, nullptr, 1 << 30, 160 * 120 * 4},
      {0, 0, small.data(), static_cast<int>(small.size()), 160 * 120 * 4},
      {320, 0, nullptr, 0, 320 * 120 * 4},  // each side defaults on its own
      {0, 7, nullptr, 0, 160 * 7 * 4},
      {-5, -5, nullptr, 0, 160 * 120 * 4},
      {23170, 23170, nullptr, 0, 2147395600},  // the largest that fits
      {23171, 23170, nullptr, 0, -4},  // too large: an argument out of range
      {INT_MAX, INT_MAX, nullptr, 0, -4},
      {INT_MAX, 1, nullptr, 0, -4},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(orvi_grab_frame(p.get(), 10000000, c.w, c.h, c.out, c.out_size), c.want)
        << c.w << "x" << c.h;
  }
  EXPECT_EQ(demux_pos(p.get()), pos);
  EXPECT_EQ(orvi_source_epoch(p.get()), epoch);
  EXPECT_TRUE(rec.calls.empty()) << rec.lines()[0];
  EXPECT_STREQ(orvi_last_error(p.get()), "grab: 2147483647x1 is too large (at most 536870911 pixels)");
  TempDir dir;
  const std::string png = (dir.path / "never-written.png").string();
  EXPECT_EQ(orvi_grab_frame_to_file(p.get(), 0, 100000, 100000, png.c_str()), -4);
  EXPECT_FALSE(fs::exists(png));
  EXPECT_STREQ(orvi_last_error(p.get()), "grab: 100000x100000 is too large (at most 536870911 pixels)");
}

TEST(Grab, RefusesWhatItCannotWorkWith) {
  // A path of this test's own: another run on the machine never sees it.
  TempDir dir;
  const std::string png = (dir.path / "x.png").string();
  EXPECT_EQ(orvi_grab_frame(nullptr, 0, 0, 0, nullptr, 0), -4);
  EXPECT_EQ(orvi_grab_frame_to_file(nullptr, 0, 0, 0, png.c_str()), -4);
  PlayerPtr bare = bare_player(false);
  EXPECT_EQ(orvi_grab_frame(bare.get(), 0, 0, 0, nullptr, 0), -4);
  EXPECT_EQ(orvi_grab_frame_to_file(bare.get(), 0, 0, 0, png.c_str()), -4);

  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  EXPECT_EQ(orvi_grab_frame_to_file(p.get(), 0, 0, 0, nullptr), -4);
  ASSERT_EQ(orvi_select(p.get(), -2, -1, -1, -1), 0);
  EXPECT_EQ(orvi_grab_frame(p.get(), 0, 0, 0, nullptr, 0), -6);
  EXPECT_STREQ(orvi_last_error(p.get()), "grab: no video stream");
  EXPECT_EQ(orvi_grab_frame_to_file(p.get(), 0, 0, 0, png.c_str()), -6);

  // An audio-only source, and a stream whose size is unknown.
  PlayerPtr audio = open_fixture("aac44_stereo.mkv");
  ASSERT_TRUE(audio);
  EXPECT_EQ(orvi_grab_frame(audio.get(), 0, 0, 0, nullptr, 0), -6);
  PlayerPtr sized = open_fixture("av.mkv");
  ASSERT_TRUE(sized);
  sized->streams[0].st->codecpar->width = 0;
  EXPECT_EQ(orvi_grab_frame(sized.get(), 0, 0, 0, nullptr, 0), -2);
  EXPECT_EQ(orvi_grab_frame(sized.get(), 0, 64, 0, nullptr, 0), 64 * 120 * 4);
  EXPECT_EQ(orvi_grab_frame_to_file(sized.get(), 0, 0, 0, png.c_str()), -2);
  EXPECT_FALSE(fs::exists(png));
}

TEST(Grab, AtTheClockWhilePausedAndSoughtBackAfterwards) {
  RecordingBackend rec;
  PlayerPtr p = open_fixture("seek.mkv", nullptr, &rec.table);
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_seek(p.get(), 30000000, 0), 0);
  const int64_t landed = orvi_last_seek_landed_ticks(p.get());
  ASSERT_EQ(orvi_clock_now(p.get()), landed);
  rec.clear();
  const uint32_t epoch = orvi_source_epoch(p.get());

  std::vector<uint8_t> ours(160 * 120 * 4);
  ASSERT_EQ(orvi_grab_frame(p.get(), -1, 0, 0, ours.data(), static_cast<int>(ours.size())),
            static_cast<int>(ours.size()));
  EXPECT_LE(max_difference(ours, ffmpeg_rgba(fixture("seek.mkv"), landed / 1e7, 160, 120)), 2);

  // An exact seek back to where the clock stood.
  EXPECT_EQ(orvi_source_epoch(p.get()), epoch + 1);
  EXPECT_EQ(orvi_last_seek_landed_ticks(p.get()), landed);
  EXPECT_EQ(orvi_clock_now(p.get()), landed);
  EXPECT_EQ(rec.count("audio_flush"), 1);
  EXPECT_EQ(rec.lines({"audio_discontinuity"}),
            std::vector<std::string>{"audio_discontinuity " + std::to_string(landed)});
  ASSERT_NE(p->streams[0].cur_frame, nullptr);  // the landed frame waits to be shown
  EXPECT_EQ(p->streams[0].cur_pts, landed);
}

TEST(Grab, WhilePlayingPlaybackGoesOnFromWhereItStood) {
  RecordingBackend rec;
  // After the seek back the system clock runs in real time until audio is
  // written: the landing frame, however late a loaded machine gets to it,
  // is presented (drop_ms of a minute).
  PlayerPtr p = open_fixture("seek.mkv", "{\"drop_ms\":60000}", &rec.table);
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_play(p.get()), 0);
  for (int i = 0; i < 2000 && orvi_clock_now(p.get()) < 10000000; ++i) ASSERT_GE(orvi_pump(p.get(), 0), 0);
  const int64_t clock = orvi_clock_now(p.get());
  ASSERT_GE(clock, 10000000);
  std::vector<uint8_t> out(160 * 120 * 4);
  ASSERT_EQ(orvi_grab_frame(p.get(), 45000000, 0, 0, out.data(), static_cast<int>(out.size())),
            static_cast<int>(out.size()));
  EXPECT_LE(max_difference(out, ffmpeg_rgba(fixture("seek.mkv"), 4.5, 160, 120)), 2);
  // Sought back to the clock (the audio clock restarts there), not left at 4.5 s.
  const int64_t landed = orvi_last_seek_landed_ticks(p.get());
  EXPECT_LE(std::llabs(landed - clock), 400000);
  rec.clear();
  for (int i = 0; i < 200 && rec.present_pts.empty(); ++i) ASSERT_GE(orvi_pump(p.get(), 0), 0);
  ASSERT_FALSE(rec.present_pts.empty());
  EXPECT_EQ(rec.present_pts.front(), landed);
  EXPECT_EQ(pump_to_end(p.get(), 20000), 2);
}

TEST(Grab, BeyondTheEndSaysSoAndStillSeeksBack) {
  RecordingBackend rec;
  PlayerPtr p = open_fixture("av.mkv", nullptr, &rec.table);
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_seek(p.get(), 5000000, 0), 0);
  const int64_t landed = orvi_last_seek_landed_ticks(p.get());
  const uint32_t epoch = orvi_source_epoch(p.get());
  std::vector<uint8_t> out(160 * 120 * 4);
  EXPECT_EQ(orvi_grab_frame(p.get(), orvi_duration_ticks(p.get()) + 10000000, 0, 0, out.data(),
                            static_cast<int>(out.size())),
            -3);
  EXPECT_STREQ(orvi_last_error(p.get()), "grab: the stream ends before 3.021 s");
  EXPECT_EQ(orvi_last_error_code(p.get()), -3);
  EXPECT_EQ(orvi_source_epoch(p.get()), epoch + 1);
  EXPECT_EQ(orvi_last_seek_landed_ticks(p.get()), landed);
  // The far end of the tick range neither overflows nor finds a frame.
  EXPECT_EQ(orvi_grab_frame(p.get(), INT64_MAX, 0, 0, out.data(), static_cast<int>(out.size())), -3);
}

TEST(Grab, NoSoftwareDecoderKeepsItsMessageThroughTheSeekBack) {
  PlayerPtr p = open_fixture("unknown_codec.nut");
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_selected(p.get(), 0), 0);
  std::vector<uint8_t> out(64 * 48 * 4);
  // The seek back cannot open a decoder either; its message does not replace the grab's.
  EXPECT_EQ(orvi_grab_frame(p.get(), 0, 0, 0, out.data(), static_cast<int>(out.size())), -3);
  EXPECT_STREQ(orvi_last_error(p.get()), "grab: no software decoder");
  EXPECT_EQ(orvi_last_error_code(p.get()), -3);
  TempDir dir;
  const std::string png = (dir.path / "never-written.png").string();
  EXPECT_EQ(orvi_grab_frame_to_file(p.get(), 0, 0, 0, png.c_str()), -3);
  EXPECT_FALSE(fs::exists(png));
}

TEST(Grab, ASourceThatCannotSeekFailsWithSeekFailed) {
  // MPEG-TS seeks by reading time stamps elsewhere in the source, which
  // fails without a host seek; so does the seek back, whose message the
  // grab's own replaces.
  MemSource src = MemSource::from_file(fixture("seek.ts"));
  orvi_io io = src.io(false, false);
  PlayerPtr p(orvi_open_io(&io, "seek.ts", nullptr));
  ASSERT_TRUE(p) << orvi_last_open_error();
  std::vector<uint8_t> out(160 * 120 * 4);
  EXPECT_EQ(orvi_grab_frame(p.get(), 30000000, 0, 0, out.data(), static_cast<int>(out.size())), -7);
  EXPECT_STREQ(orvi_last_error(p.get()), "grab: seek failed");
  EXPECT_EQ(orvi_last_error_code(p.get()), -7);
}

// A raw elementary stream has no time stamps to seek by: its start is still
// reached (from its first byte), a later time is a failed seek.
TEST(Grab, ARawStreamIsGrabbedFromItsStart) {
  PlayerPtr p = open_fixture("qa_raw.h264");
  ASSERT_TRUE(p);
  std::vector<uint8_t> out(64 * 48 * 4);
  ASSERT_EQ(orvi_grab_frame(p.get(), 0, 0, 0, out.data(), static_cast<int>(out.size())),
            static_cast<int>(out.size()))
      << orvi_last_error(p.get());
  std::vector<uint8_t> theirs = command_bytes("ffmpeg -nostdin -loglevel error -i '" + fixture("qa_raw.h264") +
                                              "' -frames:v 1 -sws_flags bilinear -pix_fmt rgba -f rawvideo -");
  ASSERT_EQ(theirs.size(), out.size());
  EXPECT_LE(max_difference(out, theirs), 2);
  // Later frames are reached by decoding from the start, counting frames
  // (25 fps): the first at or after 0.5 s is the 14th, at 0.52 s.
  ASSERT_EQ(orvi_grab_frame(p.get(), 5000000, 0, 0, out.data(), static_cast<int>(out.size())),
            static_cast<int>(out.size()))
      << orvi_last_error(p.get());
  theirs = command_bytes("ffmpeg -nostdin -loglevel error -i '" + fixture("qa_raw.h264") +
                         "' -vf 'select=eq(n\\,13)' -frames:v 1 -sws_flags bilinear -pix_fmt rgba -f rawvideo -");
  ASSERT_EQ(theirs.size(), out.size());
  EXPECT_LE(max_difference(out, theirs), 2);
}

TEST(Grab, PacketAllocationFailureIsDecoderFailureWithoutMessage) {
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  std::vector<uint8_t> out(160 * 120 * 4);
  PacketAllocFailure fail;
  EXPECT_EQ(orvi_grab_frame(p.get(), 0, 0, 0, out.data(), static_cast<int>(out.size())), -3);
  EXPECT_GE(PacketAllocFailure::refused(), 1);
  EXPECT_STREQ(orvi_last_error(p.get()), "");
}

class GrabFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(tmp.path.empty()); }
  TempDir tmp;
};

TEST_F(GrabFile, WritesAPngOfTheGrabbedPixels) {
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  for (auto [w, h] : {std::pair{0, 0}, std::pair{96, 40}}) {
    const std::string path = (tmp.path / ("frame" + std::to_string(w) + ".png")).string();
    ASSERT_EQ(orvi_grab_frame_to_file(p.get(), 13000000, w, h, path.c_str()), 1) << orvi_last_error(p.get());
    const int want_w = w ? w : 160, want_h = h ? h : 120;
    EXPECT_EQ(command_output("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                             path + "'"),
              "png," + std::to_string(want_w) + "," + std::to_string(want_h) + "\n");
    std::vector<uint8_t> pixels(static_cast<size_t>(want_w * want_h * 4));
    ASSERT_EQ(orvi_grab_frame(p.get(), 13000000, w, h, pixels.data(), static_cast<int>(pixels.size())),
              static_cast<int>(pixels.size()));
    EXPECT_EQ(decode_picture(path), pixels);
  }
}

TEST_F(GrabFile, WritesPpmWithAlphaDropped) {
  const int w = 3, h = 2;
  std::vector<uint8_t> rgba;
  for (int i = 0; i < w * h; ++i) rgba.insert(rgba.end(), {uint8_t(i), uint8_t(10 + i), uint8_t(20 + i), 0x7f});
  const fs::path path = tmp.path / "frame.ppm";
  ASSERT_EQ(orvi_grab_write_ppm(nullptr, path.c_str(), rgba.data(), w, h), 2);
  std::string want = "P6\n3 2\n255\n";
  for (int i = 0; i < w * h; ++i) want += {char(i), char(10 + i), char(20 + i)};
  EXPECT_EQ(slurp(path), want);
}

TEST_F(GrabFile, FailedWritesAreReportedWithThePath) {
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  const std::string missing = (tmp.path / "no-such-dir" / "frame.png").string();
  EXPECT_EQ(orvi_grab_frame_to_file(p.get(), 0, 0, 0, missing.c_str()), -11);
  EXPECT_EQ(std::string(orvi_last_error(p.get())), "grab: cannot write " + missing);
  EXPECT_EQ(orvi_last_error_code(p.get()), -11);

  // A device that takes no data: the file opens, the writes fail.
  ASSERT_TRUE(fs::exists("/dev/full"));
  orvi_set_err(p.get(), 0, "%s", "");
  EXPECT_EQ(orvi_grab_frame_to_file(p.get(), 0, 0, 0, "/dev/full"), -11);
  EXPECT_STREQ(orvi_last_error(p.get()), "grab: cannot write /dev/full");
  std::vector<uint8_t> rgba(64 * 64 * 4, 0x80);
  orvi_set_err(p.get(), 0, "%s", "");
  EXPECT_EQ(orvi_grab_write_ppm(p.get(), "/dev/full", rgba.data(), 64, 64), -11);
  EXPECT_STREQ(orvi_last_error(p.get()), "grab: cannot write /dev/full");
  orvi_set_err(p.get(), 0, "%s", "");
  EXPECT_EQ(orvi_grab_write_png(p.get(), "/dev/full", rgba.data(), 64, 64), -11);
  EXPECT_STREQ(orvi_last_error(p.get()), "grab: cannot write /dev/full");
  // A PNG file that cannot be opened is left to the PPM path.
  EXPECT_EQ(orvi_grab_write_png(p.get(), missing.c_str(), rgba.data(), 64, 64), 0);
}

TEST_F(GrabFile, RefusesToWriteOverTheSource) {
  const fs::path copy = tmp.path / "clip.mkv";
  fs::copy_file(fixture("av.mkv"), copy);
  const std::string before = slurp(copy);
  PlayerPtr p(orvi_open_path(copy.c_str(), nullptr));
  ASSERT_TRUE(p);
  EXPECT_EQ(orvi_grab_frame_to_file(p.get(), 0, 0, 0, copy.c_str()), -4);
  EXPECT_EQ(std::string(orvi_last_error(p.get())), "grab: " + copy.string() + " is the source");
  EXPECT_EQ(slurp(copy), before);
}

namespace {

// Sizes whose RGBA rows are not a whole number of swscale's pixel blocks:
// scaled from a 426x240 stream, and the streams' own (w and h 0).
struct GrabSize {
  const char *file;
  int w, h;  // asked for
  int want_w, want_h;
};

std::vector<GrabSize> odd_sizes() {
  std::vector<GrabSize> sizes;
  for (int w : {1, 2, 3, 7, 9, 150, 152, 426, 1000})
    for (int h : {1, 3, 241}) sizes.push_back({"grab_426x240.mkv", w, h, w, h});
  sizes.push_back({"grab_426x240.mkv", 0, 0, 426, 240});
  sizes.push_back({"grab_152x100.mkv", 0, 0, 152, 100});
  sizes.push_back({"grab_7x3.mkv", 0, 0, 7, 3});
  sizes.push_back({"grab_1000x241.mkv", 0, 0, 1000, 241});
  return sizes;
}

std::string size_name(const GrabSize &c) {
  return std::string(c.file) + " as " + std::to_string(c.want_w) + "x" + std::to_string(c.want_h);
}

constexpr double kOddAt = 0.5;
constexpr int kGuardBytes = 64;
uint8_t guard_byte(int i) { return static_cast<uint8_t>(0xa5 ^ (i * 37)); }

}  // namespace

// The caller's buffer is exactly width x height x 4 bytes; what follows it
// stays as it was.
TEST(GrabSizes, OddSizesFillTheCallersBufferAndNothingAfterIt) {
  for (const GrabSize &c : odd_sizes()) {
    SCOPED_TRACE(size_name(c));
    PlayerPtr p = open_fixture(c.file);
    ASSERT_TRUE(p);
    const int bytes = c.want_w * c.want_h * 4;
    std::vector<uint8_t> buf(static_cast<size_t>(bytes) + kGuardBytes);
    for (int i = 0; i < kGuardBytes; ++i) buf[bytes + i] = guard_byte(i);
    ASSERT_EQ(orvi_grab_frame(p.get(), ticks(kOddAt), c.w, c.h, buf.data(), bytes), bytes)
        << orvi_last_error(p.get());
    int touched = 0;
    for (int i = 0; i < kGuardBytes; ++i) touched += buf[bytes + i] != guard_byte(i);
    EXPECT_EQ(touched, 0);
    buf.resize(static_cast<size_t>(bytes));
    std::vector<uint8_t> theirs = ffmpeg_rgba(fixture(c.file), kOddAt, c.want_w, c.want_h);
    ASSERT_EQ(theirs.size(), buf.size());
    EXPECT_LE(max_difference(buf, theirs), 2);
  }
}

// The file path grabs into a buffer of the library's own of exactly the
// picture's size (valgrind sees a write past it), then writes PNG, or PPM
// when the PNG path fails (here: its packet cannot be had).
TEST(GrabSizes, OddSizesToPngAndPpmHoldTheGrabbedPixels) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  for (const GrabSize &c : odd_sizes()) {
    SCOPED_TRACE(size_name(c));
    PlayerPtr p = open_fixture(c.file);
    ASSERT_TRUE(p);
    const int bytes = c.want_w * c.want_h * 4;
    std::vector<uint8_t> rgba(static_cast<size_t>(bytes));
    ASSERT_EQ(orvi_grab_frame(p.get(), ticks(kOddAt), c.w, c.h, rgba.data(), bytes), bytes)
        << orvi_last_error(p.get());

    const std::string png = (tmp.path / "frame.png").string();
    ASSERT_EQ(orvi_grab_frame_to_file(p.get(), ticks(kOddAt), c.w, c.h, png.c_str()), 1)
        << orvi_last_error(p.get());
    EXPECT_EQ(decode_picture(png), rgba);

    const std::string ppm = (tmp.path / "frame.ppm").string();
    {
      PacketAllocFailure fail(1);  // the grab's packet, then none for the PNG encoder
      ASSERT_EQ(orvi_grab_frame_to_file(p.get(), ticks(kOddAt), c.w, c.h, ppm.c_str()), 2)
          << orvi_last_error(p.get());
    }
    std::string want = "P6\n" + std::to_string(c.want_w) + " " + std::to_string(c.want_h) + "\n255\n";
    for (int i = 0; i < bytes; i += 4) want.append(reinterpret_cast<const char *>(&rgba[i]), 3);
    EXPECT_TRUE(slurp(ppm) == want);
  }
}
