/*
 * Prints one line per chapter of an opened source, with its times converted from ticks to seconds,
 * and closes the source again. A source that lists no chapters prints "chapters: 0" and still
 * succeeds.
 */
#include "commands.h"

namespace cli {
namespace {

int run(const std::vector<std::string> &args) {
  OpenArgs oa;
  if (!parse_open_args("chapters", args, &oa)) return kExitUsage;
  orvi_player *p = open_or_report("chapters", oa);
  if (!p) return kExitFail;
  const int n = orvi_chapter_count(p);
  std::printf("chapters: %d\n", n);
  for (int i = 0; i < n; ++i) {
    // Each field reply reuses one buffer: take the numbers before the title.
    const double start = seconds(orvi_chapter_field(p, i, "start_ticks"));
    // The conversion finishes before the next request, so nothing keeps pointing into the shared
    // buffer.
    const double end = seconds(orvi_chapter_field(p, i, "end_ticks"));
    // The id needs a copy, because the title request below overwrites the buffer; the title is
    // printed before anything else is asked.
    const std::string id = orvi_chapter_field(p, i, "id");
    std::printf("%d  start %.3f  end %.3f  id %s  %s\n", i, start, end, id.c_str(),
                orvi_chapter_field(p, i, "title"));
  }
  orvi_close(p);
  return kExitOk;
}

}  // namespace

const Command kChapters = {
    "chapters", "list the chapters of FILE",
    "usage: orvi chapters FILE [--config JSON]\n"
    "\n"
    "Lists the chapters of FILE: index, start and end in seconds from the\n"
    "source's start, id and title.\n"
    "A source with fewer chapters than the configured \"chapters_min\" (2 by\n"
    "default) lists none; e.g. --config '{\"chapters_min\":1}'.\n"
    "\n"
    "Exit status: 0 opened, 1 the source cannot be opened, 2 usage error.\n",
    run};

}  // namespace cli
