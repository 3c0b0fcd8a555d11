#include "output.h"

#include <unistd.h>

#include <cstdio>

#include "common.h"
#ifdef ORVI_HAVE_SDL
#include "sdl/sdl_output.h"
#endif

namespace cli {
namespace {

#ifdef ORVI_HAVE_SDL
sdl::Output *open_window(orvi_player *p, const std::string &file, std::string *why) {
  size_t slash = file.find_last_of('/');
  std::string title = "orvi - " + (slash == std::string::npos ? file : file.substr(slash + 1));
  sdl::Output *o = sdl::open(sdl::setup_of(p, title, file), why);
  if (!o) return nullptr;
  int r = orvi_install_backend(p, &o->table);
  if (r != 0) {
    *why = "cannot install the SDL backend: " + user_message(r, orvi_last_error(p));
    sdl::close(o);
    return nullptr;
  }
  // Video alone has no audio clock, and the video-driven clock runs as fast
  // as frames are presented: the system clock plays it in real time.
  if (orvi_selected(p, 1) < 0) orvi_set_config(p, "{\"clock_system\":true}");
  return o;
}
#endif

}  // namespace

bool valid_output(const std::string &name) { return name == "auto" || name == "sdl" || name == "fake"; }

bool install_output(orvi_player *p, const std::string &which, const std::string &file,
                    const std::string &fake_options, sdl::Output **window) {
  *window = nullptr;
  // Options for the fake say which output is meant.
  if (which == "sdl" || (which == "auto" && fake_options.empty())) {
    std::string why;
#ifdef ORVI_HAVE_SDL
    *window = open_window(p, file, &why);
    if (*window) return true;
#else
    (void)file;
    why = "this orvi was built without SDL2";
#endif
    if (which == "sdl") {
      fail("play", "cannot play through SDL: %s", why.c_str());
      return false;
    }
    // Only people read this: scripts that read stderr see errors alone.
    if (isatty(STDERR_FILENO))
      std::fprintf(stderr, "orvi play: %s; playing through the fake backend\n", why.c_str());
  }
  if (orvi_install_fake_backend(p, fake_options.empty() ? nullptr : fake_options.c_str()) != 0) {
    fail_player("play", "cannot install the fake backend", p);
    return false;
  }
  return true;
}

int play_sdl(orvi_player *p, sdl::Output *window, bool status, bool fast) {
#ifdef ORVI_HAVE_SDL
  int rc = sdl::play(p, window, status, fast);
#else
  (void)status;
  (void)fast;
  int rc = kExitFail;
#endif
  // The player first: it points at the table inside the output.
  orvi_close(p);
  close_sdl(window);
  return rc;
}

void close_sdl(sdl::Output *window) {
#ifdef ORVI_HAVE_SDL
  sdl::close(window);
#else
  (void)window;
#endif
}

}  // namespace cli
