// Growable NUL-terminated text buffer and the JSON string writer.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "info/info.h"

namespace {

// The C locale: a host that set a comma-decimal locale must still get
// "1.500" in a report. glibc hands out a static object for "C", nothing is
// allocated.
locale_t c_locale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

// Makes room for k more bytes and the NUL; false leaves the buffer as it was.
bool reserve(orvi_buf *b, size_t k) {
  size_t need = b->len + k + 1;
  if (need <= b->cap && b->data) return true;
  size_t cap = b->cap ? b->cap : 512;
  while (cap < need) cap *= 2;
  char *d = static_cast<char *>(std::realloc(b->data, cap));
  if (!d) return false;
  b->data = d;
  b->cap = cap;
  return true;
}

// Length of the well-formed UTF-8 character at s (1 to 4 bytes), 0 when the
// bytes there are not one: a stray continuation byte, a cut sequence, an
// overlong form, a surrogate or a value beyond U+10FFFF.
size_t utf8_len(const unsigned char *s) {
  const unsigned char c = s[0];
  size_t n = 0;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) n = 3;
  else if (c >= 0xF0 && c <= 0xF4) n = 4;
  else return 0;
  for (size_t i = 1; i < n; ++i)
    if ((s[i] & 0xC0) != 0x80) return 0;  // the terminating NUL stops here too
  if ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] >= 0xA0) || (c == 0xF0 && s[1] < 0x90) ||
      (c == 0xF4 && s[1] >= 0x90))
    return 0;
  return n;
}

}  // namespace

void orvi_buf_reset(orvi_buf *b) {
  if (!b) return;
  b->len = 0;
  if (b->data) b->data[0] = 0;
}

void orvi_buf_put(orvi_buf *b, const char *src, size_t n) {
  if (!b || !src) return;
  if (!reserve(b, n)) return;
  if (n) std::memcpy(b->data + b->len, src, n);
  b->len += n;
  b->data[b->len] = 0;
}

void orvi_buf_puts(orvi_buf *b, const char *s) {
  if (!b || !s) return;
  orvi_buf_put(b, s, std::strlen(s));
}

int orvi_vsnprintf(char *dst, size_t cap, const char *fmt, va_list ap) {
  const locale_t c = c_locale();
  // uselocale changes only this thread's locale, and the host's comes back.
  const locale_t host = c ? uselocale(c) : static_cast<locale_t>(0);
  const int n = std::vsnprintf(dst, cap, fmt, ap);
  if (c) uselocale(host);
  return n;
}

int orvi_snprintf(char *dst, size_t cap, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = orvi_vsnprintf(dst, cap, fmt, ap);
  va_end(ap);
  return n;
}

void orvi_buf_printf(orvi_buf *b, const char *fmt, ...) {
  char local[2048];
  va_list ap;
  va_start(ap, fmt);
  int n = orvi_vsnprintf(local, sizeof local, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (n < static_cast<int>(sizeof local)) {
    orvi_buf_put(b, local, static_cast<size_t>(n));
    return;
  }
  char *big = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
  if (!big) return;
  va_start(ap, fmt);
  orvi_vsnprintf(big, static_cast<size_t>(n) + 1, fmt, ap);
  va_end(ap);
  orvi_buf_put(b, big, static_cast<size_t>(n));
  std::free(big);
}

void orvi_buf_json_str(orvi_buf *b, const char *s) {
  if (!b) return;
  orvi_buf_put(b, "\"", 1);
  if (s) {
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(s); *c; ++c) {
      // Text from a damaged file need not be UTF-8, and a reply with such
      // bytes is no JSON: each byte that starts no whole character becomes
      // U+FFFD, and whole characters are copied as they are.
      if (*c >= 0x80) {
        const size_t n = utf8_len(c);
        if (n) orvi_buf_put(b, reinterpret_cast<const char *>(c), n);
        else orvi_buf_put(b, "\xEF\xBF\xBD", 3);
        if (n) c += n - 1;
        continue;
      }
      switch (*c) {
        case 0x22: orvi_buf_put(b, "\\\"", 2); break;
        case 0x5C: orvi_buf_put(b, "\\\\", 2); break;
        case 0x08: orvi_buf_put(b, "\\b", 2); break;
        case 0x09: orvi_buf_put(b, "\\t", 2); break;
        case 0x0A: orvi_buf_put(b, "\\n", 2); break;
        case 0x0C: orvi_buf_put(b, "\\f", 2); break;
        case 0x0D: orvi_buf_put(b, "\\r", 2); break;
        default:
          if (*c < 0x20) {
            char esc[8];
            orvi_snprintf(esc, sizeof esc, "\\u%04x", *c);
            orvi_buf_put(b, esc, 6);
          } else {
            orvi_buf_put(b, reinterpret_cast<const char *>(c), 1);
          }
      }
    }
  }
  orvi_buf_put(b, "\"", 1);
}

void orvi_buf_free(orvi_buf *b) {
  if (!b) return;
  std::free(b->data);
  b->data = nullptr;
  b->len = 0;
  b->cap = 0;
}
