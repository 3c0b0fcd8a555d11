// orvi: the command-line host of the engine.
extern "C" {
#include <libavutil/log.h>
}

#include "commands.h"

namespace {

const cli::Command *const kCommands[] = {
    &cli::kVersion, &cli::kProbe, &cli::kInfo, &cli::kChapters, &cli::kAttachments, &cli::kPlay,
    &cli::kGrab,    &cli::kFramemd5, &cli::kCombine,
};

void usage_main(FILE *out) {
  std::fputs("usage: orvi <command> [options]\n\ncommands:\n", out);
  for (const cli::Command *c : kCommands) std::fprintf(out, "  %-12s  %s\n", c->name, c->summary);
  std::fputs("\nRun 'orvi <command> --help' for the options of a command.\n", out);
}

}  // namespace

int main(int argc, char **argv) {
  // Problems reach the user through the engine's own error texts.
  av_log_set_level(AV_LOG_QUIET);
  if (argc < 2) {
    usage_main(stderr);
    return cli::kExitUsage;
  }
  std::string name = argv[1];
  if (cli::is_help(name) || name == "help") {
    usage_main(stdout);
    return cli::kExitOk;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const cli::Command *c : kCommands) {
    if (name != c->name) continue;
    for (const std::string &a : args) {
      if (cli::is_help(a)) {
        std::fputs(c->usage, stdout);
        return cli::kExitOk;
      }
    }
    return c->run(args);
  }
  std::fprintf(stderr, "orvi: unknown command '%s'\n\n", name.c_str());
  usage_main(stderr);
  return cli::kExitUsage;
}
