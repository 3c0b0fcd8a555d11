// orvi: the command-line host of the engine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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
      "\n"
      "Run 'orvi <command> --help' for the options of a command.\n",
      out);
}

struct Command {
  const char *name;
  const char *usage;
  int (*run)(const std::vector<std::string> &args);
};

// Options shared by the commands that open a source.
struct OpenArgs {
  std::string file;
  std::string config;
};

bool is_help(const std::string &a) { return a == "--help" || a == "-h"; }

// Parses FILE and --config JSON; false after printing an error.
bool parse_open_args(const char *cmd, const std::vector<std::string> &args, OpenArgs *out) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (a == "--config") {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "orvi %s: --config needs a JSON text\n", cmd);
        return false;
      }
      out->config = args[++i];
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
