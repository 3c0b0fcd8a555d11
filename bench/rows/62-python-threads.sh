# The package's analysis calls with decoder threads ("decoder_threads"=0)
# beside PyAV on its default threads, wall time on the 60 s 1080p clip:
# frames() (every frame's pixels copied out), framemd5() and nine grab()s
# across the minute; then the same beside PyAV with its frame threads turned
# on ("pyav-auto"), which its default leaves off. PyAV is only needed here (Debian's python3-av); without
# it the row says so and is skipped.
py=/usr/bin/python3
[ -x "$py" ] || py=$(command -v python3)
src=$(cd "$here/.." && pwd)
export ORVI_LIBRARY
ORVI_LIBRARY=$(cd "$build" && pwd)/liborvi.so
export PYTHONPATH="$src/python" PYTHONDONTWRITEBYTECODE=1

printf '\n%-34s %9s %9s %7s %9s %9s %7s\n' "python threads (wall, cpu in s)" "orvi wall" "pyav" ratio "orvi cpu" "pyav" ratio
if ! "$py" -c 'import av' 2>/dev/null; then
  echo "python vs pyav: skipped, PyAV is missing (apt-get install python3-av)"
else
  # The two sides take turns, so a change in the machine's load counts for
  # both: best wall and best CPU time of each.
  # wall_pair TASK PYAV_SIDE
  wall_pair() {
    local best_ow="" best_oc="" best_pw="" best_pc="" cpu mem status start end wall side
    for _ in $(seq "$reps"); do
      for side in orvi "$2"; do
        start=$(date +%s%N)
        read -r cpu mem status < <("$measure" "$py" "$src/bench/python-threads.py" "$side" "$1" "$clip60")
        end=$(date +%s%N)
        [ "$status" = 0 ] || { echo "benchmark command failed: python-threads.py $side $1" >&2; exit 1; }
        wall=$(awk "BEGIN{printf \"%.3f\", ($end - $start) / 1e9}")
        if [ $side = orvi ]; then
          if [ -z "$best_ow" ] || awk "BEGIN{exit !($wall < $best_ow)}"; then best_ow=$wall; fi
          if [ -z "$best_oc" ] || awk "BEGIN{exit !($cpu < $best_oc)}"; then best_oc=$cpu; fi
        else
          if [ -z "$best_pw" ] || awk "BEGIN{exit !($wall < $best_pw)}"; then best_pw=$wall; fi
          if [ -z "$best_pc" ] || awk "BEGIN{exit !($cpu < $best_pc)}"; then best_pc=$cpu; fi
        fi
      done
    done
    printf '%-34s %9s %9s %7s %9s %9s %7s\n' "python $1 60s 1080p${3:-}" "$best_ow" "$best_pw" \
      "$(ratio "$best_ow" "$best_pw")" "$best_oc" "$best_pc" "$(ratio "$best_oc" "$best_pc")"
  }
  for task in frames framemd5 grab; do wall_pair "$task" pyav; done
  for task in frames framemd5 grab; do wall_pair "$task" pyav-auto " (auto)"; done
fi
