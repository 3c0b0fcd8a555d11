/* A host backend written in C: a sink whose clock follows the audio written,
 * installed through the public header alone. It plays a clip to its end and
 * checks what reached each slot. Usage: c_host CLIP */
#include "orvi.h"

#include <stdio.h>
#include <string.h>

typedef struct {
  int presents, configures, writes, clears, flushes, discontinuities;
  int64_t audio_end;      /* end of the audio written, -1 before any */
  int32_t rate, channels;
  int64_t last_pts;
  int bad;                /* a slot saw something it should not */
} sink;

static int present(void *user, const orvi_hw_frame *hw, const orvi_video_frame *sw, int64_t pts,
                   int64_t duration) {
  sink *s = user;
  if (hw || !sw || !sw->data[0] || sw->linesize[0] <= 0 || duration <= 0 || pts < s->last_pts) s->bad++;
  s->last_pts = pts;
  s->presents++;
  return 0;
}

static int32_t configure(void *user, int32_t rate, int32_t channels, int32_t format, const char *layout) {
  sink *s = user;
  if (format != 3 || !layout) s->bad++;
  s->rate = rate;
  s->channels = channels;
  s->configures++;
  return 0;
}

static int write_audio(void *user, uint8_t *const *planes, const int32_t *sizes, int32_t samples,
                       int64_t pts) {
  sink *s = user;
  if (!planes || !planes[0] || !sizes || sizes[0] < samples * s->channels * 4) s->bad++;
  if (pts >= 0 && s->rate > 0) s->audio_end = pts + (int64_t)samples * 10000000 / s->rate;
  s->writes++;
  return 0;
}

static int64_t audio_clock(void *user) { return ((sink *)user)->audio_end; }
static int audio_flush(void *user) { ((sink *)user)->flushes++; ((sink *)user)->audio_end = -1; return 0; }
static int subtitle_clear(void *user) { ((sink *)user)->clears++; return 0; }
static int discontinuity(void *user, int64_t pos) { (void)pos; ((sink *)user)->discontinuities++; return 0; }

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  sink s;
  memset(&s, 0, sizeof s);
  s.audio_end = -1;
  s.last_pts = -1;

  orvi_backend b;
  memset(&b, 0, sizeof b);
  b.abi = 2;
  b.name = "c-sink";
  b.user = &s;
  b.video_present = present;
  b.audio_configure = configure;
  b.audio_write = write_audio;
  b.audio_clock = audio_clock;
  b.audio_flush = audio_flush;
  b.subtitle_clear = subtitle_clear;
  b.audio_discontinuity = discontinuity;

  /* Until the first audio is written the system clock runs in real time: a
   * frame a loaded machine gets to late then is presented all the same. */
  orvi_player *p = orvi_open_path(argv[1], "{\"drop_ms\":60000}");
  if (!p) {
    fprintf(stderr, "open: %s\n", orvi_last_open_error());
    return 1;
  }
  int r = orvi_install_backend(p, &b);
  if (r != 0 || strcmp(orvi_backend_name(p), "c-sink") != 0) return 1;
  if (orvi_select(p, 0, 1, -2, -2) != 0) return 1;
  if (orvi_seek(p, 0, 0) != 0) return 1;
  orvi_play(p);
  for (int i = 0; i < 100000 && (r = orvi_pump(p, 0)) != 2; ++i)
    if (r < 0) break;
  const char *status = orvi_status_json(p);
  /* The seek lands on the first video frame (0.021 s): the one audio packet
   * that ends before it is skipped, 94 of the clip's 95 are written. */
  int ok = r == 2 && s.bad == 0 && s.presents == 50 && s.writes == 94 && s.configures == 1 &&
           s.clears == 2 && s.flushes == 1 && s.discontinuities == 1 &&
           strstr(status, "\"backend\":\"c-sink\"") && strstr(status, "\"backend_abi\":2");
  if (!ok)
    fprintf(stderr, "r=%d bad=%d presents=%d writes=%d configures=%d clears=%d flushes=%d disc=%d\n%s\n",
            r, s.bad, s.presents, s.writes, s.configures, s.clears, s.flushes, s.discontinuities,
            status);
  orvi_close(p);
  return ok ? 0 : 1;
}
