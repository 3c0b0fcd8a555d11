// The fake backend: options, output recording, clock, log and queries.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/backend.h"
#include "core/core.h"
#include "info/info.h"
#include "support/player.h"

namespace {

// Compared as a whole string, so member order and spacing count. A member added to the log has to
// be added here too.
const char *const kFreshLog =
    "{\"presented\":0,\"audio_writes\":0,\"frames\":[],\"hw\":[],\"subtitles\":[],"
    "\"audio\":{\"spdif\":\"\",\"transport_rate\":0,\"transport_channels\":0,\"configure_ex\":0,"
    "\"refused\":0,\"pcm_configures\":0,\"bursts\":0,\"burst_bytes\":0,\"preamble_ok\":0,"
    "\"preamble_bad\":0,\"discontinuities\":0}}";

// A player with the fake installed; the slots are called through its table.
struct Fake {
  // Opened before the constructor body runs. It stays null when the fixture fails, so tests assert
  // it first.
  PlayerPtr p = open_fixture("av.mkv");
  explicit Fake(const char *options = nullptr) {
    if (p) {
      EXPECT_EQ(orvi_install_fake_backend(p.get(), options), 0);
    }
  }
  // Reads the player each time, because installing again can replace the fake. A pointer kept
  // across an install must not be used.
  orvi_fake *f() const { return p->fake; }
  const orvi_backend &t() const { return p->fake_table; }
  void *u() const { return p->fake_table.user; }

  int64_t clock() const { return t().audio_clock(u()); }
  // Can leave out the data (a plane array with a null entry) or the sizes (no array at all), two
  // cases the fake has to tell apart. A negative pts means none.
  void write(int32_t samples, int64_t pts, const uint8_t *data = nullptr, int32_t size = 0,
             bool with_size = true) {
    uint8_t *planes[1] = {const_cast<uint8_t *>(data)};
    int32_t sizes[1] = {size};
    t().audio_write(u(), planes, with_size ? sizes : nullptr, samples, pts);
  }
  // The defaults describe a request the fake accepts if the codec is listed: format 1 is the
  // transport format, while 3 is refused for a bitstream.
  int32_t bitstream(const char *codec, int32_t rate = 192000, int32_t channels = 2,
                    int32_t format = 1, const char *layout = "5.1(side)") {
    return t().audio_configure_ex(u(), rate, channels, format, layout, codec, nullptr, 0);
  }
  // Passes exactly one of the two frame pointers. Which one is set decides the 0 or 1 in the log's
  // "hw" list.
  void present(int64_t pts, bool hw) {
    orvi_hw_frame hf{};
    orvi_video_frame vf{};
    t().video_present(u(), hw ? &hf : nullptr, hw ? nullptr : &vf, pts, 400000);
  }
  std::string log_lines() const { return orvi_buf_text(&f()->log, ""); }
};

// Joins all codec flags into one string in a fixed order, so a single comparison also proves that
// the other flags are off. The order in the options does not matter.
std::string offered(const orvi_fake *f) {
  std::string s;
  auto add = [&](uint32_t on, const char *n) {
    if (on) s += s.empty() ? n : std::string(" ") + n;
  };
  add(f->h264, "h264");
  add(f->hevc, "hevc");
  add(f->av1, "av1");
  add(f->vp9, "vp9");
  add(f->mpeg2, "mpeg2");
  add(f->all, "all");
  return s;
}

// Each row gives an option text and the complete state it must leave. A mistyped member counts as
// absent, and of duplicate keys only the first is looked at, even when it is mistyped. Text that
// is not strict JSON gives the same result as no options at all.
TEST(FakeOptions, AreReadStrictlyAndOnlyWhenWellTyped) {
  struct {
    const char *name;
    // A std::string, so rows can build long texts. 251 commas plus "hevc" make 255 characters and
    // are read in full; with 252 the last letter is cut and "hev" matches nothing.
    std::string json;
    // Passes a null pointer instead of json, which must act like an empty text.
    bool null_text;
    // The expected result of offered(). Blanks before a name are skipped but blanks after it
    // belong to it, so "h264 ,hevc" offers only hevc.
    const char *codecs;
    // Only the low 32 bits of the number are kept: 4294967299 is 2^32 + 3 and is stored as 3.
    // Reals such as 3.0 are not accepted as integers.
    int32_t fail_frame;
    // 1 only for a positive ordinal: -2 is stored as it is but arms nothing.
    int32_t armed;
    // Kept as text and cut after 63 characters, so "ac3" behind 63 letters is lost.
    std::string spdif;
    // The number as given, even when the table does not follow it.
    int32_t abi;
    // What the table announces: 1 only when 1 was asked for, otherwise 2. An option of 7 is stored
    // as 7 but gives a table of 2.
    uint32_t table_abi;
  } cases[] = {
      {"missing", "", true, "", 0, 0, "", 0, 2},
      {"empty", "", false, "", 0, 0, "", 0, 2},
      {"not json", "hw=h264", false, "", 0, 0, "", 0, 2},
      {"array root", "[{\"hw\":\"h264\"}]", false, "", 0, 0, "", 0, 2},
      {"string root", "\"h264\"", false, "", 0, 0, "", 0, 2},
      {"blank skipped", R"({"hw":"h264, hevc"})", false, "h264 hevc", 0, 0, "", 0, 2},
      {"trailing blank stays", R"({"hw":"h264 ,hevc"})", false, "hevc", 0, 0, "", 0, 2},
      {"mpeg2 alias", R"({"hw":"mpeg2"})", false, "mpeg2", 0, 0, "", 0, 2},
      {"mpeg2video", R"({"hw":"mpeg2video"})", false, "mpeg2", 0, 0, "", 0, 2},
      {"all", R"({"hw":"all"})", false, "all", 0, 0, "", 0, 2},
      {"empty pieces", R"({"hw":",,av1,,  vp9,"})", false, "av1 vp9", 0, 0, "", 0, 2},
      {"case sensitive names", R"({"hw":"H264,HEVC"})", false, "", 0, 0, "", 0, 2},
      {"case sensitive key", R"({"HW":"h264"})", false, "", 0, 0, "", 0, 2},
      {"hw array", R"({"hw":["h264"]})", false, "", 0, 0, "", 0, 2},
      {"unknown members", R"({"x":{"hw":"h264"},"hw":"vp9"})", false, "vp9", 0, 0, "", 0, 2},
      {"duplicate: first", R"({"hw":"h264","hw":"hevc"})", false, "h264", 0, 0, "", 0, 2},
      {"duplicate: first mistyped", R"({"hw":1,"hw":"hevc"})", false, "", 0, 0, "", 0, 2},
      {"nul ends the list", "{\"hw\":\"h264\\u0000,hevc\"}", false, "h264", 0, 0, "", 0, 2},
      {"255 characters seen", "{\"hw\":\"" + std::string(251, ',') + "hevc\"}", false, "hevc", 0,
       0, "", 0, 2},
      {"256th cut", "{\"hw\":\"" + std::string(252, ',') + "hevc\"}", false, "", 0, 0, "", 0, 2},
      {"fail frame", R"({"hw_fail_frame":3})", false, "", 3, 1, "", 0, 2},
      {"fail frame string", R"({"hw_fail_frame":"3"})", false, "", 0, 0, "", 0, 2},
      {"fail frame real", R"({"hw_fail_frame":3.0})", false, "", 0, 0, "", 0, 2},
      {"fail frame exponent", R"({"hw_fail_frame":3e0})", false, "", 0, 0, "", 0, 2},
      {"fail frame bool", R"({"hw_fail_frame":true})", false, "", 0, 0, "", 0, 2},
      {"fail frame negative", R"({"hw_fail_frame":-2})", false, "", -2, 0, "", 0, 2},
      {"fail frame low bits", R"({"hw_fail_frame":4294967299})", false, "", 3, 1, "", 0, 2},
      {"spdif", R"({"spdif":"ac3,eac3"})", false, "", 0, 0, "ac3,eac3", 0, 2},
      {"spdif cut", "{\"spdif\":\"" + std::string(63, 'a') + "ac3\"}", false, "", 0, 0,
       std::string(63, 'a'), 0, 2},
      {"spdif array", R"({"spdif":["ac3"]})", false, "", 0, 0, "", 0, 2},
      {"abi 1", R"({"abi":1})", false, "", 0, 0, "", 1, 1},
      {"abi 2", R"({"abi":2})", false, "", 0, 0, "", 2, 2},
      {"abi 7", R"({"abi":7})", false, "", 0, 0, "", 7, 2},
      {"abi low bits", R"({"abi":4294967297})", false, "", 0, 0, "", 1, 1},
      {"abi string", R"({"abi":"1"})", false, "", 0, 0, "", 0, 2},
      {"abi real", R"({"abi":1.0})", false, "", 0, 0, "", 0, 2},
      {"everything", R"({"hw":"hevc,av1","hw_fail_frame":2,"spdif":"dts","abi":1})", false,
       "hevc av1", 2, 1, "dts", 1, 1},
      // Strict JSON only: any of these makes the whole text unreadable.
      {"comment", R"({"hw":"h264" /* c */})", false, "", 0, 0, "", 0, 2},
      {"line comment", "{\"hw\":\"h264\"} // c", false, "", 0, 0, "", 0, 2},
      {"trailing comma", R"({"hw":"h264",})", false, "", 0, 0, "", 0, 2},
      {"NaN", R"({"hw":"h264","hw_fail_frame":NaN})", false, "", 0, 0, "", 0, 2},
      {"Infinity", R"({"hw":"h264","abi":Infinity})", false, "", 0, 0, "", 0, 2},
      {"bad UTF-8", "{\"hw\":\"h264\",\"spdif\":\"\xff\xfe\"}", false, "", 0, 0, "", 0, 2},
      {"single quotes", "{'hw':'h264'}", false, "", 0, 0, "", 0, 2},
      {"text after root", R"({"hw":"h264"} {})", false, "", 0, 0, "", 0, 2},
  };
  // One player serves all rows, so each install must also wipe what the row before it had set.
  PlayerPtr player = open_fixture("av.mkv");
  orvi_player *p = player.get();
  ASSERT_NE(p, nullptr);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(orvi_install_fake_backend(p, c.null_text ? nullptr : c.json.c_str()), 0);
    const orvi_fake *f = p->fake;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(offered(f), c.codecs);
    EXPECT_EQ(f->hw_fail_frame, c.fail_frame);
    EXPECT_EQ(f->hw_fail_armed, c.armed);
    EXPECT_EQ(std::string(f->spdif), c.spdif);
    EXPECT_EQ(f->abi, c.abi);
    EXPECT_EQ(p->backend, &p->fake_table);
    EXPECT_EQ(p->fake_table.abi, c.table_abi);
    EXPECT_EQ(p->fake_table.user, f);
    EXPECT_STREQ(orvi_backend_name(p), "fake");
    // A version 1 table leaves the two slots of version 2 null, while audio_configure is there in
    // both.
    EXPECT_EQ(p->fake_table.audio_configure_ex != nullptr, c.table_abi == 2);
    EXPECT_EQ(p->fake_table.audio_discontinuity != nullptr, c.table_abi == 2);
    EXPECT_NE(p->fake_table.audio_configure, nullptr);
  }
  EXPECT_EQ(orvi_last_error_code(p), 0) << "options never record an error";
}

TEST(FakeOptions, TableFillsEverySlotButTheReservedOnes) {
  Fake fk;
  ASSERT_NE(fk.p.get(), nullptr);
  const orvi_backend &t = fk.t();
  // Function pointers are cast to one type so a loop can check them. The list is kept by hand: a
  // new slot is tested only once it is added here.
  const void *slots[] = {
      reinterpret_cast<const void *>(t.hw_probe),     reinterpret_cast<const void *>(t.hw_open),
      reinterpret_cast<const void *>(t.hw_submit),    reinterpret_cast<const void *>(t.hw_receive),
      reinterpret_cast<const void *>(t.hw_flush),     reinterpret_cast<const void *>(t.hw_close),
      reinterpret_cast<const void *>(t.hw_frame_free), reinterpret_cast<const void *>(t.video_present),
      reinterpret_cast<const void *>(t.video_set_hdr), reinterpret_cast<const void *>(t.audio_configure),
      reinterpret_cast<const void *>(t.audio_write),  reinterpret_cast<const void *>(t.audio_clock),
      reinterpret_cast<const void *>(t.audio_flush),  reinterpret_cast<const void *>(t.subtitle_overlay),
      reinterpret_cast<const void *>(t.subtitle_clear),
      reinterpret_cast<const void *>(t.audio_configure_ex),
      reinterpret_cast<const void *>(t.audio_discontinuity),
  };
  for (const void *s : slots) EXPECT_NE(s, nullptr);
  // Reserved entries must stay null, so nobody can take them for usable slots.
  for (void *r : t.reserved1) EXPECT_EQ(r, nullptr);
  for (void *r : t.reserved2) EXPECT_EQ(r, nullptr);
  EXPECT_EQ(t.abi, 2u);
}

TEST(FakeOptions, ProbeAnswersTheOfferedCodecs) {
  // The option "mpeg2" offers the codec named "mpeg2video" and does not answer to "mpeg2" itself.
  // "all" accepts even an unknown name, but a null name is never offered.
  struct {
    const char *options;
    const char *codec;
    int want;
  } cases[] = {
      {R"({"hw":"h264, hevc"})", "h264", 1},
      {R"({"hw":"h264, hevc"})", "hevc", 1},
      {R"({"hw":"h264, hevc"})", "av1", 0},
      {R"({"hw":"h264 ,hevc"})", "h264", 0},
      {R"({"hw":"mpeg2"})", "mpeg2video", 1},
      {R"({"hw":"mpeg2"})", "mpeg2", 0},
      {R"({"hw":"av1,vp9"})", "vp9", 1},
      {R"({"hw":"av1,vp9"})", "av1", 1},
      {R"({"hw":"all"})", "no_such_codec", 1},
      {R"({"hw":"all"})", nullptr, 0},
      {R"({"hw":["h264"]})", "h264", 0},
      {nullptr, "h264", 0},
      {R"({"hw":"h264"})", "H264", 0},
      {R"({"hw":"h264"})", "unknown", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.options ? c.options : "null") + " " + (c.codec ? c.codec : "null"));
    Fake fk(c.options);
    ASSERT_NE(fk.p.get(), nullptr);
    orvi_stream_desc d{};
    d.codec_name = c.codec;
    EXPECT_EQ(fk.t().hw_probe(fk.u(), &d), c.want);
    // A missing description is answered with 0 under every option, "all" included.
    EXPECT_EQ(fk.t().hw_probe(fk.u(), nullptr), 0);
  }
}

TEST(FakeInstall, NeedsAHandle) {
  EXPECT_EQ(orvi_install_fake_backend(nullptr, nullptr), -4);
}

TEST(FakeInstall, ReinstallingStartsAFreshFake) {
  Fake fk(R"({"hw":"h264","abi":1})");
  ASSERT_NE(fk.p.get(), nullptr);
  // Leaves one frame and one audio block in the first fake, so that anything carried over would
  // show in the log or the clock.
  fk.present(0, false);
  fk.write(480, 0);
  orvi_fake *first = fk.f();
  ASSERT_EQ(first->presented, 1u);
  ASSERT_EQ(orvi_install_fake_backend(fk.p.get(), R"({"spdif":"ac3"})"), 0);
  // The new fake may be given the old one's address, so a comparison with first would prove
  // nothing. The checks below go by content.
  EXPECT_NE(fk.f(), nullptr);
  EXPECT_EQ(fk.f()->h264, 0u);
  EXPECT_STREQ(fk.f()->spdif, "ac3");
  // The first fake asked for version 1; the new options do not, so the table must be back at 2.
  EXPECT_EQ(fk.t().abi, 2u);
  EXPECT_EQ(fk.t().user, fk.f());
  EXPECT_STREQ(orvi_fake_log_json(fk.p.get()), kFreshLog);
  EXPECT_EQ(fk.clock(), -1);
}

TEST(FakeInstall, StaysAttachedUnderAHostBackend) {
  orvi_backend host{};  // outlives the player it is installed in
  host.abi = 1;
  host.name = "host";
  Fake fk;
  ASSERT_NE(fk.p.get(), nullptr);
  fk.present(400000, false);
  ASSERT_EQ(orvi_install_backend(fk.p.get(), &host), 0);
  EXPECT_STREQ(orvi_backend_name(fk.p.get()), "host");
  // The queries look for the player's fake and not for the active backend, so they still answer
  // while the host is installed.
  EXPECT_EQ(orvi_fake_video_frames(fk.p.get()), 1);
  int w = -1;
  EXPECT_EQ(orvi_fake_last_overlay(fk.p.get(), &w, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(w, 0);
  // rfind with position 0 tests for a prefix: it returns 0 only if the log starts with this text.
  EXPECT_EQ(std::string(orvi_fake_log_json(fk.p.get())).rfind("{\"presented\":1,", 0), 0u);
}

TEST(FakeQueries, AnswerUnavailableWithoutAFake) {
  PlayerPtr player = open_fixture("av.mkv");
  orvi_player *p = player.get();
  ASSERT_NE(p, nullptr);
  // Distinct values, to see that a failing query leaves its outputs untouched.
  int a = 11, b = 12, c = 13, d = 14;
  uint32_t h = 15;
  // A null player and a player without a fake must give the same answers.
  for (orvi_player *q : {static_cast<orvi_player *>(nullptr), p}) {
    EXPECT_STREQ(orvi_fake_log_json(q), "{}");
    EXPECT_EQ(orvi_fake_last_overlay(q, &a, &b, &c, &d, &h), -8);
    EXPECT_EQ(orvi_fake_video_frames(q), 0);
    EXPECT_EQ(orvi_fake_counters(q, &a, &b, &c, &d), -8);
  }
  EXPECT_EQ(a, 11);
  EXPECT_EQ(h, 15u);
  EXPECT_STREQ(orvi_fake_log_json_rec(nullptr), "{}");
  EXPECT_EQ(orvi_last_error_code(p), 0);
}

TEST(FakeQueries, FreshFakeAnswersZeros) {
  Fake fk;
  ASSERT_NE(fk.p.get(), nullptr);
  EXPECT_STREQ(orvi_fake_log_json(fk.p.get()), kFreshLog);
  int w = 9, h = 9, x = 9, y = 9;
  uint32_t hash = 9;
  EXPECT_EQ(orvi_fake_last_overlay(fk.p.get(), &w, &h, &x, &y, &hash), 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  // 0 means that no overlay has come yet. An overlay without pixels gives 2166136261 instead, so
  // the two cases can be told apart.
  EXPECT_EQ(hash, 0u) << "not the hash start value";
  EXPECT_EQ(orvi_fake_last_overlay(fk.p.get(), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  int n[4] = {9, 9, 9, 9};
  EXPECT_EQ(orvi_fake_counters(fk.p.get(), &n[0], &n[1], &n[2], &n[3]), 0);
  EXPECT_EQ(n[0] + n[1] + n[2] + n[3], 0);
  EXPECT_EQ(orvi_fake_counters(fk.p.get(), nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(orvi_fake_video_frames(fk.p.get()), 0);
  EXPECT_EQ(fk.clock(), -1);
}

TEST(FakeQueries, CountersSumPresentationsAndWrites) {
  Fake fk;
  ASSERT_NE(fk.p.get(), nullptr);
  // Alternates software and hardware frames; both kinds count as presentations.
  for (int i = 0; i < 10; ++i) fk.present(i * 400000, i % 2);
  for (int i = 0; i < 25; ++i) fk.write(1024, -1);
  uint8_t px[4] = {};
  fk.t().subtitle_overlay(fk.u(), px, 1, 1, 4, 0, 0, 0, 10);
  fk.t().subtitle_overlay(fk.u(), px, 1, 1, 4, 0, 0, 5, 10);
  fk.t().subtitle_clear(fk.u());
  int n[4] = {-1, -1, -1, -1};
  EXPECT_EQ(orvi_fake_counters(fk.p.get(), &n[0], &n[1], &n[2], &n[3]), 0);
  // The first counter is the sum of 10 presentations and 25 writes. The fourth counts the 2
  // overlays, and the clear does not change it.
  EXPECT_EQ(n[0], 35);
  EXPECT_EQ(n[1], 0);
  EXPECT_EQ(n[2], 0);
  EXPECT_EQ(n[3], 2);
  EXPECT_EQ(orvi_fake_video_frames(fk.p.get()), 10);
}

TEST(FakeLog, ListsPresentationsOverlaysAndAudio) {
  Fake fk(R"({"spdif":"ac3,eac3"})");
  ASSERT_NE(fk.p.get(), nullptr);
  fk.present(0, false);
  fk.present(400000, true);
  fk.present(800000, false);
  uint8_t px[2 * 2 * 4] = {};
  // The time does not fit in 32 bits, so the log must carry it as a 64-bit number.
  fk.t().subtitle_overlay(fk.u(), px, 2, 2, 8, 10, 20, 12345678901LL, 20000000);
  fk.t().subtitle_overlay(fk.u(), nullptr, 0, 0, 0, 0, 0, -1, 0);
  fk.t().audio_configure(fk.u(), 48000, 2, 3, "stereo");
  // A refused request still counts in configure_ex, which gives 2 there and 1 in refused.
  ASSERT_EQ(fk.bitstream("truehd"), -9);
  ASSERT_EQ(fk.bitstream("eac3"), 0);
  const uint8_t burst[8] = {0x72, 0xF8, 0x1F, 0x4E, 0x15, 0x00, 0x00, 0x60};
  fk.write(6144, 0, burst, 8);
  // One byte short of the 8 a preamble check needs, so it counts as bad. Its size is still added:
  // 8 + 7 = 15 burst bytes.
  fk.write(6144, -1, burst, 7);
  fk.t().audio_discontinuity(fk.u(), 5);
  EXPECT_STREQ(orvi_fake_log_json(fk.p.get()),
               "{\"presented\":3,\"audio_writes\":2,\"frames\":[0,400000,800000],\"hw\":[0,1,0],"
               "\"subtitles\":[{\"pts\":12345678901,\"w\":2,\"h\":2},{\"pts\":-1,\"w\":0,\"h\":0}],"
               "\"audio\":{\"spdif\":\"eac3\",\"transport_rate\":192000,\"transport_channels\":2,"
               "\"configure_ex\":2,\"refused\":1,\"pcm_configures\":1,\"bursts\":2,\"burst_bytes\":15,"
               "\"preamble_ok\":1,\"preamble_bad\":1,\"discontinuities\":1}}");
}

TEST(FakeLog, ConfigurationLinesAreDiscardedByTheNextQuery) {
  Fake fk(R"({"spdif":"all"})");
  ASSERT_NE(fk.p.get(), nullptr);
  // A null layout is written as nothing but its separator stays, hence the blank at the end of
  // this line and the double blank in the next one.
  fk.t().audio_configure(fk.u(), 44100, 1, 3, nullptr);
  fk.bitstream("dts", 48000, 2, 1, nullptr);
  EXPECT_EQ(fk.log_lines(), "audio_configure 44100 1 3 \naudio_configure_ex 48000 2 1  dts\n");
  // Copied at once: the JSON stays in the log buffer, and the next configuration line is appended
  // behind it, as the check below shows.
  std::string first = orvi_fake_log_json(fk.p.get());
  EXPECT_EQ(first.front(), '{');
  fk.t().audio_configure(fk.u(), 48000, 2, 3, "stereo");
  EXPECT_EQ(fk.log_lines(), first + "audio_configure 48000 2 3 stereo\n");
  std::string second = orvi_fake_log_json(fk.p.get());
  EXPECT_EQ(second.front(), '{');
  // The PCM configuration has cleared the active codec, but the last accepted transport rate and
  // channels are still reported.
  EXPECT_NE(second.find("\"spdif\":\"\",\"transport_rate\":48000,\"transport_channels\":2,"
                        "\"configure_ex\":1,\"refused\":0,\"pcm_configures\":2,"),
            std::string::npos)
      << second;
  EXPECT_EQ(second.find("audio_configure"), std::string::npos);
}

TEST(FakeLog, RecordingsGrowPastTheirFirstCapacity) {
  Fake fk;
  ASSERT_NE(fk.p.get(), nullptr);
  // Only the last frame is a hardware one, so the end of the "hw" list shows that it grew in step
  // with the frame times.
  for (int i = 0; i < 300; ++i) fk.present(i, i == 299);
  for (int i = 0; i < 65; ++i) fk.t().subtitle_overlay(fk.u(), nullptr, i, 1, 0, 0, 0, i, 1);
  EXPECT_EQ(fk.f()->nb_frames, 300);
  // The capacity doubles: 300 frames no longer fit in 256 and need 512, and 65 overlays no longer
  // fit in 64 and need 128.
  EXPECT_EQ(fk.f()->frames_cap, 512);
  EXPECT_EQ(fk.f()->nb_subtitles, 65);
  EXPECT_EQ(fk.f()->subtitles_cap, 128);
  std::string log = orvi_fake_log_json(fk.p.get());
  EXPECT_NE(log.find(",298,299],\"hw\":[0,"), std::string::npos);
  EXPECT_NE(log.find(",0,1],\"subtitles\":[{\"pts\":0,\"w\":0,\"h\":1},"), std::string::npos);
  EXPECT_NE(log.find("{\"pts\":64,\"w\":64,\"h\":1}],\"audio\""), std::string::npos);
}

TEST(FakeBitstream, AcceptsListedCodecsInTheTransportFormat) {
  // The list may be separated by commas, blanks or both. A name must match in full, so "eac" is
  // refused under "eac3". "all" lifts the check of the name but not that of the format.
  struct {
    const char *spdif;
    const char *codec;
    int32_t format;
    int32_t want;
    // Holds at most 15 characters: the name of 26 letters is accepted and cut here, while the log
    // line has it in full.
    const char *active;
  } cases[] = {
      {"ac3,eac3", "eac3", 1, 0, "eac3"},
      {"ac3,eac3", "ac3", 1, 0, "ac3"},
      {"ac3,eac3", "truehd", 1, -9, ""},
      {"all", "dts", 1, 0, "dts"},
      {"ac3 eac3", "eac3", 1, 0, "eac3"},
      {"ac3 eac3", "ac3", 1, 0, "ac3"},
      {" ac3, ,eac3 ", "eac3", 1, 0, "eac3"},
      {"", "ac3", 1, -9, ""},
      {"ac3,eac3", "ac3", 3, -9, ""},
      {"all", "ac3", 3, -9, ""},
      {"eac3", "eac", 1, -9, ""},
      {"all", "abcdefghijklmnopqrstuvwxyz", 1, 0, "abcdefghijklmno"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.spdif) + " / " + c.codec + " / " + std::to_string(c.format));
    std::string opt = std::string("{\"spdif\":\"") + c.spdif + "\"}";
    Fake fk(opt.c_str());
    ASSERT_NE(fk.p.get(), nullptr);
    EXPECT_EQ(fk.bitstream(c.codec, 192000, 2, c.format), c.want);
    EXPECT_STREQ(fk.f()->spdif_active, c.active);
    EXPECT_EQ(fk.f()->configure_ex, 1u);
    EXPECT_EQ(fk.f()->refused, c.want ? 1u : 0u);
    EXPECT_EQ(fk.f()->transport_rate, c.want ? 0 : 192000);
    EXPECT_EQ(fk.f()->transport_channels, c.want ? 0 : 2);
    EXPECT_EQ(fk.f()->pcm_configures, 0u);
    // A refusal writes no line. In the accepted rows the format is always 1, so it can stand in
    // the text as a constant.
    EXPECT_EQ(fk.log_lines(), c.want ? ""
                                     : std::string("audio_configure_ex 192000 2 1 5.1(side) ") +
                                           c.codec + "\n");
  }
}

TEST(FakeBitstream, RefusalKeepsTheConfiguredBitstream) {
  Fake fk(R"({"spdif":"eac3"})");
  ASSERT_NE(fk.p.get(), nullptr);
  ASSERT_EQ(fk.bitstream("eac3", 192000, 8), 0);
  // Refused twice for different reasons: first a codec that is not listed, then a listed codec in
  // the wrong format. Neither may disturb the 192000 Hz, 8 channel setup.
  EXPECT_EQ(fk.bitstream("ac3", 48000, 2), -9);
  EXPECT_EQ(fk.bitstream("eac3", 48000, 2, 3), -9);
  EXPECT_STREQ(fk.f()->spdif_active, "eac3");
  EXPECT_EQ(fk.f()->transport_rate, 192000);
  EXPECT_EQ(fk.f()->transport_channels, 8);
  EXPECT_EQ(fk.f()->refused, 2u);
  EXPECT_EQ(orvi_last_error_code(fk.p.get()), 0) << "a refusal sets no error";
}

TEST(FakeBitstream, WithoutCodecNameConfiguresPcm) {
  Fake fk(R"({"spdif":"all"})");
  ASSERT_NE(fk.p.get(), nullptr);
  ASSERT_EQ(fk.bitstream("ac3", 48000, 2), 0);
  // A null codec name goes the PCM way: the call counts as both configure_ex and pcm_configures,
  // and is logged as a plain audio_configure line.
  EXPECT_EQ(fk.bitstream(nullptr, 44100, 6, 3, "5.1"), 0);
  EXPECT_STREQ(fk.f()->spdif_active, "");
  EXPECT_EQ(fk.f()->pcm_configures, 1u);
  EXPECT_EQ(fk.f()->configure_ex, 2u);
  EXPECT_EQ(fk.f()->transport_rate, 48000) << "the last accepted transport stays";
  EXPECT_EQ(fk.log_lines(), "audio_configure_ex 48000 2 1 5.1(side) ac3\naudio_configure 44100 6 3 5.1\n");
  // Back in PCM, writes are no bursts, counted at the PCM rate announced.
  fk.write(441, 0);
  EXPECT_EQ(fk.f()->bursts, 0);
  // 441 samples at 44100 Hz are 10 ms. Counted at the transport rate of 48000, which is still
  // stored, they would give 91875.
  EXPECT_EQ(fk.clock(), 100000);
}

TEST(FakeBitstream, CountsPreamblesOfBursts) {
  Fake fk(R"({"spdif":"ac3"})");
  ASSERT_NE(fk.p.get(), nullptr);
  const uint8_t good[8] = {0x72, 0xF8, 0x1F, 0x4E, 0x01, 0x00, 0x00, 0x38};
  const uint8_t zeros[8] = {};
  fk.write(1536, 0, good, 8);  // PCM mode still: not a burst
  EXPECT_EQ(fk.f()->bursts, 0);
  ASSERT_EQ(fk.bitstream("ac3", 48000, 2), 0);
  // The row with size 6144 announces more than the 8 bytes good holds, so it relies on the fake
  // reading only the preamble.
  struct {
    const uint8_t *data;
    int32_t size;
    bool with_size;
    bool ok;
  } cases[] = {
      {good, 8, true, true},       {good, 6144, true, true}, {good, 7, true, false},
      {zeros, 8, true, false},     {nullptr, 8, true, false}, {good, 8, false, false},
  };
  // Running totals, compared after each write, so a wrong count shows at the row that caused it.
  int64_t bytes = 0;
  uint32_t ok = 0, bad = 0;
  for (const auto &c : cases) {
    fk.write(1536, -1, c.data, c.size, c.with_size);
    (c.ok ? ok : bad)++;
    // The announced size counts even when the data is null. Without a size array nothing is added,
    // and the preamble counts as bad.
    bytes += c.with_size ? c.size : 0;
    EXPECT_EQ(fk.f()->preamble_ok, ok);
    EXPECT_EQ(fk.f()->preamble_bad, bad);
    EXPECT_EQ(fk.f()->burst_bytes, bytes);
  }
  EXPECT_EQ(fk.f()->bursts, 6);
  // One more than the bursts: the PCM write from before the configuration is a write but not a
  // burst.
  EXPECT_EQ(fk.f()->audio_writes, 7u);
  // A missing plane array counts as missing data.
  fk.t().audio_write(fk.u(), nullptr, nullptr, 0, -1);
  EXPECT_EQ(fk.f()->preamble_bad, bad + 1);
}

TEST(FakeClock, FollowsTheEndOfTheLastBlockWritten) {
  Fake fk(R"({"spdif":"eac3"})");
  ASSERT_NE(fk.p.get(), nullptr);
  EXPECT_EQ(fk.clock(), -1);
  fk.write(1024, 20000000);
  // Nothing is configured yet, so 48 kHz applies: 1024 samples are 213333.3 ticks, cut to 213333
  // and added to the pts.
  EXPECT_EQ(fk.clock(), 20213333);

  // PCM counts at the rate announced: 441 samples at 44.1 kHz are 10 ms.
  fk.t().audio_configure(fk.u(), 44100, 2, 3, "stereo");
  fk.write(441, 0);
  EXPECT_EQ(fk.clock(), 100000);
  fk.t().audio_configure(fk.u(), 8000, 1, 3, "mono");
  fk.write(4096, 0);
  // 4096 samples at 8000 Hz last 0.512 s.
  EXPECT_EQ(fk.clock(), 5120000);
  // An announced rate of 0 counts at 48 kHz.
  fk.t().audio_configure(fk.u(), 0, 2, 3, "stereo");
  fk.write(441, 0);
  EXPECT_EQ(fk.clock(), 91875);
  fk.t().audio_configure(fk.u(), 48000, 2, 3, "stereo");

  // Writes without pts continue from the clock.
  fk.write(480, 1000000);
  fk.write(480, -1);
  fk.write(480, -5);
  // Each block of 480 samples at 48 kHz adds 100000: one from the given pts, then two continued
  // ones. Any negative pts means none, not just -1.
  EXPECT_EQ(fk.clock(), 1300000);

  // A flush makes the clock unknown until the next write, which continues
  // from the kept value when it has no pts.
  fk.t().audio_flush(fk.u());
  EXPECT_EQ(fk.clock(), -1);
  // Asked twice, because reading the clock must not bring the old value back.
  EXPECT_EQ(fk.clock(), -1);
  fk.write(480, -1);
  // The flush hid 1300000 but kept it, and this block adds 100000.
  EXPECT_EQ(fk.clock(), 1400000);
  fk.t().audio_flush(fk.u());
  // A block without samples still sets the clock, so it ends exactly at its pts.
  fk.write(0, 7);
  EXPECT_EQ(fk.clock(), 7);

  // Bitstream: the transport rate.
  ASSERT_EQ(fk.bitstream("eac3", 192000, 2), 0);
  fk.write(6144, 0);
  // 6144 samples at 192000 Hz are 32 ms, or 320000 ticks. At 48 kHz they would be four times as
  // long.
  EXPECT_EQ(fk.clock(), 320000);
  fk.write(6144, -1);
  EXPECT_EQ(fk.clock(), 640000);
}

TEST(FakeClock, BitstreamWithoutTransportRateCountsAt48k) {
  Fake fk(R"({"spdif":"ac3"})");
  ASSERT_NE(fk.p.get(), nullptr);
  ASSERT_EQ(fk.bitstream("ac3", 0, 2), 0);
  fk.write(1536, 0);
  // 1536 samples at 48 kHz are 32 ms.
  EXPECT_EQ(fk.clock(), 320000);
}

TEST(FakeVideo, RecordsHdrRecordsOnly) {
  Fake fk;
  ASSERT_NE(fk.p.get(), nullptr);
  // A null record is accepted with 0 but neither stored nor counted.
  EXPECT_EQ(fk.t().video_set_hdr(fk.u(), nullptr), 0);
  EXPECT_EQ(fk.f()->hdr_calls, 0u);
  orvi_hdr h{};
  h.present = 1;
  h.transfer_code = 1;
  h.max_lum = 10000000;
  h.max_cll = 1000;
  h.dovi_rpu_present = 1;
  EXPECT_EQ(fk.t().video_set_hdr(fk.u(), &h), 0);
  h.max_cll = 5;
  EXPECT_EQ(fk.t().video_set_hdr(fk.u(), &h), 0);
  EXPECT_EQ(fk.f()->hdr_calls, 2u);
  // Compares byte by byte, so the second record must have replaced the first one completely,
  // max_cll included.
  EXPECT_EQ(std::memcmp(&fk.f()->hdr, &h, sizeof h), 0);
}

// Reference FNV-1a over a byte string.
uint32_t fnv1a(const std::string &bytes) {
  uint32_t h = 0x811C9DC5u;
  // Bytes are read as unsigned, so values from 0x80 up are not sign-extended, and the product
  // wraps at 32 bits as the hash requires.
  for (unsigned char c : bytes) h = (h ^ c) * 0x01000193u;
  return h;
}

TEST(FakeOverlay, HashesOnlyTheVisiblePixels) {
  // Checks the reference against known FNV-1a values first, so a mismatch further down points to
  // the fake.
  ASSERT_EQ(fnv1a(""), 0x811C9DC5u);
  ASSERT_EQ(fnv1a("a"), 0xE40C292Cu);
  ASSERT_EQ(fnv1a("foobar"), 0xBF9CF968u);

  Fake fk;
  ASSERT_NE(fk.p.get(), nullptr);
  // Two rows with a stride of 16 bytes. At 2 pixels of 4 bytes, only the first 8 bytes of each row
  // are visible.
  uint8_t bm[2 * 16];
  // The largest value is 31 * 7 + 1 = 218, so no byte wraps and all 32 differ. Hashing a wrong
  // byte therefore changes the result.
  for (int i = 0; i < 32; ++i) bm[i] = static_cast<uint8_t>(i * 7 + 1);
  // Puts size, position and hash of the latest overlay into one string, so each check covers all
  // five outputs.
  auto last = [&] {
    uint32_t hash = 0;
    int w = 0, h = 0, x = 0, y = 0;
    EXPECT_EQ(orvi_fake_last_overlay(fk.p.get(), &w, &h, &x, &y, &hash), 0);
    return std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(x) + "," +
           std::to_string(y) + " " + std::to_string(hash);
  };
  // Bytes 0 to 7 and 16 to 23, joined without the padding between them: this is what the fake
  // should hash.
  std::string visible(reinterpret_cast<char *>(bm), 8);
  visible.append(reinterpret_cast<char *>(bm) + 16, 8);

  fk.t().subtitle_overlay(fk.u(), bm, 2, 2, 16, 30, 40, 0, 10);
  EXPECT_EQ(last(), "2x2@30,40 " + std::to_string(fnv1a(visible)));
  // The first and last padding byte of each row; changing them must not change the hash.
  for (int i : {8, 15, 24, 31}) bm[i] ^= 0xFF;  // outside the visible rows
  fk.t().subtitle_overlay(fk.u(), bm, 2, 2, 16, 30, 40, 0, 10);
  EXPECT_EQ(last(), "2x2@30,40 " + std::to_string(fnv1a(visible)));
  // A visible byte of the second row. The hash has to change, which proves that the fake hashes
  // more than the first row.
  bm[17] ^= 0xFF;
  fk.t().subtitle_overlay(fk.u(), bm, 2, 2, 16, 30, 40, 0, 10);
  EXPECT_NE(last(), "2x2@30,40 " + std::to_string(fnv1a(visible)));

  // Without pixels, or with a width or height of 0 or less, no byte is hashed and the start value
  // 0x811C9DC5, in decimal 2166136261, remains. Sizes and positions are still reported as given,
  // negative ones too.
  fk.t().subtitle_overlay(fk.u(), nullptr, 4, 4, 16, 1, 2, 0, 10);
  EXPECT_EQ(last(), "4x4@1,2 2166136261");
  fk.t().subtitle_overlay(fk.u(), bm, 0, 2, 16, -3, -4, 0, 10);
  EXPECT_EQ(last(), "0x2@-3,-4 2166136261");
  fk.t().subtitle_overlay(fk.u(), bm, -1, 2, 16, 0, 0, 0, 10);
  EXPECT_EQ(last(), "-1x2@0,0 2166136261");
  fk.t().subtitle_overlay(fk.u(), bm, 2, 0, 16, 0, 0, 0, 10);
  EXPECT_EQ(last(), "2x0@0,0 2166136261");
  // The three overlays with visible pixels and the four without are all counted and recorded.
  EXPECT_EQ(fk.f()->sub_overlays, 7u);
  EXPECT_EQ(fk.f()->nb_subtitles, 7);
}

}  // namespace
