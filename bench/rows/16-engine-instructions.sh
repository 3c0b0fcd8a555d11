# The opens and playback of 15-engine counted in instructions under
# callgrind, on the 10 s 1080p clip: the same on every run, where CPU time on
# a shared machine can move by a third from one run to the next. Skipped
# without valgrind; about two minutes. Seeks are left out: an accurate seek
# stops decoding forward after 3 s of real time, which callgrind's slowdown
# reaches after a few frames, so their counts would be of seeks cut short.
#   open: 20 opens and closes, counted inside orvi_open_path and orvi_close,
#     against libavformat's open + find_stream_info + close;
#   play: the whole program, the engine through the fake (engine_bench play)
#     against `ffmpeg -threads 1 -i CLIP -f null -`.
if command -v valgrind >/dev/null; then
  ebench="$build/bench/orvi_engine_bench"
  irefs() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | awk '/Collected :/{print $NF}'; }
  ff_irefs() { irefs ffmpeg -nostdin -loglevel error -threads 1 "$@" -f null -; }
  o_open=$(irefs --toggle-collect='orvi_open_path' --toggle-collect='orvi_close' "$ebench" open "$clip" 20)
  f_open=$(irefs --toggle-collect='avformat_open_input' --toggle-collect='avformat_find_stream_info' \
    --toggle-collect='avformat_close_input' "$ebench" avopen "$clip" 20)
  o_play=$(irefs "$ebench" play "$clip")
  f_play=$(ff_irefs -i "$clip")
  printf '%-28s %14s %14s %8s\n' "open+close x20 (instr)" "$o_open" "$f_open" "$(ratio "$o_open" "$f_open")"
  printf '%-28s %14s %14s %8s\n' "play 10s 1080p (instr)" "$o_play" "$f_play" "$(ratio "$o_play" "$f_play")"
fi
