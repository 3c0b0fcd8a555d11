// What the output needs to know of the selected streams, read from the
// engine's stream descriptions.
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
}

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

Colours colours_of(const Setup &s, int pix_fmt, int height) {
  Colours c;
  c.full_range = s.range == AVCOL_RANGE_JPEG || pix_fmt == AV_PIX_FMT_YUVJ420P || pix_fmt == AV_PIX_FMT_YUVJ422P ||
                 pix_fmt == AV_PIX_FMT_YUVJ444P;
  switch (s.matrix) {
    case AVCOL_SPC_BT709: c.bt709 = true; break;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_FCC:
    case AVCOL_SPC_SMPTE240M: c.bt709 = false; break;
    // BT.2020 and the rest: this output is SDR, and BT.709 is the nearest.
    case AVCOL_SPC_UNSPECIFIED:
    case AVCOL_SPC_RGB:
    case AVCOL_SPC_RESERVED: c.bt709 = !c.full_range && height > kSdLines; break;  // full range: JPEG's
    default: c.bt709 = true; break;
  }
  return c;
}

bool sdl_mode_of(Colours c, SDL_YUV_CONVERSION_MODE *mode) {
  if (c.full_range && c.bt709) return false;
  *mode = c.full_range ? SDL_YUV_CONVERSION_JPEG : c.bt709 ? SDL_YUV_CONVERSION_BT709 : SDL_YUV_CONVERSION_BT601;
  return true;
}

// The engine's descriptions leave out the colour tags of SDR video, so the
// host reads them from the file: the container's header has them for
// Matroska and MP4; other files (MPEG-TS, raw streams) only in the
// bitstream, which a short probe reads.
void read_colour_tags(Setup *s, const std::string &path, int index) {
  AVFormatContext *fc = nullptr;
  if (path.empty() || index < 0 || avformat_open_input(&fc, path.c_str(), nullptr, nullptr) < 0) return;
  auto tags = [&] {
    if (index >= static_cast<int>(fc->nb_streams)) return false;
    const AVCodecParameters *par = fc->streams[index]->codecpar;
    s->matrix = par->color_space;
    s->range = par->color_range;
    s->field_order = par->field_order;
    return par->color_space != AVCOL_SPC_UNSPECIFIED || par->color_range != AVCOL_RANGE_UNSPECIFIED;
  };
  if (!tags()) {
    fc->probesize = 1 << 20;
    fc->max_analyze_duration = AV_TIME_BASE / 2;
    if (avformat_find_stream_info(fc, nullptr) >= 0) tags();
  }
  avformat_close_input(&fc);
}

Setup setup_of(orvi_player *p, const std::string &title, const std::string &path) {
  Setup s;
  s.title = title;
  s.path = path;
  int video = orvi_selected(p, 0), audio = orvi_selected(p, 1);
  if (video >= 0) {
    const std::string json = orvi_stream_json(p, video);
    s.width = std::atoi(json_member(json.c_str(), "width").c_str());
    s.height = std::atoi(json_member(json.c_str(), "height").c_str());
    const std::string sar = json_member(json.c_str(), "sar");
    int num = 0, den = 0;
    // "0/1" means unknown: square pixels.
    if (std::sscanf(sar.c_str(), "%d/%d", &num, &den) == 2 && num > 0 && den > 0) {
      s.sar_num = num;
      s.sar_den = den;
    }
    read_colour_tags(&s, path, std::atoi(json_member(json.c_str(), "index").c_str()));
  }
  if (video < 0) read_tags(&s, path);
  if (audio >= 0) {
    const std::string json = orvi_stream_json(p, audio);
    s.audio = true;
    s.sample_rate = std::atoi(json_member(json.c_str(), "sample_rate").c_str());
    s.channels = std::atoi(json_member(json.c_str(), "channels").c_str());
  }
  return s;
}

}  // namespace cli::sdl
