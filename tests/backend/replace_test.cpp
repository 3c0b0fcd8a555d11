#include <gtest/gtest.h>
#include <string>

#include "backend/backend.h"
#include "support/player.h"

namespace {
int g_closed;
void count_close(void *, void *) { g_closed++; }
}  // namespace

TEST(BackendReplace, ADrainingDecoderIsForgottenWhole) {
  // A decoder that was draining at the end of the stream is closed through
  // its own table; the one opened through the next table starts afresh and
  // will get its own end-of-input signal.
  PlayerPtr p = bare_player();
  orvi_stream *v = add_stream(p.get(), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
  orvi_backend first{};
  first.abi = 1;
  first.hw_close = count_close;
  orvi_backend second{};
  second.abi = 1;
  ASSERT_EQ(orvi_install_backend(p.get(), &first), 0);
  int handle = 0;
  v->hw_handle = &handle;
  v->open = 1;
  v->drain_sent = 1;
  g_closed = 0;
  ASSERT_EQ(orvi_install_backend(p.get(), &second), 0);
  EXPECT_EQ(g_closed, 1);
  EXPECT_EQ(v->hw_handle, nullptr);
  EXPECT_EQ(v->open, 0);
  EXPECT_EQ(v->drain_sent, 0);
}

TEST(FakeBitstream, AnEmptyCodecNameIsPcm) {
  PlayerPtr p = bare_player();
  ASSERT_EQ(orvi_install_fake_backend(p.get(), "{\"spdif\":\"all\"}"), 0);
  const orvi_backend *t = p->backend;
  ASSERT_EQ(t->audio_configure_ex(t->user, 192000, 2, 1, "stereo", "", nullptr, 0), 0);
  EXPECT_NE(std::string(orvi_fake_log_json(p.get())).find("\"spdif\":\"\""), std::string::npos);
  EXPECT_EQ(p->fake->transport_rate, 0);
}
