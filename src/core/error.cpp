// Error reporting: the player's last error and the open error of each thread.
#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
}

#include "core/core.h"
#include "info/info.h"

namespace {
// Per thread, so that failing opens on two threads neither race nor read
// each other's message.
thread_local char g_open_err[512];
thread_local int g_open_err_code;
}  // namespace

void orvi_av_err_text(int averr, char out[64]) {
  std::memset(out, 0, 64);
  av_strerror(averr, out, 64);
}

int orvi_set_err(orvi_player *p, int code, const char *fmt, ...) {
  if (!p) return code;
  p->err_code = code;
  orvi_buf_reset(&p->err_text);
  char msg[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = orvi_vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  if (n >= 0) orvi_buf_puts(&p->err_text, msg);
  return code;
}

int orvi_set_err_av(orvi_player *p, int code, int averr, const char *what) {
  char text[64];
  orvi_av_err_text(averr, text);
  return orvi_set_err(p, code, "%s: %s", what, text);
}

void set_open_err(int code, const char *what, int averr) {
  g_open_err_code = code;
  if (averr == 0) {
    orvi_snprintf(g_open_err, sizeof g_open_err, "%s", what);
    return;
  }
  char text[64];
  orvi_av_err_text(averr, text);
  orvi_snprintf(g_open_err, sizeof g_open_err, "%s: %s", what, text);
}

extern "C" {

ORVI_API const char *orvi_last_error(orvi_player *p) {
  ORVI_ENTRY(p, query, "");
  return p->err_text.data ? p->err_text.data : "";
}

ORVI_API int orvi_last_error_code(orvi_player *p) {
  ORVI_ENTRY(p, query);
  return p->err_code;
}

ORVI_API const char *orvi_last_open_error(void) { return g_open_err; }

ORVI_API int orvi_last_open_error_code(void) { return g_open_err_code; }

}  // extern "C"
