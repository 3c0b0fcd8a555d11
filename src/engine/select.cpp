// Stream selection: one video, one audio and two subtitle slots.
extern "C" {
#include <libavformat/avformat.h>
}

#include "backend/backend.h"
#include "core/core.h"
#include "engine/engine.h"
#include "subs/subs.h"

namespace {

// Writes the player's four selection slots and turns the video and audio slots into streams that
// can still be used. A request is checked whole before the first slot changes, so a refused one
// leaves the selection as it was. In a request, an index of 0 or more selects, this value empties
// the slot, and other negative numbers such as -1 leave it alone.
constexpr int32_t kClear = -2;

int32_t *slot(orvi_player *p, int which) {
  switch (which) {
    case 0: return &p->sel_video;
    case 1: return &p->sel_audio;
    case 2: return &p->sel_sub_primary;
    case 3: return &p->sel_sub_secondary;
    default: return nullptr;
  }
}

// An empty slot (-1) and a stream marked failed both give nullptr, so one test in the caller
// covers both.
orvi_stream *live(orvi_player *p, int32_t sel) {
  if (!p || sel < 0 || sel >= p->nb_streams) return nullptr;
  orvi_stream *s = &p->streams[sel];
  return s->failed ? nullptr : s;
}

}  // namespace

bool orvi_stream_is_cover(const orvi_stream *s) {
  return s && s->st && (s->st->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

orvi_stream *orvi_live_video(orvi_player *p) { return live(p, p ? p->sel_video : -1); }
orvi_stream *orvi_live_audio(orvi_player *p) { return live(p, p ? p->sel_audio : -1); }
const orvi_stream *orvi_live_video(const orvi_player *p) { return orvi_live_video(const_cast<orvi_player *>(p)); }
const orvi_stream *orvi_live_audio(const orvi_player *p) { return orvi_live_audio(const_cast<orvi_player *>(p)); }

extern "C" {

ORVI_API int32_t orvi_select(orvi_player *p, int32_t video, int32_t audio, int32_t sub_primary,
                             int32_t sub_secondary) {
  ORVI_ENTRY(p, change_open);

  const struct {
    int32_t arg;
    int32_t kind;
    const char *msg;
  } want[4] = {
      {video, ORVI_KIND_VIDEO, "stream %d is not video"},
      {audio, ORVI_KIND_AUDIO, "stream %d is not audio"},
      {sub_primary, ORVI_KIND_SUBTITLE, "stream %d is not a subtitle"},
      {sub_secondary, ORVI_KIND_SUBTITLE, "stream %d is not a subtitle"},
  };
  for (const auto &w : want)
    if (w.arg >= p->nb_streams) return orvi_set_err(p, ORVI_ERR_RANGE, "stream index out of range");
  // The range check has to finish first: it makes w.arg a valid index here. Negative arguments
  // name no stream and skip the test.
  for (const auto &w : want)
    if (w.arg >= 0 && p->streams[w.arg].kind != w.kind)
      return orvi_set_err(p, ORVI_ERR_INVALID, w.msg, w.arg);

  // The order of want must match the numbers slot() takes. With sub_primary = -2 and the rest -1,
  // only i = 2 writes, and sel_sub_primary becomes -1.
  for (int i = 0; i < 4; ++i) {
    if (want[i].arg >= 0)
      *slot(p, i) = want[i].arg;
    else if (want[i].arg == kClear)
      *slot(p, i) = -1;
  }

  // A new selection invalidates whatever overlay the old one left on screen.
  p->last_cue_clock[0] = p->last_cue_clock[1] = 0;
  orvi_subs_forget_shown(p, true);
  return 0;
}

// An unknown which, say 4, gives -1 just as an empty slot does.
ORVI_API int32_t orvi_selected(orvi_player *p, int32_t which) {
  ORVI_ENTRY(p, query, -1);
  const int32_t *s = slot(p, which);
  return s ? *s : -1;
}

}  // extern "C"
