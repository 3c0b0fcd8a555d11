#!/usr/bin/env bash
# Runs each benchmark side by side with its ffmpeg counterpart on generated
# clips and prints one table of ratios (engine / ffmpeg; lower is better).
# Usage: run.sh [BUILD [ROW...]]; each row is a file in bench/rows, sourced
# in name order with the helpers below (ROW names pick some, e.g. 10-play).
set -euo pipefail
build=${1:-build}
shift || true
here=$(cd "$(dirname "$0")" && pwd)
reps=${REPS:-3}
orvi="$build/orvi"
measure="$build/bench/orvi_measure"
dir="$build/bench/clips"
mkdir -p "$dir"

# The clips are made single-threaded and bit-exact, the same on every machine,
# so figures that depend on the bitstream (landings, frame types) do too.
# shellcheck source=../tests/fixtures/ff.sh
source "$here/../tests/fixtures/ff.sh"

# make_clip PATH SECONDS: 1080p H.264 + AAC with key frames every 2 s (x264
# puts B-frames where it sees fit), made once.
make_clip() {
  [ -s "$1" ] && return 0
  ff -f lavfi -i testsrc2=size=1920x1080:rate=25:duration="$2" \
     -f lavfi -i sine=frequency=440:sample_rate=48000:duration="$2" \
     -c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p -c:a aac -b:a 128k "$1.tmp.mkv"
  mv "$1.tmp.mkv" "$1"
}
clip="$dir/1080p.mkv"
make_clip "$clip" 10
# The same, 60 s long; every row that plays a minute uses it.
clip60="$dir/1080p60.mkv"
make_clip "$clip60" 60

# best CPU and memory of $reps runs: "cpu maxrss"
best() {
  local best_cpu="" best_mem=""
  for _ in $(seq "$reps"); do
    read -r cpu mem status < <("$measure" "$@")
    [ "$status" = 0 ] || { echo "benchmark command failed: $*" >&2; exit 1; }
    if [ -z "$best_cpu" ] || awk "BEGIN{exit !($cpu < $best_cpu)}"; then best_cpu=$cpu; fi
    if [ -z "$best_mem" ] || [ "$mem" -lt "$best_mem" ]; then best_mem=$mem; fi
  done
  echo "$best_cpu $best_mem"
}

ratio() { awk "BEGIN{printf \"%.2f\", $1 / $2}"; }

printf '%-28s %10s %10s %8s %10s %10s %8s\n' benchmark "orvi cpu" "ffmpeg" ratio "orvi KiB" "ffmpeg" ratio
row() {
  local name=$1 ocpu=$2 omem=$3 fcpu=$4 fmem=$5
  printf '%-28s %10s %10s %8s %10s %10s %8s\n' "$name" "$ocpu" "$fcpu" "$(ratio "$ocpu" "$fcpu")" \
    "$omem" "$fmem" "$(ratio "$omem" "$fmem")"
}

for row_file in "$here"/rows/*.sh; do
  name=$(basename "$row_file" .sh)
  if [ $# -gt 0 ]; then
    wanted=0
    for w in "$@"; do [ "$w" = "$name" ] && wanted=1; done
    [ $wanted = 1 ] || continue
  fi
  # shellcheck source=/dev/null
  source "$row_file"
done
