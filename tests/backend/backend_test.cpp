// Installing backend tables: versions, names, replacement, and what the
// engine may and may not call.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "backend/backend.h"
#include "core/core.h"
#include "support/player.h"
#include "support/recording_backend.h"

namespace {

// A recording table with every slot set, answers of its own and garbage in
// every reserved word.
struct Host : RecordingBackend {
  // Each answer differs from the fallback the tests pass for the same slot, so a result shows
  // where it came from: hw_probe gives 7 through the table and 0 without the slot. 0x1000 is a
  // made-up address that serves only as a value to compare.
  explicit Host(const char *name, uint32_t abi = 2) : RecordingBackend(Hw::kDecline, abi, name) {
    hw_probe_result = 7;
    hw_open_result = reinterpret_cast<void *>(uintptr_t{0x1000});
    hw_submit_result = -3;
    hw_receive_result = 5;
    audio_configure_result = 4;
    fixed_clock = 123;
    audio_configure_ex_result = 0;
    scribble_reserved();
  }
};

// The expected strings below, such as "hw_close 0x51", rely on %p printing lower-case hex with a
// leading 0x, as glibc does for a pointer that is not null.
std::string hex(const void *p) {
  char b[32];
  std::snprintf(b, sizeof b, "%p", p);
  return b;
}

// The calls (all, or those of the named slots) as "slot HANDLE": the decoder
// handle given, or the handle of the frame record given.
std::vector<std::string> handle_calls(const RecordingBackend &r,
                                      std::initializer_list<std::string_view> slots = {}) {
  std::vector<std::string> out;
  // Calls are taken in the order they were recorded, so comparing the result with a list checks
  // the order as well as the handles. An empty slot list selects every call.
  for (const RecCall &c : r.calls)
    if (slots.size() == 0 || std::find(slots.begin(), slots.end(), c.slot) != slots.end())
      out.push_back(c.slot + " " + hex(c.has_hw ? c.hw.handle : c.ptr));
  return out;
}

// Runs each version against a player that already holds a valid table, which shows both the result
// code and which table is left installed. Installing must not call into either table, whatever the
// outcome.
TEST(Backend, InstallAcceptsOnlyVersionsOneAndTwo) {
  // The tables are declared before the player because locals are destroyed in reverse order: the
  // player keeps a pointer to its table and may still call through it when it closes.
  Host good("good"), other("other");
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_install_backend(p.get(), &good.table), 0);

  // The largest unsigned value appears in the message as -1, since the version is printed as a
  // signed number. It is refused like 0 and 3.
  struct {
    uint32_t abi;
    int want;
    const char *msg;
  } cases[] = {
      {0, -9, "backend abi 0 not in 1..2"},
      {3, -9, "backend abi 3 not in 1..2"},
      {0xFFFFFFFFu, -9, "backend abi -1 not in 1..2"},
      {1, 0, nullptr},
      {2, 0, nullptr},
  };
  for (const auto &c : cases) {
    other.table.abi = c.abi;
    // Going back to the good table before every row gives each refusal a known previous table,
    // whatever the row before it installed.
    ASSERT_EQ(orvi_install_backend(p.get(), &good.table), 0);
    EXPECT_EQ(orvi_install_backend(p.get(), &other.table), c.want) << c.abi;
    if (c.msg) {
      EXPECT_STREQ(orvi_last_error(p.get()), c.msg);
      EXPECT_EQ(orvi_last_error_code(p.get()), -9);
      EXPECT_EQ(p->backend, &good.table) << "a refused table leaves the previous one";
    } else {
      EXPECT_EQ(p->backend, &other.table);
    }
  }
  // The text after << is evaluated only when the check fails, so front() is never called on an
  // empty list. The same pattern is used in the tests below.
  EXPECT_TRUE(good.calls.empty()) << good.calls.front().line;
  EXPECT_TRUE(other.calls.empty()) << other.calls.front().line;
}

// A null player and a null table give the same code, -4. With a null table the error is also
// recorded on the player, and whatever was installed before stays: first nothing, then b's table.
TEST(Backend, MissingHandleOrTableIsInvalid) {
  Host b("b");
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  EXPECT_EQ(orvi_install_backend(nullptr, &b.table), -4);
  EXPECT_EQ(orvi_install_backend(p.get(), nullptr), -4);
  EXPECT_EQ(p->backend, nullptr);
  ASSERT_EQ(orvi_install_backend(p.get(), &b.table), 0);
  EXPECT_EQ(orvi_install_backend(p.get(), nullptr), -4) << "a table cannot be removed";
  EXPECT_EQ(p->backend, &b.table);
  EXPECT_EQ(orvi_last_error_code(p.get()), -4);
  EXPECT_STREQ(orvi_last_error(p.get()), "install_backend: no table");
}

TEST(Backend, NameIsEmptyWithoutTableOrName) {
  Host b("host"), nameless("nameless");
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  EXPECT_STREQ(orvi_backend_name(nullptr), "");
  EXPECT_STREQ(orvi_backend_name(p.get()), "");
  ASSERT_EQ(orvi_install_backend(p.get(), &b.table), 0);
  // This compares addresses, not characters: the returned pointer is the table's own name, so it
  // is valid only as long as the table's string is.
  EXPECT_EQ(orvi_backend_name(p.get()), b.table.name) << "the text belongs to the table";
  // A table may leave its name null. The caller still gets an empty string, never a null pointer,
  // and can pass the result straight to strcmp.
  nameless.table.name = nullptr;
  ASSERT_EQ(orvi_install_backend(p.get(), &nameless.table), 0);
  EXPECT_STREQ(orvi_backend_name(p.get()), "");
}

// Changes the table after it was installed and expects the player to see the change. A host must
// therefore keep the table alive and in place for as long as the player uses it.
TEST(Backend, TableIsKeptByPointer) {
  Host b("first");
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_install_backend(p.get(), &b.table), 0);
  b.table.name = "renamed";
  // With the slot gone the helper answers the fallback -1. A copy taken at install time would
  // still have the slot and answer 123.
  b.table.audio_clock = nullptr;
  EXPECT_STREQ(orvi_backend_name(p.get()), "renamed");
  EXPECT_EQ(orvi_be_call(p.get(), &orvi_backend::audio_clock, int64_t{-1}), -1);
  EXPECT_TRUE(b.calls.empty());
}

// Every slot goes through the call helper with the table's user value first
// and the arguments unchanged; a missing slot answers the fallback.
TEST(Backend, CallHelperPassesUserAndArguments) {
  Host b("T");
  PlayerPtr pl = open_fixture("av.mkv");
  ASSERT_TRUE(pl);
  orvi_player *p = pl.get();
  EXPECT_EQ(orvi_be_call(p, &orvi_backend::audio_clock, int64_t{-9}), -9) << "no table";
  ASSERT_EQ(orvi_install_backend(p, &b.table), 0);
  // The handle is only a number carried through the slots; 0x42 is easy to recognise in the
  // recorded calls.
  void *h = reinterpret_cast<void *>(uintptr_t{0x42});
  orvi_stream_desc d{};
  d.codec_name = "h264";
  orvi_hw_frame hf{};
  hf.handle = h;
  orvi_video_frame vf{};
  orvi_hdr hdr{};
  hdr.transfer_code = 2;
  uint8_t bytes[4] = {};
  uint8_t *planes[1] = {bytes};
  int32_t sizes[1] = {4};

  // The argument after the slot is the fallback, and what follows it goes to the slot. Here 0 is
  // the fallback and &d the argument, and the result 7 proves that the slot ran.
  EXPECT_EQ(orvi_be_call(p, &orvi_backend::hw_probe, 0, &d), 7);
  EXPECT_EQ(orvi_be_call(p, &orvi_backend::hw_open, nullptr, &d), reinterpret_cast<void *>(0x1000));
  EXPECT_EQ(orvi_be_call(p, &orvi_backend::hw_submit, 0, h, bytes, 4, int64_t{10}, int64_t{9}, 1), -3);
  EXPECT_EQ(orvi_be_call(p, &orvi_backend::hw_receive, 0, h, &hf), 5);
  orvi_be_call(p, &orvi_backend::hw_flush, 0, h);
  // hw_close returns nothing, so the call has no fallback and the handle follows the slot
  // directly.
  orvi_be_call(p, &orvi_backend::hw_close, h);
  orvi_be_call(p, &orvi_backend::hw_frame_free, &hf);
  // A picture arrives either as a hardware record or as a software frame, with null for the other.
  // The two calls cover one case each and are told apart below by has_hw and has_sw.
  orvi_be_call(p, &orvi_backend::video_present, 0, &hf, nullptr, int64_t{400000}, int64_t{40});
  orvi_be_call(p, &orvi_backend::video_present, 0, nullptr, &vf, int64_t{-5}, int64_t{0});
  orvi_be_call(p, &orvi_backend::video_set_hdr, 0, &hdr);
  EXPECT_EQ(orvi_be_call(p, &orvi_backend::audio_configure, 0, 48000, 2, 3, "stereo"), 4);
  orvi_be_call(p, &orvi_backend::audio_write, 0, planes, sizes, 1, int64_t{-1});
  EXPECT_EQ(orvi_be_call(p, &orvi_backend::audio_clock, int64_t{-1}), 123);
  orvi_be_call(p, &orvi_backend::audio_flush, 0);
  orvi_be_call(p, &orvi_backend::subtitle_overlay, 0, bytes, 1, 1, 4, 3, 5, int64_t{7}, int64_t{8});
  orvi_be_call(p, &orvi_backend::subtitle_clear, 0);
  orvi_be_call(p, &orvi_backend::audio_configure_ex, -1, 192000, 2, 1, "5.1", "eac3",
               static_cast<const uint8_t *>(nullptr), 0);
  orvi_be_call(p, &orvi_backend::audio_discontinuity, 0, int64_t{99});

  std::vector<std::string> want = {
      "hw_probe h264 0x0",
      "hw_open h264 0x0",
      "hw_submit 4 10 9 1",
      "hw_receive -> 5",
      "hw_flush",
      "hw_close",
      "hw_frame_free 0",
      "video_present hw 0x0 400000 40",
      "video_present sw 0x0 0 -5 0",
      "video_set_hdr 2",
      "audio_configure 48000 2 3 stereo",
      "audio_write 1 4 -1",
      "audio_clock -> 123",
      "audio_flush",
      "subtitle_overlay 1x1 4 3,5 7 8",
      "subtitle_clear",
      "audio_configure_ex 192000 2 1 5.1 eac3 0",
      "audio_discontinuity 99",
  };
  // The whole list is compared, one line for each of the 18 calls, so a lost, doubled or reordered
  // call fails here. The differing numbers expose swapped arguments: 10 and 9 in hw_submit must
  // come out in that order. The call made before the install leaves no line.
  EXPECT_EQ(b.lines(), want);
  // The handles and records reach the slots unchanged.
  EXPECT_EQ(handle_calls(b, {"hw_submit", "hw_receive", "hw_flush", "hw_close", "hw_frame_free"}),
            (std::vector<std::string>{"hw_submit 0x42", "hw_receive 0x42", "hw_flush 0x42", "hw_close 0x42",
                                      "hw_frame_free 0x42"}));
  // The slot receives the caller's own record, not a copy, so the address must match.
  EXPECT_EQ(b.of("hw_frame_free").at(0)->ptr, &hf);
  auto shown = b.of("video_present");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(shown[0]->has_hw && !shown[0]->has_sw);
  EXPECT_EQ(shown[0]->ptr, &hf);
  EXPECT_TRUE(!shown[1]->has_hw && shown[1]->has_sw);
}

TEST(Backend, OnlyVersionTwoOffersTheExtendedAudioSlots) {
  // Host fills every slot in both tables, so only the version number can explain the different
  // answers below.
  Host v1("v1", 1), v2("v2", 2);
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  EXPECT_FALSE(orvi_be_abi2(p.get()));
  ASSERT_EQ(orvi_install_backend(p.get(), &v1.table), 0);
  EXPECT_FALSE(orvi_be_abi2(p.get())) << "slots at 168 and 176 are set but must not be used";
  ASSERT_EQ(orvi_install_backend(p.get(), &v2.table), 0);
  EXPECT_TRUE(orvi_be_abi2(p.get()));
}

// A handle or frame from one table never reaches another table: replacing
// the table closes backend decoders and frees held frames through the old
// one, and the streams reopen their decoders later.
TEST(Backend, ReplacementReleasesHeldDecodersThroughThePreviousTable) {
  Host a("A"), b("B"), bad("bad", 3);
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  // The test writes to the first two streams directly, so both must exist.
  ASSERT_GE(p->nb_streams, 2);
  ASSERT_EQ(orvi_install_backend(p.get(), &a.table), 0);

  orvi_stream *v = &p->streams[0];
  orvi_stream *o = &p->streams[1];
  // The state of an open backend decoder with a frame waiting is set by hand. Decoder and frame
  // get different handles, 0x51 and 0x52, so the record shows which one each slot was given.
  v->hw_handle = reinterpret_cast<void *>(uintptr_t{0x51});
  v->open = 1;
  v->hw_frame_held = 1;
  v->hw_frame.handle = reinterpret_cast<void *>(uintptr_t{0x52});
  // This time reappears in the recorded "hw_frame_free 77", which proves that the frame record was
  // still whole when it was freed and was wiped only afterwards.
  v->hw_frame.pts_ticks = 77;
  o->open = 1;  // a software decoder: not the backend's business

  // Neither a refused table nor the one already installed may release anything: the decoder still
  // belongs to the table in use.
  EXPECT_EQ(orvi_install_backend(p.get(), &bad.table), -9);
  EXPECT_EQ(orvi_install_backend(p.get(), &a.table), 0) << "the same table keeps its decoders";
  EXPECT_TRUE(a.calls.empty());
  EXPECT_TRUE(bad.calls.empty());
  EXPECT_EQ(v->hw_handle, reinterpret_cast<void *>(0x51));

  ASSERT_EQ(orvi_install_backend(p.get(), &b.table), 0);
  // The order matters: the held frame is freed first, then the decoder it came from is closed.
  EXPECT_EQ(handle_calls(a), (std::vector<std::string>{"hw_frame_free 0x52", "hw_close 0x51"}));
  EXPECT_EQ(a.lines({"hw_frame_free"}), std::vector<std::string>{"hw_frame_free 77"});
  EXPECT_TRUE(b.calls.empty());
  // The fields must be emptied after the release, or closing the player would hand A's dead
  // handles to B.
  EXPECT_EQ(v->hw_handle, nullptr);
  EXPECT_EQ(v->open, 0);
  EXPECT_EQ(v->hw_frame_held, 0);
  EXPECT_EQ(v->hw_frame.handle, nullptr);
  EXPECT_EQ(o->open, 1);

  // Clearing A's record leaves only what the close itself causes to be counted.
  a.clear();
  p.reset();
  EXPECT_TRUE(a.calls.empty()) << "nothing of A's is released again at close: " << a.calls.front().line;
  EXPECT_TRUE(b.calls.empty()) << "nothing of A's reaches B at close: " << b.calls.front().line;
}

// With both release slots missing there is nothing to call, but the handles must be forgotten all
// the same. Otherwise closing the player would pass 0x61 and 0x62 to B, whose release slots are
// set.
TEST(Backend, ReplacementWithoutReleaseSlotsStillDropsTheHandles) {
  Host a("A"), b("B");
  a.table.hw_close = nullptr;
  a.table.hw_frame_free = nullptr;
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_install_backend(p.get(), &a.table), 0);
  orvi_stream *v = &p->streams[0];
  v->hw_handle = reinterpret_cast<void *>(uintptr_t{0x61});
  v->open = 1;
  v->hw_frame_held = 1;
  v->hw_frame.handle = reinterpret_cast<void *>(uintptr_t{0x62});
  ASSERT_EQ(orvi_install_backend(p.get(), &b.table), 0);
  EXPECT_EQ(v->hw_handle, nullptr);
  EXPECT_EQ(v->hw_frame_held, 0);
  p.reset();
  EXPECT_TRUE(a.calls.empty()) << a.calls.front().line;
  EXPECT_TRUE(b.calls.empty()) << b.calls.front().line;
}

TEST(Backend, CloseReleasesThroughTheInstalledTable) {
  Host a("A");
  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p);
  ASSERT_EQ(orvi_install_backend(p.get(), &a.table), 0);
  orvi_stream *v = &p->streams[0];
  v->hw_handle = reinterpret_cast<void *>(uintptr_t{0x71});
  v->hw_frame_held = 1;
  v->hw_frame.handle = reinterpret_cast<void *>(uintptr_t{0x72});
  // Closing the player releases in the same order as a replacement, frame before decoder. The
  // table outlives the player here, so its record can be read afterwards.
  p.reset();
  EXPECT_EQ(handle_calls(a), (std::vector<std::string>{"hw_frame_free 0x72", "hw_close 0x71"}));
}

}  // namespace
