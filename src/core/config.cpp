// The per-player configuration: defaults, JSON reading, and reading back.
#include <cstdio>
#include <cstring>

#include "core/core.h"
#include "info/info.h"

void orvi_cfg_defaults(orvi_cfg *cfg) {
  std::memset(cfg, 0, sizeof *cfg);
  cfg->read_size = 65536;
  cfg->drop_ms = 120;
  cfg->video_queue = 64;
  cfg->tls_verify = 1;
  cfg->sub_render = 1;
  cfg->accurate_seek = 1;
  cfg->chapters_min = 2;
  cfg->remote = -1;
  cfg->decoder_threads = 1;
}

namespace {

// Integer field: a JSON integer gives its low 32 bits; true 1, false 0.
void read_int(const orvi_json_value *root, const char *key, int32_t *field) {
  // An absent key gives nullptr, which orvi_json_type_of reports as null, so it falls to the
  // default case and the field keeps its value.
  const orvi_json_value *v = orvi_json_member(root, key);
  switch (orvi_json_type_of(v)) {
    // 4294967297 is stored as 1, and 2147483648 turns negative, so range limits must be applied
    // after this read.
    case ORVI_JSON_INT:
      *field = static_cast<int32_t>(static_cast<uint32_t>(orvi_json_int(v)));
      break;
    case ORVI_JSON_BOOL: *field = orvi_json_bool(v) ? 1 : 0; break;
    default: break;
  }
}

// Flag field: true/false, or an integer tested against zero (only its low
// 32 bits when low32 is set).
void read_flag(const orvi_json_value *root, const char *key, int32_t *field, bool low32 = false) {
  const orvi_json_value *v = orvi_json_member(root, key);
  switch (orvi_json_type_of(v)) {
    case ORVI_JSON_BOOL: *field = orvi_json_bool(v) ? 1 : 0; break;
    case ORVI_JSON_INT: {
      // 4294967296 shows the difference: it gives 1 when tested whole, but 0 with low32.
      int64_t i = orvi_json_int(v);
      *field = (low32 ? static_cast<uint32_t>(i) != 0 : i != 0) ? 1 : 0;
      break;
    }
    default: break;
  }
}

// Text field: a JSON string (up to an embedded NUL), cut to the capacity
// minus one at the last whole UTF-8 character, so that the reply of
// orvi_get_config stays valid JSON.
bool read_text(const orvi_json_value *root, const char *key, char *field, size_t cap) {
  const orvi_json_value *v = orvi_json_member(root, key);
  size_t len = 0;
  const char *s = orvi_json_string(v, &len);
  if (!s) return false;
  len = std::strlen(s);
  size_t n = len < cap - 1 ? len : cap - 1;
  if (n < len) {
    // s[n] is the first byte left out: step back over the continuation bytes
    // of the character it belongs to (at most three; the reader accepts
    // only valid UTF-8).
    size_t start = n;
    while (start > 0 && n - start < 3 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // With cap 4, "abé" is four bytes and n starts at 3, on the second byte of é; start steps back
    // to 2, its lead byte, and "ab" is kept.
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) n = start;
  }
  std::memcpy(field, s, n);
  field[n] = 0;
  return true;
}

void clamp_min(int32_t *v, int32_t lo) {
  if (*v < lo) *v = lo;
}

}  // namespace

int orvi_cfg_parse(orvi_cfg *out, const char *json) {
  if (!json || !*json) return 0;
  orvi_json_doc *doc = orvi_json_read(json, std::strlen(json));
  if (!doc) return -1;
  const orvi_json_value *root = orvi_json_root(doc);
  if (orvi_json_type_of(root) != ORVI_JSON_OBJECT) {
    orvi_json_free(doc);
    return -2;
  }
  // Read into a copy: a refused value leaves the whole configuration as it was.
  orvi_cfg copy = *out;
  orvi_cfg *cfg = &copy;

  read_int(root, "read_size", &cfg->read_size);
  read_int(root, "drop_ms", &cfg->drop_ms);
  read_flag(root, "clock_system", &cfg->clock_system);
  read_flag(root, "force_sw", &cfg->force_sw);
  read_int(root, "video_queue", &cfg->video_queue);
  read_flag(root, "sub_render", &cfg->sub_render);
  read_flag(root, "accurate_seek", &cfg->accurate_seek);
  read_int(root, "chapters_min", &cfg->chapters_min);
  read_int(root, "open_timeout_ms", &cfg->open_timeout_ms);
  read_int(root, "read_timeout_ms", &cfg->read_timeout_ms);
  clamp_min(&cfg->chapters_min, 0);
  clamp_min(&cfg->open_timeout_ms, 0);
  clamp_min(&cfg->read_timeout_ms, 0);

  const char *clock = orvi_json_string(orvi_json_member(root, "clock"), nullptr);
  if (clock && std::strcmp(clock, "system") == 0) cfg->clock_system = 1;

  read_text(root, "passthrough", cfg->passthrough, sizeof cfg->passthrough);
  read_text(root, "ca_file", cfg->ca_file, sizeof cfg->ca_file);
  if (!read_text(root, "http_headers", cfg->http_headers, sizeof cfg->http_headers))
    read_text(root, "headers", cfg->http_headers, sizeof cfg->http_headers);
  read_flag(root, "remote", &cfg->remote, true);
  read_flag(root, "tls_verify", &cfg->tls_verify, true);
  read_text(root, "fonts_dir", cfg->fonts_dir, sizeof cfg->fonts_dir);

  if (cfg->read_size < 4096) cfg->read_size = 4096;
  if (cfg->read_size > 4194304) cfg->read_size = 4194304;
  clamp_min(&cfg->drop_ms, 0);
  clamp_min(&cfg->video_queue, 8);

  // A thread count is not clamped: a negative or huge one is a mistake of
  // the host's, and a quiet 64 threads would cost it their memory.
  const orvi_json_value *threads = orvi_json_member(root, "decoder_threads");
  if (orvi_json_type_of(threads) == ORVI_JSON_INT) {
    const int64_t n = orvi_json_int(threads);  // an unsigned one past 2^63 reads negative
    if (n < 0 || n > ORVI_MAX_DECODER_THREADS) {
      orvi_json_free(doc);
      return -3;
    }
    cfg->decoder_threads = static_cast<int32_t>(n);
  } else if (orvi_json_type_of(threads) == ORVI_JSON_BOOL) {
    cfg->decoder_threads = orvi_json_bool(threads) ? 1 : 0;
  }

  orvi_json_free(doc);
  *out = copy;
  return 0;
}

extern "C" {

ORVI_API int orvi_set_config(orvi_player *p, const char *json) {
  ORVI_ENTRY(p, change);
  switch (orvi_cfg_parse(&p->cfg, json)) {
    case 0: return 0;
    case -2: return orvi_set_err(p, ORVI_ERR_INVALID, "set_config: the configuration is not a JSON object");
    case -3:
      return orvi_set_err(p, ORVI_ERR_INVALID, "set_config: decoder_threads must be 0 .. %d",
                          static_cast<int>(ORVI_MAX_DECODER_THREADS));
    default: return orvi_set_err(p, ORVI_ERR_INVALID, "set_config: the configuration is not valid JSON");
  }
}

ORVI_API const char *orvi_get_config(orvi_player *p) {
  ORVI_ENTRY(p, query, "{}");
  const orvi_cfg &c = p->cfg;
  auto tf = [](int32_t v) { return v ? "true" : "false"; };
  orvi_buf *b = &p->reply_buf;
  orvi_buf_reset(b);
  orvi_buf_printf(b,
                  "{\"read_size\":%d,\"drop_ms\":%d,\"clock_system\":%s,\"force_sw\":%s,"
                  "\"video_queue\":%d,\"sub_render\":%s,\"accurate_seek\":%s,"
                  "\"chapters_min\":%d,\"open_timeout_ms\":%d,\"read_timeout_ms\":%d,"
                  "\"passthrough\":",
                  c.read_size, c.drop_ms, tf(c.clock_system), tf(c.force_sw), c.video_queue,
                  tf(c.sub_render), tf(c.accurate_seek), c.chapters_min, c.open_timeout_ms,
                  c.read_timeout_ms);
  orvi_buf_json_str(b, c.passthrough);
  orvi_buf_puts(b, ",\"fonts_dir\":");
  orvi_buf_json_str(b, c.fonts_dir);
  orvi_buf_puts(b, ",\"ca_file\":");
  orvi_buf_json_str(b, c.ca_file);
  orvi_buf_puts(b, c.tls_verify ? ",\"tls_verify\":true" : ",\"tls_verify\":false");
  orvi_buf_printf(b, ",\"remote\":%s", c.remote < 0 ? "null" : tf(c.remote));
  orvi_buf_puts(b, c.http_headers[0] ? ",\"http_headers_set\":true" : ",\"http_headers_set\":false");
  orvi_buf_printf(b, ",\"decoder_threads\":%d}", c.decoder_threads);
  return orvi_buf_text(b, "{}");
}

ORVI_API int orvi_set_timeouts(orvi_player *p, int open_ms, int read_ms) {
  ORVI_ENTRY(p, change);
  if (open_ms >= 0) p->cfg.open_timeout_ms = open_ms;
  if (read_ms >= 0) p->cfg.read_timeout_ms = read_ms;
  return 0;
}

ORVI_API int orvi_timeouts(orvi_player *p, int *open_ms, int *read_ms) {
  ORVI_ENTRY(p, query);
  if (open_ms) *open_ms = p->cfg.open_timeout_ms;
  if (read_ms) *read_ms = p->cfg.read_timeout_ms;
  return 0;
}

}  // extern "C"
