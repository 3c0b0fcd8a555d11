// orvi: the command-line host of the engine.
extern "C" {
#include <libavutil/log.h>
}

#include "commands.h"

namespace {

// Both the help listing and find walk this table, so its order is the order shown to the user, and
// a command left out of it can be neither listed nor run.
const cli::Command *const kCommands[] = {
    &cli::kVersion, &cli::kProbe, &cli::kInfo, &cli::kChapters, &cli::kAttachments, &cli::kPlay,
    &cli::kSubFrame, &cli::kSubs, &cli::kGrab, &cli::kFramemd5, &cli::kCombine,
};

// The caller picks the stream: stdout when help was asked for, stderr after a usage error.
void usage_main(FILE *out) {
  std::fputs("usage: orvi <command> [options]\n"
             "       orvi --version | --help | help <command>\n\ncommands:\n",
             out);
  for (const cli::Command *c : kCommands) std::fprintf(out, "  %-12s  %s\n", c->name, c->summary);
  std::fputs("\nRun 'orvi <command> --help' for the options of a command. '--' ends the\n"
             "options: what follows is a file name even when it starts with '-'.\n"
             "\nExit status: 0 success, 1 failure, 2 usage error.\n",
             out);
}

// Exact match only, no abbreviations; nullptr tells main to report an unknown command.
const cli::Command *find(const std::string &name) {
  for (const cli::Command *c : kCommands)
    if (name == c->name) return c;
  return nullptr;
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
  // The argc check above guarantees argv + 2 is at most argv + argc; with a command name alone the
  // vector is empty.
  std::vector<std::string> args(argv + 2, argv + argc);
  if (name == "--version") {
    std::printf("orvi %s\n", orvi_version());
    return cli::kExitOk;
  }
  if (cli::is_help(name) || name == "help") {
    // "orvi help grab" prints the usage of grab and ignores further words; "orvi --help grab"
    // falls through to the general text.
    if (name == "help" && !args.empty()) {
      const cli::Command *c = find(args[0]);
      if (!c) {
        std::fprintf(stderr, "orvi help: unknown command '%s'\n", args[0].c_str());
        return cli::kExitUsage;
      }
      std::fputs(c->usage, stdout);
      return cli::kExitOk;
    }
    usage_main(stdout);
    return cli::kExitOk;
  }
  const cli::Command *c = find(name);
  if (!c) {
    std::fprintf(stderr, "orvi: unknown command '%s'\n\n", name.c_str());
    usage_main(stderr);
    return cli::kExitUsage;
  }
  // --help anywhere among the options, but not after "--", where it would be
  // a file name.
  for (const std::string &a : args) {
    if (cli::is_options_end(a)) break;
    if (cli::is_help(a)) {
      std::fputs(c->usage, stdout);
      return cli::kExitOk;
    }
  }
  // The command's return value becomes the exit status of the process.
  return c->run(args);
}
