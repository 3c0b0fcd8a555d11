// What the output needs to know of the selected streams, read from the
// engine's stream descriptions.
#include <cstdlib>
#include <cstring>

#include "sdl/sdl_output.h"

namespace cli::sdl {

// Gets by with one forward scan: each string is stepped over whole, so brackets inside it leave
// depth alone, and the first matching key wins.
std::string json_member(const char *json, const char *key) {
  if (!json) return "";
  const size_t key_len = std::strlen(key);
  int depth = 0;
  for (const char *c = json; *c; ++c) {
    if (*c == '{' || *c == '[') {
      depth++;
    } else if (*c == '}' || *c == ']') {
      depth--;
    } else if (*c == '"') {
      const char *start = ++c;
      while (*c && *c != '"') c += c[0] == '\\' && c[1] ? 2 : 1;
      if (!*c) return "";
      // Depth 1 shuts out nested members of the same name, and the colon shuts out string values:
      // in {"kind":"width","width":640} a comma follows the first "width", so the scan goes on to
      // the second.
      const bool match = depth == 1 && static_cast<size_t>(c - start) == key_len &&
                         !std::strncmp(start, key, key_len) && c[1] == ':';
      if (!match) continue;
      const char *v = c + 2;
      std::string out;
      if (*v == '"') {
        for (++v; *v && *v != '"'; ++v) {
          // Skipping the backslash copies the escaped character and keeps an escaped quote from
          // ending the value; \n stays two characters.
          if (*v == '\\' && (v[1] == '"' || v[1] == '\\')) ++v;
          out += *v;
        }
        return out;
      }
      // A number or a word; objects and arrays are not needed here.
      while (*v && *v != ',' && *v != '}' && *v != ']') out += *v++;
      return out;
    }
  }
  return "";
}

Setup setup_of(orvi_player *p, const std::string &title) {
  Setup s;
  s.title = title;
  int video = orvi_selected(p, 0), audio = orvi_selected(p, 1);
  if (video >= 0) {
    const std::string json = orvi_stream_json(p, video);
    // An absent member gives "", which atoi turns into 0.
    s.width = std::atoi(json_member(json.c_str(), "width").c_str());
    s.height = std::atoi(json_member(json.c_str(), "height").c_str());
    const std::string sar = json_member(json.c_str(), "sar");
    // Parsed into locals, so a missing or half-read ratio leaves the 1:1 default.
    int num = 0, den = 0;
    // "0/1" means unknown: square pixels.
    if (std::sscanf(sar.c_str(), "%d/%d", &num, &den) == 2 && num > 0 && den > 0) {
      s.sar_num = num;
      s.sar_den = den;
    }
  }
  if (audio >= 0) {
    const std::string json = orvi_stream_json(p, audio);
    // Holds even when rate and channels come out 0.
    s.audio = true;
    s.sample_rate = std::atoi(json_member(json.c_str(), "sample_rate").c_str());
    s.channels = std::atoi(json_member(json.c_str(), "channels").c_str());
  }
  return s;
}

}  // namespace cli::sdl
