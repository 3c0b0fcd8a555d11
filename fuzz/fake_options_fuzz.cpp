// The fake backend's options: any text installs a fake (ignoring what it
// cannot read), whose log is JSON; then its slots are driven with values
// taken from the same bytes, and the log must stay JSON.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "common.h"

namespace {

// Time stamps near the 64-bit limit overflowed the fake's clock sum; while
// that was being mended the target kept them within 2^60 to look further.
constexpr bool kFakeClockSaturates = true;
int64_t stamp(int64_t t) {
  if (kFakeClockSaturates) return t;
  constexpr int64_t lim = int64_t{1} << 60;
  return t > lim ? lim : t < -lim ? -lim : t;
}

const char *const kCodecs[] = {"ac3", "eac3", "dts", "truehd", "all", "", "h264", "hevc",
                               "av1", "vp9", "mpeg2video", "mpeg2", "mp3", "aac", "flac", "pcm_s16le"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  quiet_ffmpeg();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  orvi_player *p = bare_player();
  const std::string text(reinterpret_cast<const char *>(data), size);
  if (int r = orvi_install_fake_backend(p, text.c_str()); r != 0) finding("install answered " + std::to_string(r));
  if (!is_json(orvi_fake_log_json(p))) finding(std::string("fresh log not JSON: ") + orvi_fake_log_json(p));
  const orvi_backend *be = p->backend;
  if (!be || be != &p->fake_table || be->user != p->fake) finding("the fake is not the installed table");
  void *u = be->user;

  // The slots, driven by the bytes after the first NUL (or by the text itself).
  const size_t nul = text.size() < size ? text.size() + 1 : 0;
  Bytes in{data + nul, size - nul};
  std::vector<uint8_t> pcm(4096);
  for (int step = 0; step < 64 && in.n > 0; ++step) {
    const uint8_t op = in.take<uint8_t>();
    const int32_t a = in.take<int32_t>(), b = in.take<int32_t>();
    const char *codec = kCodecs[op >> 4];
    switch (op & 15) {
      case 0: be->audio_configure(u, a, b, 3, codec); break;
      case 1:
        if (be->audio_configure_ex) be->audio_configure_ex(u, a, b, op & 1 ? 1 : 3, "", *codec ? codec : nullptr, nullptr, 0);
        break;
      case 2: {
        const auto len = static_cast<int32_t>(static_cast<uint32_t>(a) % pcm.size());
        for (int32_t i = 0; i < len && in.n; ++i) pcm[static_cast<size_t>(i)] = in.take<uint8_t>();
        uint8_t *planes[1] = {pcm.data()};
        be->audio_write(u, planes, &len, b, stamp(in.take<int64_t>()));
        break;
      }
      case 3: be->audio_clock(u); break;
      case 4: be->audio_flush(u); break;
      case 5: {
        const int32_t w = static_cast<int32_t>(static_cast<uint32_t>(a) % 17), h = static_cast<int32_t>(static_cast<uint32_t>(b) % 17);
        std::vector<uint8_t> rgba(static_cast<size_t>(w * h * 4 + 4), op);
        be->subtitle_overlay(u, w ? rgba.data() : nullptr, w, h, w * 4, a, b, in.take<int64_t>(), 0);
        break;
      }
      case 6: be->subtitle_clear(u); break;
      case 7: {
        orvi_stream_desc d{};
        d.codec_name = *codec ? codec : nullptr;
        be->hw_probe(u, &d);
        break;
      }
      case 8: be->video_present(u, nullptr, nullptr, in.take<int64_t>(), 0); break;
      case 9: {
        orvi_hdr h{};
        std::memcpy(&h, &a, sizeof a);
        be->video_set_hdr(u, op & 1 ? &h : nullptr);
        break;
      }
      case 10:
        if (be->audio_discontinuity) be->audio_discontinuity(u, a);
        break;
      default: (void)orvi_fake_log_json(p); break;
    }
  }
  if (!is_json(orvi_fake_log_json(p))) finding(std::string("log not JSON: ") + orvi_fake_log_json(p));
  int c[4];
  if (orvi_fake_counters(p, &c[0], &c[1], &c[2], &c[3]) != 0) finding("counters refused");
  int w, h, x, y;
  uint32_t hash;
  if (orvi_fake_last_overlay(p, &w, &h, &x, &y, &hash) != 0) finding("last overlay refused");
  return 0;
}
