// What the fuzz targets and the sweeps found, each with its smallest input,
// so that it stays mended.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/fixture_files.h"
#include "support/mem_source.h"
#include "support/player.h"
#include "support/playthrough.h"

namespace {

bool is_json(const char *text) { return playthrough_detail::is_json(text); }

// The bytes of a fixture with the first occurrence of `from` replaced by `to`
// (of the same length).
std::vector<uint8_t> patched(const char *name, const std::string &from, const std::string &to) {
  std::vector<uint8_t> b = file_bytes(fixture(name));
  auto it = std::search(b.begin(), b.end(), from.begin(), from.end());
  if (it != b.end()) std::copy(to.begin(), to.end(), it);
  return b;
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
