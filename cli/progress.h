// The progress line 'orvi play' keeps on a terminal, whatever it plays through.
#pragma once

#include <string>

#include "orvi.h"

namespace cli {

struct Progress {
  double position_s = 0, duration_s = 0;
  bool paused = false;
  long long dropped = 0;  // frames dropped late or never shown
  double drift_ms = 0;    // A/V drift: clock minus the time of the frame shown
  std::string note;       // what the last key did, may be empty
};

// One line that overwrites the previous one: carriage return first, the
// rest of the old line cleared at the end.
std::string progress_line(const Progress &pr);

// A number member of the engine's status report, 0 when absent.
double status_number(orvi_player *p, const char *key);

}  // namespace cli
