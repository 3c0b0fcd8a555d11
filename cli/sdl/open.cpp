// Opening and closing the SDL output, and its backend table.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "sdl/sdl_output.h"

namespace cli::sdl {
namespace {

void no_log(void *, int, SDL_LogPriority, const char *) {}

// SDL picks the invisible "offscreen" driver by itself when there is no
// display; a window there shows nobody anything, so it counts only when the
// user asked for such a driver by name.
bool headless_driver_not_asked_for(const char *driver) {
  if (!driver || (SDL_strcasecmp(driver, "offscreen") != 0 && SDL_strcasecmp(driver, "dummy") != 0))
    return false;
  const char *asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  return !asked || !SDL_strcasestr(asked, driver);
}

std::string no_display_reason() {
  const char *x = std::getenv("DISPLAY"), *w = std::getenv("WAYLAND_DISPLAY");
  if ((!x || !*x) && (!w || !*w))
    return "no display to open a window on (DISPLAY and WAYLAND_DISPLAY are not set)";
  return "no display to open a window on";
}

// The slots this output fills. Every slot gets `user`, which is the Output.
void fill_table(Output *o) {
  orvi_backend &t = o->table;
  t = orvi_backend{};
  // ABI 2, so that audio_configure_ex is asked, and says no: this output
  // plays PCM only, compressed audio is decoded by the engine.
  t.abi = 2;
  t.name = "sdl";
  t.user = o;
  // No hw_* slots: the engine decodes video in software and hands over
  // planes, which SDL uploads as they are.
  t.video_present = video_present;
  t.video_set_hdr = video_set_hdr;
  t.audio_configure = audio_configure;
  t.audio_write = audio_write;
  t.audio_clock = audio_clock;
  t.audio_flush = audio_flush;
  t.audio_configure_ex = audio_configure_ex;
  // Each subtitle slot's image on its own, instead of subtitle_overlay and
  // subtitle_clear, so that a primary and a secondary stream show together.
  t.subtitle_overlay_slot = subtitle_overlay_slot;
  // No audio_discontinuity: audio_flush, which comes just before it, has
  // already emptied the queue and forgotten the old time line.
}

}  // namespace

QuietStderr::QuietStderr() {
  std::fflush(stderr);
  saved = dup(STDERR_FILENO);
  int null = ::open("/dev/null", O_WRONLY);
  if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
  if (null >= 0) ::close(null);
}

QuietStderr::~QuietStderr() {
  if (saved < 0) return;
  dup2(saved, STDERR_FILENO);
  ::close(saved);
}

Output *open(const Setup &setup, std::string *why) {
  SDL_LogSetOutputFunction(no_log, nullptr);
  auto *o = new Output;
  o->setup = setup;
  o->deinterlace = is_interlaced(setup.field_order);
  fill_table(o);
  auto fail = [&](const std::string &text) {
    *why = text;
    close(o);
    return nullptr;
  };

  {
    QuietStderr quiet;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail(std::string("cannot start SDL video: ") + SDL_GetError());
  }
  if (headless_driver_not_asked_for(SDL_GetCurrentVideoDriver())) return fail(no_display_reason());
  if (setup.audio) {
    // Opened now, for the stream's declared format, so that a missing device
    // is known before playback starts; audio_configure keeps it when the
    // format is the same.
    std::string reason;
    bool started = false;
    {
      QuietStderr quiet;
      started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    }
    if (!started) return fail(std::string("no audio device: ") + SDL_GetError());
    if (!open_device(o, setup.sample_rate, setup.channels, &reason))
      return fail("cannot open an audio device: " + reason);
  }

  SDL_Rect bounds{0, 0, 1280, 720};
  SDL_GetDisplayUsableBounds(0, &bounds);
  int ww = 0, wh = 0;
  window_size_for(setup, bounds, &ww, &wh);
  o->window = SDL_CreateWindow(setup.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               ww, wh, SDL_WINDOW_RESIZABLE);
  if (!o->window) return fail(std::string("cannot open a window: ") + SDL_GetError());
  // No vsync: presenting must not block the loop that also feeds the audio.
  o->renderer = SDL_CreateRenderer(o->window, -1, 0);
  if (!o->renderer) return fail(std::string("cannot draw in the window: ") + SDL_GetError());
  SDL_RendererInfo info{};
  SDL_GetRendererInfo(o->renderer, &info);
  o->software = !(info.flags & SDL_RENDERER_ACCELERATED);
  SDL_SetRenderDrawColor(o->renderer, 0, 0, 0, 255);
  if (setup.width <= 0) make_text_screen(o);
  render(o);
  return o;
}

void close(Output *o) {
  if (!o) return;
  close_device(o);
  for (Overlay &ov : o->overlays)
    if (ov.tex) SDL_DestroyTexture(ov.tex);
  for (Picture &pic : o->pictures)
    if (pic.tex) SDL_DestroyTexture(pic.tex);
  if (o->text) SDL_DestroyTexture(o->text);
  if (o->osd) SDL_DestroyTexture(o->osd);
  close_text(o);
  if (o->renderer) SDL_DestroyRenderer(o->renderer);
  if (o->window) SDL_DestroyWindow(o->window);
  deinterlace_reset(o);
  sws_freeContext(o->sws);
  av_frame_free(&o->converted);
  delete o;
  SDL_Quit();
}

}  // namespace cli::sdl
