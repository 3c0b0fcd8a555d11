// A zero-filled player record without a source, as the open makes it before
// the demuxer exists; released with orvi_close like any player.
#pragma once

#include <cstdlib>
#include <memory>

#include "core/core.h"

struct PlayerClose {
  void operator()(orvi_player *p) const { orvi_close(p); }
};
using PlayerPtr = std::unique_ptr<orvi_player, PlayerClose>;

inline PlayerPtr bare_player() {
  auto *p = static_cast<orvi_player *>(std::calloc(1, sizeof(orvi_player)));
  orvi_cfg_defaults(&p->cfg);
  p->sel_video = p->sel_audio = p->sel_sub_primary = p->sel_sub_secondary = -1;
  p->rate = 1.0;
  return PlayerPtr(p);
}
