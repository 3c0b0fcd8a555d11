/*
 * Prints the library's version string on one line, or, given any argument, names the first one on
 * stderr and returns the usage status.
 */
#include "commands.h"

namespace cli {
namespace {

int run(const std::vector<std::string> &args) {
  if (!args.empty()) {
    std::fprintf(stderr, "orvi version: unexpected argument '%s'\n", args[0].c_str());
    return kExitUsage;
  }
  std::printf("%s\n", orvi_version());
  return kExitOk;
}

}  // namespace

const Command kVersion = {"version", "print the library version",
                          "usage: orvi version\n\nPrints the library version.\n", run};

}  // namespace cli
