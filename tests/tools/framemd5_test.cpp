#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/alloc_fail.h"
#include "support/command.h"
#include "support/player.h"
#include "support/recording_backend.h"

namespace {

// With hash_lines true this keeps the lines that do not begin with '#', with false those that do.
// An empty line has no '#' and so counts as a hash line, which matters to callers that split other
// tools' output with it.
std::vector<std::string> lines_of(const std::string &text, bool hash_lines) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if ((line.rfind('#', 0) != 0) == hash_lines) out.push_back(line);
  return out;
}

// The text the ffmpeg tool writes for a stream: options before the input,
// and a pixel format to convert to (nullptr: as decoded).
std::string ffmpeg_text(const std::string &path, const char *map, const char *before = "",
                        const char *pix_fmt = nullptr) {
  std::string cmd = std::string("ffmpeg -nostdin -loglevel error ") + before + " -i '" + path + "' -map " + map;
  if (pix_fmt) cmd = cmd + " -pix_fmt " + pix_fmt + " -sws_flags bilinear";
  return command_output(cmd + " -f framemd5 - 2>/dev/null");
}

std::vector<std::string> ffmpeg_lines(const std::string &path, const char *map, const char *before = "",
                                      const char *pix_fmt = nullptr) {
  return lines_of(ffmpeg_text(path, map, before, pix_fmt), true);
}

// The #software line the tool writes: it names the libavformat it runs with,
// which is the one the library is linked with.
std::string software_line() {
  static const std::string line = [] {
    const std::string text = ffmpeg_text(fixture("av.mkv"), "0:v:0");
    const size_t at = text.find("#software: ");
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) + 1 - at);
  }();
  return line;
}

// The major version of the libavformat the tool runs with.
int tool_lavf_major() {
  int major = 0;
  return std::sscanf(software_line().c_str(), "#software: Lavf%d.", &major) == 1 ? major : 0;
}

// The text with columns of its hash lines set aside: the times, or the
// durations.
std::string without(const std::string &text, bool times, bool durations) {
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    long long dts = 0, pts = 0, dur = 0;
    int size = 0;
    char hash[64] = "";
    if (line.rfind('#', 0) != 0 &&
        std::sscanf(line.c_str(), "0, %lld, %lld, %lld, %d, %63s", &dts, &pts, &dur, &size, hash) == 5) {
      line = (times ? std::string("-, -") : std::to_string(dts) + ", " + std::to_string(pts)) + ", " +
             (durations ? std::string("-") : std::to_string(dur)) + ", " + std::to_string(size) + ", " + hash;
    }
    out += line + "\n";
  }
  return out;
}

// The pts of a hash line.
long long pts_of(const std::string &line) {
  long long dts = -1, pts = -1;
  EXPECT_EQ(std::sscanf(line.c_str(), "0, %lld, %lld,", &dts, &pts), 2) << line;
  return pts;
}

std::string header(const char *tb, const char *dims, const char *sar) {
  return "#format: frame checksums\n#version: 2\n#hash: MD5\n" + software_line() + "#tb 0: " + tb +
         "\n#media_type 0: video\n#codec_id 0: rawvideo\n#dimensions 0: " + dims + "\n#sar 0: " + sar +
         "\n#stream#, dts,        pts, duration,     size, hash\n";
}

}  // namespace

TEST(Framemd5, TextEqualsTheFfmpegTools) {
  struct {
    const char *file;
    int stream;
    const char *map;
    const char *pix_fmt;      // nullptr: as decoded
    const char *ffmpeg_opts;  // input options
    // A raw stream whose first frame comes out after its first packet
    // (B-frames): its decoder gives it the decode time the demuxer made up
    // for the next one, which the engine keeps on every FFmpeg, and which
    // FFmpeg 7's tool sets aside, numbering such streams' frames from 0.
    bool made_up_times = false;
  } cases[] = {
      {"av.mkv", 0, "0:v:0", nullptr, ""},
      {"av.mkv", 0, "0:v:0", "rgb24", ""},
      {"av.mp4", 0, "0:v:0", nullptr, ""},
      {"seek_b.mkv", 0, "0:v:0", nullptr, ""},  // B-frames
      {"seek_b.mkv", 0, "0:v:0", "rgb24", ""},
      {"bt709.mkv", 0, "0:v:0", "rgba", ""},
      {"full_range.mkv", 0, "0:v:0", "bgr24", ""},
      {"audio_first.mkv", 1, "0:v:0", nullptr, ""},
      {"gap.mkv", 0, "0:v:0", nullptr, ""},
      {"sar43.mkv", 0, "0:v:0", "yuv444p", ""},
      // The aspect in the H.264 bitstream only.
      {"sar_vui.ts", 0, "0:v:0", nullptr, "-copyts"},
      {"sar_vui.h264", 0, "0:v:0", nullptr, ""},
      {"nosar.mkv", 0, "0:v:0", nullptr, ""},  // no aspect: 0/1
      // The second video stream starts 0.5 s before the first: it is hashed
      // from its own first frame.
      {"late_start.mkv", 1, "0:v:1", nullptr, ""},
      {"late_start.mkv", 0, "0:v:0", nullptr, ""},
      {"late_start.mp4", 1, "0:v:1", nullptr, ""},
      // Times are the stream's own: the tool keeps them with -copyts.
      {"seek.ts", 0, "0:v:0", nullptr, "-copyts"},
      // Raw elementary streams cannot be sought by time: hashed from their
      // first byte all the same.
      {"qa_raw.h264", 0, "0:v:0", nullptr, ""},
      {"qa_raw.hevc", 0, "0:v:0", "rgb24", ""},
      // MPEG-2 with B-frames: the last frame out has no time of its own.
      {"qa_raw.m2v", 0, "0:v:0", nullptr, "", true},
      // A variable rate: one frame of the 50 fps part is the time base, not
      // one of the 125/4 average, which would give frames the same time.
      {"vfr.mp4", 0, "0:v:0", nullptr, ""},
      {"vfr.mp4", 0, "0:v:0", "rgb24", ""},
      // No average rate: the tool's guess of 25 fps, not the stream's 1/1200000.
      {"noavg.mjpeg", 0, "0:v:0", nullptr, ""},
      // Rows that are not a whole number of swscale's pixel blocks: the
      // converted frame's padding takes what it writes past them.
      {"grab_426x240.mkv", 0, "0:v:0", "rgba", ""},
      {"grab_152x100.mkv", 0, "0:v:0", "rgb24", ""},
      {"grab_7x3.mkv", 0, "0:v:0", "rgb24", ""},
      {"grab_7x3.mkv", 0, "0:v:0", "yuv444p", ""},
      {"grab_1000x241.mkv", 0, "0:v:0", "nv12", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.file) + " stream " + std::to_string(c.stream) + " " +
                 (c.pix_fmt ? c.pix_fmt : "as decoded"));
    PlayerPtr p = open_fixture(c.file);
    ASSERT_TRUE(p);
    ASSERT_EQ(orvi_framemd5(p.get(), c.stream, c.pix_fmt), 0);
    const std::string theirs = ffmpeg_text(fixture(c.file), c.map, c.ffmpeg_opts, c.pix_fmt);
    const std::string ours = orvi_framemd5_text(p.get());
    ASSERT_GT(lines_of(theirs, true).size(), 9u);
    // FFmpeg 5's tool wrote 1 for every frame's duration; the engine writes
    // what each frame lasts, as the tool does from FFmpeg 7 on.
    const bool times = c.made_up_times && tool_lavf_major() >= 61, durations = tool_lavf_major() < 60;
    if (times || durations) {
      EXPECT_EQ(without(ours, times, durations), without(theirs, times, durations));
    } else {
      EXPECT_EQ(ours, theirs);
    }
    long long last = -1;
    for (const std::string &line : lines_of(ours, true)) {
      EXPECT_GT(pts_of(line), last) << "a time shared or going back: " << line;
      last = pts_of(line);
    }
  }
}

TEST(Framemd5, HeaderNamesTimeBaseSizeAndAspect) {
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_framemd5(p.get(), 0, nullptr), 0);
  std::string text = orvi_framemd5_text(p.get());
  // The time base is the inverse of the average frame rate, 25 fps giving 1/25, and not the
  // stream's own 1/1000.
  const std::string want = header("1/25", "160x120", "1/1");
  ASSERT_EQ(text.substr(0, want.size()), want);
  // 25 fps in the stream's 1/1000: consecutive times, one frame each.
  std::vector<std::string> lines = lines_of(text, true);
  ASSERT_EQ(lines.size(), 50u);
  // The size is 160 * 120 * 1.5 = 28800 bytes, as a 4:2:0 frame has. The columns are padded to
  // fixed widths, so the part before the hash is 47 characters long.
  EXPECT_EQ(lines[0].substr(0, 47), "0,          1,          1,        1,    28800, ");
  EXPECT_EQ(lines[1].substr(0, 47), "0,          2,          2,        1,    28800, ");
  // An MD5 is written as 32 hexadecimal digits.
  EXPECT_EQ(lines[0].size(), 47u + 32u);

  PlayerPtr sar = open_fixture("sar43.mkv");
  ASSERT_TRUE(sar);
  ASSERT_EQ(orvi_framemd5(sar.get(), 0, nullptr), 0);
  EXPECT_EQ(std::string(orvi_framemd5_text(sar.get())).substr(0, header("1/25", "96x64", "4/3").size()),
            header("1/25", "96x64", "4/3"));
}

// The header names the size of the frames hashed, not the one the stream's
// parameters state; without a frame, those parameters'.
TEST(Framemd5, TheDimensionsAreThoseOfTheFramesHashed) {
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  p->streams[0].st->codecpar->width = 176;
  p->streams[0].st->codecpar->height = 144;
  ASSERT_EQ(orvi_framemd5(p.get(), 0, "rgb24"), 0);
  std::string text = orvi_framemd5_text(p.get());
  const std::string want = header("1/25", "160x120", "1/1");
  ASSERT_EQ(text.substr(0, want.size()), want);
  EXPECT_EQ(lines_of(text, false).size(), 10u);  // one header
  EXPECT_EQ(lines_of(text, true).size(), 50u);

  PlayerPtr none = open_fixture("noidr.mkv");
  ASSERT_TRUE(none);
  none->streams[0].st->codecpar->width = 66;
  EXPECT_EQ(orvi_framemd5(none.get(), 0, nullptr), 2);
  EXPECT_EQ(std::string(orvi_framemd5_text(none.get())), header("1/10", "66x48", "1/1"));
}

// With no rate to go by, the tool counts in 25ths of a second.
TEST(Framemd5, WithoutAnyRateTheLinesAreIn25thsOfASecond) {
  PlayerPtr p = open_fixture("pool_pal8.mkv");  // 10 fps, in 1/1000
  ASSERT_TRUE(p);
  p->streams[0].st->avg_frame_rate = AVRational{0, 1};
  p->streams[0].st->r_frame_rate = AVRational{0, 1};
  ASSERT_EQ(orvi_framemd5(p.get(), 0, nullptr), 0);
  std::string text = orvi_framemd5_text(p.get());
  ASSERT_NE(text.find("\n#tb 0: 1/25\n"), std::string::npos) << text;
  std::vector<std::string> lines = lines_of(text, true);
  const long long want[] = {0, 3, 5, 8, 10};  // 0.1 s steps, halves rounded up
  ASSERT_EQ(lines.size(), std::size(want));
  for (size_t i = 0; i < lines.size(); ++i) {
    long long dts = -1, pts = -1, dur = -1;
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "0, %lld, %lld, %lld,", &dts, &pts, &dur), 3) << lines[i];
    EXPECT_EQ(dts, want[i]);
    EXPECT_EQ(pts, dts);
    // Each frame's 0.1 s, rounded in the same way (it was 1 for every frame,
    // as FFmpeg 5.1's tool wrote it).
    EXPECT_EQ(dur, 3);
  }
}

// A frame lasts until the next one starts, in the lines' time base: one
// frame of a constant rate, five of the 50 fps base for the 10 fps part of a
// variable rate, and at least one for a last frame shorter than half a tick.
TEST(Framemd5, EachLineLastsUntilTheNext) {
  for (const char *file : {"av.mkv", "av.mp4", "vfr.mp4", "seek_b.mkv"}) {
    SCOPED_TRACE(file);
    PlayerPtr p = open_fixture(file);
    ASSERT_TRUE(p);
    ASSERT_EQ(orvi_framemd5(p.get(), 0, nullptr), 0);
    const std::vector<std::string> lines = lines_of(orvi_framemd5_text(p.get()), true);
    ASSERT_GT(lines.size(), 9u);
    std::vector<long long> pts, dur;
    for (const std::string &line : lines) {
      long long d = -1, t = -1, n = -1;
      ASSERT_EQ(std::sscanf(line.c_str(), "0, %lld, %lld, %lld,", &d, &t, &n), 3) << line;
      pts.push_back(t);
      dur.push_back(n);
    }
    for (size_t i = 0; i + 1 < pts.size(); ++i) EXPECT_EQ(dur[i], pts[i + 1] - pts[i]) << lines[i];
    EXPECT_GE(dur.back(), 1);
    if (std::string(file) == "vfr.mp4") {
      EXPECT_NE(std::find(dur.begin(), dur.end(), 5), dur.end());
    }
  }
}

// The stream's aspect comes first, then the codec's; neither is unknown.
TEST(Framemd5, TheAspectIsTheStreamsElseTheCodecs) {
  struct {
    AVRational stream, codec;  // {-1, 1}: as the file has it
    const char *sar;
  } cases[] = {
      {{3, 2}, {-1, 1}, "3/2"},
      {{0, 1}, {-1, 1}, "1/1"},
      {{0, 1}, {0, 1}, "0/1"},
      {{0, 0}, {5, 0}, "0/1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sar);
    PlayerPtr p = open_fixture("av.mkv");
    ASSERT_TRUE(p);
    AVStream *st = p->streams[0].st;
    st->sample_aspect_ratio = c.stream;
    if (c.codec.num >= 0) st->codecpar->sample_aspect_ratio = c.codec;
    ASSERT_EQ(orvi_framemd5(p.get(), 0, nullptr), 0);
    const std::string want = header("1/25", "160x120", c.sar);
    EXPECT_EQ(std::string(orvi_framemd5_text(p.get())).substr(0, want.size()), want);
  }
}

TEST(Framemd5, RefusalsSayWhyAndLeaveTheTextAlone) {
  EXPECT_EQ(orvi_framemd5(nullptr, 0, nullptr), -4);
  EXPECT_STREQ(orvi_framemd5_text(nullptr), "");
  struct {
    int stream;
    const char *pix_fmt;
    int code;
    const char *message;
  } cases[] = {
      {0, "no-such-format", -4, "framemd5: unknown pixel format \"no-such-format\""},
      {1, nullptr, -4, "framemd5: stream 1 is not video"},  // audio
      {2, nullptr, -6, "framemd5: no stream 2 (the player has 2)"},
      {-1, nullptr, -6, "framemd5: no stream -1 (the player has 2)"},
      {1, "rgb24", -4, "framemd5: stream 1 is not video"},
  };
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  for (const bool after_a_run : {false, true}) {
    std::string before;
    if (after_a_run) {
      ASSERT_EQ(orvi_framemd5(p.get(), 0, ""), 0);  // an empty name hashes as decoded
      before = orvi_framemd5_text(p.get());
    }
    for (const auto &c : cases) {
      SCOPED_TRACE(c.message);
      ASSERT_EQ(orvi_set_err(p.get(), -1, "an older message"), -1);
      EXPECT_EQ(orvi_framemd5(p.get(), c.stream, c.pix_fmt), c.code);
      EXPECT_STREQ(orvi_last_error(p.get()), c.message);
      EXPECT_EQ(orvi_last_error_code(p.get()), c.code);
      EXPECT_EQ(orvi_framemd5_text(p.get()), before);
    }
  }

  // A stream FFmpeg cannot decode: the decoder opening's code and message.
  PlayerPtr unknown = open_fixture("unknown_codec.nut");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(orvi_framemd5(unknown.get(), 0, nullptr), -3);
  EXPECT_EQ(std::string(orvi_last_error(unknown.get())).rfind("no decoder for codec_id", 0), 0u);
  EXPECT_STREQ(orvi_framemd5_text(unknown.get()), "");
}

TEST(Framemd5, NoFrameDecodedGivesTwoAndTheHeaderAlone) {
  PlayerPtr p = open_fixture("noidr.mkv");
  ASSERT_TRUE(p);
  // The result is positive, which sets a stream without a decodable frame apart from the negative
  // failure codes.
  EXPECT_EQ(orvi_framemd5(p.get(), 0, nullptr), 2);
  EXPECT_EQ(std::string(orvi_framemd5_text(p.get())), header("1/10", "64x48", "1/1"));
}

TEST(Framemd5, PacketAllocationFailureLeavesTheHeader) {
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  PacketAllocFailure fail;
  EXPECT_EQ(orvi_framemd5(p.get(), 0, nullptr), -5);
  EXPECT_STREQ(orvi_last_error(p.get()), "framemd5: out of memory");
  EXPECT_EQ(std::string(orvi_framemd5_text(p.get())), header("1/25", "160x120", "1/1"));
}

TEST(Framemd5, ASecondRunHoldsOnlyItsOwnStream) {
  PlayerPtr p = open_fixture("late_start.mkv");
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_framemd5(p.get(), 0, nullptr), 0);
  // The second run differs in stream and in pixel format, so lines left from the first would show
  // in the counts or sizes below.
  ASSERT_EQ(orvi_framemd5(p.get(), 1, "gray"), 0);
  std::string text = orvi_framemd5_text(p.get());
  // Ten header lines, not twenty: the new text replaces the old one.
  EXPECT_EQ(lines_of(text, false).size(), 10u);
  std::vector<std::string> lines = lines_of(text, true);
  EXPECT_EQ(lines.size(), static_cast<size_t>(ffprobe_frames(fixture("late_start.mkv"), 1)));
  // Gray takes one byte a pixel, 96 * 64 = 6144.
  for (const std::string &l : lines) EXPECT_NE(l.find(",     6144, "), std::string::npos) << l;  // 96x64 gray
}

TEST(Framemd5, AHardwareDecodedStreamIsDecodedInSoftwareFromThenOn) {
  // Declared before the player, so it is destroyed after it and the table is still there while the
  // player closes.
  RecordingBackend rec(RecordingBackend::Hw::kEmulate);
  PlayerPtr p = open_fixture("av.mkv", nullptr, &rec.table);
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_play(p.get()), 0);
  // Pumps until three frames were shown, so the backend's decoder is really at work when the
  // hashing starts. The limit of 50 keeps a stalled player from looping forever.
  for (int i = 0; i < 50 && rec.count("video_present") < 3; ++i) ASSERT_GE(orvi_pump(p.get(), 0), 0);
  orvi_stream *v = &p->streams[0];
  ASSERT_TRUE(v->open && !v->software);
  // Kept here because the run sets hw_handle to null, and the close must be matched to this very
  // decoder.
  void *handle = v->hw_handle;
  ASSERT_NE(handle, nullptr);
  rec.clear();

  ASSERT_EQ(orvi_framemd5(p.get(), 0, nullptr), 0);
  // An assertion that ends the test, since the next line takes the first recorded call.
  ASSERT_EQ(rec.count("hw_close"), 1);
  EXPECT_EQ(rec.of("hw_close")[0]->ptr, handle);
  EXPECT_EQ(rec.open_decoders, 0);
  EXPECT_TRUE(rec.live_frames.empty());
  EXPECT_TRUE(v->open && v->software);
  EXPECT_EQ(v->hw_handle, nullptr);
  // Playback had already moved on, yet the hashes must begin with the stream's first frame and
  // equal a software decode.
  EXPECT_EQ(lines_of(orvi_framemd5_text(p.get()), true), ffmpeg_lines(fixture("av.mkv"), "0:v:0"));

  // Playback goes on in software after a seek, with no new backend decoder.
  ASSERT_EQ(orvi_seek(p.get(), 0, 0), 0);
  // Clears the calls recorded so far, so the zero counts below speak of playback after the seek
  // only.
  rec.clear();
  for (int i = 0; i < 50 && rec.count("video_present") < 3; ++i) ASSERT_GE(orvi_pump(p.get(), 0), 0);
  EXPECT_GE(rec.count("video_present"), 1);
  EXPECT_EQ(rec.count("hw_open"), 0);
  EXPECT_EQ(rec.count("hw_submit"), 0);
}

// Colours stated outside FFmpeg's tables reach the frames as they are; the
// conversion treats them as unstated.
TEST(Framemd5, ColoursOutsideFfmpegsTablesConvertAsUnstatedOnes) {
  PlayerPtr odd(orvi_open_path(fixture("odd_colours.mpg").c_str(), nullptr));
  PlayerPtr plain(orvi_open_path(fixture("plain_colours.mpg").c_str(), nullptr));
  ASSERT_TRUE(odd && plain);
  ASSERT_EQ(orvi_framemd5(odd.get(), 0, "rgba"), 0);
  ASSERT_EQ(orvi_framemd5(plain.get(), 0, "rgba"), 0);
  EXPECT_EQ(std::string(orvi_framemd5_text(odd.get())), orvi_framemd5_text(plain.get()));
}
