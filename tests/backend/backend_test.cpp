// Installing backend tables: versions, names, replacement, and what the
// engine may and may not call.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/backend.h"
#include "core/core.h"
#include "support/fixtures.h"

namespace {

// Every slot call of the recording tables lands here as "tag:slot args".
std::vector<std::string> g_calls;

std::string tag_of(void *user) { return user ? static_cast<const char *>(user) : "?"; }
void rec(void *user, const std::string &what) { g_calls.push_back(tag_of(user) + ":" + what); }
std::string hex(const void *p) {
  char b[32];
  std::snprintf(b, sizeof b, "%p", p);
  return b;
}

int r_probe(void *u, const orvi_stream_desc *d) {
  rec(u, std::string("hw_probe ") + (d && d->codec_name ? d->codec_name : "-"));
  return 7;
}
void *r_open(void *u, const orvi_stream_desc *) {
  rec(u, "hw_open");
  return reinterpret_cast<void *>(uintptr_t{0x1000});
}
int32_t r_submit(void *u, void *h, const uint8_t *, int32_t size, int64_t pts, int64_t dts,
                 int32_t key) {
  rec(u, "hw_submit " + hex(h) + " " + std::to_string(size) + " " + std::to_string(pts) + " " +
             std::to_string(dts) + " " + std::to_string(key));
  return -3;
}
int32_t r_receive(void *u, void *h, orvi_hw_frame *) {
  rec(u, "hw_receive " + hex(h));
  return 5;
}
int r_flush(void *u, void *h) {
  rec(u, "hw_flush " + hex(h));
  return 0;
}
void r_close(void *u, void *h) { rec(u, "hw_close " + hex(h)); }
void r_frame_free(void *u, orvi_hw_frame *f) { rec(u, "hw_frame_free " + hex(f ? f->handle : nullptr)); }
int r_present(void *u, const orvi_hw_frame *hw, const orvi_video_frame *sw, int64_t pts, int64_t dur) {
  rec(u, std::string("video_present ") + (hw ? "hw" : "-") + (sw ? "sw" : "-") + " " +
             std::to_string(pts) + " " + std::to_string(dur));
  return 0;
}
int r_hdr(void *u, const orvi_hdr *h) {
  rec(u, "video_set_hdr " + std::to_string(h ? h->transfer_code : -1));
  return 0;
}
int32_t r_configure(void *u, int32_t rate, int32_t ch, int32_t fmt, const char *layout) {
  rec(u, "audio_configure " + std::to_string(rate) + " " + std::to_string(ch) + " " +
             std::to_string(fmt) + " " + (layout ? layout : "-"));
  return 4;
}
int r_write(void *u, uint8_t *const *, const int32_t *sizes, int32_t n, int64_t pts) {
  rec(u, "audio_write " + std::to_string(sizes ? sizes[0] : -1) + " " + std::to_string(n) + " " +
             std::to_string(pts));
  return 0;
}
int64_t r_clock(void *u) {
  rec(u, "audio_clock");
  return 123;
}
int r_aflush(void *u) {
  rec(u, "audio_flush");
  return 0;
}
int r_overlay(void *u, const uint8_t *, int32_t w, int32_t h, int32_t stride, int32_t x, int32_t y,
              int64_t start, int64_t dur) {
  rec(u, "subtitle_overlay " + std::to_string(w) + "x" + std::to_string(h) + " " +
             std::to_string(stride) + " " + std::to_string(x) + "," + std::to_string(y) + " " +
             std::to_string(start) + " " + std::to_string(dur));
  return 0;
}
int r_clear(void *u) {
  rec(u, "subtitle_clear");
  return 0;
}
int32_t r_configure_ex(void *u, int32_t rate, int32_t ch, int32_t fmt, const char *, const char *codec,
                       const uint8_t *, int32_t) {
  rec(u, "audio_configure_ex " + std::to_string(rate) + " " + std::to_string(ch) + " " +
             std::to_string(fmt) + " " + (codec ? codec : "-"));
  return 0;
}
int r_discontinuity(void *u, int64_t at) {
  rec(u, "audio_discontinuity " + std::to_string(at));
  return 0;
}

// A table with every slot set and garbage in every reserved word.
orvi_backend recording_table(const char *tag, uint32_t abi = 2) {
  orvi_backend b{};
  b.abi = abi;
  b.pad0 = 0xA5A5A5A5u;
  b.name = tag;
  b.user = const_cast<char *>(tag);
  b.hw_probe = r_probe;
  b.hw_open = r_open;
  b.hw_submit = r_submit;
  b.hw_receive = r_receive;
  b.hw_flush = r_flush;
  b.hw_close = r_close;
  b.hw_frame_free = r_frame_free;
  b.video_present = r_present;
  b.video_set_hdr = r_hdr;
  b.audio_configure = r_configure;
  b.audio_write = r_write;
  b.audio_clock = r_clock;
  b.audio_flush = r_aflush;
  b.subtitle_overlay = r_overlay;
  b.subtitle_clear = r_clear;
  b.audio_configure_ex = r_configure_ex;
  b.audio_discontinuity = r_discontinuity;
  for (int i = 0; i < 3; ++i) b.reserved1[i] = reinterpret_cast<void *>(uintptr_t{0xDEAD0001} + i);
  for (int i = 0; i < 8; ++i) b.reserved2[i] = reinterpret_cast<void *>(uintptr_t{0xBEEF0001} + i);
  return b;
}

struct Player {
  orvi_player *p = nullptr;
  Player() {
    p = orvi_open_path(fixture("av.mkv").c_str(), nullptr);
    g_calls.clear();
  }
  ~Player() { orvi_close(p); }
};

TEST(Backend, InstallAcceptsOnlyVersionsOneAndTwo) {
  Player pl;
  ASSERT_NE(pl.p, nullptr);
  orvi_backend good = recording_table("good");
  ASSERT_EQ(orvi_install_backend(pl.p, &good), 0);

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
    orvi_backend b = recording_table("other", c.abi);
    ASSERT_EQ(orvi_install_backend(pl.p, &good), 0);
    EXPECT_EQ(orvi_install_backend(pl.p, &b), c.want) << c.abi;
    if (c.msg) {
      EXPECT_STREQ(orvi_last_error(pl.p), c.msg);
      EXPECT_EQ(orvi_last_error_code(pl.p), -9);
      EXPECT_EQ(pl.p->backend, &good) << "a refused table leaves the previous one";
    } else {
      EXPECT_EQ(pl.p->backend, &b);
    }
  }
  EXPECT_TRUE(g_calls.empty()) << g_calls.front();
}

TEST(Backend, MissingHandleOrTableIsInvalid) {
  Player pl;
  ASSERT_NE(pl.p, nullptr);
  orvi_backend b = recording_table("b");
  EXPECT_EQ(orvi_install_backend(nullptr, &b), -4);
  EXPECT_EQ(orvi_install_backend(pl.p, nullptr), -4);
  EXPECT_EQ(pl.p->backend, nullptr);
  ASSERT_EQ(orvi_install_backend(pl.p, &b), 0);
  EXPECT_EQ(orvi_install_backend(pl.p, nullptr), -4) << "a table cannot be removed";
  EXPECT_EQ(pl.p->backend, &b);
  EXPECT_EQ(orvi_last_error_code(pl.p), 0);
  EXPECT_STREQ(orvi_last_error(pl.p), "");
}

TEST(Backend, NameIsEmptyWithoutTableOrName) {
  Player pl;
  ASSERT_NE(pl.p, nullptr);
  EXPECT_STREQ(orvi_backend_name(nullptr), "");
  EXPECT_STREQ(orvi_backend_name(pl.p), "");
  orvi_backend b = recording_table("host");
  ASSERT_EQ(orvi_install_backend(pl.p, &b), 0);
  EXPECT_EQ(orvi_backend_name(pl.p), b.name) << "the text belongs to the table";
  orvi_backend nameless = recording_table("nameless");
  nameless.name = nullptr;
  ASSERT_EQ(orvi_install_backend(pl.p, &nameless), 0);
  EXPECT_STREQ(orvi_backend_name(pl.p), "");
}

TEST(Backend, TableIsKeptByPointer) {
  Player pl;
  ASSERT_NE(pl.p, nullptr);
  orvi_backend b = recording_table("first");
  ASSERT_EQ(orvi_install_backend(pl.p, &b), 0);
  b.name = "renamed";
  b.audio_clock = nullptr;
  EXPECT_STREQ(orvi_backend_name(pl.p), "renamed");
  EXPECT_EQ(orvi_be_call(pl.p, &orvi_backend::audio_clock, int64_t{-1}), -1);
  EXPECT_TRUE(g_calls.empty());
}

// Every slot goes through the call helper with the table's user value first
// and the arguments unchanged; a missing slot answers the fallback.
TEST(Backend, CallHelperPassesUserAndArguments) {
  Player pl;
  ASSERT_NE(pl.p, nullptr);
  EXPECT_EQ(orvi_be_call(pl.p, &orvi_backend::audio_clock, int64_t{-9}), -9) << "no table";
  orvi_backend b = recording_table("T");
  ASSERT_EQ(orvi_install_backend(pl.p, &b), 0);
  orvi_player *p = pl.p;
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

  EXPECT_EQ(orvi_be_call(p, &orvi_backend::hw_probe, 0, &d), 7);
  EXPECT_EQ(orvi_be_call(p, &orvi_backend::hw_open, nullptr, &d), reinterpret_cast<void *>(0x1000));
  EXPECT_EQ(orvi_be_call(p, &orvi_backend::hw_submit, 0, h, bytes, 4, int64_t{10}, int64_t{9}, 1), -3);
  EXPECT_EQ(orvi_be_call(p, &orvi_backend::hw_receive, 0, h, &hf), 5);
  orvi_be_call(p, &orvi_backend::hw_flush, 0, h);
  orvi_be_call(p, &orvi_backend::hw_close, h);
  orvi_be_call(p, &orvi_backend::hw_frame_free, &hf);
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
      "T:hw_probe h264",
      "T:hw_open",
      "T:hw_submit 0x42 4 10 9 1",
      "T:hw_receive 0x42",
      "T:hw_flush 0x42",
      "T:hw_close 0x42",
      "T:hw_frame_free 0x42",
      "T:video_present hw- 400000 40",
      "T:video_present -sw -5 0",
      "T:video_set_hdr 2",
      "T:audio_configure 48000 2 3 stereo",
      "T:audio_write 4 1 -1",
      "T:audio_clock",
      "T:audio_flush",
      "T:subtitle_overlay 1x1 4 3,5 7 8",
      "T:subtitle_clear",
      "T:audio_configure_ex 192000 2 1 eac3",
      "T:audio_discontinuity 99",
  };
  EXPECT_EQ(g_calls, want);
}

TEST(Backend, OnlyVersionTwoOffersTheExtendedAudioSlots) {
  Player pl;
  ASSERT_NE(pl.p, nullptr);
  EXPECT_FALSE(orvi_be_abi2(pl.p));
  orvi_backend v1 = recording_table("v1", 1);
  ASSERT_EQ(orvi_install_backend(pl.p, &v1), 0);
  EXPECT_FALSE(orvi_be_abi2(pl.p)) << "slots at 168 and 176 are set but must not be used";
  orvi_backend v2 = recording_table("v2", 2);
  ASSERT_EQ(orvi_install_backend(pl.p, &v2), 0);
  EXPECT_TRUE(orvi_be_abi2(pl.p));
}

// A handle or frame from one table never reaches another table: replacing
// the table closes backend decoders and frees held frames through the old
// one, and the streams reopen their decoders later.
TEST(Backend, ReplacementReleasesHeldDecodersThroughThePreviousTable) {
  Player pl;
  ASSERT_NE(pl.p, nullptr);
  ASSERT_GE(pl.p->nb_streams, 2);
  orvi_backend a = recording_table("A");
  orvi_backend b = recording_table("B");
  ASSERT_EQ(orvi_install_backend(pl.p, &a), 0);

  orvi_stream *v = &pl.p->streams[0];
  orvi_stream *o = &pl.p->streams[1];
  v->hw_handle = reinterpret_cast<void *>(uintptr_t{0x51});
  v->open = 1;
  v->hw_frame_held = 1;
  v->hw_frame.handle = reinterpret_cast<void *>(uintptr_t{0x52});
  v->hw_frame.pts_ticks = 77;
  o->open = 1;  // a software decoder: not the backend's business

  orvi_backend bad = recording_table("bad", 3);
  EXPECT_EQ(orvi_install_backend(pl.p, &bad), -9);
  EXPECT_EQ(orvi_install_backend(pl.p, &a), 0) << "the same table keeps its decoders";
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(v->hw_handle, reinterpret_cast<void *>(0x51));

  ASSERT_EQ(orvi_install_backend(pl.p, &b), 0);
  std::vector<std::string> want = {"A:hw_frame_free 0x52", "A:hw_close 0x51"};
  EXPECT_EQ(g_calls, want);
  EXPECT_EQ(v->hw_handle, nullptr);
  EXPECT_EQ(v->open, 0);
  EXPECT_EQ(v->hw_frame_held, 0);
  EXPECT_EQ(v->hw_frame.handle, nullptr);
  EXPECT_EQ(o->open, 1);

  g_calls.clear();
  orvi_close(pl.p);
  pl.p = nullptr;
  EXPECT_TRUE(g_calls.empty()) << "nothing of A's reaches B at close: " << g_calls.front();
}

TEST(Backend, ReplacementWithoutReleaseSlotsStillDropsTheHandles) {
  Player pl;
  ASSERT_NE(pl.p, nullptr);
  orvi_backend a = recording_table("A");
  a.hw_close = nullptr;
  a.hw_frame_free = nullptr;
  orvi_backend b = recording_table("B");
  ASSERT_EQ(orvi_install_backend(pl.p, &a), 0);
  orvi_stream *v = &pl.p->streams[0];
  v->hw_handle = reinterpret_cast<void *>(uintptr_t{0x61});
  v->open = 1;
  v->hw_frame_held = 1;
  v->hw_frame.handle = reinterpret_cast<void *>(uintptr_t{0x62});
  ASSERT_EQ(orvi_install_backend(pl.p, &b), 0);
  EXPECT_EQ(v->hw_handle, nullptr);
  EXPECT_EQ(v->hw_frame_held, 0);
  orvi_close(pl.p);
  pl.p = nullptr;
  EXPECT_TRUE(g_calls.empty()) << g_calls.front();
}

TEST(Backend, CloseReleasesThroughTheInstalledTable) {
  Player pl;
  ASSERT_NE(pl.p, nullptr);
  orvi_backend a = recording_table("A");
  ASSERT_EQ(orvi_install_backend(pl.p, &a), 0);
  orvi_stream *v = &pl.p->streams[0];
  v->hw_handle = reinterpret_cast<void *>(uintptr_t{0x71});
  v->hw_frame_held = 1;
  v->hw_frame.handle = reinterpret_cast<void *>(uintptr_t{0x72});
  orvi_close(pl.p);
  pl.p = nullptr;
  std::vector<std::string> want = {"A:hw_frame_free 0x72", "A:hw_close 0x71"};
  EXPECT_EQ(g_calls, want);
}

}  // namespace
