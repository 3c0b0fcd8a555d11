#include "common.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace cli {

bool is_help(const std::string &a) { return a == "--help" || a == "-h"; }

bool parse_open_args(const char *cmd, const std::vector<std::string> &args, OpenArgs *out,
                     unsigned accepts) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (a == "--config") {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "orvi %s: --config needs a JSON text\n", cmd);
        return false;
      }
      out->config = args[++i];
    } else if (a == "--pretty" && (accepts & kOptPretty)) {
      out->pretty = true;
    } else if (a == "--extract" && (accepts & kOptExtract)) {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        std::fprintf(stderr, "orvi %s: --extract needs a directory\n", cmd);
        return false;
      }
      out->extract = args[++i];
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      std::fprintf(stderr, "orvi %s: unknown option '%s'\n", cmd, a.c_str());
      return false;
    } else if (out->file.empty()) {
      out->file = a;
    } else {
      std::fprintf(stderr, "orvi %s: unexpected argument '%s'\n", cmd, a.c_str());
      return false;
    }
  }
  if (out->file.empty()) {
    std::fprintf(stderr, "orvi %s: missing FILE\n", cmd);
    return false;
  }
  return true;
}

orvi_player *open_or_report(const char *cmd, const OpenArgs &oa) {
  orvi_player *p = orvi_open_path(oa.file.c_str(), oa.config.empty() ? nullptr : oa.config.c_str());
  if (!p)
    std::fprintf(stderr, "orvi %s: cannot open %s: error %d: %s\n", cmd, oa.file.c_str(),
                 orvi_last_open_error_code(), orvi_last_open_error());
  return p;
}

bool parse_int(const char *cmd, const char *opt, const std::string &v, long long lo, long long hi,
               long long *out) {
  char *end = nullptr;
  errno = 0;
  long long n = std::strtoll(v.c_str(), &end, 10);
  if (v.empty() || *end || errno || n < lo || n > hi) {
    std::fprintf(stderr, "orvi %s: %s needs a whole number from %lld to %lld, not '%s'\n", cmd, opt,
                 lo, hi, v.c_str());
    return false;
  }
  *out = n;
  return true;
}

bool parse_seconds(const char *cmd, const char *opt, const std::string &v, double *out) {
  char *end = nullptr;
  double d = std::strtod(v.c_str(), &end);
  if (v.empty() || *end || !std::isfinite(d)) {
    std::fprintf(stderr, "orvi %s: %s needs a time in seconds, not '%s'\n", cmd, opt, v.c_str());
    return false;
  }
  *out = d;
  return true;
}

double seconds(int64_t ticks) { return static_cast<double>(ticks) / ORVI_TICKS_PER_SECOND; }

double seconds(const char *ticks) { return seconds(static_cast<int64_t>(std::strtoll(ticks, nullptr, 10))); }

long long status_int(orvi_player *p, const char *key) { return json_int(orvi_status_json(p), key, 0); }

long long json_int(const char *json, const char *key, long long fallback) {
  std::string text = json ? json : "";
  std::string k = std::string("\"") + key + "\":";
  size_t at = text.find(k);
  return at == std::string::npos ? fallback : std::atoll(text.c_str() + at + k.size());
}

bool split_args(const char *cmd, const std::vector<std::string> &args,
                const std::vector<std::string> &with_value, std::vector<std::string> *positional,
                std::vector<std::pair<std::string, std::string>> *options) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    // A negative number is a value, not an option.
    if (a.empty() || a[0] != '-' || a == "-" || std::isdigit(static_cast<unsigned char>(a[1])) || a[1] == '.') {
      positional->push_back(a);
      continue;
    }
    bool known = a == "--config";
    for (const std::string &o : with_value) known = known || a == o;
    if (!known) {
      std::fprintf(stderr, "orvi %s: unknown option '%s'\n", cmd, a.c_str());
      return false;
    }
    if (i + 1 >= args.size()) {
      std::fprintf(stderr, "orvi %s: %s needs a value\n", cmd, a.c_str());
      return false;
    }
    options->emplace_back(a, args[++i]);
  }
  return true;
}

bool parse_size(const char *cmd, const char *opt, const std::string &v, int max, int *width,
                int *height) {
  size_t x = v.find('x');
  long long w = 0, h = 0;
  auto side = [&](const std::string &t, long long *out) {
    char *end = nullptr;
    errno = 0;
    long long n = std::strtoll(t.c_str(), &end, 10);
    if (t.empty() || *end || errno || n < 0 || n > max || !std::isdigit(static_cast<unsigned char>(t[0])))
      return false;
    *out = n;
    return true;
  };
  if (x == std::string::npos || !side(v.substr(0, x), &w) || !side(v.substr(x + 1), &h)) {
    std::fprintf(stderr, "orvi %s: %s needs WIDTHxHEIGHT, each from 0 to %d (0: the stream's own), not '%s'\n",
                 cmd, opt, max, v.c_str());
    return false;
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

// Two spaces per level, one member or element per line, ": " after keys;
// empty objects and arrays stay "{}" and "[]". Strings are copied untouched.
std::string indent_json(const char *json) {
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
        if (c[1] == (ch == '{' ? '}' : ']')) {
          out += *++c;
        } else {
          newline(++depth);
        }
        break;
      case '}':
      case ']':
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
