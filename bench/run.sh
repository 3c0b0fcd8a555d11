#!/usr/bin/env bash
# Runs each benchmark side by side with its ffmpeg counterpart on generated
# clips and prints one table of ratios (engine / ffmpeg; lower is better).
set -euo pipefail
build=${1:-build}
reps=${REPS:-3}
orvi="$build/orvi"
measure="$build/bench/orvi_measure"
dir="$build/bench/clips"
mkdir -p "$dir"

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# 1080p H.264 + AAC, 10 s, key frames every 2 s.
clip="$dir/1080p.mkv"
if [ ! -s "$clip" ]; then
  ff -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 \
     -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 \
     -c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p -c:a aac -b:a 128k "$clip.tmp.mkv"
  mv "$clip.tmp.mkv" "$clip"
fi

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

# Playback to the end through the fake backend vs decoding with ffmpeg.
read -r ocpu omem < <(best "$orvi" play "$clip" --budget 0)
read -r fcpu fmem < <(best ffmpeg -nostdin -loglevel error -threads 1 -i "$clip" -f null -)
row "play 1080p h264+aac" "$ocpu" "$omem" "$fcpu" "$fmem"

# Accurate seeks: mean time per seek vs ffmpeg's -ss with one frame out.
n=8
seek_ms=$("$orvi" play "$clip" --seek-test "$n" --video 0 --audio none --budget 0 |
  awk '/^seek /{s+=$(NF-1); c++} END{printf "%.3f", s/c}')
total=0
for i in $(seq 0 $((n - 1))); do
  t=$(awk "BEGIN{printf \"%.3f\", 10 * $i / $n}")
  start=$(date +%s%N)
  ffmpeg -nostdin -loglevel error -threads 1 -ss "$t" -i "$clip" -frames:v 1 -f null -
  end=$(date +%s%N)
  total=$((total + end - start))
done
ff_ms=$(awk "BEGIN{printf \"%.3f\", $total / $n / 1e6}")
printf '%-28s %10s %10s %8s\n' "accurate seek 1080p (ms)" "$seek_ms" "$ff_ms" "$(ratio "$seek_ms" "$ff_ms")"
