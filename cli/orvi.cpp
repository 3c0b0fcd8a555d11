// orvi: the command-line host of the engine.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "orvi.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFail = 1;

void usage_main(FILE *out) {
  std::fputs(
      "usage: orvi <command> [options]\n"
      "\n"
      "commands:\n"
      "  version                 print the library version\n"
      "  probe FILE              open FILE and print its streams, timing and configuration\n"
      "  info FILE               print the JSON description of FILE\n"
      "  chapters FILE           list the chapters of FILE\n"
      "  attachments FILE        list (and extract) the attachments of FILE\n"
      "\n"
      "Run 'orvi <command> --help' for the options of a command.\n",
      out);
}

struct Command {
  const char *name;
  const char *usage;
  int (*run)(const std::vector<std::string> &args);
};

// Options of the commands that open a source. Each command accepts FILE and
// --config JSON, plus the options it names in `accepts`.
enum Option : unsigned { kOptPretty = 1u << 0, kOptExtract = 1u << 1 };

struct OpenArgs {
  std::string file;
  std::string config;
  bool pretty = false;
  std::string extract;  // empty: list only
};

bool is_help(const std::string &a) { return a == "--help" || a == "-h"; }

// Parses the arguments of cmd; false after printing an error.
bool parse_open_args(const char *cmd, const std::vector<std::string> &args, OpenArgs *out,
                     unsigned accepts = 0) {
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

int cmd_version(const std::vector<std::string> &args) {
  if (!args.empty()) {
    std::fprintf(stderr, "orvi version: unexpected argument '%s'\n", args[0].c_str());
    return kExitUsage;
  }
  std::printf("%s\n", orvi_version());
  return 0;
}

int cmd_probe(const std::vector<std::string> &args) {
  OpenArgs oa;
  if (!parse_open_args("probe", args, &oa)) return kExitUsage;
  orvi_player *p = open_or_report("probe", oa);
  if (!p) return kExitFail;
  std::printf("streams: %d\n", orvi_nb_streams(p));
  std::printf("duration: %.3f\n", static_cast<double>(orvi_duration_ticks(p)) / ORVI_TICKS_PER_SECOND);
  std::printf("start_time: %.3f\n",
              static_cast<double>(orvi_start_time_ticks(p)) / ORVI_TICKS_PER_SECOND);
  std::printf("config: %s\n", orvi_get_config(p));
  orvi_close(p);
  return 0;
}

// Indents compact JSON for people: two spaces per level, one member or
// element per line, ": " after keys; empty objects and arrays stay "{}" and
// "[]". Strings are copied untouched.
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

int cmd_info(const std::vector<std::string> &args) {
  OpenArgs oa;
  if (!parse_open_args("info", args, &oa, kOptPretty)) return kExitUsage;
  orvi_player *p = open_or_report("info", oa);
  if (!p) return kExitFail;
  const char *json = orvi_info_json(p);
  if (oa.pretty)
    std::printf("%s\n", indent_json(json).c_str());
  else
    std::printf("%s\n", json);
  orvi_close(p);
  return 0;
}

double seconds(const char *ticks) {
  return static_cast<double>(std::strtoll(ticks, nullptr, 10)) / ORVI_TICKS_PER_SECOND;
}

int cmd_chapters(const std::vector<std::string> &args) {
  OpenArgs oa;
  if (!parse_open_args("chapters", args, &oa)) return kExitUsage;
  orvi_player *p = open_or_report("chapters", oa);
  if (!p) return kExitFail;
  const int n = orvi_chapter_count(p);
  std::printf("chapters: %d\n", n);
  for (int i = 0; i < n; ++i) {
    // Each field reply reuses one buffer: take the numbers before the title.
    const double start = seconds(orvi_chapter_field(p, i, "start_ticks"));
    const double end = seconds(orvi_chapter_field(p, i, "end_ticks"));
    const std::string id = orvi_chapter_field(p, i, "id");
    std::printf("%d  start %.3f  end %.3f  id %s  %s\n", i, start, end, id.c_str(),
                orvi_chapter_field(p, i, "title"));
  }
  orvi_close(p);
  return 0;
}

// The file name an attachment is extracted under: the last path component of
// its "filename" tag ('/' and '\\' both separate), so that no tag can name a
// place outside the target directory. Empty when no usable name remains.
std::string extract_name(const std::string &tag) {
  const size_t cut = tag.find_last_of("/\\");
  std::string name = cut == std::string::npos ? tag : tag.substr(cut + 1);
  if (name == "." || name == "..") name.clear();
  return name;
}

// Makes dir when missing (one level); false after printing why it cannot be used.
bool ensure_dir(const std::string &dir) {
  struct stat sb {};
  if (stat(dir.c_str(), &sb) == 0) {
    if (S_ISDIR(sb.st_mode)) return true;
    std::fprintf(stderr, "orvi attachments: %s is not a directory\n", dir.c_str());
    return false;
  }
  if (mkdir(dir.c_str(), 0777) == 0) return true;
  std::fprintf(stderr, "orvi attachments: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
  return false;
}

// Writes attachment n into dir; false after printing why not.
bool extract_one(orvi_player *p, int n, const std::string &dir) {
  const std::string tag = orvi_attachment_field(p, n, "filename");
  const std::string name = extract_name(tag);
  if (name.empty()) {
    std::fprintf(stderr, "orvi attachments: attachment %d: no usable file name in '%s'; skipped\n", n,
                 tag.c_str());
    return false;
  }
  const int size = orvi_attachment_data(p, n, nullptr, 0);
  if (size < 0) {
    std::fprintf(stderr, "orvi attachments: attachment %d: no data (error %d)\n", n, size);
    return false;
  }
  std::vector<unsigned char> data(static_cast<size_t>(size));
  if (size > 0 && orvi_attachment_data(p, n, data.data(), size) != size) {
    std::fprintf(stderr, "orvi attachments: attachment %d: cannot read its data\n", n);
    return false;
  }
  const std::string path = dir + "/" + name;
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "orvi attachments: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  const bool closed = std::fclose(f) == 0;
  if (!ok || !closed) {
    std::fprintf(stderr, "orvi attachments: cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("wrote %s (%d bytes)\n", path.c_str(), size);
  return true;
}

int cmd_attachments(const std::vector<std::string> &args) {
  OpenArgs oa;
  if (!parse_open_args("attachments", args, &oa, kOptExtract)) return kExitUsage;
  if (!oa.extract.empty() && !ensure_dir(oa.extract)) return kExitFail;
  orvi_player *p = open_or_report("attachments", oa);
  if (!p) return kExitFail;
  const int n = orvi_attachment_count(p);
  std::printf("attachments: %d\n", n);
  for (int i = 0; i < n; ++i) {
    const std::string stream = orvi_attachment_field(p, i, "stream");
    const std::string bytes = orvi_attachment_field(p, i, "bytes");
    const std::string mimetype = orvi_attachment_field(p, i, "mimetype");
    std::printf("%d  stream %s  %s bytes  %s  %s\n", i, stream.c_str(), bytes.c_str(),
                mimetype.empty() ? "-" : mimetype.c_str(), orvi_attachment_field(p, i, "filename"));
  }
  int failed = 0;
  if (!oa.extract.empty())
    for (int i = 0; i < n; ++i)
      if (!extract_one(p, i, oa.extract)) ++failed;
  orvi_close(p);
  return failed ? kExitFail : 0;
}

const Command kCommands[] = {
    {"version", "usage: orvi version\n\nPrints the library version.\n", cmd_version},
    {"probe",
     "usage: orvi probe FILE [--config JSON]\n"
     "\n"
     "Opens FILE (a path or URL), prints the stream count, the duration and\n"
     "start time in seconds, and the configuration in force as JSON.\n"
     "\n"
     "  --config JSON   configuration for the open, e.g. '{\"open_timeout_ms\":5000}'\n"
     "\n"
     "Exit status: 0 opened, 1 the source cannot be opened, 2 usage error.\n",
     cmd_probe},
    {"info",
     "usage: orvi info FILE [--config JSON] [--pretty]\n"
     "\n"
     "Opens FILE and prints the library's JSON description of it: format,\n"
     "chapters, attachments, streams, selections and bytes read.\n"
     "\n"
     "  --config JSON   configuration for the open\n"
     "  --pretty        indent the document for reading\n"
     "\n"
     "Exit status: 0 opened, 1 the source cannot be opened, 2 usage error.\n",
     cmd_info},
    {"chapters",
     "usage: orvi chapters FILE [--config JSON]\n"
     "\n"
     "Lists the chapters of FILE: index, start and end in seconds from the\n"
     "source's start, id and title.\n"
     "A source with fewer chapters than the configured \"chapters_min\" (2 by\n"
     "default) lists none; e.g. --config '{\"chapters_min\":1}'.\n"
     "\n"
     "Exit status: 0 opened, 1 the source cannot be opened, 2 usage error.\n",
     cmd_chapters},
    {"attachments",
     "usage: orvi attachments FILE [--config JSON] [--extract DIR]\n"
     "\n"
     "Lists the attachments of FILE (fonts and other files): index, stream,\n"
     "size, MIME type and file name.\n"
     "\n"
     "  --extract DIR   also write each attachment into DIR (created when\n"
     "                  missing), named after the last path component of its\n"
     "                  file name; an attachment whose name is empty, \".\" or\n"
     "                  \"..\" is skipped with an error\n"
     "\n"
     "Exit status: 0 listed (and all extracted), 1 the source cannot be opened or\n"
     "an attachment cannot be written, 2 usage error.\n",
     cmd_attachments},
};

}  // namespace

int main(int argc, char **argv) {
  // Problems reach the user through the engine's own error texts.
  av_log_set_level(AV_LOG_QUIET);
  if (argc < 2) {
    usage_main(stderr);
    return kExitUsage;
  }
  std::string name = argv[1];
  if (is_help(name) || name == "help") {
    usage_main(stdout);
    return 0;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const Command &c : kCommands) {
    if (name != c.name) continue;
    for (const std::string &a : args) {
      if (is_help(a)) {
        std::fputs(c.usage, stdout);
        return 0;
      }
    }
    return c.run(args);
  }
  std::fprintf(stderr, "orvi: unknown command '%s'\n\n", name.c_str());
  usage_main(stderr);
  return kExitUsage;
}
