/*
 * Prints the engine's JSON description of one source, compact as delivered or indented with
 * --pretty, by way of the shared option parser and open helper.
 */
#include "commands.h"

namespace cli {
namespace {

int run(const std::vector<std::string> &args) {
  OpenArgs oa;
  if (!parse_open_args("info", args, &oa, kOptPretty)) return kExitUsage;
  orvi_player *p = open_or_report("info", oa);
  if (!p) return kExitFail;
  // The text is read through the engine's pointer without a copy, so it is printed before
  // orvi_close.
  const char *json = orvi_info_json(p);
  if (oa.pretty)
    std::printf("%s\n", indent_json(json).c_str());
  else
    std::printf("%s\n", json);
  orvi_close(p);
  return kExitOk;
}

}  // namespace

const Command kInfo = {
    "info", "print the JSON description of FILE",
    "usage: orvi info FILE [--config JSON] [--pretty]\n"
    "\n"
    "Opens FILE and prints the library's JSON description of it: format,\n"
    "chapters, attachments, streams, selections and bytes read.\n"
    "\n"
    "  --config JSON   configuration for the open\n"
    "  --pretty        indent the document for reading\n"
    "\n"
    "Exit status: 0 opened, 1 the source cannot be opened, 2 usage error.\n",
    run};

}  // namespace cli
