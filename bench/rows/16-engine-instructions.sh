# The seeks, opens and playback of 15-engine counted in instructions under
# callgrind, on the 10 s 1080p clip: the same on every run, where CPU time on
# a shared machine can move by a third from one run to the next. Skipped
# without valgrind; about three minutes.
#   seek: the instructions spent inside orvi_seek for four accurate seeks,
#     against the four `ffmpeg -threads 1 -ss T -i CLIP -frames:v 1 -f null -`
#     less ffmpeg's start-up (-frames:v 0 and no -ss) each;
#   open: 20 opens and closes, counted inside orvi_open_path and orvi_close,
#     against libavformat's open + find_stream_info + close;
#   play: the whole program, the engine through the fake (engine_bench play)
#     against `ffmpeg -threads 1 -i CLIP -f null -`.
if command -v valgrind >/dev/null; then
  ebench="$build/bench/orvi_engine_bench"
  irefs() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | awk '/Collected :/{print $NF}'; }
  ff_irefs() { irefs ffmpeg -nostdin -loglevel error -threads 1 "$@" -f null -; }
  seek_targets="1.1 3.1 5.5 7.9"
  # shellcheck disable=SC2086
  o_seek=$(irefs --toggle-collect='orvi_seek' "$ebench" seek "$clip" $seek_targets)
  f_start=$(ff_irefs -i "$clip" -frames:v 0)
  f_seek=0
  for t in $seek_targets; do
    n=$(ff_irefs -ss "$t" -i "$clip" -frames:v 1)
    f_seek=$((f_seek + n - f_start))
  done
  o_open=$(irefs --toggle-collect='orvi_open_path' --toggle-collect='orvi_close' "$ebench" open "$clip" 20)
  f_open=$(irefs --toggle-collect='avformat_open_input' --toggle-collect='avformat_find_stream_info' \
    --toggle-collect='avformat_close_input' "$ebench" avopen "$clip" 20)
  o_play=$(irefs "$ebench" play "$clip")
  f_play=$(ff_irefs -i "$clip")
  printf '%-28s %14s %14s %8s\n' "seek 10s 1080p (instr)" "$o_seek" "$f_seek" "$(ratio "$o_seek" "$f_seek")"
  printf '%-28s %14s %14s %8s\n' "open+close x20 (instr)" "$o_open" "$f_open" "$(ratio "$o_open" "$f_open")"
  printf '%-28s %14s %14s %8s\n' "play 10s 1080p (instr)" "$o_play" "$f_play" "$(ratio "$o_play" "$f_play")"
fi
