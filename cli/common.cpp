/*
 * Turns command-line arguments into checked values, opens the player from them, and words the
 * library's errors and JSON reports for people. The option parsers print their one line through
 * fail and return false, so a caller has only its exit code left to choose. ArgWalk sets aside
 * what a command does not know itself; parse_open_args reads that remainder into the OpenArgs that
 * open_or_report hands to the library. The one piece of shared state is g_tls_error:
 * open_or_report clears it, the log callback fills it during an https open, and tls_reason reads
 * it afterwards.
 */
#include "common.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include <strings.h>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

extern "C" {
#include <libavutil/log.h>
}

namespace cli {

bool is_help(const std::string &a) { return a == "--help" || a == "-h"; }

bool is_options_end(const std::string &a) { return a == "--"; }

void fail(const char *cmd, const char *fmt, ...) {
  std::fprintf(stderr, "orvi %s: ", cmd);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  // Callers pass no newline of their own.
  std::fputc('\n', stderr);
}

int fail_player(const char *cmd, const char *what, orvi_player *p) {
  fail(cmd, "%s: %s", what, user_message(orvi_last_error_code(p), orvi_last_error(p)).c_str());
  return kExitFail;
}

namespace {

// A function name as the library's messages start with one:
// "avformat_open_input", "avformat_open_input(io)".
bool is_function_name(const std::string &s) {
  // The underscore is required so that a plain word before a colon survives: "TLS: the certificate
  // ..." keeps its "TLS", while "avformat_open_input" counts as a name.
  if (s.empty() || s.find('_') == std::string::npos) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '(' && c != ')') return false;
  return true;
}

const char *code_text(int code) {
  switch (code) {
    case ORVI_ERR_OPEN: return "cannot be opened";
    case ORVI_ERR_DECODER: return "cannot be decoded";
    case ORVI_ERR_INVALID: return "invalid request";
    case ORVI_ERR_NOMEM: return "out of memory";
    case ORVI_ERR_RANGE: return "no such stream or item";
    case ORVI_ERR_SEEK: return "cannot seek";
    case ORVI_ERR_UNAVAILABLE: return "not available";
    case ORVI_ERR_UNSUPPORTED: return "not supported";
    case ORVI_ERR_CLOSED: return "the player is closed";
    case ORVI_ERR_IO: return "read error";
    case ORVI_ERR_AUDIO_CONFIG: return "the audio output refused the format";
    default: return "failed";
  }
}

}  // namespace

std::string user_message(int code, const char *msg) {
  std::string m = msg ? msg : "";
  const size_t colon = m.find(": ");
  // Only the first prefix goes, and only when it looks like a function name, so later colons in
  // the message stay.
  if (colon != std::string::npos && is_function_name(m.substr(0, colon))) m.erase(0, colon + 2);
  // A message that was just a function name, or nothing (null included), tells the user nothing,
  // so the code's own text replaces it.
  if (m.empty() || is_function_name(m)) return code_text(code);
  return m;
}

bool check_json(const char *cmd, const char *opt, const std::string &text) {
  if (text.empty()) return true;
  rapidjson::Document d;
  // The iterative parser keeps deep nesting off the call stack, and the encoding flag refuses
  // strings that are not valid UTF-8.
  d.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(text.c_str(),
                                                                                text.size());
  if (d.HasParseError()) {
    std::string why = rapidjson::GetParseError_En(d.GetParseError());
    // The sentence goes on with the byte offset, so the parser's final full stop has to go.
    if (!why.empty() && why.back() == '.') why.pop_back();
    fail(cmd, "%s is not valid JSON: %s (at byte %zu)", opt, why.c_str(), d.GetErrorOffset());
    return false;
  }
  if (!d.IsObject()) {
    fail(cmd, "%s must be a JSON object, e.g. '{\"drop_ms\":50}'", opt);
    return false;
  }
  // The library refuses the whole text for a thread count out of range; an
  // open would then quietly keep the defaults.
  const auto threads = d.FindMember("decoder_threads");
  // Only integers are judged here: 64 passes, 65 and -1 are refused, and so is a number too large
  // for int64, which fails IsInt64. A double or a value of another type is left to the library.
  if (threads != d.MemberEnd() && threads->value.IsNumber() && !threads->value.IsDouble() &&
      !(threads->value.IsInt64() && threads->value.GetInt64() >= 0 && threads->value.GetInt64() <= kMaxThreads)) {
    fail(cmd, "%s: decoder_threads must be from 0 to %d", opt, kMaxThreads);
    return false;
  }
  return true;
}

bool parse_threads(const char *cmd, const std::string &v, long long *out) {
  return parse_int(cmd, "--threads", v, 0, kMaxThreads, out);
}

bool apply_threads(const char *cmd, orvi_player *p, long long threads, long long fallback,
                   const std::string &config) {
  // Negative means --threads was not given.
  if (threads < 0) {
    // The configuration's own count stands.
    if (json_int(config.c_str(), "decoder_threads", -1) >= 0 || fallback == 1) return true;
    threads = fallback;
  }
  const std::string json = "{\"decoder_threads\":" + std::to_string(threads) + "}";
  if (orvi_set_config(p, json.c_str()) == 0) return true;
  fail_player(cmd, "cannot set the decoder threads", p);
  return false;
}

bool parse_open_args(const char *cmd, const std::vector<std::string> &args, OpenArgs *out,
                     unsigned accepts) {
  bool operands_only = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (operands_only) {
      if (!out->file.empty()) {
        fail(cmd, "unexpected argument '%s'", a.c_str());
        return false;
      }
      out->file = a;
    } else if (is_options_end(a)) {
      operands_only = true;
    } else if (a == "--config") {
      if (i + 1 >= args.size()) {
        fail(cmd, "--config needs a JSON text");
        return false;
      }
      // The next argument is taken as the value whatever it looks like, even when it starts with
      // '-'.
      out->config = args[++i];
      if (!check_json(cmd, "--config", out->config)) return false;
    } else if (a == "--pretty" && (accepts & kOptPretty)) {
      out->pretty = true;
    } else if (a == "--extract" && (accepts & kOptExtract)) {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        fail(cmd, "--extract needs a directory");
        return false;
      }
      out->extract = args[++i];
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      // --pretty and --extract end here too when the command did not name them in accepts. A lone
      // "-" does not: it is taken as the file.
      fail(cmd, "unknown option '%s'", a.c_str());
      return false;
    } else if (out->file.empty()) {
      out->file = a;
    } else {
      fail(cmd, "unexpected argument '%s'", a.c_str());
      return false;
    }
  }
  if (out->file.empty()) {
    fail(cmd, "missing FILE");
    return false;
  }
  return true;
}

namespace {

// FFmpeg's last error line while an https URL opens: its TLS layer says
// there, and only there, whether a refused certificate is untrusted or
// issued for another name.
std::string g_tls_error;

void keep_error_line(void *avcl, int level, const char *fmt, va_list ap) {
  // FFmpeg passes a callback its lines whatever the log level is, so the filter has to be here.
  // Larger numbers are less severe.
  if (level > AV_LOG_ERROR) return;
  char line[512];
  // Zero leaves out FFmpeg's own "[context @ address]" prefix.
  int print_prefix = 0;
  av_log_format_line(avcl, level, fmt, ap, line, sizeof line, &print_prefix);
  std::string l = line;
  while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
  // A later matching line replaces an earlier one.
  if (l.find("certificate") != std::string::npos || l.find("ertificate") != std::string::npos) g_tls_error = l;
}

// The library's "TLS: the certificate of HOST is not trusted (...) or not
// issued for that name (...)", made one or the other by FFmpeg's log.
std::string tls_reason(const std::string &m) {
  const std::string head = "TLS: the certificate of ";
  const size_t end = m.find(" is not trusted (");
  // rfind from position 0 tests for a prefix. A message of another shape, or an open during which
  // no certificate line was logged, comes back unchanged.
  if (m.rfind(head, 0) != 0 || end == std::string::npos || g_tls_error.empty()) return m;
  const std::string host = m.substr(head.size(), end - head.size());
  // The name is tested before trust, so a line that speaks of both a hostname and a failed
  // verification is reported as a name mismatch.
  if (g_tls_error.find("hostname") != std::string::npos || g_tls_error.find("ismatch") != std::string::npos)
    return "TLS: the certificate is not issued for " + host + " (name mismatch)";
  // The cut keeps the closing bracket: "... of HOST is not trusted (A) or not issued for that name
  // (B)" becomes "... of HOST is not trusted (A)".
  const size_t trust_end = m.find(") or not issued");
  if (g_tls_error.find("verif") != std::string::npos && trust_end != std::string::npos)
    return m.substr(0, trust_end + 1);
  return m;
}

}  // namespace

orvi_player *open_or_report(const char *cmd, const OpenArgs &oa) {
  const bool https = oa.file.size() > 8 && strncasecmp(oa.file.c_str(), "https://", 8) == 0;
  if (https) {
    // A line left by an earlier open must not explain this one.
    g_tls_error.clear();
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(keep_error_line);
  }
  orvi_player *p = orvi_open_path(oa.file.c_str(), oa.config.empty() ? nullptr : oa.config.c_str());
  if (https) {
    // The level drops before the default callback returns; the other way round, an error logged in
    // between would reach stderr. FFmpeg's log stays quiet from here on.
    av_log_set_level(AV_LOG_QUIET);
    av_log_set_callback(av_log_default_callback);
  }
  // user_message runs first because tls_reason expects "TLS:" at the very start of the text.
  if (!p)
    fail(cmd, "%s: %s", oa.file.c_str(),
         tls_reason(user_message(orvi_last_open_error_code(), orvi_last_open_error())).c_str());
  return p;
}

namespace {

// The whole of v as a number, in the C locale's notation whatever the user's.
template <typename T>
bool whole_number(const std::string &v, T *out) {
  // from_chars takes no leading space or '+', and the test on ptr refuses trailing text. "12x"
  // still stores 12 before it fails, so callers parse into a local and copy it only on success.
  const char *end = v.data() + v.size();
  auto [ptr, ec] = std::from_chars(v.data(), end, *out);
  return !v.empty() && ec == std::errc() && ptr == end;
}

}  // namespace

bool parse_int(const char *cmd, const char *opt, const std::string &v, long long lo, long long hi,
               long long *out) {
  long long n = 0;
  if (!whole_number(v, &n) || n < lo || n > hi) {
    fail(cmd, "%s needs a whole number from %lld to %lld, not '%s'", opt, lo, hi, v.c_str());
    return false;
  }
  *out = n;
  return true;
}

bool parse_seconds(const char *cmd, const char *opt, const std::string &v, double *out) {
  double d = 0;
  // from_chars also reads "inf" and "nan", which are no times.
  if (!whole_number(v, &d) || !std::isfinite(d)) {
    fail(cmd, "%s needs a time in seconds, not '%s'", opt, v.c_str());
    return false;
  }
  *out = d;
  return true;
}

bool parse_delay(const char *cmd, const char *opt, const std::string &v, double *out) {
  double d = 0;
  if (!parse_seconds(cmd, opt, v, &d)) return false;
  if (d < -600 || d > 600) {
    fail(cmd, "%s must be from -600 to 600 seconds, not '%s'", opt, v.c_str());
    return false;
  }
  *out = d;
  return true;
}

int64_t ticks_of(double s) {
  // Rounding matters because a decimal fraction can come out just under its tick, and a bare cast
  // would then lose one.
  const double t = std::round(s * ORVI_TICKS_PER_SECOND);
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (t >= 9223372036854775808.0) return INT64_MAX;
  // -2^63 is INT64_MIN itself. Both bounds are tested before the cast, which is undefined for a
  // double that does not fit.
  if (t <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(t);
}

double seconds(int64_t ticks) { return static_cast<double>(ticks) / ORVI_TICKS_PER_SECOND; }

// The text must not be null. Reading stops at the first character that is not a digit.
double seconds(const char *ticks) {
  int64_t t = 0;
  std::from_chars(ticks, ticks + std::strlen(ticks), t);
  return seconds(t);
}

long long status_int(orvi_player *p, const char *key) { return json_int(orvi_status_json(p), key, 0); }

// A text search, not a parse: it needs the colon right after the quoted key and takes the first
// match at any depth. A key that is there without an integer after it gives 0, not fallback.
long long json_int(const char *json, const char *key, long long fallback) {
  std::string text = json ? json : "";
  std::string k = std::string("\"") + key + "\":";
  size_t at = text.find(k);
  if (at == std::string::npos) return fallback;
  long long v = 0;
  std::from_chars(text.data() + at + k.size(), text.data() + text.size(), v);
  return v;
}

bool split_args(const char *cmd, const std::vector<std::string> &args,
                const std::vector<std::string> &with_value, std::vector<std::string> *operands,
                std::vector<std::pair<std::string, std::string>> *options) {
  bool operands_only = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    // Lets "-5" and "-.5" through as operands, so a negative time needs no "--" before it.
    const bool negative = a.size() > 1 && (std::isdigit(static_cast<unsigned char>(a[1])) || a[1] == '.');
    if (operands_only || a.empty() || a[0] != '-' || a == "-" || negative) {
      operands->push_back(a);
      continue;
    }
    if (is_options_end(a)) {
      operands_only = true;
      continue;
    }
    bool known = a == "--config";
    for (const std::string &o : with_value) known = known || a == o;
    if (!known) {
      fail(cmd, "unknown option '%s'", a.c_str());
      return false;
    }
    if (i + 1 >= args.size()) {
      fail(cmd, "%s needs a value", a.c_str());
      return false;
    }
    // From here i is at the value, while a still refers to the option. A repeated option is kept
    // each time, in order.
    options->emplace_back(a, args[++i]);
    if (a == "--config" && !check_json(cmd, "--config", args[i])) return false;
  }
  return true;
}

bool parse_size(const char *cmd, const char *opt, const std::string &v, int max, int *width,
                int *height) {
  const size_t x = v.find('x');
  int w = -1, h = -1;
  auto side = [&](const std::string &t, int *out) {
    // whole_number would accept a minus sign, so the leading digit is what keeps each side at 0 or
    // more. In "640x480x2" the second side is "480x2", which fails as a whole.
    return !t.empty() && std::isdigit(static_cast<unsigned char>(t[0])) && whole_number(t, out) &&
           *out <= max;
  };
  if (x == std::string::npos || !side(v.substr(0, x), &w) || !side(v.substr(x + 1), &h)) {
    fail(cmd, "%s needs WIDTHxHEIGHT, each from 0 to %d (0: the stream's own), not '%s'", opt, max,
         v.c_str());
    return false;
  }
  *width = w;
  *height = h;
  return true;
}

bool ArgWalk::next(std::string *opt) {
  while (at < args.size()) {
    current = args[at++];
    if (is_options_end(current)) {
      // at has already moved past "--"; the -1 puts it back into rest, so parse_open_args also
      // knows where the options end.
      rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(at) - 1, args.end());
      at = args.size();
      return false;
    }
    if (current != "--config") {
      *opt = current;
      return true;
    }
    // The value moves along with --config, so it is never offered as an option. When it is
    // missing, parse_open_args finds --config last and reports it.
    rest.push_back(current);
    if (at < args.size()) rest.push_back(args[at++]);
  }
  return false;
}

// Call it after next has returned true: current still holds that option's name for the message.
bool ArgWalk::value(std::string *out) {
  if (at >= args.size()) {
    fail(cmd, "%s needs a value", current.c_str());
    return false;
  }
  *out = args[at++];
  return true;
}

bool PumpWatch::note(const char *cmd, orvi_player *p, int r) {
  if (r >= 0) {
    // One success ends the run, while errors keeps the total.
    in_a_row = 0;
    return true;
  }
  ++errors;
  // The 32nd failure in a row stops playback without a warning of its own, after 31 have been
  // printed.
  if (++in_a_row >= kMaxInARow) return false;
  std::fprintf(stderr, "orvi %s: warning: %s\n", cmd, user_message(r, orvi_last_error(p)).c_str());
  return true;
}

// Two spaces per level, one member or element per line, ": " after keys;
// empty objects and arrays stay "{}" and "[]". Strings are copied untouched.
std::string indent_json(const char *json) {
  // Expects compact JSON that is not null; white space between members would be copied as it
  // stands. For example {"a":[1],"b":{}} puts "a": [ at two spaces, 1 at four, ] back at two, and
  // "b": {} on one line.
  std::string out;
  int depth = 0;
  bool in_string = false;
  auto newline = [&](int d) {
    out += '\n';
    out.append(static_cast<size_t>(d) * 2, ' ');
  };
  for (const char *c = json; *c; ++c) {
    const char ch = *c;
    if (in_string) {
      out += ch;
      // An escaped character is copied together with its backslash, so \" does not end the string.
      if (ch == '\\' && c[1]) {
        out += *++c;
      } else if (ch == '"') {
        in_string = false;
      }
      continue;
    }
    switch (ch) {
      case '"':
        in_string = true;
        out += ch;
        break;
      case '{':
      case '[':
        out += ch;
        // An empty pair is written whole and its closer skipped, so depth does not change.
        if (c[1] == (ch == '{' ? '}' : ']')) {
          out += *++c;
        } else {
          newline(++depth);
        }
        break;
      case '}':
      case ']':
        // The floor at 0 keeps an unmatched closer from giving newline a negative depth, which
        // would turn into a huge size.
        newline(depth > 0 ? --depth : 0);
        out += ch;
        break;
      case ',':
        out += ch;
        newline(depth);
        break;
      case ':': out += ": "; break;
      default: out += ch;
    }
  }
  return out;
}

}  // namespace cli
