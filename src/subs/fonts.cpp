// The libass library and renderer, and the fonts they draw with: attachments
// of the source, the configured font directory, the system directories.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" {
#include <ass/ass.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "core/core.h"
#include "subs/subs.h"

namespace {

// Counted over the directories scanned in one set-up; fonts attached to the source do not count
// against it.
constexpr int32_t kMaxFontFiles = 24;
constexpr uint64_t kMaxFontBytes = 16777216;  // 16 MiB, in all and per file
// The starting directory is depth 0, so its subdirectories are searched down to three levels below
// it.
constexpr int32_t kMaxDepth = 3;

// Looks at the last extension only and ignores case: "Sans.TTF" is accepted, "sans.ttf.bak" is
// not.
bool font_extension(const char *name) {
  const char *dot = std::strrchr(name, '.');
  if (!dot) return false;
  for (const char *ext : {".ttf", ".otf", ".ttc", ".otc"})
    if (!strcasecmp(dot, ext)) return true;
  return false;
}

struct FileClose {
  void operator()(FILE *f) const { std::fclose(f); }
};
struct DirClose {
  void operator()(DIR *d) const { closedir(d); }
};

// The whole file when it is a usable font size within the budget.
bool read_font(const char *path, const uint64_t *bytes_left, std::unique_ptr<char[]> *data,
               size_t *size) {
  // Size and budget are checked before anything is allocated. A null bytes_left means no overall
  // budget, just the limit per file. *size is written on success alone, so callers must not use
  // the outputs after false.
  std::unique_ptr<FILE, FileClose> f(std::fopen(path, "rb"));
  if (!f || std::fseek(f.get(), 0, SEEK_END) != 0) return false;
  const long n = std::ftell(f.get());
  // Covers both an empty file and ftell's -1 on failure, before the cast to unsigned would turn
  // the latter into a huge size.
  if (n <= 0 || static_cast<uint64_t>(n) > kMaxFontBytes) return false;
  // A font too large for what is left is skipped, yet a smaller one later may still fit: with
  // 6777216 bytes left, an 8000000 byte file is refused and a 5000000 byte file is read.
  if (bytes_left && static_cast<uint64_t>(n) > *bytes_left) return false;
  if (std::fseek(f.get(), 0, SEEK_SET) != 0) return false;
  data->reset(new (std::nothrow) char[static_cast<size_t>(n)]);
  if (!*data) return false;
  if (std::fread(data->get(), 1, static_cast<size_t>(n), f.get()) != static_cast<size_t>(n)) return false;
  *size = static_cast<size_t>(n);
  return true;
}

// Hands libass the fonts carried inside the source. FFmpeg keeps an attachment's bytes in the
// stream's extradata and its file name in the metadata. These fonts do not set default_font, so
// they do not stop the directory search in orvi_ass_init.
void add_attachment_fonts(orvi_player *p, orvi_subs_state *ss) {
  for (int i = 0; i < p->nb_streams; ++i) {
    const AVStream *st = p->streams[i].st;
    if (!st || st->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT) continue;
    if (!st->codecpar->extradata || st->codecpar->extradata_size <= 0) continue;
    const AVDictionaryEntry *tag = av_dict_get(st->metadata, "filename", nullptr, 0);
    char name[256];
    // An attachment without a file name gets a name with no extension and is therefore skipped by
    // the next check.
    std::snprintf(name, sizeof name, "%s", tag ? tag->value : "attachment");
    if (!font_extension(name)) continue;
    ass_add_font(ss->ass_library, name, reinterpret_cast<const char *>(st->codecpar->extradata),
                 st->codecpar->extradata_size);
    ss->attachment_fonts++;
  }
}

// libass would print its messages; the library writes no log.
void quiet(int, const char *, va_list, void *) {}

// A renderer for a frame of width x height whose pixels are displayed par
// times as wide as tall: text drawn on the stored frame looks right once
// the picture is stretched for display. libass widens glyphs by the aspect
// it is given, so the stored frame needs its inverse.
void configure(ASS_Renderer *r, const orvi_subs_state *ss, int32_t width, int32_t height, double par) {
  ass_set_frame_size(r, width, height);
  ass_set_storage_size(r, width, height);
  // With par 2.0 libass is given 0.5: glyphs are drawn at half width and regain their shape when
  // the picture is stretched to double. par must not be 0, which orvi_subs_pixel_aspect
  // guarantees.
  ass_set_pixel_aspect(r, 1.0 / par);
  ass_set_margins(r, 0, 0, 0, 0);
  ass_set_use_margins(r, 0);
  // default_font is a file path used when no better match is found, so the fonts have to be loaded
  // before this call. When it is empty, libass is left with the family name and the system's font
  // provider.
  ass_set_fonts(r, ss->default_font[0] ? ss->default_font : nullptr, "sans-serif", ASS_FONTPROVIDER_AUTODETECT,
                nullptr, 1);
}

}  // namespace

// Creates the subtitle state on first use; nullptr for a null player or when memory runs out.
orvi_subs_state *orvi_subs_state_of(orvi_player *p) {
  if (!p) return nullptr;
  if (!p->subs) {
    auto *s = static_cast<orvi_subs_state *>(std::calloc(1, sizeof(orvi_subs_state)));
    if (!s) return nullptr;
    // Zeroed memory would name stream 0, a valid table index, as the owner of both tracks; -1
    // means none.
    s->ass_track_stream[0] = s->ass_track_stream[1] = -1;
    p->subs = s;
  }
  return p->subs;
}

// Adds the fonts of one directory tree to libass and returns how many it added. The two counters
// are shared through the recursion and between successive calls, so they bound the whole search; a
// null counter means no such limit. Needs the library to exist already and otherwise adds nothing.
int32_t ass_load_font_dir(orvi_player *p, const char *dir, int32_t depth, int32_t *count_left,
                          uint64_t *bytes_left) {
  orvi_subs_state *ss = p ? p->subs : nullptr;
  // Besides bounding deep trees, the depth limit ends a walk around a symbolic link loop, as stat
  // below follows links.
  if (!ss || !ss->ass_library || !dir || depth > kMaxDepth) return 0;
  if ((count_left && *count_left <= 0) || (bytes_left && *bytes_left == 0)) return 0;
  std::unique_ptr<DIR, DirClose> d(opendir(dir));
  if (!d) return 0;
  int32_t added = 0;
  while (const dirent *e = readdir(d.get())) {
    // Tested again for each entry, since a subdirectory may have used up the rest of the budget.
    if ((count_left && *count_left <= 0) || (bytes_left && *bytes_left == 0)) break;
    // Skips hidden entries and also "." and "..", which would send the recursion back into this
    // directory or its parent.
    if (e->d_name[0] == '.') continue;
    char path[1024];
    const int n = std::snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
    // A path cut short would name some other file, so the entry is passed over.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue;
    struct stat sb {};
    if (stat(path, &sb) == 0 && S_ISDIR(sb.st_mode)) {
      added += ass_load_font_dir(p, path, depth + 1, count_left, bytes_left);
      continue;
    }
    if (!font_extension(e->d_name)) continue;
    std::unique_ptr<char[]> data;
    size_t size = 0;
    if (!read_font(path, bytes_left, &data, &size)) continue;
    // libass copies the bytes, so the buffer may go at the end of this turn.
    ass_add_font(ss->ass_library, e->d_name, data.get(), static_cast<int>(size));
    // Cannot wrap below zero, as read_font refused any file larger than the remaining budget.
    if (bytes_left) *bytes_left -= size;
    // The first directory font loaded becomes the fallback font; later ones leave it in place.
    if (!ss->default_font[0]) std::snprintf(ss->default_font, sizeof ss->default_font, "%.500s", path);
    ++added;
    ss->dir_fonts++;
    if (count_left) --*count_left;
  }
  return added;
}

// Sets up libass once and afterwards only adjusts the main renderer. Fonts are loaded on the first
// successful call; a later change of frame size or pixel aspect just runs configure again. Returns
// 0 or a negative code, and a failed set-up leaves the state unchanged so the next call starts
// over.
int32_t orvi_ass_init(orvi_player *p, int32_t width, int32_t height) {
  orvi_subs_state *ss = orvi_subs_state_of(p);
  if (!ss) return ORVI_ERR_NOMEM;
  if (ss->ass_ready && width == ss->ass_w && height == ss->ass_h && ss->ass_par == orvi_subs_pixel_aspect(p))
    return 0;
  if (!ss->ass_ready) {
    ASS_Library *lib = ass_library_init();
    if (!lib) return orvi_set_err(p, ORVI_ERR_DECODER, "ass_library_init");
    ass_set_message_cb(lib, quiet, nullptr);
    ASS_Renderer *r = ass_renderer_init(lib);
    if (!r) {
      ass_library_done(lib);
      return orvi_set_err(p, ORVI_ERR_DECODER, "ass_renderer_init");
    }
    // Stored before the fonts are added, because both font loaders take the library from this
    // state.
    ss->ass_library = lib;
    ss->ass_renderer = r;
    ss->ass_ready = 1;

    add_attachment_fonts(p, ss);
    int32_t count_left = kMaxFontFiles;
    uint64_t bytes_left = kMaxFontBytes;
    if (p->cfg.fonts_dir[0] && access(p->cfg.fonts_dir, R_OK) == 0)
      ass_load_font_dir(p, p->cfg.fonts_dir, 0, &count_left, &bytes_left);
    // The system directories are a fallback: they are searched while no directory has yielded a
    // font, so one font from the configured directory skips both. They draw on what that directory
    // left of the same budget.
    for (const char *sys : {"/usr/share/fonts", "/usr/local/share/fonts"})
      if (!ss->default_font[0] && access(sys, R_OK) == 0)
        ass_load_font_dir(p, sys, 0, &count_left, &bytes_left);
  }
  const double par = orvi_subs_pixel_aspect(p);
  configure(ss->ass_renderer, ss, width, height, par);
  ss->ass_w = width;
  ss->ass_h = height;
  ss->ass_par = par;
  return 0;
}

// The renderer for a subtitle slot: slot 0 takes the main one, any other slot a second one made on
// first use from the same library and so with the same added fonts. orvi_ass_init runs in both
// cases, so the main renderer is set to this frame size too. nullptr on failure.
ASS_Renderer *orvi_ass_slot_renderer(orvi_player *p, int slot, int32_t width, int32_t height) {
  if (orvi_ass_init(p, width, height) != 0) return nullptr;
  orvi_subs_state *ss = p->subs;
  if (slot == 0) return ss->ass_renderer;
  const double par = ss->ass_par;
  // The second renderer remembers its own size and aspect, since the main one may have been
  // reconfigured without it.
  if (ss->ass_renderer2 && ss->ass2_w == width && ss->ass2_h == height && ss->ass2_par == par)
    return ss->ass_renderer2;
  if (!ss->ass_renderer2) {
    ss->ass_renderer2 = ass_renderer_init(ss->ass_library);
    if (!ss->ass_renderer2) {
      orvi_set_err(p, ORVI_ERR_DECODER, "ass_renderer_init");
      return nullptr;
    }
  }
  configure(ss->ass_renderer2, ss, width, height, par);
  ss->ass2_w = width;
  ss->ass2_h = height;
  ss->ass2_par = par;
  return ss->ass_renderer2;
}

// Width of a displayed pixel over its height for the selected video. The container's ratio wins
// over the codec's, and FFmpeg marks an unknown ratio with a zero numerator. 64:45 gives about
// 1.42; with no usable video or ratio the result is 1.0.
double orvi_subs_pixel_aspect(const orvi_player *p) {
  if (!p || p->sel_video < 0 || p->sel_video >= p->nb_streams) return 1.0;
  const AVStream *st = p->streams[p->sel_video].st;
  if (!st) return 1.0;
  AVRational sar = st->sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0) sar = st->codecpar->sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0) return 1.0;
  const double par = static_cast<double>(sar.num) / sar.den;
  return par >= 0.1 && par <= 10.0 ? par : 1.0;  // anything else is no real picture's
}

// Releases all libass objects and the subtitle state. Tracks and renderers are made from the
// library, so they go first and the library last. p->subs ends as nullptr, so a later
// orvi_subs_state_of starts afresh.
void orvi_ass_close(orvi_player *p) {
  if (!p || !p->subs) return;
  orvi_subs_state *ss = p->subs;
  for (int slot = 0; slot < 2; ++slot) {
    if (ss->ass_track[slot]) ass_free_track(ss->ass_track[slot]);
    ss->ass_track[slot] = nullptr;
    ss->ass_track_stream[slot] = -1;
    std::free(ss->canvas[slot]);
    ss->canvas[slot] = nullptr;
    std::free(ss->shown[slot].px);
    ss->shown[slot] = orvi_subs_image{};
  }
  if (ss->ass_renderer2) ass_renderer_done(ss->ass_renderer2);
  ss->ass_renderer2 = nullptr;
  if (ss->ass_renderer) ass_renderer_done(ss->ass_renderer);
  if (ss->ass_library) ass_library_done(ss->ass_library);
  ss->ass_renderer = nullptr;
  ss->ass_library = nullptr;
  ss->ass_ready = 0;
  std::free(ss);
  p->subs = nullptr;
}
