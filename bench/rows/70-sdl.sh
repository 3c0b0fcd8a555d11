# Playback in real time through the SDL output (SDL's dummy video driver and
# its disk audio driver writing to /dev/null) against the fake backend, on
# 60 s of 1080p H.264 + AAC. Two baselines: the fake paced in real time by the
# system clock, the same work at the same pace, which measures what the output
# adds; and the fake as 'orvi play' runs it, as fast as decoding allows (a
# decoder woken once per frame costs more on its own, whatever the output).
sdl=(env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null "$orvi" play "$clip60" --output sdl)
if ! "${sdl[@]}" --start 59.5 >/dev/null 2>&1; then
  echo "sdl: skipped (this orvi has no SDL output)"
else
  read -r scpu smem < <(best "${sdl[@]}")
  read -r fcpu fmem < <(best "$orvi" play "$clip60" --output fake --budget 0)
  read -r rcpu rmem < <(best "$orvi" play "$clip60" --output fake --config '{"clock_system":true}')
  row "sdl / fake real-time" "$scpu" "$smem" "$rcpu" "$rmem"
  row "sdl / fake as fast" "$scpu" "$smem" "$fcpu" "$fmem"
fi
