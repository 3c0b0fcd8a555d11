// A subtitle file given as bytes through the host callbacks, added to a small
// video source: the addition either makes a new subtitle entry or fails with
// a clear code (and a message where one is due) leaving the stream table as
// it was; then the file's stream is selected and every cue query, window,
// next-cue reply, delay, override and render through the fake must keep to
// its contract (JSON replies, sizes within the buffer, overlays within the
// canvas), and the sanitizers watch memory and leaks.
//
// Input: one control byte, then the file. Its low three bits pick the name
// hint, the next three misbehaving callbacks, bit 6 the secondary slot too,
// bit 7 no video selected (the renderer's default canvas).
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common.h"
#include "subs/subs.h"
#include "support/faulty_io.h"

namespace {

const char *const kNames[] = {"clip.srt", "clip.ass", "clip.ssa", "clip.vtt",
                              "clip.sup", nullptr,    "",         "clip.mkv"};
struct CallbackFault {
  Fault fault;
  int64_t n;
};
const CallbackFault kFaults[8] = {{Fault::none, 0},         {Fault::none, 0},
                                  {Fault::no_seek, 0},      {Fault::no_size, 0},
                                  {Fault::size_unknown, 0}, {Fault::short_reads, 6},
                                  {Fault::read_fails_from, 1}, {Fault::more_than_asked, 0}};

std::vector<uint8_t> g_video;
int64_t g_video_end = 0;

// The number of elements of a JSON array reply, -1 when it is none.
long array_size(const char *text) {
  orvi_json_doc *d = orvi_json_read(text, std::strlen(text));
  long n = -1;
  if (d && orvi_json_type_of(orvi_json_root(d)) == ORVI_JSON_ARRAY) n = static_cast<long>(orvi_json_array_size(orvi_json_root(d)));
  orvi_json_free(d);
  return n;
}

struct Run {
  orvi_player *p;
  int32_t stream;
  int canvas_w = 0, canvas_h = 0;  // the frame text cues are drawn on

  void json(const char *text, const char *what) {
    if (!is_json(text)) finding(std::string(what) + " is not JSON: " + (text ? text : "(null)"));
  }
  void code(int r, const char *what) {
    if (r < ORVI_ERR_AUDIO_CONFIG) finding(std::string(what) + " answered " + std::to_string(r));
    if (r < 0 && r != ORVI_ERR_INVALID && r != ORVI_ERR_NOMEM && r != ORVI_ERR_RANGE && !*orvi_last_error(p))
      finding(std::string(what) + " answered " + std::to_string(r) + " without a message");
  }

  void render(int64_t at) {
    const int r = orvi_render_subtitle(p, at);
    code(r, "orvi_render_subtitle");
    if (r < 0 || r > 1) return;
    int w = 0, h = 0, x = 0, y = 0;
    uint32_t hash = 0;
    if (orvi_fake_last_overlay(p, &w, &h, &x, &y, &hash) != 0) finding("no fake");
    // Cropped to what it shows, inside the canvas.
    if (r == 0 && (w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > canvas_w || y + h > canvas_h))
      finding("an overlay of " + std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(x) + "," +
              std::to_string(y) + " on a canvas of " + std::to_string(canvas_w) + "x" + std::to_string(canvas_h));
  }

  void queries() {
    const int n = orvi_sub_count(p);
    const orvi_stream *s = &p->streams[stream];
    if (n != s->nb_cues) finding("sub_count " + std::to_string(n) + " for " + std::to_string(s->nb_cues) + " cues");
    int64_t first = INT64_MAX, last = INT64_MIN;
    for (int i = 0; i < n; ++i) {
      if (i < 64) {
        json(orvi_sub_json(p, i), "cue JSON");
        if (!orvi_sub_text(p, i)) finding("no cue text");
      }
      if (orvi_sub_index_at(p, i) != stream) finding("cue " + std::to_string(i) + " is not in the new stream");
      const orvi_cue &c = s->cues[i];
      if (c.kind != orvi_cue_kind::text) finding("an image cue in an external file");
      if (c.end_ticks < c.start_ticks) finding("a cue ending before it starts");
      first = std::min(first, c.start_ticks);
      last = std::max(last, c.end_ticks);
    }
    if (orvi_sub_index_at(p, n) != -1) finding("a stream for the cue past the last");
    json(orvi_sub_json(p, n), "JSON past the last cue");

    // The whole window, and one too small for it.
    std::vector<char> big(1 << 20);
    int r = orvi_sub_peek_window(p, stream, INT64_MIN, INT64_MAX, big.data(), static_cast<int32_t>(big.size()));
    if (r >= 0 && array_size(big.data()) != r) finding(std::string("window of ") + std::to_string(r) + " cues: " + big.data());
    if (r >= 0 && r != n) finding("the whole window holds " + std::to_string(r) + " of " + std::to_string(n) + " cues");
    if (r < 0 && r != ORVI_ERR_INVALID) code(r, "orvi_sub_peek_window");
    if (r >= 0) {
      const auto len = static_cast<int32_t>(std::strlen(big.data()));
      std::vector<char> small(static_cast<size_t>(len));  // one short of the NUL
      if (len > 0 && orvi_sub_peek_window(p, stream, INT64_MIN, INT64_MAX, small.data(), len) != ORVI_ERR_INVALID)
        finding("a window one byte too small was written");
      if (len > 0 && small[0] != 0) finding("a window too small left text behind");
    }
    if (n > 0) {
      r = orvi_sub_peek_window(p, -1, first, first, big.data(), static_cast<int32_t>(big.size()));
      if (r >= 0 && array_size(big.data()) != r) finding(std::string("window at the first start: ") + big.data());
    }

    // The next cues from the start, each JSON, until there are none.
    orvi_more_on_seek(p);
    char next[8192];
    int k = 0;
    for (; k <= n; ++k) {
      r = orvi_next_subtitle(p, stream, next, sizeof next);
      if (r == 2) break;
      if (r == ORVI_ERR_INVALID) {  // a long cue: the same one again, into room enough
        r = orvi_next_subtitle(p, stream, big.data(), static_cast<int32_t>(big.size()));
        if (r == 0) json(big.data(), "next long cue");
        else finding("a long next cue answered " + std::to_string(r));
      } else if (r == 0) {
        json(next, "next cue");
      } else {
        finding("orvi_next_subtitle answered " + std::to_string(r));
      }
    }
    if (k > n) finding("more next cues than cues");
    char tiny[4];
    r = orvi_next_subtitle(p, stream, tiny, sizeof tiny);
    if (r != 2 && r != ORVI_ERR_INVALID) finding("next cue into 4 bytes answered " + std::to_string(r));

    // Rendering at the edges of the cues, with and without overrides and a delay.
    const int64_t times[] = {0, first, first == INT64_MAX ? 0 : first + 1, last == INT64_MIN ? 0 : last - 1,
                             last, g_video_end / 2, INT64_MIN, INT64_MAX};
    for (int64_t at : times) render(at);
    for (int i = 0; i < n && i < 3; ++i) {
      r = orvi_sub_set_cue_override(p, stream, i, i == 1 ? nullptr : "{\\b1}over\nride\r");
      if (r != 0) finding("an override of cue " + std::to_string(i) + " answered " + std::to_string(r));
    }
    for (int64_t delay : {int64_t{12'345'678}, int64_t{-7'000'000'000}, INT64_MAX}) {
      if (orvi_set_subtitle_delay(p, delay) != 0) finding("the delay was refused");
      for (int64_t at : times) render(orvi_add_ticks(at, orvi_subtitle_delay(p)));
    }
    // Cues 0 and 2 have overrides (cue 1's was removed).
    r = orvi_sub_clear_overrides(p, stream);
    if (r != (n >= 1) + (n >= 3)) finding("clearing the overrides removed " + std::to_string(r));
    orvi_set_subtitle_delay(p, 0);
    render(first);
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  quiet_ffmpeg();
  g_video = source_bytes("video.mkv");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  FaultyIo video(g_video);
  orvi_io vio = video.io();
  orvi_player *p = orvi_open_io(&vio, "video.mkv", nullptr);
  if (!p) finding(std::string("the video source did not open: ") + orvi_last_open_error());
  g_video_end = orvi_duration_ticks(p);
  if (control & 0x80) orvi_select(p, -2, -1, -1, -1);  // -2 clears a slot, -1 keeps it
  if (orvi_install_fake_backend(p, nullptr) != 0) finding("installing the fake");

  const CallbackFault &f = kFaults[(control >> 3) & 7];
  FaultyIo file(std::vector<uint8_t>(data + 1, data + size), f.fault, f.n);
  orvi_io io = file.io();
  const int before = orvi_nb_streams(p);
  const int64_t t0 = orvi_now_ns();
  const int32_t index = orvi_add_external_subtitle_io(p, &io, kNames[control & 7]);
  if (orvi_now_ns() - t0 > 5'000'000'000) finding("the addition took over 5 s");
  if (index < 0) {
    Run{p, -1}.code(index, "orvi_add_external_subtitle_io");
    if (index != ORVI_ERR_OPEN && index != ORVI_ERR_DECODER && index != ORVI_ERR_NOMEM)
      finding("the addition answered " + std::to_string(index));
    if (orvi_nb_streams(p) != before) finding("a failed addition changed the stream table");
  } else {
    if (index != before || orvi_nb_streams(p) != before + 1) finding("the new entry is not the last");
    const char *js = orvi_stream_json(p, index);
    if (!is_json(js) || !std::strstr(js, "\"external\":1") || !std::strstr(js, "\"kind\":\"subtitle\""))
      finding(std::string("the new entry's JSON: ") + js);
    if (orvi_select(p, -1, -1, index, control & 0x40 ? index : -1) != 0) finding(std::string("selecting it: ") + orvi_last_error(p));
    Run run{p, index};
    if (control & 0x80) run.canvas_w = 1280, run.canvas_h = 720;
    else run.canvas_w = 64, run.canvas_h = 48;
    run.queries();
    run.json(orvi_fake_log_json(p), "fake log");
  }
  orvi_close(p);
  return 0;
}
