// Media and stream information: the plain accessors.
#include "info/info.h"

extern "C" {

ORVI_API int orvi_nb_streams(orvi_player *p) { return p ? p->nb_streams : 0; }

ORVI_API int orvi_stream_index_at(orvi_player *p, int i) {
  return p && i >= 0 && i < p->nb_streams ? i : -1;
}

ORVI_API int64_t orvi_duration_ticks(orvi_player *p) { return p ? p->duration_ticks : 0; }

ORVI_API int64_t orvi_start_time_ticks(orvi_player *p) { return p ? p->start_time_ticks : 0; }

ORVI_API int64_t orvi_bytes_read(orvi_player *p) { return p ? p->bytes_read : 0; }

}  // extern "C"
