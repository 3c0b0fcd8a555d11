// Calls back into a player from inside one of its host callbacks.
#include "core/core.h"

int orvi_refuse_in_callback(orvi_player *p, const char *call) {
  if (!p || !p->in_callback) return 0;
  return orvi_set_err(p, ORVI_ERR_INVALID, "%s: not allowed from inside the %s callback", call,
                      p->in_callback);
}
