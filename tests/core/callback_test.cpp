// Calls back into a player from inside its host callbacks: every call that
// changes the player is refused with a message naming the call and the
// callback and changes nothing; queries keep working; playback goes on as if
// nothing had been tried.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "core/core.h"
#include "support/mem_source.h"
#include "support/player.h"

namespace {

// What the host can see of a player's state, and a little it cannot.
std::string snapshot(orvi_player *p) {
  std::string s;
  for (int64_t v : {int64_t{p->closed}, int64_t{p->playing}, int64_t{p->sel_video}, int64_t{p->sel_audio},
                    int64_t{p->sel_sub_primary}, int64_t{p->sel_sub_secondary}, int64_t{p->epoch},
                    int64_t{p->eof}, p->audio_delay_ticks, p->clock.anchor_ticks, p->clock.anchor_ns,
                    p->presented, p->dropped, p->last_seek_landed_ticks, p->bytes_read})
    s += std::to_string(v) + ",";
  s += std::to_string(p->rate) + "," + std::to_string(reinterpret_cast<uintptr_t>(p->backend)) + "," +
       std::to_string(reinterpret_cast<uintptr_t>(p->fake)) + "," +
       std::to_string(reinterpret_cast<uintptr_t>(p->pending_packet));
  s.append(reinterpret_cast<const char *>(&p->cfg), sizeof p->cfg);
  return s;
}

struct Attempt {
  const char *call;
  std::function<int(orvi_player *)> run;  // the result, or 0 for orvi_close
};

// Every exported call that changes a player, as a host might make it.
std::vector<Attempt> state_changing_calls(const orvi_backend *table) {
  return {
      {"orvi_close", [](orvi_player *p) { orvi_close(p); return ORVI_ERR_INVALID; }},
      {"orvi_pump", [](orvi_player *p) { return orvi_pump(p, 0); }},
      {"orvi_seek", [](orvi_player *p) { return orvi_seek(p, 5000000, 0); }},
      {"orvi_flush", [](orvi_player *p) { return orvi_flush(p); }},
      {"orvi_select", [](orvi_player *p) { return orvi_select(p, -2, -2, -1, -1); }},
      {"orvi_install_backend", [table](orvi_player *p) { return orvi_install_backend(p, table); }},
      {"orvi_install_fake_backend", [](orvi_player *p) { return orvi_install_fake_backend(p, nullptr); }},
      {"orvi_set_config", [](orvi_player *p) { return orvi_set_config(p, "{\"drop_ms\":5}"); }},
      {"orvi_set_timeouts", [](orvi_player *p) { return orvi_set_timeouts(p, 1, 1); }},
      {"orvi_play", [](orvi_player *p) { return orvi_play(p); }},
      {"orvi_pause", [](orvi_player *p) { return orvi_pause(p); }},
      {"orvi_set_rate", [](orvi_player *p) { return orvi_set_rate(p, 2.0); }},
      {"orvi_set_audio_delay", [](orvi_player *p) { return orvi_set_audio_delay(p, 5); }},
      {"orvi_grab_frame",
       [](orvi_player *p) {
         static uint8_t out[16 * 16 * 4];
         return orvi_grab_frame(p, 0, 16, 16, out, sizeof out);
       }},
      {"orvi_grab_frame_to_file",
       [](orvi_player *p) { return orvi_grab_frame_to_file(p, 0, 16, 16, "/nonexistent/orvi-grab.png"); }},
      {"orvi_framemd5", [](orvi_player *p) { return orvi_framemd5(p, 0, nullptr); }},
  };
}

// Tries every state-changing call on p from inside callback `slot` and checks
// each refusal; then the queries, which must answer.
struct Prober {
  orvi_player *p = nullptr;
  const orvi_backend *table = nullptr;
  bool enabled = true;
  bool busy = false;
  std::set<std::string> probed;
  std::vector<std::string> faults;

  void probe(const char *slot) {
    if (!enabled || !p || busy || probed.count(slot)) return;
    busy = true;
    probed.insert(slot);
    for (const Attempt &a : state_changing_calls(table)) {
      const std::string before = snapshot(p);
      const int r = a.run(p);
      const std::string want = std::string(a.call) + ": not allowed from inside the " + slot + " callback";
      if (r != ORVI_ERR_INVALID) faults.push_back(std::string(slot) + ": " + a.call + " answered " + std::to_string(r));
      if (orvi_last_error(p) != want) faults.push_back(std::string(slot) + ": message \"" + orvi_last_error(p) + "\"");
      if (orvi_last_error_code(p) != ORVI_ERR_INVALID) faults.push_back(std::string(slot) + ": code");
      if (snapshot(p) != before) faults.push_back(std::string(slot) + ": " + a.call + " changed the player");
    }
    // Queries answer, also those that call a slot themselves (audio_clock);
    // the outer callback's mark survives them.
    if (std::strncmp(orvi_status_json(p), "{\"playing\":", 11) != 0) faults.push_back(std::string(slot) + ": status");
    if (std::strncmp(orvi_info_json(p), "{\"format\":", 10) != 0) faults.push_back(std::string(slot) + ": info");
    if (std::strncmp(orvi_buffer_status(p), "{\"video_packets\":", 17) != 0) faults.push_back(std::string(slot) + ": buffers");
    (void)orvi_clock_now(p);
    if (orvi_nb_streams(p) <= 0 || orvi_is_closed(p)) faults.push_back(std::string(slot) + ": queries");
    if (orvi_pump(p, 0) != ORVI_ERR_INVALID ||
        orvi_last_error(p) != std::string("orvi_pump: not allowed from inside the ") + slot + " callback")
      faults.push_back(std::string(slot) + ": the mark did not survive a query");
    busy = false;
  }
};

// A backend that forwards every slot to the fake's table after probing.
struct ProbingBackend {
  orvi_backend inner{};  // the fake's table
  orvi_backend table{};
  Prober prober;
  static ProbingBackend *self;
};
ProbingBackend *ProbingBackend::self = nullptr;

template <auto Slot>
struct Forward;
template <typename R, typename... P, R (*orvi_backend::*Slot)(void *, P...)>
struct Forward<Slot> {
  static R call(void *, P... args) {
    ProbingBackend *b = ProbingBackend::self;
    b->prober.probe(orvi_be_slot_name(&b->inner, &(b->inner.*Slot)));
    return (b->inner.*Slot)(b->inner.user, args...);
  }
};

template <auto Slot>
void wrap(ProbingBackend *b) {
  if (b->inner.*Slot) b->table.*Slot = &Forward<Slot>::call;
}

// Opens `file`, installs the fake with `options` behind the probing table and
// plays to the end with a seek and a flush on the way; returns the fake's log.
// On the stepped clock: after the flush the system clock drives until audio
// is written again, and in real time the two runs compared would present
// what a loaded machine let fall late differently.
std::string play_through_probes(ProbingBackend *b, const char *file, const char *config,
                                const char *options, bool probe) {
  PlayerPtr p = open_fixture(file, config);
  EXPECT_TRUE(p) << orvi_last_open_error();
  if (!p) return "";
  EXPECT_EQ(orvi_install_fake_backend(p.get(), options), 0);
  b->inner = p->fake_table;
  b->table = b->inner;
  wrap<&orvi_backend::hw_probe>(b);
  wrap<&orvi_backend::hw_open>(b);
  wrap<&orvi_backend::hw_submit>(b);
  wrap<&orvi_backend::hw_receive>(b);
  wrap<&orvi_backend::hw_flush>(b);
  wrap<&orvi_backend::hw_close>(b);
  wrap<&orvi_backend::hw_frame_free>(b);
  wrap<&orvi_backend::video_present>(b);
  wrap<&orvi_backend::video_set_hdr>(b);
  wrap<&orvi_backend::audio_configure>(b);
  wrap<&orvi_backend::audio_write>(b);
  wrap<&orvi_backend::audio_clock>(b);
  wrap<&orvi_backend::audio_flush>(b);
  wrap<&orvi_backend::subtitle_overlay>(b);
  wrap<&orvi_backend::subtitle_clear>(b);
  wrap<&orvi_backend::audio_configure_ex>(b);
  wrap<&orvi_backend::audio_discontinuity>(b);
  ProbingBackend::self = b;
  b->prober.p = p.get();
  b->prober.table = &b->table;
  b->prober.enabled = probe;
  EXPECT_EQ(orvi_install_backend(p.get(), &b->table), 0);

  for (int i = 0; i < 20; ++i) EXPECT_GE(pump_stepped(p.get()), 0) << orvi_last_error(p.get());
  EXPECT_EQ(orvi_seek(p.get(), 10000000, 0), 0) << orvi_last_error(p.get());
  EXPECT_EQ(orvi_flush(p.get()), 0);
  EXPECT_EQ(orvi_select(p.get(), -1, -1, -1, -1), 0);
  EXPECT_EQ(pump_to_end_stepped(p.get()), 2) << orvi_last_error(p.get());
  std::string log = orvi_fake_log_json(p.get());
  // The close calls hw_frame_free and hw_close, which probe a player on its
  // way out: the refused close must leave it to finish.
  p.reset();
  ProbingBackend::self = nullptr;
  return log;
}

}  // namespace

TEST(Callback, StateChangingCallsFromEverySlotAreRefused) {
  const struct {
    const char *file;
    const char *config;
    const char *fake;
    std::set<std::string> slots;
  } cases[] = {
      {"av.mkv", nullptr, "{\"hw\":\"h264\"}",
       {"hw_probe", "hw_open", "hw_submit", "hw_receive", "hw_flush", "hw_close", "hw_frame_free",
        "video_present", "audio_configure", "audio_write", "audio_clock", "audio_flush",
        "subtitle_clear", "audio_discontinuity"}},
      // Software frames with HDR side data reach video_set_hdr.
      {"pq.mkv", nullptr, nullptr, {"hw_probe", "video_present", "video_set_hdr", "subtitle_clear"}},
      // AC-3 offered and accepted as a bitstream.
      {"pt_av_ac3.mkv", "{\"passthrough\":\"ac3\"}", "{\"spdif\":\"ac3\"}",
       {"audio_configure_ex", "audio_write", "audio_clock", "audio_flush", "audio_discontinuity",
        "video_present"}},
  };
  for (const auto &c : cases) {
    ProbingBackend plain, probing;
    const std::string want = play_through_probes(&plain, c.file, c.config, c.fake, false);
    const std::string got = play_through_probes(&probing, c.file, c.config, c.fake, true);
    EXPECT_EQ(probing.prober.faults, std::vector<std::string>{}) << c.file;
    for (const std::string &s : c.slots) EXPECT_TRUE(probing.prober.probed.count(s)) << c.file << ": " << s;
    // Playback went on as if nothing had been tried.
    EXPECT_EQ(got, want) << c.file;
    EXPECT_NE(got.find("\"presented\":"), std::string::npos);
    if (c.config) {
      EXPECT_NE(got.find("\"spdif\":\"ac3\""), std::string::npos) << got;
    }
  }
}

namespace {

// A callback source whose callbacks probe the player they feed.
struct ProbingSource {
  MemSource m;
  Prober prober;
  static ProbingSource *self;
  static int read(void *o, uint8_t *buf, int size) {
    self->prober.probe("io.read");
    return MemSource::read_cb(o, buf, size);
  }
  static int64_t seek(void *o, int64_t off, int whence) {
    self->prober.probe("io.seek");
    return MemSource::seek_cb(o, off, whence);
  }
  static int interrupt(void *o) {
    self->prober.probe("io.interrupt");
    return MemSource::interrupt_cb(o);
  }
};
ProbingSource *ProbingSource::self = nullptr;

}  // namespace

TEST(Callback, StateChangingCallsFromTheIoCallbacksAreRefused) {
  ProbingSource src;
  src.m = MemSource::from_file(fixture("av.mkv"));
  ProbingSource::self = &src;
  orvi_io io = src.m.io(true, true, true);
  io.read = ProbingSource::read;
  io.seek = ProbingSource::seek;
  io.interrupt = ProbingSource::interrupt;
  PlayerPtr p(orvi_open_io(&io, "av.mkv", nullptr));
  ASSERT_TRUE(p) << orvi_last_open_error();
  ASSERT_EQ(orvi_install_fake_backend(p.get(), nullptr), 0);
  src.prober.p = p.get();
  src.prober.table = p->backend;
  // On the stepped clock, which drives after each seek until audio is
  // written: all 50 frames come, however loaded the machine.
  ASSERT_EQ(orvi_seek(p.get(), 10000000, 0), 0) << orvi_last_error(p.get());
  ASSERT_EQ(orvi_seek(p.get(), 0, 0), 0) << orvi_last_error(p.get());
  EXPECT_EQ(pump_to_end_stepped(p.get()), 2) << orvi_last_error(p.get());
  EXPECT_EQ(src.prober.faults, std::vector<std::string>{});
  EXPECT_EQ(src.prober.probed, (std::set<std::string>{"io.read", "io.seek", "io.interrupt"}));
  EXPECT_EQ(orvi_fake_video_frames(p.get()), 50);
  p.reset();
  ProbingSource::self = nullptr;
}

// Outside callbacks nothing is refused, and the mark of a slot call is gone
// once it returns, whatever the slot did.
TEST(Callback, TheMarkLastsOnlyWhileTheCallbackRuns) {
  PlayerPtr p = bare_player();
  EXPECT_EQ(orvi_refuse_in_callback(p.get(), "orvi_seek"), 0);
  EXPECT_EQ(orvi_refuse_in_callback(nullptr, "orvi_seek"), 0);
  orvi_backend table{};
  table.abi = 1;
  table.subtitle_clear = [](void *) { return 7; };
  ASSERT_EQ(orvi_install_backend(p.get(), &table), 0);
  {
    orvi_callback_mark outer(p.get(), "video_present");
    EXPECT_EQ(orvi_be_call(p.get(), &orvi_backend::subtitle_clear, 0), 7);
    EXPECT_STREQ(p->in_callback, "video_present");
    EXPECT_EQ(orvi_refuse_in_callback(p.get(), "orvi_flush"), ORVI_ERR_INVALID);
    EXPECT_STREQ(orvi_last_error(p.get()), "orvi_flush: not allowed from inside the video_present callback");
  }
  EXPECT_EQ(p->in_callback, nullptr);
  EXPECT_EQ(orvi_select(p.get(), -1, -1, -1, -1), 0);
  EXPECT_EQ(p->in_callback, nullptr);
}

// A report that reads the clock (and so calls audio_clock) stays whole when
// the slot asks for another reply of the same buffer.
TEST(Callback, AReplyAskedForFromAudioClockLeavesTheReportWhole) {
  static orvi_player *player;
  PlayerPtr p = bare_player();
  player = p.get();
  add_stream(p.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC);
  ASSERT_EQ(orvi_select(p.get(), -1, 0, -1, -1), 0);
  orvi_backend table{};
  table.abi = 1;
  table.audio_clock = [](void *) -> int64_t {
    (void)orvi_info_json(player);
    (void)orvi_stream_json(player, 0);
    (void)orvi_get_config(player);
    return 1234;
  };
  ASSERT_EQ(orvi_install_backend(p.get(), &table), 0);
  const std::string status = orvi_status_json(p.get());
  EXPECT_EQ(status.rfind("{\"playing\":0,\"eof\":0,\"rate\":1.000,\"clock_ticks\":1234,", 0), 0u) << status;
  const std::string buffers = orvi_buffer_status(p.get());
  EXPECT_EQ(buffers.rfind("{\"video_packets\":0,", 0), 0u) << buffers;
  player = nullptr;
}
