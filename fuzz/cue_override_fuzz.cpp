// Cue overrides, windows, next-cue replies, the delay and rendering with
// arbitrary texts, times and buffer sizes, on one player kept for the whole
// run (a small video with SRT, ASS and PGS subtitles): every reply keeps to
// its contract, checked against the cue store itself (the answer codes, the
// cues a window holds and their order, an override read back as it was
// stored, replies within the buffer given, overlays within the canvas).
//
// Input: up to 64 operations, each a byte and its arguments (see the list in
// make-seeds.sh). The player is put back as it was before each input: no
// overrides, no delay, the first text stream selected, at the start.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common.h"
#include "subs/subs.h"

namespace {

// Opened once in LLVMFuzzerInitialize and closed at exit. Whatever one input changes in it reaches
// the next, unless reset() undoes it.
orvi_player *g_p = nullptr;
// Set before the call is made, so a seek or pump that fails still makes reset() seek back to 0.
bool g_moved = false;  // the last input seeked or pumped
// Shared scratch of 1 MiB for replies that need room. The next query into it overwrites the text,
// so it is parsed or measured at once.
std::vector<char> g_big(1 << 20);

constexpr int64_t kMaxDelay = 6'000'000'000;

void json(const char *text, const char *what) {
  if (!is_json(text)) finding(std::string(what) + " is not JSON: " + (text ? text : "(null)"));
}

// Only negative answers need a message; zero and the positive codes are ordinary outcomes.
void with_message(orvi_player *p, int r, const char *what) {
  if (r < 0 && !*orvi_last_error(p)) finding(std::string(what) + " answered " + std::to_string(r) + " without a message");
}

// The stream a query names, as the queries resolve it; nullptr when none.
const orvi_stream *resolved(const orvi_player *p, int32_t stream) {
  // The selected primary may itself be negative when nothing is selected; the range test below
  // then gives nullptr.
  if (stream < 0) stream = p->sel_sub_primary;
  if (stream < 0 || stream >= p->nb_streams || p->streams[stream].kind != ORVI_KIND_SUBTITLE) return nullptr;
  return &p->streams[stream];
}

// Added through orvi_add_ticks, which saturates, so a time near the 64-bit limits does not
// overflow as a plain sum would.
int64_t delayed(const orvi_player *p, int64_t t) { return orvi_add_ticks(t, p->subtitle_delay_ticks); }

// An override as it is stored: carriage returns dropped, line feeds as \N.
std::string stored(const std::string &text) {
  // For example "a\r\nb" becomes the four characters a, backslash, N, b. A lone carriage return
  // simply disappears.
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') out += "\\N";
    else out += c;
  }
  return out;
}

// Reports a missing key by its name, so the callers can go straight to reading the value.
const orvi_json_value *member(const orvi_json_value *v, const char *name) {
  const orvi_json_value *m = orvi_json_member(v, name);
  if (!m) finding(std::string("a cue element without \"") + name + "\"");
  return m;
}

void override_op(orvi_player *p, Bytes &in) {
  const auto stream = in.take<int8_t>();
  const auto cue = in.take<int16_t>();
  const auto raw = in.take<uint16_t>();
  // The low 14 bits give the length, up to 16383 and so on both sides of the 8192 limit; the top
  // bit asks for removal. The text is taken from the input even for a removal: 0x8005 removes and
  // still uses up 5 bytes.
  const std::string bytes = in.text(raw & 0x3fff);
  const bool remove = raw & 0x8000;
  const std::string text = bytes.c_str();  // a host's text ends at its NUL

  const orvi_stream *s = resolved(p, stream);
  int expect = 0;
  // The order matters: the cue may only be indexed once the stream and the ordinal are known to be
  // good, and an image cue is refused for its kind before its text is measured. A text of 8192
  // bytes is accepted, one of 8193 is not, and a removal has no length to refuse.
  if (!s || cue < 0 || cue >= s->nb_cues) expect = ORVI_ERR_RANGE;
  else if (s->cues[cue].kind != orvi_cue_kind::text) expect = ORVI_ERR_UNSUPPORTED;
  else if (!remove && text.size() > 8192) expect = ORVI_ERR_INVALID;
  const int r = orvi_sub_set_cue_override(p, stream, cue, remove ? nullptr : text.c_str());
  if (r != expect) finding("an override answered " + std::to_string(r) + " instead of " + std::to_string(expect));
  if (r != 0) return;
  const orvi_cue &c = s->cues[cue];
  // Fails both ways: a removal that leaves an override, or a text that leaves none. An empty text
  // is still an override, so it must be stored as non-null.
  if (remove != !c.override) finding("the override was not stored as asked");
  // JSON carries UTF-8, so other bytes cannot be expected to come back exactly as they were given.
  if (remove || !is_utf8(text)) return;

  // Read back through a window at the cue's start.
  const int64_t at = delayed(p, c.start_ticks);
  // A window takes a cue whose start is at or before its end and whose end is after its start.
  // With both at 100, the test 100 > 100 fails. The delayed times are compared because saturation
  // can also make them equal.
  if (delayed(p, c.end_ticks) <= at) return;  // an empty cue is in no window
  const int n = orvi_sub_peek_window(p, s->index, at, at, g_big.data(), static_cast<int32_t>(g_big.size()));
  if (n <= 0) finding("the window at an overridden cue's start answered " + std::to_string(n));
  orvi_json_doc *d = orvi_json_read(g_big.data(), std::strlen(g_big.data()));
  if (!d) finding(std::string("window not JSON: ") + g_big.data());
  // Other cues may overlap this instant, so the cue is looked up by its ordinal instead of being
  // expected first.
  bool seen = false;
  for (size_t i = 0; i < orvi_json_array_size(orvi_json_root(d)); ++i) {
    const orvi_json_value *e = orvi_json_array_at(orvi_json_root(d), i);
    if (orvi_json_int(member(e, "ordinal")) != cue) continue;
    seen = true;
    size_t len = 0;
    const orvi_json_value *o = member(e, "override");
    const char *got = orvi_json_string(o, &len);
    if (!got || std::string(got, len) != stored(text))
      finding("the override reads back as " + std::string(got ? got : "(none)", got ? len : 6) + " for " + stored(text));
  }
  // The elements and the string belong to the document, so it is freed only after the last
  // comparison.
  orvi_json_free(d);
  if (!seen) finding("the overridden cue is not in the window at its start");
}

void clear_op(orvi_player *p, Bytes &in) {
  const auto stream = in.take<int8_t>();
  // Counted before the call, which removes what is being counted. A negative stream means every
  // subtitle stream here, not the selected one as in resolved().
  int expect = 0;
  for (int i = 0; i < p->nb_streams; ++i)
    if (p->streams[i].kind == ORVI_KIND_SUBTITLE && (stream < 0 || stream == i))
      for (int32_t k = 0; k < p->streams[i].nb_cues; ++k) expect += p->streams[i].cues[k].override != nullptr;
  if (stream >= 0 && (stream >= p->nb_streams || p->streams[stream].kind != ORVI_KIND_SUBTITLE)) expect = ORVI_ERR_RANGE;
  const int r = orvi_sub_clear_overrides(p, stream);
  if (r != expect) finding("clearing the overrides answered " + std::to_string(r) + " instead of " + std::to_string(expect));
}

void window_op(orvi_player *p, Bytes &in) {
  const auto stream = in.take<int8_t>();
  const auto start = in.take<int64_t>(), end = in.take<int64_t>();
  const auto cap = in.take<int16_t>();
  // Exactly as large as the capacity passed, so a write past it leaves the allocation, where a
  // sanitizer can see it. The 'x' filling keeps a NUL found later from being one that was there
  // before the call.
  std::vector<char> dst(cap > 0 ? static_cast<size_t>(cap) : 1, 'x');
  const int r = orvi_sub_peek_window(p, stream, start, end, dst.data(), cap);
  const orvi_stream *s = resolved(p, stream);
  // Bad bounds or no room are expected to be answered before the stream is looked at, so this test
  // comes before the one for a missing stream.
  if (end < start || cap <= 0) {
    if (r != ORVI_ERR_INVALID) finding("a window of no room or backwards answered " + std::to_string(r));
    return;
  }
  if (!s) {
    if (r != ORVI_ERR_RANGE) finding("a window of no stream answered " + std::to_string(r));
    return;
  }
  int expect = 0;
  for (int32_t i = 0; i < s->nb_cues; ++i) {
    const orvi_cue &c = s->cues[i];
    // With no delay, a cue from 100 to 200 is in the window 50 to 100 but not in 200 to 300: the
    // start counts, the end does not. Image cues are never counted.
    expect += c.kind == orvi_cue_kind::text && delayed(p, c.start_ticks) <= end && delayed(p, c.end_ticks) > start;
  }
  if (r == ORVI_ERR_INVALID) {
    if (dst[0] != 0) finding("a window too large for its buffer left text behind");
    const int again = orvi_sub_peek_window(p, stream, start, end, g_big.data(), static_cast<int32_t>(g_big.size()));
    // A text of n characters needs n + 1 bytes, so a refusal is right only when its length reaches
    // the capacity: with 10 bytes, 9 characters fit and 10 do not.
    if (again != expect || std::strlen(g_big.data()) < static_cast<size_t>(cap))
      finding("a window refused for its size answers " + std::to_string(again) + " given room");
    return;
  }
  if (r != expect) finding("a window holds " + std::to_string(r) + " cues of " + std::to_string(expect));
  if (std::memchr(dst.data(), 0, dst.size()) == nullptr) finding("a window without its NUL");
  orvi_json_doc *d = orvi_json_read(dst.data(), std::strlen(dst.data()));
  if (!d || orvi_json_type_of(orvi_json_root(d)) != ORVI_JSON_ARRAY) finding(std::string("window not a JSON array: ") + dst.data());
  const orvi_json_value *a = orvi_json_root(d);
  if (static_cast<int>(orvi_json_array_size(a)) != r) finding("a window's count and its elements disagree");
  int64_t prev = INT64_MIN;
  for (size_t i = 0; i < orvi_json_array_size(a); ++i) {
    const orvi_json_value *e = orvi_json_array_at(a, i);
    const int64_t cs = orvi_json_int(member(e, "start_ticks")), ce = orvi_json_int(member(e, "end_ticks"));
    // The reply gives delayed times, so they are compared with the window's bounds as they are.
    if (cs > end || ce <= start) finding("a window holds a cue outside it");
    // Kept in the order of the stored starts, which the delay shifts alike
    // (up to saturation at the limits).
    if (cs < prev) finding("a window out of order");
    prev = cs;
  }
  orvi_json_free(d);
}

void next_op(orvi_player *p, Bytes &in) {
  const auto stream = in.take<int8_t>();
  const auto cap = in.take<int16_t>();
  std::vector<char> dst(cap > 0 ? static_cast<size_t>(cap) : 1, 'x');
  const int r = orvi_next_subtitle(p, stream, dst.data(), cap);
  if (cap <= 0) {
    if (r != ORVI_ERR_INVALID) finding("a next cue into no room answered " + std::to_string(r));
    return;
  }
  if (!resolved(p, stream)) {
    if (r != ORVI_ERR_RANGE) finding("a next cue of no stream answered " + std::to_string(r));
    return;
  }
  // 0 means a cue was written and 2 that none is left.
  if (r == 0) {
    if (std::memchr(dst.data(), 0, dst.size()) == nullptr) finding("a next cue without its NUL");
    json(dst.data(), "next cue");
  } else if (r == ORVI_ERR_INVALID) {
    // Too small: the same cue comes with room enough.
    const int again = orvi_next_subtitle(p, stream, g_big.data(), static_cast<int32_t>(g_big.size()));
    // An answer of 2 here would mean that the refused call had already moved past the cue.
    if (again != 0 || std::strlen(g_big.data()) < static_cast<size_t>(cap))
      finding("a next cue refused for its size answers " + std::to_string(again) + " given room");
  } else if (r != 2) {
    finding("a next cue answered " + std::to_string(r));
  }
}

void delay_op(orvi_player *p, Bytes &in) {
  const auto v = in.take<int64_t>();
  if (orvi_set_subtitle_delay(p, v) != 0) finding("the delay was refused");
  // Any value is accepted and clamped: 7'000'000'000 must read back as 6'000'000'000.
  if (orvi_subtitle_delay(p) != std::clamp(v, -kMaxDelay, kMaxDelay))
    finding("a delay of " + std::to_string(v) + " reads back as " + std::to_string(orvi_subtitle_delay(p)));
}

void render_op(orvi_player *p, Bytes &in) {
  const auto at = in.take<int64_t>();
  const int r = orvi_render_subtitle(p, at);
  with_message(p, r, "orvi_render_subtitle");
  if (r > 1 || (r < 0 && r != ORVI_ERR_DECODER && r != ORVI_ERR_NOMEM)) finding("render answered " + std::to_string(r));
  if (r != 0) return;
  int w = 0, h = 0, x = 0, y = 0;
  uint32_t hash = 0;
  orvi_fake_last_overlay(p, &w, &h, &x, &y, &hash);
  // Images are cropped to what they show, both slots in one: inside the
  // text canvas (the video's frame) and the image cues' rectangles.
  int64_t x0 = 0, y0 = 0, x1 = 64, y1 = 48;
  // Slot 2 is the primary subtitle and slot 3 the secondary. Every image cue of a selected stream
  // widens the bounds, whether or not it shows at this time, so the check is a loose one: a cue at
  // x 60 and 20 wide moves the right edge from 64 to 80.
  for (int slot : {2, 3}) {
    const int sel = orvi_selected(p, slot);
    if (sel < 0) continue;
    const orvi_stream &s = p->streams[sel];
    for (int32_t i = 0; i < s.nb_cues; ++i) {
      const orvi_cue &c = s.cues[i];
      if (c.kind != orvi_cue_kind::image) continue;
      x0 = std::min<int64_t>(x0, c.x);
      y0 = std::min<int64_t>(y0, c.y);
      x1 = std::max<int64_t>(x1, int64_t{c.x} + c.w);
      y1 = std::max<int64_t>(y1, int64_t{c.y} + c.h);
    }
  }
  // Widened to 64 bits before adding, so a wild position cannot overflow and seem to fit.
  if (w > 0 && h > 0 && x >= x0 && y >= y0 && int64_t{x} + w <= x1 && int64_t{y} + h <= y1) return;
  finding("an overlay of " + std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(x) + "," +
          std::to_string(y) + " outside the canvas and the image cues");
}

void select_op(orvi_player *p, Bytes &in) {
  const auto primary = in.take<int8_t>(), secondary = in.take<int8_t>();
  const int before = orvi_selected(p, 2);
  const int r = orvi_select(p, -1, -1, primary, secondary);  // -1 keeps a slot, -2 clears it
  if (r != 0 && r != ORVI_ERR_INVALID && r != ORVI_ERR_RANGE) finding("select answered " + std::to_string(r));
  // With stream 1 selected, 3 gives 3, -2 gives -1 (none), and -1 leaves 1. Only the primary slot
  // is followed here.
  const int want = primary >= 0 ? primary : primary == -2 ? -1 : before;
  if (r == 0 && orvi_selected(p, 2) != want) finding("the primary selection is not as asked");
  if (r != 0 && orvi_selected(p, 2) != before) finding("a refused selection changed the primary one");
}

void cue_op(orvi_player *p, Bytes &in) {
  const auto ordinal = in.take<int32_t>();
  const int n = orvi_sub_count(p);
  // JSON and text are demanded for any ordinal, even a negative one or one past the end; only
  // sub_index_at tells inside from outside.
  json(orvi_sub_json(p, ordinal), "cue JSON");
  if (!orvi_sub_text(p, ordinal)) finding("no cue text");
  const bool inside = ordinal >= 0 && ordinal < n;
  if ((orvi_sub_index_at(p, ordinal) >= 0) != inside) finding("sub_index_at disagrees with the count");
}

void seek_op(orvi_player *p, Bytes &in) {
  const auto at = in.take<int64_t>();
  const auto fast = in.take<uint8_t>();
  g_moved = true;
  const int r = orvi_seek(p, at, fast & 1);
  with_message(p, r, "orvi_seek");
  if (r != 0 && r != ORVI_ERR_SEEK && r != ORVI_ERR_INVALID) finding("seek answered " + std::to_string(r));
}

void pump_op(orvi_player *p, Bytes &in) {
  const int calls = in.take<uint8_t>() % 16;
  g_moved = true;
  // At most 15 calls, ending at the first answer that is not 0.
  for (int i = 0; i < calls; ++i) {
    const int r = orvi_pump(p, 0);
    with_message(p, r, "orvi_pump");
    if (r > 2) finding("pump answered " + std::to_string(r));
    if (r != 0) break;
  }
}

void reset(orvi_player *p) {
  if (orvi_install_fake_backend(p, nullptr) != 0) finding("installing the fake");
  orvi_sub_clear_overrides(p, -1);
  orvi_set_subtitle_delay(p, 0);
  if (orvi_select(p, -1, -1, 1, -2) != 0) finding("selecting the text stream");
  // Seeking is skipped when nothing moved the player, which spares most of the work between
  // inputs.
  if (g_moved && orvi_seek(p, 0, 1) != 0) finding(std::string("seeking back: ") + orvi_last_error(p));
  g_moved = false;
  // Done every time, because next_op advances through the cues without setting g_moved.
  orvi_more_on_seek(p);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  quiet_ffmpeg();
  (void)source_bytes("cues.mkv");  // present, or stop here
  g_p = orvi_open_path(source_path("cues.mkv").c_str(), nullptr);
  if (!g_p) finding(std::string("the cue source did not open: ") + orvi_last_open_error());
  if (orvi_nb_streams(g_p) != 4 || orvi_sub_count(g_p) < 8) finding("the cue source is not as made");
  orvi_play(g_p);
  orvi_set_rate(g_p, 8.0);
  // libFuzzer has no hook for the end of a run, so the player is closed at exit.
  std::atexit([] { orvi_close(g_p); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  orvi_player *p = g_p;
  reset(p);
  Bytes in{data, size};
  for (int step = 0; step < 64 && in.n > 0; ++step) {
    // Saved inputs depend on this numbering and on the argument widths each operation takes;
    // changing either gives them another meaning. A byte of 12 runs window_op.
    switch (in.take<uint8_t>() % 10) {
      case 0: override_op(p, in); break;
      case 1: clear_op(p, in); break;
      case 2: window_op(p, in); break;
      case 3: next_op(p, in); break;
      case 4: delay_op(p, in); break;
      case 5: render_op(p, in); break;
      case 6: select_op(p, in); break;
      case 7: cue_op(p, in); break;
      case 8: seek_op(p, in); break;
      case 9: pump_op(p, in); break;
    }
  }
  json(orvi_status_json(p), "status JSON");
  return 0;
}
