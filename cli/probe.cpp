/*
 * Opens a source, prints its stream count, duration, start time and configuration on stdout, and
 * closes it without playing anything.
 */
#include "commands.h"

namespace cli {
namespace {

int run(const std::vector<std::string> &args) {
  OpenArgs oa;
  // Nothing has been opened when the arguments are bad, and a failed open returns no player, so
  // neither early return has anything to close.
  if (!parse_open_args("probe", args, &oa)) return kExitUsage;
  orvi_player *p = open_or_report("probe", oa);
  if (!p) return kExitFail;
  std::printf("streams: %d\n", orvi_nb_streams(p));
  std::printf("duration: %.3f\n", seconds(orvi_duration_ticks(p)));
  std::printf("start_time: %.3f\n", seconds(orvi_start_time_ticks(p)));
  std::printf("config: %s\n", orvi_get_config(p));
  orvi_close(p);
  return kExitOk;
}

}  // namespace

const Command kProbe = {
    "probe", "open FILE and print its streams, timing and configuration",
    "usage: orvi probe FILE [--config JSON]\n"
    "\n"
    "Opens FILE (a path or URL), prints the stream count, the duration and\n"
    "start time in seconds, and the configuration in force as JSON.\n"
    "\n"
    "  --config JSON   configuration for the open, e.g. '{\"open_timeout_ms\":5000}'\n"
    "\n"
    "Exit status: 0 opened, 1 the source cannot be opened, 2 usage error.\n",
    run};

}  // namespace cli
