// The configuration: any text given to orvi_set_config either changes
// nothing and is refused with -4, or is taken; and what orvi_get_config then
// reports must be accepted back and report itself unchanged (a fixed point;
// only the headers are not reported, just whether some are set).
#include <cstdint>
#include <cstring>
#include <string>

#include "common.h"

namespace {

std::string without_headers_flag(std::string s) {
  for (const char *flag : {",\"http_headers_set\":true", ",\"http_headers_set\":false"}) {
    size_t at = s.find(flag);
    if (at != std::string::npos) s.erase(at, std::strlen(flag));
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  quiet_ffmpeg();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  orvi_player *p = bare_player();
  const std::string text(reinterpret_cast<const char *>(data), size);  // a host's text ends at a NUL

  orvi_cfg_defaults(&p->cfg);
  const std::string defaults = orvi_get_config(p);
  const int r = orvi_set_config(p, text.c_str());
  const std::string reply = orvi_get_config(p);
  if (r != 0 && r != ORVI_ERR_INVALID) finding("orvi_set_config answered " + std::to_string(r));
  if (r != 0 && reply != defaults) finding("a refused configuration changed something: " + reply);
  if (!is_json(reply.c_str())) finding("the reply is not JSON: " + reply);

  // The same text read into a record of its own agrees.
  orvi_cfg direct;
  orvi_cfg_defaults(&direct);
  if ((orvi_cfg_parse(&direct, text.c_str()) == 0) != (r == 0)) finding("orvi_cfg_parse disagrees");
  if (r == 0 && std::memcmp(&direct, &p->cfg, sizeof direct) != 0) finding("orvi_cfg_parse read otherwise");

  orvi_cfg_defaults(&p->cfg);
  if (orvi_set_config(p, reply.c_str()) != 0) finding("the reply was refused: " + reply);
  const std::string again = orvi_get_config(p);
  if (without_headers_flag(again) != without_headers_flag(reply))
    finding("the reply read back reports otherwise:\n" + reply + "\n" + again);

  // The time-outs set directly, from the first bytes.
  int open_ms = 0, read_ms = 0;
  if (size >= 8) {
    std::memcpy(&open_ms, data, 4);
    std::memcpy(&read_ms, data + 4, 4);
    int before_open = 0, before_read = 0;
    orvi_timeouts(p, &before_open, &before_read);
    if (orvi_set_timeouts(p, open_ms, read_ms) != 0) finding("orvi_set_timeouts refused");
    int o = 0, rd = 0;
    orvi_timeouts(p, &o, &rd);
    if (o != (open_ms >= 0 ? open_ms : before_open) || rd != (read_ms >= 0 ? read_ms : before_read))
      finding("orvi_timeouts disagrees with what was set");
    if (!is_json(orvi_get_config(p))) finding("the reply with time-outs is not JSON");
  }
  return 0;
}
