// The SDL2 output of the command-line host: the picture and subtitles in a
// window, the sound on the audio device, and the backend table through which
// the engine feeds them. It is the worked example of a host backend: each
// slot says what the engine expects of it, and why it is done the way it is.
//
// Who calls what, all on the host's one thread:
//   engine, inside orvi_pump / orvi_seek:  the slots (video_present, audio_write, ...)
//   host loop, between pump calls:         show_due, render, set_paused, set_speed
// The engine hands a frame over up to one frame duration before its time; the
// slot only uploads it, and the host loop puts it on screen when the playback
// clock reaches it. No slot ever sleeps or waits for the screen.
//
// Files: open.cpp (SDL, window, device, the table), video.cpp (pictures),
// audio.cpp (queue and clock), overlay.cpp (subtitles), halve.cpp (the 2x2
// reduction), setup.cpp (what the streams say), host.cpp (the loop and keys).
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "common.h"
#include "orvi.h"

struct SwsContext;
struct AVFrame;
struct ass_library;
struct ass_renderer;
struct AVFilterGraph;
struct AVFilterContext;

namespace cli::sdl {

// What the output learns from the selected streams before the first frame.
struct Setup {
  std::string title;
  std::string path;  // the file played, "" when unknown
  // Without a picture, what the screen shows: the file's title tag and the
  // others it has (artist, album...), read by the host.
  std::string tag_title;
  std::vector<std::pair<std::string, std::string>> tags;
  int width = 0, height = 0;  // of the selected video stream; 0 without one
  int sar_num = 1, sar_den = 1;
  bool audio = false;  // an audio stream is selected
  int sample_rate = 0, channels = 0;  // as the stream declares them (0: unknown)
  // The video's colour tags as the file has them (FFmpeg's AVColorSpace and
  // AVColorRange numbers; 0 when untagged).
  int matrix = 0, range = 0;
  // The file says its video is interlaced (FFmpeg's AVFieldOrder; 0 when
  // unknown or progressive).
  int field_order = 0;
};

// How a picture's YUV turns into RGB.
struct Colours {
  bool bt709 = false;  // else BT.601
  bool full_range = false;
  bool operator==(const Colours &) const = default;
};
// The frame's own: full range for the "J" formats or a full-range tag; the
// tagged matrix, else BT.601 for full range (as JPEG) and for limited range
// by the height, as SDL and other players guess it.
Colours colours_of(const Setup &s, int pix_fmt, int height);
// SDL's conversion mode for c; false when SDL has none (full-range BT.709)
// and the host converts the picture itself.
bool sdl_mode_of(Colours c, SDL_YUV_CONVERSION_MODE *mode);

// Reads the setup of the player's selected streams; the colour tags from
// the file at path when one is given.
Setup setup_of(orvi_player *p, const std::string &title, const std::string &path = "");

// The text of member `key` of the top-level JSON object (a string without its
// quotes and unescaped only for \" and \\); "" when absent.
std::string json_member(const char *json, const char *key);

// One texture and the frame it holds.
struct Picture {
  SDL_Texture *tex = nullptr;
  Uint32 format = 0;
  int w = 0, h = 0;  // of the texture
  int64_t pts = 0, duration = 0;
  // SDL converts YUV with one process-wide mode, read by renderers when the
  // texture is made (OpenGL), filled (software) or drawn: each picture keeps
  // its own and sets it for all three.
  SDL_YUV_CONVERSION_MODE mode = SDL_YUV_CONVERSION_BT601;
  bool waiting = false;  // handed over by the engine, not yet on screen
};

// Enough for the one frame the engine hands over early, one more when the
// host loop runs late, and the one on screen.
constexpr int kPictures = 4;

// One subtitle slot's image, cropped to the pixels it covers.
struct Overlay {
  SDL_Texture *tex = nullptr;
  SDL_Rect area{};  // in the subtitle's coordinate space (the video frame's size)
};

// Samples in the device queue written at one speed.
struct QueuedRun {
  uint64_t bytes;
  double speed;
};

struct Audio {
  SDL_AudioDeviceID dev = 0;
  int rate = 0, channels = 0;  // of the float PCM the engine writes
  int buffer_samples = 0;      // the device's own buffer, heard after the queue
  double speed = 1.0;          // playback speed; other than 1 the samples are stretched
  // libavfilter's atempo at speeds other than 1: the sound played faster or
  // slower at its own pitch. What it holds back is counted in the clock.
  AVFilterGraph *tempo = nullptr;
  AVFilterContext *tempo_in = nullptr, *tempo_out = nullptr;
  int64_t tempo_in_samples = 0, tempo_out_samples = 0;  // since it was made
  bool ended = false;  // the stream ended: the stretcher gave up what it held
  // Since the last flush: where the written samples start and end on the
  // source's time line (-1 before any), what went into the device queue and
  // what the device had taken at the last reading.
  int64_t start_ticks = -1, end_ticks = -1;
  uint64_t queued_bytes = 0, taken_bytes = 0;
  std::deque<QueuedRun> runs;  // the samples still queued, oldest first
  int64_t taken_at_ns = 0;     // when taken_bytes last moved
  int64_t paused_at_ns = 0;    // while paused: when the device stopped
  int64_t last_heard = -1;     // the clock never goes back between flushes
  bool paused = true;
  int64_t writes = 0;
  // Kept across seeks and streams while the player runs: the gain applied to
  // the samples as they are queued, so a change is heard after what is
  // queued already (300 ms at most).
  double volume = 1.0;
  bool muted = false;
  std::vector<float> scaled;  // the samples at that gain, on their way to the queue
};

// libavfilter's bwdif, one picture out per frame in: each frame waits in it
// for the next one (the filter looks a field ahead), so what it holds is
// let out at a seek's landing while paused and at the end.
struct Deinterlacer {
  AVFilterGraph *graph = nullptr;
  AVFilterContext *in = nullptr, *out = nullptr;
  int w = 0, h = 0, format = -1;
  bool failed = false;  // the filter refused this format: frames pass as they are
  std::deque<std::pair<int64_t, int64_t>> times;  // pts and duration of the frames it holds
};

struct Stats {
  int64_t presented = 0;  // frames handed over by the engine
  int64_t shown = 0;      // frames put on screen
  int64_t skipped = 0;    // frames replaced by a later one before they were shown
  int64_t overlays = 0;
  int64_t last_drift_ticks = 0;  // clock minus pts of the last frame shown
  int64_t max_drift_ticks = 0, drift_sum_ticks = 0;
};

struct Output {
  orvi_backend table{};  // installed on the player; points back here through `user`
  SDL_Window *window = nullptr;
  SDL_Renderer *renderer = nullptr;
  bool software = false;  // a renderer without acceleration converts and scales on the CPU
  Setup setup;
  Picture pictures[kPictures];
  int on_screen = -1;  // index into pictures, -1 before the first frame
  SwsContext *sws = nullptr;  // the one conversion, for formats SDL has no texture for
  AVFrame *converted = nullptr;  // its output, padded as swscale needs, copied into the texture
  std::vector<uint8_t> half;  // a halved frame on its way to a software renderer
  Overlay overlays[2];  // per subtitle slot: 0 primary, 1 secondary
  SDL_Texture *text = nullptr;  // the title and tags of a file without a picture
  // The on-screen display: a line of text at the top for a while, and the
  // seek bar at the bottom while the mouse moves; times on the steady clock.
  SDL_Texture *osd = nullptr;
  SDL_Rect osd_area{};  // in the 1280 x 720 text canvas
  int64_t osd_until_ns = 0, bar_until_ns = 0;
  double bar_fraction = 0;  // how much of the duration lies before the clock
  // libass, kept once made (loading the fonts takes a while).
  ass_library *ass_lib = nullptr;
  ass_renderer *ass_render = nullptr;
  bool dirty = true;  // the window must be drawn again (resized, exposed, overlay changed)
  Audio audio;
  bool deinterlace = false;  // on for interlaced video; the d key toggles it
  Deinterlacer deint;
  Stats stats;
};

// Opens SDL, a window and, when setup.audio, the audio device. A display
// counts only when it is real or asked for by name (SDL_VIDEODRIVER=dummy or
// offscreen), since SDL falls back to an invisible one on its own. nullptr
// with *why set when something cannot be opened.
Output *open(const Setup &setup, std::string *why);
// Closes the window and the device. The player must be closed first: the
// engine keeps a pointer to the table.
void close(Output *o);

// While one lives, stderr goes nowhere: the audio libraries under SDL print
// their own complaints (no sound server, no sound card), and the host says
// what failed in one line instead.
struct QuietStderr {
  QuietStderr();
  ~QuietStderr();
  QuietStderr(const QuietStderr &) = delete;
  QuietStderr &operator=(const QuietStderr &) = delete;
  int saved = -1;
};

// ---- video.cpp --------------------------------------------------------------

int video_present(void *user, const orvi_hw_frame *hw, const orvi_video_frame *sw, int64_t pts,
                  int64_t duration);
int video_set_hdr(void *user, const orvi_hdr *hdr);
// Uploads the picture into a free texture, to wait for its time.
void take_picture(Output *o, const orvi_video_frame *f, int64_t pts, int64_t duration);
// Puts on screen the latest waiting frame whose time has come; the time of
// the next waiting frame, INT64_MAX when none waits.
int64_t show_due(Output *o, int64_t clock);
// Shows the latest waiting frame whatever its time.
void show_latest(Output *o);
// Shows the earliest waiting frame whatever its time (a seek while paused:
// the engine may hand over the next frame too); false when none waits.
bool show_first(Output *o);
// Forgets the frames not yet shown (before a seek: they belong to the old position).
void drop_waiting(Output *o);
bool has_waiting(const Output *o);
void render(Output *o);
// Where a picture of the display aspect w*sar:h goes in a window of ww x wh.
SDL_Rect fit(int ww, int wh, int w, int h, int sar_num, int sar_den);
// The size a new window gets for the picture: its own, halved until it fits.
void window_size_for(const Setup &s, const SDL_Rect &bounds, int *ww, int *wh);

// ---- deinterlace.cpp ----------------------------------------------------------

// Whether the field order says interlaced.
bool is_interlaced(int field_order);
// Puts f through bwdif and takes each picture that comes out (take_picture);
// false when the filter cannot take the frame (it is then taken as it is).
bool deinterlace(Output *o, const orvi_video_frame *f, int64_t pts, int64_t duration);
// Lets out the picture the filter holds, and starts it anew.
void deinterlace_drain(Output *o);
// Forgets what the filter holds (a seek: it belongs to the old position).
void deinterlace_reset(Output *o);
bool deinterlace_holds(const Output *o);

// ---- text.cpp ---------------------------------------------------------------

// The background of the screen of a file without a picture.
constexpr int kScreenGrey = 24;
// Reads the file's title and tags into s.
void read_tags(Setup *s, const std::string &path);
// Draws the title and tags of o->setup into o->text; false when libass
// cannot (the screen is then plain).
bool make_text_screen(Output *o);
// The plain screen with the text, in place of a picture.
void render_text_screen(Output *o);
// Shows text (ASS override tags allowed) on screen until `until_ns`.
void show_osd(Output *o, const std::string &text, int64_t until_ns);
// Draws the display and the seek bar where they are due, after the picture.
void render_osd(Output *o, int64_t now_ns);
// The seek bar's rows at the bottom of the window.
SDL_Rect seek_bar_rect(Output *o);
void close_text(Output *o);
// The steady clock, in ns.
int64_t steady_ns();

// ---- halve.cpp --------------------------------------------------------------

// Averages each 2x2 block of an 8-bit plane of w x h (both even) into dst.
void halve_plane(const uint8_t *src, int src_stride, int w, int h, uint8_t *dst, int dst_stride);

// The tallest picture SDL's automatic mode converts as SD (BT.601).
constexpr int kSdLines = 576;

// A YUV to RGB matrix in 2^13 fixed point.
struct YuvMatrix {
  int y_off, y_mul, r_v, g_u, g_v, b_u;
};
// The matrix SDL's automatic mode would pick for a picture of the source's
// height (BT.601 up to 576 lines, BT.709 above), or full-range BT.601.
YuvMatrix yuv_matrix(int source_height, bool full_range);
// The matrix of c, in either range.
YuvMatrix yuv_matrix(Colours c);

// Where each channel of a 32-bit pixel format lies.
struct RgbLayout {
  int r_shift = 0, g_shift = 0, b_shift = 0;
  uint32_t fill = 0;  // set in every pixel: an opaque alpha
};
// False for formats other than 8 bits per channel in 32-bit pixels.
bool rgb_layout(Uint32 format, RgbLayout *out);

// Halves a planar 4:2:0 picture of w x h (multiples of 4) and converts it in
// the same pass into 32-bit pixels of `layout`: each output pixel is the mean
// of a 2x2 block of luma with the chroma sample that covers it.
void halve_to_rgb(const uint8_t *const planes[3], const int strides[3], int w, int h, const YuvMatrix &m,
                  const RgbLayout &layout, uint8_t *dst, int pitch);

// ---- audio.cpp --------------------------------------------------------------

int32_t audio_configure(void *user, int32_t rate, int32_t channels, int32_t format,
                        const char *layout);
int audio_write(void *user, uint8_t *const *planes, const int32_t *sizes, int32_t samples,
                int64_t pts);
int64_t audio_clock(void *user);
int audio_flush(void *user);
int32_t audio_configure_ex(void *user, int32_t rate, int32_t channels, int32_t format,
                           const char *layout, const char *codec, const uint8_t *extradata,
                           int32_t extradata_size);
// Opens (or keeps) the device for rate and channels; false with SDL's reason.
bool open_device(Output *o, int rate, int channels, std::string *why);
void close_device(Output *o);
void set_paused(Output *o, bool paused);
// Plays the samples written from now on at `speed` (0.5 to 2), stretched in
// time at their own pitch: the engine never stretches audio, so this keeps
// the audio clock, and the picture with it, at that speed.
void set_speed(Output *o, double speed);
// The engine has written the last samples: what the stretcher holds goes
// to the device too.
void audio_end(Output *o);
// Nothing is left to hear.
bool audio_drained(Output *o);

// ---- overlay.cpp ------------------------------------------------------------

int subtitle_overlay_slot(void *user, int32_t slot, const uint8_t *rgba, int32_t width, int32_t height,
                          int32_t stride, int32_t x, int32_t y, int64_t start, int64_t duration);
// Draws both slots' overlays over the picture placed at `picture`.
void render_overlay(Output *o, const SDL_Rect &picture);

// ---- host.cpp -----------------------------------------------------------------

// The host's loop: it pumps the engine, puts frames on screen when their time
// comes, answers the keys and keeps the progress line.
struct Host {
  orvi_player *p = nullptr;
  Output *o = nullptr;
  bool paused = false;
  bool quit = false;      // the user asked to stop: a key, the window closed, SIGINT or SIGTERM
  bool finished = false;  // played to the end
  int error = 0;          // the pump failed with this code
  PumpWatch watch;        // failures the pump reported while playing on
  int speed = 0;          // index into the speeds of the [ and ] keys
  std::vector<int> subtitles;  // the source's subtitle streams, for the s key
  int subtitle = -1;           // index into subtitles; -1 none shown
  std::vector<int> audios;     // the source's audio streams, for the a key
  int64_t ended_ns = 0;        // when the pump first reported the end
  bool fast = false;           // the keys' seeks land on key frames
  // The data stopped this far short of the duration (a file cut short, or a
  // read error): where it stopped, -1 while it has not.
  int64_t ended_early_at = -1;
  bool tty = false;
  int64_t line_ns = 0;   // when the progress line was last written
  std::string note;      // what the last key did, on the progress line and on screen
  std::string shown_note;  // the note last put on screen
  bool dragging = false;   // the seek bar is being dragged
};

void host_start(Host *h, orvi_player *p, Output *o);
// One turn of the loop; false once playback is over (finished, quit or failed).
bool host_step(Host *h);
// A key press; the modifiers held with it (Shift makes s the screenshot key).
void handle_key(Host *h, SDL_Keycode key, Uint16 mod = KMOD_NONE);
// Seeks (accurately unless h->fast); while paused, the frame at the target
// is shown at once. Where the key frame before the target is far from it,
// the key frame is shown first, while the decoder goes on to the target.
void seek_to(Host *h, int64_t target);
// Seeks by delta from the clock, with the seek keys already waiting in the
// event queue added to it; past the end it stops on the last frame, paused.
void seek_by(Host *h, int64_t delta);
double speed_of(const Host *h);

// Plays through the window to the end or until the user quits, with the keys
// and the progress line; prints the report. The exit status.
int play(orvi_player *p, Output *o, bool status, bool fast = false);

}  // namespace cli::sdl
