// The outputs 'orvi play' plays through: a window and the audio device
// (SDL, when the build found SDL2), or the built-in fake backend.
#pragma once

#include <string>

#include "orvi.h"

namespace cli {

namespace sdl {
struct Output;
}

// The values of --output.
bool valid_output(const std::string &name);

// Installs on p the output named `which`: "sdl", "fake" or "auto" (SDL when
// a display and, for a source with audio, an audio device can be opened;
// else the fake, with a note on a terminal). For SDL, *window is the output,
// to be played with play_sdl; for the fake it stays null and the caller plays
// as before. False after printing why (exit status 1).
bool install_output(orvi_player *p, const std::string &which, const std::string &file,
                    const std::string &fake_options, sdl::Output **window);

// Plays p through the SDL output with its keys and progress line, then
// closes the player and the output. The exit status.
int play_sdl(orvi_player *p, sdl::Output *window, bool status, bool fast);

// Closes the SDL output of a player that is already closed; null is allowed.
void close_sdl(sdl::Output *window);

}  // namespace cli
