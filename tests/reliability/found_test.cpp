// What the fuzz targets and the sweeps found, each with its smallest input,
// so that it stays mended.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/ffcompat.h"
#include "support/faulty_io.h"
#include "support/fixture_files.h"
#include "support/mem_source.h"
#include "support/player.h"
#include "support/playthrough.h"

namespace {

bool is_json(const char *text) { return playthrough_detail::is_json(text); }

// Replaces the first occurrence of `from` in b by `to` (of the same length);
// false when there is none.
bool replace_bytes(std::vector<uint8_t> &b, const std::string &from, const std::string &to) {
  const std::vector<uint8_t> f(from.begin(), from.end()), t(to.begin(), to.end());
  auto it = std::search(b.begin(), b.end(), f.begin(), f.end());
  if (it == b.end()) return false;
  std::copy(t.begin(), t.end(), it);
  return true;
}

// The bytes of a fixture with the first occurrence of `from` replaced by `to`.
std::vector<uint8_t> patched(const char *name, const std::string &from, const std::string &to) {
  std::vector<uint8_t> b = file_bytes(fixture(name));
  EXPECT_TRUE(replace_bytes(b, from, to)) << name;
  return b;
}

// colour.ts through callbacks, its sequence display extension saying 255
// for primaries, transfer and matrix. The extension is found by its start code and its first byte (extension 2
// with a colour description), whatever the encoder wrote in it: FFmpeg 7's
// writes 2, 2, 1 where 5.1's writes 1, 1, 1.
PlayerPtr open_colour_255(MemSource &m) {
  m.data = file_bytes(fixture("colour.ts"));
  const uint8_t code[] = {0x00, 0x00, 0x01, 0xb5};
  bool found = false;
  for (auto it = m.data.begin(); !found; ++it) {
    it = std::search(it, m.data.end(), std::begin(code), std::end(code));
    if (m.data.end() - it < 8) break;
    if ((it[4] >> 4) == 2 && (it[4] & 1)) {
      std::fill(it + 5, it + 8, uint8_t{0xff});
      found = true;
    }
  }
  EXPECT_TRUE(found) << "no sequence display extension with a colour description in colour.ts";
  orvi_io io = m.io();
  return PlayerPtr(orvi_open_io(&io, "colour.ts", nullptr));
}

}  // namespace

// A damaged attachment name (one byte flipped to 0xAE, which starts no UTF-8
// character) was copied into the info JSON as it was, and a strict reader
// refused the whole reply.
TEST(Found, InfoJsonOfABadlyEncodedAttachmentName) {
  MemSource m;
  m.data = patched("hostile_names.mkv", "../../escape.bin", "../.\xae/escape.bin");
  orvi_io io = m.io();
  PlayerPtr p(orvi_open_io(&io, "hostile_names.mkv", nullptr));
  ASSERT_TRUE(p);
  const std::string info = orvi_info_json(p.get());
  EXPECT_TRUE(is_json(info.c_str())) << info;
  EXPECT_NE(info.find("\"filename\":\"../.\xef\xbf\xbd/escape.bin\""), std::string::npos) << info;
}

// Found by the sweeps, mended in the pump: with no video or audio selected (a
// source without streams, or with subtitles only) nothing was ever read, so
// the end never came and the pump answered 1 for good.
TEST(Found, NothingSelectedStillEnds) {
  PlayerPtr p = open_fixture("no_streams.ffmeta");
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_install_fake_backend(p.get(), nullptr), 0);
  EXPECT_EQ(pump_to_end(p.get(), 1000), 2);
}

// Found by the fault sweep, mended in the pump: a callback source whose reads
// fail after the first four had its error recorded but never returned, end of
// input was never set, and the pump answered 1 for good.
TEST(Found, ReadErrorEndsReading) {
  FaultyIo io(file_bytes(fixture("av.mkv")), Fault::read_fails_from, 4);
  orvi_io cb = io.io();
  PlayerPtr p(orvi_open_io(&cb, "av.mkv", "{\"read_size\":4096}"));
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_install_fake_backend(p.get(), nullptr), 0);
  int r = 0;
  bool error_returned = false;
  for (int i = 0; i < 2000 && r != 2; ++i) {
    r = orvi_pump(p.get(), 0);
    if (r < 0) error_returned = true;
  }
  EXPECT_TRUE(error_returned);
  EXPECT_EQ(r, 2);
}

// Found by the open_io fuzz target, mended in the video stage: a frame whose
// damaged time stamp lies 64,000 s beyond the end was waited for once the
// input had ended (the audio had ended too, so the system clock ran).
TEST(Found, FarFrameAtTheEndIsNotWaitedFor) {
  PlayerPtr p = open_fixture("far_stamp.ts");
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_install_fake_backend(p.get(), nullptr), 0);
  ASSERT_EQ(orvi_play(p.get()), 0);
  EXPECT_EQ(pump_to_end(p.get(), 500, 5), 2);
}

// Found by the open_io fuzz target: the same for audio. A damaged audio time
// stamp far beyond the end is waited for by the system clock (the audio
// looks late by more than the silence it may be filled with); at the end
// of the source it was waited for as long as it said.
TEST(Found, FarAudioFrameAtTheEndIsNotWaitedFor) {
  PlayerPtr p = open_fixture("far_audio_stamp.mkv");
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_install_fake_backend(p.get(), nullptr), 0);
  ASSERT_EQ(orvi_play(p.get()), 0);
  EXPECT_EQ(pump_to_end(p.get(), 500, 5), 2);
  EXPECT_GT(orvi_fake_video_frames(p.get()), 3);
}

// Found by the open_io fuzz target: a colour description of 255 in MPEG-2
// video, which FFmpeg copies into its enum fields unchecked, was loaded as
// the enum (undefined behaviour: the sanitizer build stopped). Here the
// sequence display extension says 255 for primaries, transfer and matrix.
TEST(Found, ColourDescriptionOutsideTheEnums) {
  MemSource m;
  PlayerPtr p = open_colour_255(m);
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_enum_value(p->streams[0].st->codecpar->color_primaries), 255);
  EXPECT_EQ(p->streams[0].hdr.primaries, 255);
  EXPECT_EQ(p->streams[0].hdr.matrix, 255);
  EXPECT_EQ(p->streams[0].hdr.transfer_code, 0);
  EXPECT_TRUE(is_json(orvi_stream_json(p.get(), 0)));
}

// A block written to the fake with a time stamp near the 64-bit limit
// overflowed its PCM clock's sum (undefined behaviour; the fake-options fuzz
// target kept its stamps away from the limit until the saturating tick
// arithmetic landed).
TEST(Found, FakeClockSaturatesNearTheLimit) {
  PlayerPtr p = bare_player(false);
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_install_fake_backend(p.get(), nullptr), 0);
  const orvi_backend *be = p->backend;
  uint8_t pcm[8] = {};
  uint8_t *planes[1] = {pcm};
  const int32_t size = sizeof pcm;
  be->audio_write(be->user, planes, &size, 48000, INT64_MAX - 10);
  EXPECT_EQ(be->audio_clock(be->user), INT64_MAX);
}

// The same colour description of 255, played: the description handed to the
// backend's hw_probe read the fields as enums.
TEST(Found, ColourDescriptionOutsideTheEnumsPlayed) {
  MemSource m;
  PlayerPtr p = open_colour_255(m);
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_install_fake_backend(p.get(), nullptr), 0);
  EXPECT_EQ(pump_to_end(p.get(), 1000), 2);
}

// Found by the sweeps after the end-of-reading mend. With only a subtitle
// stream selected (a 3 s file of DVB subtitles alone), by path or through
// callbacks, the pump answered 1 for good, long after the last cue.
TEST(Found, SubtitlesAloneEnd) {
  for (bool by_path : {true, false}) {
    MemSource m = MemSource::from_file(fixture("dvb.mkv"));
    orvi_io io = m.io();
    PlayerPtr p(by_path ? orvi_open_path(fixture("dvb.mkv").c_str(), nullptr) : orvi_open_io(&io, "dvb.mkv", nullptr));
    ASSERT_TRUE(p);
    ASSERT_EQ(orvi_select(p.get(), -1, -1, 0, -1), 0);
    ASSERT_EQ(orvi_install_fake_backend(p.get(), nullptr), 0);
    // Its last cue (a DVB page's time-out) ends at 32 s: at 8 times the speed.
    ASSERT_EQ(orvi_set_rate(p.get(), 8.0), 0);
    ASSERT_EQ(orvi_play(p.get()), 0);
    EXPECT_EQ(pump_to_end(p.get(), 2000, 5), 2) << (by_path ? "by path" : "through callbacks");
    EXPECT_GE(orvi_clock_now(p.get()), 320000000);
  }
}

// Found by the truncation sweep (bits flipped in the codec of subs_srt.mkv's
// video); the same end condition as subtitles alone. A selected video stream
// whose decoder cannot be opened is marked failed; alone it ends, and with
// the subtitle stream selected too it ends after the last cue.
TEST(Found, FailedVideoDecoderStillEnds) {
  for (bool with_subtitles : {false, true}) {
    MemSource m;
    m.data = patched("subs_srt.mkv", "V_MPEG4/ISO/AVC", "V_MPEG4/ISO/XYZ");
    orvi_io io = m.io();
    PlayerPtr p(orvi_open_io(&io, "subs_srt.mkv", nullptr));
    ASSERT_TRUE(p);
    if (with_subtitles) {
      ASSERT_EQ(orvi_select(p.get(), -1, -1, 1, -1), 0);
    }
    ASSERT_EQ(orvi_install_fake_backend(p.get(), nullptr), 0);
    // The last cue ends at 5.6 s: at 8 times the speed.
    ASSERT_EQ(orvi_set_rate(p.get(), 8.0), 0);
    ASSERT_EQ(orvi_play(p.get()), 0);
    int r = 0;
    for (int i = 0; i < 1000 && r != 2; ++i) r = orvi_pump(p.get(), 5);
    EXPECT_EQ(r, 2) << (with_subtitles ? "with subtitles" : "video alone") << ": " << orvi_last_error(p.get());
  }
}

// Found while writing the external-subtitle fuzz target: a host read that
// answers more than it was asked for was handed on to the demuxer of an
// added subtitle file as it was (the source's own reads were clamped), so the
// byte beyond the I/O buffer was taken as data and the reading went astray:
// of this file's 4,096 cues 767 came out. Each must read as from a truthful
// host.
TEST(Found, ExternalSubtitleReadsClamped) {
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  FaultyIo truthful(file_bytes(fixture("many.srt")));
  FaultyIo boastful(file_bytes(fixture("many.srt")), Fault::more_than_asked, 0);
  orvi_io a = truthful.io(), b = boastful.io();
  const int i = orvi_add_external_subtitle_io(p.get(), &a, "many.srt");
  const int k = orvi_add_external_subtitle_io(p.get(), &b, "many.srt");
  ASSERT_GE(i, 0);
  ASSERT_GE(k, 0);
  ASSERT_GT(boastful.failures, 0);  // it did answer more than asked
  const orvi_stream &s = p->streams[i], &t = p->streams[k];
  ASSERT_EQ(t.nb_cues, s.nb_cues);
  for (int32_t c = 0; c < s.nb_cues; ++c) {
    EXPECT_EQ(t.cues[c].start_ticks, s.cues[c].start_ticks) << c;
    EXPECT_STREQ(t.cues[c].text, s.cues[c].text) << c;
  }
}
