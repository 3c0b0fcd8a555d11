// Subtitle calls made from inside a backend slot: those that change the
// player are refused, queries answer without starting the scan, and an
// external file's host callbacks are marked as callbacks too.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "subs/subs.h"
#include "support/mem_source.h"
#include "support/player.h"

namespace {

// Backend slots and a host read callback call back into the player that is running them, and the
// tests check what those nested calls answer. Each test passes a context struct as the user or
// opaque pointer and fills in its player pointer once the open has returned, before the call that
// triggers the callback. The callback records what it saw in that struct, and the test judges it
// after control has come back.
struct Probe {
  orvi_player *p = nullptr;
  std::vector<std::string> faults;
  int queries_count = -1;
  bool done = false;
};

int overlay_slot(void *user, const uint8_t *, int32_t, int32_t, int32_t, int32_t, int32_t, int64_t, int64_t) {
  auto *pr = static_cast<Probe *>(user);
  if (pr->done) return 0;
  // Set before the attempts, since one of them is orvi_render_subtitle: were it let through, it
  // could enter this slot again without end.
  pr->done = true;
  orvi_player *p = pr->p;
  MemSource m = MemSource::from_file(fixture("subs.srt"));
  orvi_io io = m.io();
  const struct {
    const char *call;
    std::function<int()> run;
  } attempts[] = {
      {"orvi_render_subtitle", [&] { return orvi_render_subtitle(p, 0); }},
      {"orvi_set_subtitle_delay", [&] { return orvi_set_subtitle_delay(p, 10); }},
      {"orvi_sub_set_cue_override", [&] { return orvi_sub_set_cue_override(p, 1, 0, "x"); }},
      {"orvi_sub_clear_overrides", [&] { return orvi_sub_clear_overrides(p, -1); }},
      {"orvi_add_external_subtitle", [&] { return orvi_add_external_subtitle(p, fixture("subs.srt").c_str()); }},
      {"orvi_add_external_subtitle_io", [&] { return orvi_add_external_subtitle_io(p, &io, nullptr); }},
  };
  for (const auto &a : attempts) {
    const int r = a.run();
    const std::string want = std::string(a.call) + ": not allowed from inside the subtitle_overlay callback";
    // The error text is compared straight after its own call, because the next attempt replaces
    // it.
    if (r != ORVI_ERR_INVALID || orvi_last_error(p) != want)
      pr->faults.push_back(std::string(a.call) + " answered " + std::to_string(r) + ": " + orvi_last_error(p));
  }
  // A refusal has to come before the host's read callback is used, so the read count stays 0.
  if (m.reads) pr->faults.push_back("the refused file was read");
  pr->queries_count = orvi_sub_count(p);
  char buf[256];
  if (orvi_next_subtitle(p, 1, buf, sizeof buf) != 0) pr->faults.push_back("orvi_next_subtitle refused");
  return 0;
}

}  // namespace

TEST(SubsCallbacks, RefusedFromInsideASlot) {
  Probe pr;
  orvi_backend table{};
  table.abi = 2;
  table.user = &pr;
  table.subtitle_overlay = overlay_slot;
  PlayerPtr p = open_fixture("subs_srt.mkv", nullptr, &table);
  ASSERT_TRUE(p);
  pr.p = p.get();
  ASSERT_EQ(orvi_select(p.get(), -1, -1, 1, -1), 0);
  ASSERT_EQ(orvi_render_subtitle(p.get(), 2000000), 0);
  // Without this an overlay that never ran would leave faults empty and look like a pass.
  ASSERT_TRUE(pr.done);
  EXPECT_EQ(pr.faults, std::vector<std::string>{});
  EXPECT_EQ(pr.queries_count, 10);
  // The refused calls left nothing behind: the delay is 0 and not 10, and no added file made a
  // third stream.
  EXPECT_EQ(p->subtitle_delay_ticks, 0);
  EXPECT_EQ(p->nb_streams, 2);
  EXPECT_FALSE(p->streams[1].cues[0].override);
}

// A query from inside a slot does not start the scan: it answers with what
// is loaded (nothing yet).
TEST(SubsCallbacks, QueriesInsideASlotDoNotScan) {
  struct Ctx {
    orvi_player *p = nullptr;
    // -1 means no frame has been presented yet, as 0 is a real answer.
    int count = -1;
  } ctx;
  orvi_backend table{};
  table.abi = 2;
  table.user = &ctx;
  table.video_present = [](void *user, const orvi_hw_frame *, const orvi_video_frame *, int64_t, int64_t) {
    auto *c = static_cast<Ctx *>(user);
    if (c->count < 0) c->count = orvi_sub_count(c->p);
    return 0;
  };
  PlayerPtr p = open_fixture("subs_srt.mkv", nullptr, &table);
  ASSERT_TRUE(p);
  ctx.p = p.get();
  orvi_play(p.get());
  for (int i = 0; i < 1000 && ctx.count < 0; ++i) ASSERT_GE(orvi_pump(p.get(), 0), 0);
  EXPECT_EQ(ctx.count, 0);
  // Checked before the count below, which is asked from outside a slot and does load the 10 cues.
  EXPECT_EQ(p->subs_scanned, 0);
  EXPECT_EQ(orvi_sub_count(p.get()), 10);
}

// The host callbacks of an external file run as callbacks of the player.
TEST(SubsCallbacks, ExternalFileCallbacksAreMarked) {
  struct Src {
    MemSource m = MemSource::from_file(fixture("subs.srt"));
    orvi_player *p = nullptr;
    int refused = 0;
  } src;
  orvi_io io{};
  io.opaque = &src;
  io.read = [](void *o, uint8_t *buf, int size) {
    auto *s = static_cast<Src *>(o);
    if (orvi_set_subtitle_delay(s->p, 1) == ORVI_ERR_INVALID) s->refused++;
    return MemSource::read_cb(&s->m, buf, size);
  };
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  // Needed before the file is added, as the read callback uses this pointer during that call.
  src.p = p.get();
  ASSERT_GE(orvi_add_external_subtitle_io(p.get(), &io, "a.srt"), 0);
  EXPECT_GT(src.refused, 0);
  // The add succeeded, yet the last error still holds the refusal from the nested call.
  EXPECT_EQ(std::string(orvi_last_error(p.get())),
            "orvi_set_subtitle_delay: not allowed from inside the external io.read callback");
  EXPECT_EQ(p->subtitle_delay_ticks, 0);
}
