/*
 * Checks how a stream gets its decoder: from the backend if that accepts the stream, else in
 * software with the reason logged. A recording backend stands in for the hardware; its mode
 * decides whether it accepts, declines or opens nothing, and its recorded calls are compared with
 * the state left on the stream and the player. Most tests call the open and fallback functions
 * directly instead of pumping, so each step can be checked alone. The last test asks about codecs
 * by name, without opening a decoder.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/core.h"
#include "engine/engine.h"
#include "support/player.h"
#include "support/recording_backend.h"

namespace {

// The video entry of av.mkv with a backend whose clock reads 1,234,567.
struct Fixture {
  // Declared before the player, so it is built first and destroyed last: closing the player still
  // calls hw_close through this table.
  RecordingBackend be;
  PlayerPtr p;
  orvi_stream *video = nullptr;
  explicit Fixture(RecordingBackend::Hw hw, const char *config = nullptr) : be(hw), p(open_fixture("av.mkv", config, &be.table)) {
    be.fixed_clock = 1234567;
    // Leaves video null when the clip does not open, so a test has to assert p before it touches
    // video.
    if (!p) return;
    video = &p->streams[p->sel_video];
  }
};

TEST(Decoder, BackendRefusalsFallBackWithTheirReason) {
  struct {
    const char *name;
    RecordingBackend::Hw hw;
    bool drop_hw_open;
    orvi_fallback_reason reason;
  } cases[] = {
      {"hw_probe declines", RecordingBackend::Hw::kDecline, false, orvi_fallback_reason::declined},
      {"hw_open gives none", RecordingBackend::Hw::kNoOpen, false, orvi_fallback_reason::no_open},
      {"no hw_open slot", RecordingBackend::Hw::kEmulate, true, orvi_fallback_reason::no_open},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.hw);
    ASSERT_TRUE(f.p);
    // The player holds a pointer to this table, so a slot cleared after the open still counts when
    // the decoder is opened.
    if (c.drop_hw_open) f.be.table.hw_open = nullptr;
    // A refusal by the backend is no error to the caller: the open returns 0 with a software
    // decoder in place.
    ASSERT_EQ(orvi_decoder_open(f.p.get(), f.video, 0), 0);
    EXPECT_EQ(f.video->open, 1);
    EXPECT_EQ(f.video->software, 1);
    EXPECT_NE(f.video->dec_ctx, nullptr);
    EXPECT_EQ(f.video->hw_handle, nullptr);
    EXPECT_EQ(f.video->fallback_reason, c.reason);
    ASSERT_EQ(f.p->nb_fallbacks, 1);
    EXPECT_EQ(f.p->fallbacks[0].stream, 0);
    EXPECT_EQ(f.p->fallbacks[0].reason, c.reason);
    EXPECT_EQ(f.p->fallbacks[0].at_ticks, 1234567);
    // Open stays open: no second offer.
    ASSERT_EQ(orvi_decoder_open(f.p.get(), f.video, 0), 0);
    // One probe covers both opens, also in the case without an hw_open slot, where the backend is
    // still asked first.
    EXPECT_EQ(f.be.count("hw_probe"), 1);
    EXPECT_EQ(f.p->nb_fallbacks, 1);
  }
}

TEST(Decoder, TheBackendSeesTheStreamDescription) {
  Fixture f(RecordingBackend::Hw::kEmulate);
  ASSERT_TRUE(f.p);
  ASSERT_EQ(orvi_decoder_open(f.p.get(), f.video, 0), 0);
  auto probes = f.be.of("hw_probe");
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0]->text, "h264");
  EXPECT_EQ(probes[0]->a, 160);
  EXPECT_EQ(probes[0]->b, 120);
  EXPECT_EQ(probes[0]->c, f.video->st->time_base.num);
  EXPECT_EQ(probes[0]->d, f.video->st->time_base.den);
  // The backend gets the stream's own parameters by pointer, not a copy.
  EXPECT_EQ(probes[0]->ptr, f.video->st->codecpar);
  EXPECT_EQ(f.be.count("hw_open"), 1);
  EXPECT_EQ(f.video->open, 1);
  EXPECT_EQ(f.video->software, 0);
  EXPECT_NE(f.video->hw_handle, nullptr);
  // A stream has either a backend handle or a software context, and the other one stays null.
  EXPECT_EQ(f.video->dec_ctx, nullptr);
  EXPECT_EQ(f.p->nb_fallbacks, 0);

  f.p.reset();  // closing gives the decoder back
  EXPECT_EQ(f.be.count("hw_close"), 1);
  EXPECT_EQ(f.be.open_decoders, 0);
}

TEST(Decoder, ForceSoftwareAndAudioNeverAskTheBackend) {
  Fixture f(RecordingBackend::Hw::kEmulate, R"({"force_sw":true})");
  ASSERT_TRUE(f.p);
  ASSERT_EQ(orvi_decoder_open(f.p.get(), f.video, 0), 0);
  EXPECT_EQ(f.video->software, 1);
  EXPECT_EQ(f.video->fallback_reason, orvi_fallback_reason::none);
  orvi_stream *audio = &f.p->streams[f.p->sel_audio];
  // With the setting cleared, only the stream being audio can keep the backend from being asked.
  f.p->cfg.force_sw = 0;
  ASSERT_EQ(orvi_decoder_open(f.p.get(), audio, 1), 0);
  EXPECT_EQ(audio->software, 1);
  EXPECT_EQ(f.be.count("hw_probe"), 0);
  EXPECT_EQ(f.p->nb_fallbacks, 0);
}

TEST(Decoder, FallbackOfASoftwareStreamAndOfNoEntry) {
  Fixture f(RecordingBackend::Hw::kEmulate, R"({"force_sw":true})");
  ASSERT_TRUE(f.p);
  EXPECT_EQ(orvi_use_fallback(f.p.get(), nullptr, orvi_fallback_reason::failed), ORVI_ERR_INVALID);
  ASSERT_EQ(orvi_decoder_open(f.p.get(), f.video, 0), 0);
  // Already in software, so the call succeeds with nothing to do: it logs no fallback and sets no
  // reason.
  EXPECT_EQ(orvi_use_fallback(f.p.get(), f.video, orvi_fallback_reason::failed), 0);
  EXPECT_EQ(f.p->nb_fallbacks, 0);
  EXPECT_EQ(f.video->fallback_reason, orvi_fallback_reason::none);
}

TEST(Decoder, FallbackClosesTheBackendDecoder) {
  Fixture f(RecordingBackend::Hw::kEmulate);
  ASSERT_TRUE(f.p);
  ASSERT_EQ(orvi_decoder_open(f.p.get(), f.video, 0), 0);
  // Kept for the comparison below, because the fallback clears the field.
  void *handle = f.video->hw_handle;
  ASSERT_EQ(orvi_use_fallback(f.p.get(), f.video, orvi_fallback_reason::failed), 0);
  auto closes = f.be.of("hw_close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0]->ptr, handle);
  EXPECT_EQ(f.video->hw_handle, nullptr);
  EXPECT_EQ(f.video->software, 1);
  EXPECT_EQ(f.video->open, 1);
  EXPECT_EQ(f.video->fallback_reason, orvi_fallback_reason::failed);
  EXPECT_EQ(f.p->fallbacks[0].reason, orvi_fallback_reason::failed);
}

// A codec without a decoder that the backend declines: every attempt is a
// new offer and a new fallback; the log keeps the first sixteen.
TEST(Decoder, SeventeenFallbacksKeepSixteen) {
  Fixture f(RecordingBackend::Hw::kDecline);
  ASSERT_TRUE(f.p);
  AVCodecID id = f.video->st->codecpar->codec_id;
  f.video->st->codecpar->codec_id = AV_CODEC_ID_NONE;
  for (int i = 0; i < 17; ++i) {
    // Gives each attempt its own time, 0 to 16000. The kept entries read 0 to 15000, which shows
    // that the seventeenth is dropped and no older one overwritten.
    f.be.fixed_clock = 1000 * i;
    EXPECT_EQ(orvi_decoder_open(f.p.get(), f.video, 0), ORVI_ERR_DECODER);
    EXPECT_STREQ(orvi_last_error(f.p.get()), "no decoder for codec_id 0");
    // A failed open leaves the stream closed, which is why the next attempt offers it to the
    // backend again.
    EXPECT_EQ(f.video->open, 0);
  }
  f.video->st->codecpar->codec_id = id;
  EXPECT_EQ(f.be.count("hw_probe"), 17);
  EXPECT_EQ(f.be.of("hw_probe")[0]->text, "unknown");
  ASSERT_EQ(f.p->nb_fallbacks, 16);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(f.p->fallbacks[i].reason, orvi_fallback_reason::declined);
    EXPECT_EQ(f.p->fallbacks[i].at_ticks, 1000 * i);
  }
  // The pump passes the stage's error on.
  f.video->st->codecpar->codec_id = AV_CODEC_ID_NONE;
  EXPECT_EQ(orvi_pump(f.p.get(), 0), ORVI_ERR_DECODER);
  f.video->st->codecpar->codec_id = id;
}

TEST(Decoder, CodecSupported) {
  RecordingBackend accepting(RecordingBackend::Hw::kEmulate);
  RecordingBackend declining(RecordingBackend::Hw::kDecline);
  RecordingBackend plain(RecordingBackend::Hw::kNone);
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  struct {
    const orvi_backend *table;
    const char *name;
    // 2 when the backend accepts the codec, 1 when only a software decoder is left, 0 when the
    // name is empty, null or unknown.
    int want;
    int probes;
  } cases[] = {
      {nullptr, "h264", 1, 0},
      {&accepting.table, "h264", 2, 1},
      {&declining.table, "h264", 1, 1},
      {&plain.table, "h264", 1, 0},
      {&accepting.table, "", 0, 0},
      {&accepting.table, nullptr, 0, 0},
      {&accepting.table, "no_such_codec", 0, 0},
      {&accepting.table, "aac_fixed", 1, 0},  // a decoder name, not a codec name
      {&declining.table, "aac", 1, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    p->backend = c.table;
    // The recorders keep their calls from case to case, so each case counts only the probes it
    // adds.
    int before = accepting.count("hw_probe") + declining.count("hw_probe");
    EXPECT_EQ(orvi_codec_supported(p.get(), c.name), c.want);
    EXPECT_EQ(accepting.count("hw_probe") + declining.count("hw_probe") - before, c.probes);
  }
  // Without a player there is no backend to ask, and the answer comes from the software decoders
  // alone.
  EXPECT_EQ(orvi_codec_supported(nullptr, "h264"), 1);
  EXPECT_EQ(orvi_codec_supported(nullptr, "aac_fixed"), 1);
  EXPECT_EQ(orvi_codec_supported(nullptr, ""), 0);
  // The capability description names the codec and nothing else.
  const RecCall *probe = accepting.of("hw_probe").at(0);
  EXPECT_EQ(probe->text, "h264");
  EXPECT_EQ(probe->a, 0);
  EXPECT_EQ(probe->d, 0);
  EXPECT_EQ(probe->ptr, nullptr);
  p->backend = nullptr;
  // Names that are not supported are answered with 0 and leave no error on the player.
  EXPECT_EQ(p->err_code, 0);
}

}  // namespace
