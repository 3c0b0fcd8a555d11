# The Python package: a 60 s 1080p clip played through the fake from Python
# against the same through the C driver, and the cost of a backend written
# in Python per video frame (its slots also take the audio and the clock),
# measured on a small clip so that decoding does not drown it.
py=/usr/bin/python3
[ -x "$py" ] || py=$(command -v python3)
src=$(cd "$here/.." && pwd)
export ORVI_LIBRARY
ORVI_LIBRARY=$(cd "$build" && pwd)/liborvi.so
export PYTHONPATH="$src/python" PYTHONDONTWRITEBYTECODE=1

# The two commands take turns, so that a change in the machine's load
# between them does not count as a difference: "cpu mem cpu mem", best of each.
best_pair() {
  local a=$1 b=$2 acpu="" amem="" bcpu="" bmem="" cpu mem status
  for _ in $(seq "$reps"); do
    for side in a b; do
      read -r cpu mem status < <(eval "\"\$measure\" ${!side}")
      [ "$status" = 0 ] || { echo "benchmark command failed: ${!side}" >&2; exit 1; }
      if [ $side = a ]; then
        if [ -z "$acpu" ] || awk "BEGIN{exit !($cpu < $acpu)}"; then acpu=$cpu; amem=$mem; fi
      elif [ -z "$bcpu" ] || awk "BEGIN{exit !($cpu < $bcpu)}"; then bcpu=$cpu; bmem=$mem; fi
    done
  done
  echo "$acpu $amem $bcpu $bmem"
}
read -r pcpu pmem ccpu cmem < <(best_pair "'$py' '$src/bench/python-play.py' fake '$clip60'" "'$orvi' play '$clip60' --output fake --budget 0")
row "python fake 60s (vs C)" "$pcpu" "$pmem" "$ccpu" "$cmem"
read -r scpu smem vcpu vmem < <(best_pair "'$py' -c 'import orvi; orvi.library()'" "'$orvi' version")
row "python start-up (vs C)" "$scpu" "$smem" "$vcpu" "$vmem"

small="$dir/240p60.mkv"
if [ ! -s "$small" ]; then
  ff -f lavfi -i testsrc2=size=320x240:rate=25:duration=60 \
     -f lavfi -i sine=frequency=440:sample_rate=48000:duration=60 \
     -c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p -c:a aac -b:a 128k "$small.tmp.mkv"
  mv "$small.tmp.mkv" "$small"
fi
read -r bcpu _ fcpu _ < <(best_pair "'$py' '$src/bench/python-play.py' backend '$small'" "'$py' '$src/bench/python-play.py' fake '$small'")
calls=$("$py" "$src/bench/python-play.py" backend "$small")
frames=$(awk '{print $2}' <<<"$calls")
per_frame=$(awk "BEGIN{printf \"%.1f\", ($bcpu - $fcpu) * 1e6 / $frames}")
printf '%-28s %10s %10s %8s  (%s)\n' "python backend us/frame" "$per_frame" "" "" "$calls"
