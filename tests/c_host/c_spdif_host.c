/* A host backend written in C that takes compressed audio as an IEC 61937
 * bitstream, installed through the public header alone. It plays a clip to
 * its end, seeks to the middle and plays on, and checks the header of every
 * burst it is handed: the preamble words Pa and Pb, the data type in Pc, the
 * payload length in Pd, the payload's sync word, the zero padding after it,
 * the burst's size, and that the bursts' times follow each other.
 * Usage: c_spdif_host CLIP CODEC RATE CHANNELS DATA_TYPE */
#include "orvi.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
  const char *codec;
  int32_t want_rate, want_channels, data_type;
  int32_t rate, channels; /* as accepted */
  int configure_ex, pcm_configures, bursts, flushes, discontinuities;
  int64_t audio_end;  /* end of the last burst, -1 when not known */
  int64_t next_pts;   /* where the next burst should begin, -1 after a flush */
  int bad;
  char why[256];
} sink;

static void fail(sink *s, const char *what, long long got) {
  if (!s->bad) snprintf(s->why, sizeof s->why, "burst %d: %s (%lld)", s->bursts, what, got);
  s->bad++;
}

static unsigned word(const uint8_t *b, size_t i) { return (unsigned)b[2 * i] | ((unsigned)b[2 * i + 1] << 8); }

/* The repetition period of one burst, in bytes of the transport. */
static int32_t burst_size(const sink *s) {
  switch (s->data_type) {
    case 1: return 1536 * 4;   /* AC-3 */
    case 11: return 512 * 4;   /* DTS type I */
    case 12: return 1024 * 4;  /* DTS type II */
    case 13: return 2048 * 4;  /* DTS type III */
    case 21: return 6144 * 4;  /* E-AC-3 */
    case 22: return 61440;     /* TrueHD: one MAT frame */
    default: return -1;
  }
}

static unsigned payload_sync(const sink *s) {
  if (!strcmp(s->codec, "dts")) return 0x7FFE;
  if (!strcmp(s->codec, "truehd")) return 0x079E; /* MAT start code */
  return 0x0B77;                                  /* AC-3 and E-AC-3 */
}

static int32_t configure(void *user, int32_t rate, int32_t channels, int32_t format, const char *layout) {
  (void)rate, (void)channels, (void)format, (void)layout;
  ((sink *)user)->pcm_configures++;
  return 0;
}

static int32_t configure_ex(void *user, int32_t rate, int32_t channels, int32_t format, const char *layout,
                            const char *codec, const uint8_t *extradata, int32_t extradata_size) {
  sink *s = user;
  (void)extradata, (void)extradata_size;
  s->configure_ex++;
  if (format != 1 || !codec || strcmp(codec, s->codec) != 0 || !layout) return -1;
  s->rate = rate;
  s->channels = channels;
  return 0;
}

static int write_audio(void *user, uint8_t *const *planes, const int32_t *sizes, int32_t frames, int64_t pts) {
  sink *s = user;
  const uint8_t *b = planes ? planes[0] : NULL;
  const int32_t size = sizes ? sizes[0] : 0;
  s->bursts++;
  if (s->rate <= 0) {
    fail(s, "audio written without an accepted bitstream", frames);
    return 0;
  }
  if (!b || size < 8) {
    fail(s, "no burst", size);
    return 0;
  }
  if (s->channels <= 0 || size != frames * s->channels * 2) fail(s, "size is not the frames given", size);
  if (size != burst_size(s)) fail(s, "burst size", size);
  if (word(b, 0) != 0xF872) fail(s, "Pa", word(b, 0));
  if (word(b, 1) != 0x4E1F) fail(s, "Pb", word(b, 1));
  if ((word(b, 2) & 0x7F) != (unsigned)s->data_type) fail(s, "Pc data type", word(b, 2) & 0x7F);
  if (word(b, 2) & 0x80) fail(s, "Pc error flag", word(b, 2));
  {
    const int in_bytes = !strcmp(s->codec, "eac3") || !strcmp(s->codec, "truehd");
    const unsigned pd = word(b, 3);
    const size_t payload = in_bytes ? pd : (pd + 7) / 8;
    size_t i;
    if (pd == 0 || (!in_bytes && pd % 8 != 0)) fail(s, "Pd", pd);
    if (payload + 8 > (size_t)size) {
      fail(s, "Pd beyond the burst", pd);
      return 0;
    }
    if (word(b, 4) != payload_sync(s)) fail(s, "payload sync word", word(b, 4));
    for (i = 8 + ((payload + 1) & ~(size_t)1); i < (size_t)size; ++i)
      if (b[i]) {
        fail(s, "padding not zero at", (long long)i);
        break;
      }
  }
  if (pts < 0) {
    fail(s, "no time", pts);
  } else {
    /* Within one access unit (TrueHD's are 1/1200 s) of where the last ended. */
    if (s->next_pts >= 0 && (pts < s->next_pts - 10000 || pts > s->next_pts + 10000))
      fail(s, "time does not follow the last burst", pts - s->next_pts);
    s->next_pts = pts + (int64_t)frames * 10000000 / s->rate;
    s->audio_end = s->next_pts;
  }
  return 0;
}

static int64_t audio_clock(void *user) { return ((sink *)user)->audio_end; }
static int audio_flush(void *user) {
  sink *s = user;
  s->flushes++;
  s->audio_end = -1;
  s->next_pts = -1;
  return 0;
}
static int discontinuity(void *user, int64_t pos) {
  (void)pos;
  ((sink *)user)->discontinuities++;
  return 0;
}

static int play_to_end(orvi_player *p) {
  int r = 0, i;
  for (i = 0; i < 100000 && (r = orvi_pump(p, 0)) != 2; ++i)
    if (r < 0) break;
  return r;
}

int main(int argc, char **argv) {
  sink s;
  orvi_backend b;
  orvi_player *p;
  char config[96], want[160];
  int first_run, r, ok;
  const char *status;
  if (argc < 6) return 2;
  memset(&s, 0, sizeof s);
  s.codec = argv[2];
  s.want_rate = (int32_t)strtol(argv[3], NULL, 10);
  s.want_channels = (int32_t)strtol(argv[4], NULL, 10);
  s.data_type = (int32_t)strtol(argv[5], NULL, 10);
  s.audio_end = -1;
  s.next_pts = -1;

  memset(&b, 0, sizeof b);
  b.abi = 2;
  b.name = "c-spdif";
  b.user = &s;
  b.audio_configure = configure;
  b.audio_configure_ex = configure_ex;
  b.audio_write = write_audio;
  b.audio_clock = audio_clock;
  b.audio_flush = audio_flush;
  b.audio_discontinuity = discontinuity;

  snprintf(config, sizeof config, "{\"passthrough\":\"%s\"}", s.codec);
  p = orvi_open_path(argv[1], config);
  if (!p) {
    fprintf(stderr, "open: %s\n", orvi_last_open_error());
    return 1;
  }
  if (orvi_install_backend(p, &b) != 0 || orvi_select(p, -2, -1, -2, -2) != 0) return 1;
  orvi_play(p);
  r = play_to_end(p);
  first_run = s.bursts;
  if (r == 2 && orvi_seek(p, orvi_duration_ticks(p) / 2, 0) == 0) r = play_to_end(p);

  status = orvi_status_json(p);
  snprintf(want, sizeof want, "\"audio_out\":\"bitstream:%s\",\"audio_transport\":{\"rate\":%d,\"channels\":%d,",
           s.codec, (int)s.want_rate, (int)s.want_channels);
  ok = r == 2 && s.bad == 0 && s.configure_ex == 1 && s.pcm_configures == 0 && s.rate == s.want_rate &&
       s.channels == s.want_channels && first_run > 0 && s.bursts > first_run && s.bursts < 2 * first_run &&
       s.flushes == 1 && s.discontinuities == 1 && strstr(status, want) != NULL;
  if (!ok)
    fprintf(stderr, "r=%d bad=%d (%s) configure_ex=%d pcm=%d rate=%d channels=%d bursts=%d/%d flushes=%d disc=%d\n%s\n",
            r, s.bad, s.why, s.configure_ex, s.pcm_configures, (int)s.rate, (int)s.channels, first_run, s.bursts,
            s.flushes, s.discontinuities, status);
  orvi_close(p);
  return ok ? 0 : 1;
}
