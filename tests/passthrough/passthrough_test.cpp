// Audio passthrough: the decision, IEC 61937 bursts through the "spdif"
// muxer, their times, seeks, and every way back to PCM.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "backend/backend.h"
#include "core/core.h"
#include "engine/engine.h"
#include "info/info.h"
#include "passthrough/passthrough.h"
#include "support/player.h"
#include "support/recording_backend.h"

namespace {

// The em dash is spelled as its three UTF-8 bytes, so the match against the library's fallback
// message does not depend on the encoding a compiler assumes for this source.
constexpr const char *kEmDash = "\xE2\x80\x94";

// Indexes with `sel_audio` unchecked, so an audio stream must be selected first: opening a fixture
// with audio does it, and tests on a bare player set `sel_audio` by hand.
orvi_stream *audio_of(orvi_player *p) { return &p->streams[p->sel_audio]; }

// The list goes into the JSON text unescaped, so it must hold no quote or backslash.
// `config_for("ac3")` gives `{"passthrough":"ac3"}`.
std::string config_for(const char *list) { return std::string("{\"passthrough\":\"") + list + "\"}"; }

// The audio packets of a clip as the demuxer gives them, read on their own.
struct ClipPackets {
  // Ticks of 100 ns counted from the container's start. Entry i here and entry i of `sizes`
  // describe the same packet, so the two vectors must grow together.
  std::vector<int64_t> pts_ticks;  // -1 without a time stamp
  std::vector<int> sizes;
};
// Demuxes the clip through a format context of its own, so the expected times and sizes do not
// come from the player under test. A file that cannot be opened or probed, or that has no audio
// stream, gives empty vectors.
ClipPackets clip_packets(const char *name) {
  ClipPackets out;
  AVFormatContext *fmt = nullptr;
  if (avformat_open_input(&fmt, fixture(name).c_str(), nullptr, nullptr) < 0) return out;
  // The source's start comes with the stream information (AC-3 in Matroska
  // starts before 0 from FFmpeg 7 on).
  if (avformat_find_stream_info(fmt, nullptr) < 0) {
    avformat_close_input(&fmt);
    return out;
  }
  int a = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  // `start_time` is in microseconds and 10 ticks make one. A start of -7,000 us becomes -70,000
  // ticks, and a first packet at -7 ms then lands on tick 0 once the start is subtracted.
  int64_t start = fmt->start_time == AV_NOPTS_VALUE ? 0 : fmt->start_time * 10;
  AVPacket *pkt = av_packet_alloc();
  // `av_find_best_stream` returns a negative error when there is no audio; testing `a` first keeps
  // it from being used as a stream index further down.
  while (a >= 0 && av_read_frame(fmt, pkt) == 0) {
    if (pkt->stream_index == a) {
      // A missing time stamp has to be caught before rescaling, as `AV_NOPTS_VALUE` is a marker
      // and not a time. Otherwise a packet at 32 in a 1/1000 time base becomes 320,000 ticks, less
      // the start.
      out.pts_ticks.push_back(pkt->pts == AV_NOPTS_VALUE
                                  ? -1
                                  : av_rescale_q(pkt->pts, fmt->streams[a]->time_base, AVRational{1, 10000000}) - start);
      out.sizes.push_back(pkt->size);
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return out;
}

// Reads the next packet of the selected audio stream from the player's demuxer.
AVPacket *next_audio_packet(orvi_player *p) {
  // Advances the player's own demuxer: packets of other streams met on the way are dropped, and a
  // later pump will not see them again. The caller owns the returned packet and frees it; null
  // means the input ended or a read failed.
  AVPacket *pkt = av_packet_alloc();
  while (av_read_frame(p->fmt, pkt) == 0) {
    if (pkt->stream_index == audio_of(p)->index) return pkt;
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  return nullptr;
}

// Feeds the audio stage exactly one packet without running the whole pump, so a test can look at
// the state after each step. The assertions return from this helper only; the calling test goes
// on.
void queue_next_audio_packet(orvi_player *p) {
  AVPacket *pkt = next_audio_packet(p);
  ASSERT_NE(pkt, nullptr);
  ASSERT_EQ(orvi_q_push(&audio_of(p)->q, pkt), 0);
  av_packet_free(&pkt);
}

// Queues a made-up packet of `size` equal bytes. It has no time stamp, as a new packet starts with
// `AV_NOPTS_VALUE`, and its content need not be valid audio.
void queue_packet_of(orvi_player *p, int size, uint8_t fill) {
  AVPacket *pkt = av_packet_alloc();
  ASSERT_EQ(av_new_packet(pkt, size), 0);
  std::memset(pkt->data, fill, static_cast<size_t>(size));
  pkt->stream_index = audio_of(p)->index;
  ASSERT_EQ(orvi_q_push(&audio_of(p)->q, pkt), 0);
  av_packet_free(&pkt);
}

// The bursts a recording backend received, one per audio_write.
struct Burst {
  std::vector<uint8_t> bytes;
  int32_t frames;
  int64_t pts;
};
// The backend records all audio bytes in one run, while each call keeps its frame count in `a`,
// its time in `b` and its byte count in `c`. Adding up the byte counts finds where each write
// begins, so the calls and the bytes must cover the same span of the test.
std::vector<Burst> bursts_of(const RecordingBackend &be) {
  std::vector<Burst> out;
  size_t at = 0;
  for (const RecCall *w : be.of("audio_write")) {
    const size_t n = static_cast<size_t>(w->c);
    Burst b{{}, static_cast<int32_t>(w->a), w->b};
    // If fewer bytes were recorded than the calls announce, the burst keeps an empty vector; the
    // size checks in the tests then fail instead of a read running past the end.
    if (at + n <= be.audio_bytes.size()) b.bytes.assign(be.audio_bytes.begin() + at, be.audio_bytes.begin() + at + n);
    at += n;
    out.push_back(std::move(b));
  }
  return out;
}

// Reads the i-th 16-bit word, low byte first: the bytes 0x72 0xF8 give 0xF872. `i` counts words,
// not bytes, and nothing checks it, so tests assert the burst's size beforehand.
uint16_t word(const std::vector<uint8_t> &b, size_t i) {
  return static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8));
}

// Cuts the raw text between the key and the next comma or closing brace, so a string comes back
// with its quotes, as `"pcm"`. It suits plain values only: a nested object would be cut at its
// first comma. A missing key gives an empty string.
std::string member(const std::string &json, const std::string &key_and_colon) {
  size_t at = json.find(key_and_colon);
  if (at == std::string::npos) return "";
  at += key_and_colon.size();
  size_t end = json.find_first_of(",}", at);
  return json.substr(at, end - at);
}

// Matching is by whole name and by case: `AC3` and `alll` match nothing. A semicolon or a tab does
// not separate, so `ac3;eac3` is one unknown name. Empty entries between separators are skipped,
// and an empty codec name is never wanted.
TEST(PassthroughWanted, ListsNamesOrAllSeparatedByCommasOrBlanks) {
  struct {
    const char *option;
    const char *name;
    int32_t want;
  } cases[] = {
      {"", "ac3", 0},         {"ac3", "ac3", 1},       {"ac3,eac3", "eac3", 1}, {"ac3 eac3", "eac3", 1},
      {", ,ac3 ,", "ac3", 1}, {"eac3", "ac3", 0},      {"ac3", "eac3", 0},      {"AC3", "ac3", 0},
      {"all", "truehd", 1},   {"dts,all", "ac3", 1},   {"ac3", "", 0},          {"ac3;eac3", "eac3", 0},
      {"alll", "dts", 0},     {"ac3\teac3", "eac3", 0},
  };
  for (const auto &c : cases) {
    orvi_cfg cfg;
    orvi_cfg_defaults(&cfg);
    std::snprintf(cfg.passthrough, sizeof cfg.passthrough, "%s", c.option);
    EXPECT_EQ(orvi_pt_wanted(&cfg, c.name), c.want) << "'" << c.option << "' / " << c.name;
  }
  orvi_cfg cfg;
  orvi_cfg_defaults(&cfg);
  std::snprintf(cfg.passthrough, sizeof cfg.passthrough, "all");
  EXPECT_EQ(orvi_pt_wanted(nullptr, "ac3"), 0);
  EXPECT_EQ(orvi_pt_wanted(&cfg, nullptr), 0);
  // The option holds at most 63 characters: a name beyond them is not listed.
  std::memset(cfg.passthrough, 0, sizeof cfg.passthrough);
  // 60 commas and `ac3` fill the 63 characters exactly, so `,dts` is cut off. The parse still
  // returns 0: a list that is too long is shortened, not refused.
  ASSERT_EQ(orvi_cfg_parse(&cfg, ("{\"passthrough\":\"" + std::string(60, ',') + "ac3,dts\"}").c_str()), 0);
  EXPECT_EQ(orvi_pt_wanted(&cfg, "ac3"), 1);
  EXPECT_EQ(orvi_pt_wanted(&cfg, "dts"), 0);
}

// AC-3 and DTS go out at their own sample rate in 2 channels. E-AC-3 needs four times the rate, so
// 48,000 becomes 192,000, and TrueHD needs four times the rate in 8 channels, so 96,000 becomes
// 384,000. A rate of 0 or below counts as 48,000. The layout in the call is the source's own,
// which is why `5.1` stands beside 2 transport channels.
TEST(PassthroughDecide, OffersEachCodecWithItsTransport) {
  struct {
    AVCodecID codec;
    int sample_rate;
    int channels;
    const char *option;
    const char *want_line;  // the audio_configure_ex call
    int32_t rate, channels_out;
  } cases[] = {
      {AV_CODEC_ID_AC3, 48000, 2, "all", "audio_configure_ex 48000 2 1 stereo ac3 0", 48000, 2},
      {AV_CODEC_ID_AC3, 44100, 6, "ac3", "audio_configure_ex 44100 2 1 5.1 ac3 0", 44100, 2},
      {AV_CODEC_ID_AC3, 0, 2, "ac3", "audio_configure_ex 48000 2 1 stereo ac3 0", 48000, 2},
      {AV_CODEC_ID_DTS, 48000, 6, "dts", "audio_configure_ex 48000 2 1 5.1 dts 0", 48000, 2},
      {AV_CODEC_ID_EAC3, 48000, 2, "ac3,eac3", "audio_configure_ex 192000 2 1 stereo eac3 0", 192000, 2},
      {AV_CODEC_ID_EAC3, 0, 2, "eac3", "audio_configure_ex 192000 2 1 stereo eac3 0", 192000, 2},
      {AV_CODEC_ID_EAC3, -5, 2, "eac3", "audio_configure_ex 192000 2 1 stereo eac3 0", 192000, 2},
      {AV_CODEC_ID_TRUEHD, 48000, 8, "truehd", "audio_configure_ex 192000 8 1 7.1 truehd 0", 192000, 8},
      {AV_CODEC_ID_TRUEHD, 96000, 6, "all", "audio_configure_ex 384000 8 1 5.1 truehd 0", 384000, 8},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.want_line);
    RecordingBackend be(RecordingBackend::Hw::kNone);
    // Result 0 makes the recording backend accept the offer. Left at its default it refuses, which
    // the refusal test further down relies on.
    be.audio_configure_ex_result = 0;
    PlayerPtr p = bare_player();
    orvi_stream *a = add_stream(p.get(), AVMEDIA_TYPE_AUDIO, c.codec);
    a->st->codecpar->sample_rate = c.sample_rate;
    av_channel_layout_default(&a->st->codecpar->ch_layout, c.channels);
    a->st->time_base = AVRational{1, 1000};
    p->sel_audio = 0;
    std::snprintf(p->cfg.passthrough, sizeof p->cfg.passthrough, "%s", c.option);
    ASSERT_EQ(orvi_install_backend(p.get(), &be.table), 0);

    EXPECT_EQ(orvi_pt_decide(p.get(), a), orvi_pt_state::bitstream) << orvi_last_error(p.get());
    // `lines()` without a filter returns every recorded call, so this equality also shows that the
    // decision sent no PCM configuration and wrote no audio.
    EXPECT_EQ(be.lines(), std::vector<std::string>{c.want_line});
    EXPECT_EQ(a->pt_state, orvi_pt_state::bitstream);
    EXPECT_STREQ(a->pt_codec, be.of("audio_configure_ex")[0]->text.c_str());
    EXPECT_EQ(a->pt_rate, c.rate);
    EXPECT_EQ(a->pt_channels, c.channels_out);
    // -1 means that no packet's time is held yet; the first packet written for a burst supplies
    // it.
    EXPECT_EQ(a->pt_pts, -1);
    EXPECT_NE(a->pt_mux, nullptr);
    EXPECT_EQ(a->pt_len, 0);  // the header's output never reaches the backend
    // Decided once: no second offer.
    EXPECT_EQ(orvi_pt_decide(p.get(), a), orvi_pt_state::bitstream);
    EXPECT_EQ(be.count("audio_configure_ex"), 1);
  }
}

TEST(PassthroughDecide, PassesTheExtraData) {
  RecordingBackend be(RecordingBackend::Hw::kNone);
  be.audio_configure_ex_result = 0;
  PlayerPtr p = bare_player();
  orvi_stream *a = add_stream(p.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_DTS);
  a->st->codecpar->sample_rate = 48000;
  // FFmpeg requires zeroed padding behind extradata, and the size set below leaves it out. The
  // block must come from FFmpeg's allocator, because the codec parameters free it with `av_free`.
  a->st->codecpar->extradata = static_cast<uint8_t *>(av_mallocz(7 + AV_INPUT_BUFFER_PADDING_SIZE));
  a->st->codecpar->extradata_size = 7;
  p->sel_audio = 0;
  std::snprintf(p->cfg.passthrough, sizeof p->cfg.passthrough, "dts");
  ASSERT_EQ(orvi_install_backend(p.get(), &be.table), 0);
  EXPECT_EQ(orvi_pt_decide(p.get(), a), orvi_pt_state::bitstream);
  ASSERT_EQ(be.count("audio_configure_ex"), 1);
  EXPECT_EQ(be.of("audio_configure_ex")[0]->d, 7);
}

// The backend is asked before the muxer writes its header. When the header then fails, the backend
// is already set for a bitstream, so the decision itself has to send a PCM configuration; without
// it, decoded samples would reach an output that expects bursts.
TEST(PassthroughDecide, AMuxerThatCannotStartReconfiguresTheBackendForPcm) {
  RecordingBackend be(RecordingBackend::Hw::kNone);
  be.audio_configure_ex_result = 0;
  PlayerPtr p = bare_player();
  orvi_stream *a = add_stream(p.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AC3);
  a->st->codecpar->sample_rate = 44100;
  av_channel_layout_default(&a->st->codecpar->ch_layout, 2);
  // Parameters the muxer refuses at its header: an AC-3 "video" stream.
  a->st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  p->sel_audio = 0;
  std::snprintf(p->cfg.passthrough, sizeof p->cfg.passthrough, "ac3");
  ASSERT_EQ(orvi_install_backend(p.get(), &be.table), 0);
  EXPECT_EQ(orvi_pt_decide(p.get(), a), orvi_pt_state::pcm);
  EXPECT_EQ(a->pt_state, orvi_pt_state::pcm);
  EXPECT_STREQ(a->pt_codec, "");
  EXPECT_EQ(a->pt_mux, nullptr);
  EXPECT_EQ(a->pt_io, nullptr);
  EXPECT_EQ(be.lines(), (std::vector<std::string>{"audio_configure_ex 44100 2 1 stereo ac3 0",
                                                  "audio_configure 44100 2 3 stereo"}));
  EXPECT_EQ(std::string(orvi_last_error(p.get())), "spdif: write_header: Invalid argument");
  EXPECT_EQ(orvi_last_error_code(p.get()), ORVI_ERR_UNSUPPORTED);
  // A failure while deciding is reported through the last error only. The fallback list gets an
  // entry when a stream that was already running as a bitstream fails, as in
  // `AFailedWriteReturnsTheStreamToPcm`.
  EXPECT_EQ(p->nb_fallbacks, 0);
}

// Each case takes away one condition for an offer: a codec that can be carried, its name in the
// option, a backend of ABI 2, a filled slot, and a backend at all. The version counts even when
// the slot is filled, so an ABI 1 table is not called through it.
TEST(PassthroughDecide, StaysPcmWithoutACodecAnOptionOrAnAbi2Slot) {
  struct {
    const char *name;
    AVCodecID codec;
    const char *option;
    uint32_t abi;
    bool with_slot;
    bool backend;
  } cases[] = {
      {"AAC with all", AV_CODEC_ID_AAC, "all", 2, true, true},
      {"option empty", AV_CODEC_ID_AC3, "", 2, true, true},
      {"option lists another codec", AV_CODEC_ID_AC3, "eac3 dts", 2, true, true},
      {"ABI 1 with the slot filled", AV_CODEC_ID_AC3, "all", 1, true, true},
      {"ABI 2 without the slot", AV_CODEC_ID_AC3, "all", 2, false, true},
      {"no backend", AV_CODEC_ID_AC3, "all", 2, true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingBackend be(RecordingBackend::Hw::kNone, c.abi);
    be.audio_configure_ex_result = 0;
    if (!c.with_slot) be.table.audio_configure_ex = nullptr;
    PlayerPtr p = bare_player();
    orvi_stream *a = add_stream(p.get(), AVMEDIA_TYPE_AUDIO, c.codec);
    a->st->codecpar->sample_rate = 48000;
    p->sel_audio = 0;
    std::snprintf(p->cfg.passthrough, sizeof p->cfg.passthrough, "%s", c.option);
    if (c.backend) {
      ASSERT_EQ(orvi_install_backend(p.get(), &be.table), 0);
    }
    EXPECT_EQ(orvi_pt_decide(p.get(), a), orvi_pt_state::pcm);
    EXPECT_EQ(a->pt_state, orvi_pt_state::pcm);
    EXPECT_EQ(a->pt_mux, nullptr);
    EXPECT_EQ(be.calls.size(), 0u);  // no configuration of any kind here

    // A suitable backend later changes nothing: the stream stays PCM.
    RecordingBackend later(RecordingBackend::Hw::kNone);
    later.audio_configure_ex_result = 0;
    std::snprintf(p->cfg.passthrough, sizeof p->cfg.passthrough, "all");
    ASSERT_EQ(orvi_install_backend(p.get(), &later.table), 0);
    EXPECT_EQ(orvi_pt_decide(p.get(), a), orvi_pt_state::pcm);
    EXPECT_EQ(later.count("audio_configure_ex"), 0);
  }
  // No codec parameters at all.
  PlayerPtr p = bare_player();
  // A zeroed stream has a null `st`, so the decision has to check that pointer before it reads any
  // codec parameters. The answer is stored here as well.
  orvi_stream s{};
  EXPECT_EQ(orvi_pt_decide(p.get(), &s), orvi_pt_state::pcm);
  EXPECT_EQ(s.pt_state, orvi_pt_state::pcm);
}

// On a refusal `orvi_pt_decide` sends no PCM configuration; the audio stage sends it when it
// decodes the first packet. Both sending one would show as a second `audio_configure`. A single
// pump call covers the whole path: offer, refusal, configuration and the first 1,536 decoded
// frames.
TEST(PassthroughDecide, RefusalLeavesOnePcmConfigurationToTheAudioStage) {
  RecordingBackend be(RecordingBackend::Hw::kNone);  // refuses bitstreams
  PlayerPtr p = open_fixture("pt_ac3.mka", config_for("ac3").c_str(), &be.table);
  ASSERT_TRUE(p);
  queue_next_audio_packet(p.get());
  ASSERT_EQ(orvi_pump_audio(p.get()), orvi_stage::done);
  EXPECT_EQ(audio_of(p.get())->pt_state, orvi_pt_state::pcm);
  std::vector<std::string> lines = be.lines({"audio_configure_ex", "audio_configure", "audio_write"});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "audio_configure_ex 48000 2 1 5.1(side) ac3 0");
  // The PCM configuration carries the 6 channels of the source, unlike the offer above it, which
  // names the 2 channels of the transport.
  EXPECT_EQ(lines[1], "audio_configure 48000 6 3 5.1(side)");
  EXPECT_EQ(lines[2].rfind("audio_write 1536 ", 0), 0u) << lines[2];  // decoded PCM

  ASSERT_EQ(pump_to_end(p.get()), 2);
  EXPECT_EQ(be.count("audio_configure_ex"), 1);
  EXPECT_EQ(be.count("audio_configure"), 1);
  EXPECT_EQ(member(orvi_status_json(p.get()), "\"audio_out\":"), "\"pcm\"");
}

TEST(PassthroughDecide, AnAbi1FakeKeepsTheStreamOnPcmForGood) {
  PlayerPtr p = open_fixture("pt_ac3.mka", config_for("all").c_str());
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_install_fake_backend(p.get(), R"({"abi":1,"spdif":"all"})"), 0);
  // These pumps let the audio stage take its decision while the ABI 1 fake is installed. The
  // second fake would accept AC-3, but it arrives after the answer is stored.
  for (int i = 0; i < 3; ++i) ASSERT_GE(orvi_pump(p.get(), 0), 0);
  EXPECT_EQ(audio_of(p.get())->pt_state, orvi_pt_state::pcm);
  ASSERT_EQ(orvi_install_fake_backend(p.get(), R"({"spdif":"all"})"), 0);
  ASSERT_EQ(pump_to_end(p.get()), 2);
  std::string log = orvi_fake_log_json(p.get());
  // `configure_ex` and `refused` are both 0, which tells a stream that was never offered from one
  // that was offered and turned down.
  EXPECT_NE(log.find("\"spdif\":\"\",\"transport_rate\":0,\"transport_channels\":0,\"configure_ex\":0,"
                     "\"refused\":0,"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\"bursts\":0,\"burst_bytes\":0,"), std::string::npos) << log;
  EXPECT_EQ(member(orvi_status_json(p.get()), "\"audio_out\":"), "\"pcm\"");
}

// The option and the fake both allow everything here, so only the codec itself can keep the stream
// on PCM.
TEST(PassthroughDecide, AacStaysPcmThroughTheFake) {
  PlayerPtr p = open_fixture("av.mkv", config_for("all").c_str());
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_install_fake_backend(p.get(), R"({"spdif":"all"})"), 0);
  ASSERT_EQ(pump_to_end(p.get()), 2);
  std::string log = orvi_fake_log_json(p.get());
  EXPECT_NE(log.find("\"configure_ex\":0,\"refused\":0,"), std::string::npos) << log;
  EXPECT_NE(log.find("\"bursts\":0,"), std::string::npos) << log;
  EXPECT_EQ(member(orvi_status_json(p.get()), "\"audio_out\":"), "\"pcm\"");
}

// The clips, how their bursts look, and how many packets fill one.
struct ClipCase {
  // The values each clip's bursts are checked against, shared by the two tests that play every
  // clip. `rate` and `channels` are those of the transport, which for E-AC-3 and TrueHD differ
  // from the source's.
  const char *fixture;
  const char *codec;
  int32_t rate, channels;
  uint16_t data_type;      // Pc & 0x7f
  bool length_in_bytes;    // Pd counts bytes (E-AC-3, TrueHD) or bits
  int packets_per_burst;
  int32_t burst_bytes;     // the repetition period in bytes
  uint16_t payload_sync;   // first word after the preamble
};
// The burst sizes follow from the transport: AC-3 has 1,536 frames of 2 channels with 2 bytes
// each, 6,144 bytes or 32 ms at 48,000 Hz. E-AC-3 lasts the same 32 ms with 6,144 frames at
// 192,000 Hz. TrueHD's 61,440 bytes are 3,840 frames of 16 bytes, 20 ms for 24 packets.
const ClipCase kClips[] = {
    {"pt_ac3.mka", "ac3", 48000, 2, 1, false, 1, 1536 * 4, 0x0B77},
    {"pt_av_ac3.mkv", "ac3", 48000, 2, 1, false, 1, 1536 * 4, 0x0B77},
    {"pt_eac3.mka", "eac3", 192000, 2, 21, true, 1, 6144 * 4, 0x0B77},
    {"pt_dts.mka", "dts", 48000, 2, 11, false, 1, 512 * 4, 0x7FFE},
    {"pt_truehd.mka", "truehd", 192000, 8, 22, true, 24, 61440, 0x079E},
};

// Bursts out of n packets. A MAT frame (TrueHD) goes out only when the
// packet after its last one arrives, and the input's end does not flush it.
size_t bursts_from(const ClipCase &c, size_t n) {
  // For TrueHD, 25 packets give one burst, 48 still one and 49 two. `n` must be at least 1, since
  // the subtraction is unsigned.
  return c.packets_per_burst == 1 ? n : (n - 1) / static_cast<size_t>(c.packets_per_burst);
}

// Checks the totals in the status and in the fake's log against counts taken from a separate read
// of the clip. The fake accepts only the clip's own codec, so an offer under another name would be
// refused and show up in the log.
TEST(PassthroughPump, EveryClipReachesTheFakeAsWholeBursts) {
  for (const ClipCase &c : kClips) {
    SCOPED_TRACE(c.fixture);
    PlayerPtr p = open_fixture(c.fixture, config_for("all").c_str());
    ASSERT_TRUE(p);
    ASSERT_EQ(orvi_install_fake_backend(p.get(), (std::string("{\"spdif\":\"") + c.codec + "\"}").c_str()), 0);
    ASSERT_EQ(pump_to_end(p.get()), 2);
    const ClipPackets packets = clip_packets(c.fixture);
    const int64_t bursts = static_cast<int64_t>(bursts_from(c, packets.sizes.size()));
    ASSERT_GT(bursts, 0);

    const std::string status = orvi_status_json(p.get());
    // Reason 3 is a failed passthrough in the fallback list; its absence shows that the stream did
    // not drop to PCM on the way.
    EXPECT_EQ(status.find("\"reason\":3"), std::string::npos) << status;
    std::string want_status = std::string("\"audio_out\":\"bitstream:") + c.codec + "\",\"audio_transport\":{\"rate\":" +
                              std::to_string(c.rate) + ",\"channels\":" + std::to_string(c.channels) +
                              ",\"bursts\":" + std::to_string(bursts) +
                              ",\"bytes\":" + std::to_string(bursts * c.burst_bytes) + "}";
    EXPECT_NE(status.find(want_status), std::string::npos) << status;

    const std::string log = orvi_fake_log_json(p.get());
    // `configure_ex` of 1 with `pcm_configures` of 0 means one accepted offer lasted for the whole
    // clip. `preamble_ok` must equal the number of bursts, so each write began with a valid
    // preamble.
    std::string want_log = std::string("\"spdif\":\"") + c.codec + "\",\"transport_rate\":" + std::to_string(c.rate) +
                           ",\"transport_channels\":" + std::to_string(c.channels) +
                           ",\"configure_ex\":1,\"refused\":0,\"pcm_configures\":0,\"bursts\":" +
                           std::to_string(bursts) + ",\"burst_bytes\":" + std::to_string(bursts * c.burst_bytes) +
                           ",\"preamble_ok\":" + std::to_string(bursts) + ",\"preamble_bad\":0,";
    EXPECT_NE(log.find(want_log), std::string::npos) << log;
  }
}

TEST(PassthroughPump, BurstHeadersAndTimesThroughARecordingBackend) {
  for (const ClipCase &c : kClips) {
    SCOPED_TRACE(c.fixture);
    RecordingBackend be(RecordingBackend::Hw::kNone);
    be.audio_configure_ex_result = 0;
    PlayerPtr p = open_fixture(c.fixture, config_for(c.codec).c_str(), &be.table);
    ASSERT_TRUE(p);
    ASSERT_EQ(pump_to_end(p.get()), 2);
    EXPECT_EQ(be.count("audio_configure"), 0);
    const ClipPackets packets = clip_packets(c.fixture);
    const std::vector<Burst> bursts = bursts_of(be);
    ASSERT_EQ(bursts.size(), bursts_from(c, packets.sizes.size()));

    for (size_t i = 0; i < bursts.size(); ++i) {
      SCOPED_TRACE("burst " + std::to_string(i));
      const Burst &b = bursts[i];
      ASSERT_EQ(b.bytes.size(), static_cast<size_t>(c.burst_bytes));
      // A frame is one 16-bit sample for each transport channel: 6,144 / (2 * 2) = 1,536 for AC-3
      // and 61,440 / (8 * 2) = 3,840 for TrueHD.
      EXPECT_EQ(b.frames, c.burst_bytes / (c.channels * 2));
      EXPECT_EQ(word(b.bytes, 0), 0xF872);  // Pa
      EXPECT_EQ(word(b.bytes, 1), 0x4E1F);  // Pb
      EXPECT_EQ(word(b.bytes, 2) & 0x7F, c.data_type);
      // The fourth word holds the payload's length, in bits for AC-3 and DTS and in bytes for the
      // others, so it is brought to bytes before the checks below.
      const size_t payload = c.length_in_bytes ? word(b.bytes, 3) : word(b.bytes, 3) / 8u;
      ASSERT_GT(payload, 0u);
      // The preamble takes four words, or 8 bytes, in front of the payload. The payload therefore
      // starts at word 4, and both together must fit in the burst.
      ASSERT_LE(payload + 8, b.bytes.size());
      EXPECT_EQ(word(b.bytes, 4), c.payload_sync);
      if (c.packets_per_burst == 1) {
        // One packet per burst: its bytes, rounded up to a whole word.
        EXPECT_EQ(payload, (static_cast<size_t>(packets.sizes[i]) + 1) & ~size_t{1});
      }
      // Each burst carries the time of the first packet written after the
      // previous one. For TrueHD that is the packet after the one that
      // completed the previous MAT frame, whose rest begins this one.
      const size_t first = i == 0 || c.packets_per_burst == 1 ? i * static_cast<size_t>(c.packets_per_burst)
                                                              : i * static_cast<size_t>(c.packets_per_burst) + 1;
      EXPECT_EQ(b.pts, packets.pts_ticks[first]);
    }
    const Burst &last = bursts.back();
    // The clock must end where the last burst ends, measured at the transport rate: 1,536 frames
    // at 48,000 Hz add 320,000 ticks. The cast comes first because the product, 15,360,000,000,
    // does not fit in 32 bits.
    EXPECT_EQ(p->clock.audio_end_ticks, last.pts + static_cast<int64_t>(last.frames) * 10000000 / c.rate);
  }
}

// Warnings and errors FFmpeg logs while a test runs.
std::vector<std::string> g_av_warnings;
void keep_warnings(void *, int level, const char *fmt, va_list ap) {
  // FFmpeg's levels fall as messages get more serious, so a larger number than `AV_LOG_WARNING` is
  // mere information and is skipped.
  if (level > AV_LOG_WARNING) return;
  char line[512];
  std::vsnprintf(line, sizeof line, fmt, ap);
  g_av_warnings.push_back(line);
}

TEST(PassthroughPump, TheMuxerFindsNothingToComplainAbout) {
  // TrueHD in a millisecond time base repeats time stamps, which the muxer
  // would log as an error for every packet.
  for (const char *clip : {"pt_truehd.mka", "pt_ac3.mka"}) {
    SCOPED_TRACE(clip);
    PlayerPtr p = open_fixture(clip, config_for("all").c_str());
    ASSERT_TRUE(p);
    ASSERT_EQ(orvi_install_fake_backend(p.get(), R"({"spdif":"all"})"), 0);
    g_av_warnings.clear();
    // The callback holds for the whole process. It is set after the open, so only messages from
    // playing are kept, and it is put back before the assertion on `r`, so a failure cannot leave
    // it in place for later tests.
    av_log_set_callback(keep_warnings);
    const int r = pump_to_end(p.get());
    av_log_set_callback(av_log_default_callback);
    ASSERT_EQ(r, 2);
    // Without this check, a stream that had stayed on PCM would pass with an empty list of
    // warnings.
    EXPECT_GT(p->fake->bursts, 0);
    EXPECT_EQ(g_av_warnings, std::vector<std::string>{});
  }
}

// The first call decides and starts the muxer even though no packet is there. An empty queue then
// means "nothing due" for as long as more input may come; once `eof` is set, the same empty queue
// means "finished".
TEST(PassthroughPump, AnEmptyQueueWaitsUntilTheInputEnds) {
  RecordingBackend be(RecordingBackend::Hw::kNone);
  be.audio_configure_ex_result = 0;
  PlayerPtr p = open_fixture("pt_ac3.mka", config_for("ac3").c_str(), &be.table);
  ASSERT_TRUE(p);
  EXPECT_EQ(orvi_pump_audio(p.get()), orvi_stage::nothing_due);
  EXPECT_EQ(audio_of(p.get())->pt_state, orvi_pt_state::bitstream);
  EXPECT_EQ(orvi_pt_pump(p.get(), audio_of(p.get())), orvi_stage::nothing_due);
  p->eof = 1;
  EXPECT_EQ(orvi_pump_audio(p.get()), orvi_stage::finished);
  EXPECT_EQ(be.count("audio_write"), 0);
}

TEST(PassthroughPump, PacketsWithoutTimesOrDurationsStillPass) {
  RecordingBackend be(RecordingBackend::Hw::kNone);
  be.audio_configure_ex_result = 0;
  PlayerPtr p = open_fixture("pt_ac3.mka", config_for("ac3").c_str(), &be.table);
  ASSERT_TRUE(p);
  orvi_stream *a = audio_of(p.get());
  // Starts the muxer on an empty queue, so that the packets changed below are the first it
  // receives.
  ASSERT_EQ(orvi_pump_audio(p.get()), orvi_stage::nothing_due);
  for (int i = 0; i < 3; ++i) {
    AVPacket *pkt = next_audio_packet(p.get());
    ASSERT_NE(pkt, nullptr);
    if (i < 2) {
      pkt->pts = pkt->dts = AV_NOPTS_VALUE;
      pkt->duration = 0;
    } else {
      // Back to the source's start (before 0 where FFmpeg 7 muxed AC-3's
      // priming): the muxer does not mind.
      pkt->pts = pkt->dts = av_rescale_q(p->start_time_us, AV_TIME_BASE_Q, a->st->time_base);
    }
    ASSERT_EQ(orvi_q_push(&a->q, pkt), 0);
    av_packet_free(&pkt);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(orvi_pump_audio(p.get()), orvi_stage::done);
  EXPECT_EQ(a->pt_state, orvi_pt_state::bitstream);
  std::vector<Burst> bursts = bursts_of(be);
  ASSERT_EQ(bursts.size(), 3u);
  EXPECT_EQ(bursts[0].pts, -1);
  EXPECT_EQ(bursts[1].pts, -1);
  EXPECT_EQ(bursts[2].pts, 0);
  // The last burst starts at 0 and lasts 1,536 frames at 48,000 Hz, which ends at 320,000 ticks.
  EXPECT_EQ(p->clock.audio_end_ticks, 320000);
  for (const Burst &b : bursts) EXPECT_EQ(word(b.bytes, 0), 0xF872);
}

// The backend is given whole frames only, 4 bytes each for this transport. 6,150 collected bytes
// make 1,537 frames or 6,148 bytes, and the other 2 stay at the front of `pt_buf`. Dropping them
// would shift all later audio by half a frame.
TEST(PassthroughPump, ARemainderShorterThanAFrameWaitsForTheNextPacket) {
  RecordingBackend be(RecordingBackend::Hw::kNone);
  be.audio_configure_ex_result = 0;
  PlayerPtr p = open_fixture("pt_ac3.mka", config_for("ac3").c_str(), &be.table);
  ASSERT_TRUE(p);
  orvi_stream *a = audio_of(p.get());
  ASSERT_EQ(orvi_pump_audio(p.get()), orvi_stage::nothing_due);
  ASSERT_EQ(a->pt_state, orvi_pt_state::bitstream);

  // 6 bytes already collected, then a packet's burst of 6,144: 6,150 bytes.
  const uint8_t stray[6] = {1, 2, 3, 4, 5, 6};
  // Writing to the muxer's own I/O context puts bytes in the stream's buffer just as the muxer
  // does. The flush is needed because the context holds small writes back until then.
  avio_write(a->pt_io, stray, sizeof stray);
  avio_flush(a->pt_io);
  ASSERT_EQ(a->pt_len, 6);
  queue_next_audio_packet(p.get());
  ASSERT_EQ(orvi_pump_audio(p.get()), orvi_stage::done);
  std::vector<Burst> bursts = bursts_of(be);
  ASSERT_EQ(bursts.size(), 1u);
  EXPECT_EQ(bursts[0].frames, 1537);
  EXPECT_EQ(bursts[0].bytes.size(), 6148u);
  EXPECT_EQ(std::vector<uint8_t>(bursts[0].bytes.begin(), bursts[0].bytes.begin() + 6),
            std::vector<uint8_t>(stray, stray + 6));
  EXPECT_EQ(bursts[0].bytes[6], 0x72);  // the burst follows
  ASSERT_EQ(a->pt_len, 2);
  // The two bytes are copied now, because the next pump call reuses `pt_buf`.
  const uint8_t kept[2] = {a->pt_buf[0], a->pt_buf[1]};
  EXPECT_EQ(a->pt_bursts, 1);
  EXPECT_EQ(a->pt_bytes, 6148);

  // The 2 bytes lead the next write: 2 + 6,144 = 1,536 frames and 2 bytes.
  queue_next_audio_packet(p.get());
  ASSERT_EQ(orvi_pump_audio(p.get()), orvi_stage::done);
  bursts = bursts_of(be);
  ASSERT_EQ(bursts.size(), 2u);
  EXPECT_EQ(bursts[1].frames, 1536);
  EXPECT_EQ(bursts[1].bytes[0], kept[0]);
  EXPECT_EQ(bursts[1].bytes[1], kept[1]);
  EXPECT_EQ(bursts[1].bytes[2], 0x72);
  EXPECT_EQ(a->pt_len, 2);
  EXPECT_EQ(a->pt_bytes, 6148 + 6144);
}

// The muxer still takes each packet, so the queue drains and the stage reports work done. What it
// produced is thrown away after each call, and neither the counters nor the clock move, as no
// audio reached an output.
TEST(PassthroughPump, WithoutAnAudioWriteSlotTheBurstsAreDropped) {
  RecordingBackend be(RecordingBackend::Hw::kNone);
  be.audio_configure_ex_result = 0;
  be.table.audio_write = nullptr;
  PlayerPtr p = open_fixture("pt_ac3.mka", config_for("ac3").c_str(), &be.table);
  ASSERT_TRUE(p);
  orvi_stream *a = audio_of(p.get());
  for (int i = 0; i < 2; ++i) {
    queue_next_audio_packet(p.get());
    EXPECT_EQ(orvi_pump_audio(p.get()), orvi_stage::done);
    EXPECT_EQ(a->pt_len, 0);
    EXPECT_EQ(a->pt_pts, -1);
  }
  EXPECT_EQ(a->pt_state, orvi_pt_state::bitstream);
  EXPECT_EQ(a->pt_bursts, 0);
  EXPECT_EQ(a->pt_bytes, 0);
  EXPECT_EQ(p->clock.audio_end_ticks, 0);
}

TEST(PassthroughPump, TheBufferGrowsByDoubling) {
  RecordingBackend be(RecordingBackend::Hw::kNone);
  be.audio_configure_ex_result = 0;
  PlayerPtr p = open_fixture("pt_ac3.mka", config_for("ac3").c_str(), &be.table);
  ASSERT_TRUE(p);
  orvi_stream *a = audio_of(p.get());
  ASSERT_EQ(orvi_pump_audio(p.get()), orvi_stage::nothing_due);
  // 100,000 bytes do not fit in 65,536, so the capacity doubles to 131,072. The comparison of the
  // contents shows that growing keeps the bytes already collected, and their order.
  std::vector<uint8_t> big(100000, 0x5A);
  avio_write(a->pt_io, big.data(), static_cast<int>(big.size()));
  avio_flush(a->pt_io);
  EXPECT_EQ(a->pt_len, 100000);
  EXPECT_EQ(a->pt_cap, 131072);
  EXPECT_EQ(std::vector<uint8_t>(a->pt_buf, a->pt_buf + a->pt_len), big);
  // Closing mid-stream, with bytes held, releases everything (the sanitizers watch).
}

// The stream first delivers one good burst, so the failure hits a running muxer and not its start.
// The refused packet must not end playback: the call returns `done`, the muxer and its buffer are
// released, and the stream goes on as PCM.
TEST(PassthroughFallback, AFailedWriteReturnsTheStreamToPcm) {
  PlayerPtr p = open_fixture("pt_ac3.mka", config_for("ac3").c_str());
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_install_fake_backend(p.get(), R"({"spdif":"ac3"})"), 0);
  orvi_stream *a = audio_of(p.get());
  queue_next_audio_packet(p.get());
  ASSERT_EQ(orvi_pump_audio(p.get()), orvi_stage::done);
  ASSERT_EQ(a->pt_state, orvi_pt_state::bitstream);
  ASSERT_EQ(a->pt_bursts, 1);

  // More than an AC-3 burst can carry: the muxer refuses the packet.
  queue_packet_of(p.get(), 7000, 0);
  EXPECT_EQ(orvi_pump_audio(p.get()), orvi_stage::done);
  EXPECT_EQ(std::string(orvi_last_error(p.get())),
            std::string("spdif: write_frame Invalid argument ") + kEmDash + " falling back to PCM");
  EXPECT_EQ(orvi_last_error_code(p.get()), ORVI_ERR_DECODER);
  EXPECT_EQ(a->pt_state, orvi_pt_state::pcm);
  EXPECT_STREQ(a->pt_codec, "");
  EXPECT_EQ(a->pt_mux, nullptr);
  EXPECT_EQ(a->pt_io, nullptr);
  EXPECT_EQ(a->pt_buf, nullptr);
  EXPECT_EQ(a->fallback_reason, orvi_fallback_reason::none);  // the decoder's own reason is not touched
  ASSERT_EQ(p->nb_fallbacks, 1);
  EXPECT_EQ(p->fallbacks[0].stream, a->index);
  EXPECT_EQ(p->fallbacks[0].reason, orvi_fallback_reason::failed);
  const std::string status = orvi_status_json(p.get());
  EXPECT_NE(status.find("\"fallbacks\":[{\"stream\":0,\"reason\":3,\"at_ticks\":" +
                        std::to_string(p->fallbacks[0].at_ticks) + "}],\"audio_out\":\"pcm\",\"backend_abi\""),
            std::string::npos)
      << status;
  // The backend heard of PCM at once.
  EXPECT_STREQ(p->fake->spdif_active, "");
  // Counted right after the failing call and before any packet is decoded, so the PCM
  // configuration comes from the fallback itself.
  EXPECT_EQ(p->fake->pcm_configures, 1u);
  EXPECT_NE(std::string(orvi_buf_text(&p->fake->log, "")).find("audio_configure 48000 6 3 5.1(side)\n"),
            std::string::npos);

  // From the next call on the stream is decoded.
  const uint32_t writes = p->fake->audio_writes;
  queue_next_audio_packet(p.get());
  EXPECT_EQ(orvi_pump_audio(p.get()), orvi_stage::done);
  // Decoded audio and bursts go through the same write slot. One more write with the burst count
  // still at 1 shows that this packet arrived as PCM.
  EXPECT_EQ(p->fake->audio_writes, writes + 1);
  EXPECT_EQ(p->fake->bursts, 1);
  EXPECT_NE(a->dec_ctx, nullptr);
  ASSERT_EQ(pump_to_end(p.get()), 2);
  EXPECT_EQ(p->fake->bursts, 1);
  EXPECT_EQ(p->fake->configure_ex, 1u);
}

TEST(PassthroughSeek, ReopensTheMuxerAndTheFirstWriteCarriesTheFirstNewPacket) {
  for (int fast : {0, 1}) {
    SCOPED_TRACE(fast ? "fast" : "accurate");
    RecordingBackend be(RecordingBackend::Hw::kNone);
    be.audio_configure_ex_result = 0;
    PlayerPtr p = open_fixture("pt_av_ac3.mkv", config_for("ac3").c_str(), &be.table);
    ASSERT_TRUE(p);
    orvi_stream *a = audio_of(p.get());
    orvi_play(p.get());
    // Pumps until five bursts are out, so the seek starts from the middle of a running stream. The
    // limit of 200 rounds keeps a stalled pump from looping for ever.
    for (int i = 0; i < 200 && be.count("audio_write") < 5; ++i) ASSERT_GE(orvi_pump(p.get(), 0), 0);
    ASSERT_EQ(a->pt_state, orvi_pt_state::bitstream);
    // A partial burst waits in the buffer: it must not survive the seek.
    const uint8_t stray[2] = {0xAA, 0xBB};
    avio_write(a->pt_io, stray, 2);
    avio_flush(a->pt_io);
    ASSERT_EQ(a->pt_len, 2);
    // From here on the record holds only what the seek and later calls cause, so `bursts_of`
    // starts with the first write after the seek.
    be.clear();

    ASSERT_EQ(orvi_seek(p.get(), 15000000, fast), 0);
    EXPECT_EQ(a->pt_state, orvi_pt_state::bitstream);
    EXPECT_EQ(a->pt_len, 0);
    EXPECT_EQ(a->pt_pts, -1);
    EXPECT_NE(a->pt_mux, nullptr);
    // The output is flushed first and then told the new time, 15,000,000 ticks or 1.5 s. Only the
    // muxer is opened afresh; the backend is not configured again.
    EXPECT_EQ(be.lines({"audio_flush", "audio_discontinuity", "audio_configure_ex", "audio_configure"}),
              (std::vector<std::string>{"audio_flush", "audio_discontinuity 15000000"}));

    // The first audio packet after the seek: one the seek kept, or the next
    // one read (queued here as the pump would, with the video before it).
    while (orvi_q_depth(&a->q) == 0) {
      AVPacket *pkt = av_packet_alloc();
      ASSERT_EQ(av_read_frame(p->fmt, pkt), 0);
      // Packets of the other stream go to the video queue, because the demuxer will not deliver
      // them a second time. This works for a clip with one video and one audio stream.
      orvi_stream *to = pkt->stream_index == a->index ? a : &p->streams[p->sel_video];
      ASSERT_EQ(orvi_q_push(&to->q, pkt), 0);
      av_packet_free(&pkt);
    }
    // Taken before pumping, since the pump removes the packet at the head of the queue.
    const int64_t first = orvi_pts(p.get(), a->st->time_base, a->q.items[a->q.head]->pts);
    for (int i = 0; i < 200 && be.count("audio_write") == 0; ++i) ASSERT_GE(orvi_pump(p.get(), 0), 0);
    std::vector<Burst> bursts = bursts_of(be);
    ASSERT_FALSE(bursts.empty());
    EXPECT_EQ(bursts[0].pts, first);
    // One AC-3 frame lasts 320,000 ticks, so the first audio may start at most one frame after the
    // point where the seek landed.
    EXPECT_LE(first, p->last_seek_landed_ticks + 320000);
    ASSERT_GE(bursts[0].bytes.size(), 8u);
    EXPECT_EQ(word(bursts[0].bytes, 0), 0xF872);  // no stray byte in front
    EXPECT_EQ(bursts[0].bytes.size(), 6144u);

    ASSERT_EQ(pump_to_end(p.get()), 2);
    EXPECT_EQ(be.count("audio_configure_ex"), 0);  // the backend keeps its bitstream configuration
    EXPECT_EQ(be.count("audio_configure"), 0);
  }
}

// A flush moves to no new position but must also drop a partly collected burst. Had the two stray
// bytes survived, the first word of the next write would read 0xBBAA instead of the preamble.
TEST(PassthroughSeek, AFlushReopensTheMuxerToo) {
  RecordingBackend be(RecordingBackend::Hw::kNone);
  be.audio_configure_ex_result = 0;
  PlayerPtr p = open_fixture("pt_ac3.mka", config_for("ac3").c_str(), &be.table);
  ASSERT_TRUE(p);
  orvi_stream *a = audio_of(p.get());
  ASSERT_EQ(orvi_pump_audio(p.get()), orvi_stage::nothing_due);
  const uint8_t stray[2] = {0xAA, 0xBB};
  avio_write(a->pt_io, stray, 2);
  avio_flush(a->pt_io);
  ASSERT_EQ(orvi_flush(p.get()), 0);
  EXPECT_EQ(a->pt_len, 0);
  EXPECT_EQ(a->pt_state, orvi_pt_state::bitstream);
  queue_next_audio_packet(p.get());
  ASSERT_EQ(orvi_pump_audio(p.get()), orvi_stage::done);
  std::vector<Burst> bursts = bursts_of(be);
  ASSERT_EQ(bursts.size(), 1u);
  EXPECT_EQ(word(bursts[0].bytes, 0), 0xF872);
}

TEST(PassthroughSeek, AMuxerThatCannotReopenReturnsToPcm) {
  RecordingBackend be(RecordingBackend::Hw::kNone);
  be.audio_configure_ex_result = 0;
  PlayerPtr p = open_fixture("pt_ac3.mka", config_for("ac3").c_str(), &be.table);
  ASSERT_TRUE(p);
  orvi_stream *a = audio_of(p.get());
  ASSERT_EQ(orvi_pump_audio(p.get()), orvi_stage::nothing_due);
  ASSERT_EQ(a->pt_state, orvi_pt_state::bitstream);
  // A codec the muxer cannot carry makes the fresh header fail.
  a->st->codecpar->codec_id = AV_CODEC_ID_OPUS;
  ASSERT_EQ(orvi_seek(p.get(), 5000000, 1), 0);
  a->st->codecpar->codec_id = AV_CODEC_ID_AC3;
  EXPECT_EQ(a->pt_state, orvi_pt_state::pcm);
  EXPECT_STREQ(a->pt_codec, "");
  EXPECT_EQ(a->pt_mux, nullptr);
  EXPECT_EQ(std::string(orvi_last_error(p.get())).rfind("spdif: write_header: ", 0), 0u) << orvi_last_error(p.get());
  EXPECT_EQ(orvi_last_error_code(p.get()), ORVI_ERR_UNSUPPORTED);
  // The backend was set for a bitstream, so it has to hear of PCM here just as after a failed
  // write, and only once.
  EXPECT_EQ(be.lines({"audio_configure"}), std::vector<std::string>{"audio_configure 48000 6 3 5.1(side)"});
  ASSERT_EQ(pump_to_end(p.get()), 2);
  EXPECT_GT(be.count("audio_write"), 0);
  EXPECT_EQ(member(orvi_status_json(p.get()), "\"audio_out\":"), "\"pcm\"");
}

// The decision and the muxer belong to the stream, not to the player. Selecting AAC leaves the
// AC-3 stream's muxer open, and coming back finds the same muxer without a second offer to the
// backend.
TEST(PassthroughSelect, AnotherStreamDecidesAfreshAndTheFirstResumes) {
  RecordingBackend be(RecordingBackend::Hw::kNone);
  be.audio_configure_ex_result = 0;
  PlayerPtr p = bare_player();
  orvi_stream *ac3 = add_stream(p.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AC3);
  orvi_stream *aac = add_stream(p.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC);
  for (orvi_stream *s : {ac3, aac}) {
    s->st->codecpar->sample_rate = 48000;
    // These streams come from no opened file, so their queues are set up by hand before the audio
    // stage looks at them.
    orvi_q_init(&s->q, 8);
  }
  std::snprintf(p->cfg.passthrough, sizeof p->cfg.passthrough, "all");
  ASSERT_EQ(orvi_install_backend(p.get(), &be.table), 0);
  ASSERT_EQ(orvi_select(p.get(), -1, 0, -1, -1), 0);
  EXPECT_EQ(orvi_pump_audio(p.get()), orvi_stage::nothing_due);
  EXPECT_EQ(ac3->pt_state, orvi_pt_state::bitstream);
  AVFormatContext *mux = ac3->pt_mux;
  ASSERT_EQ(orvi_select(p.get(), -1, 1, -1, -1), 0);
  EXPECT_EQ(orvi_pt_decide(p.get(), aac), orvi_pt_state::pcm);
  ASSERT_EQ(orvi_select(p.get(), -1, 0, -1, -1), 0);
  EXPECT_EQ(orvi_pt_decide(p.get(), ac3), orvi_pt_state::bitstream);
  EXPECT_EQ(ac3->pt_mux, mux);
  EXPECT_EQ(be.count("audio_configure_ex"), 1);
}

}  // namespace
