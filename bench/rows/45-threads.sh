# Decoder threads ("decoder_threads", --threads): wall and CPU time side by
# side with ffmpeg on its default threads (as many as the machine has cores),
# accurate seeks threaded against single-threaded, and 4K60 10-bit HEVC in
# frames per second, single-threaded and threaded, beside ffmpeg's (there the
# ratio is orvi's frames per second over ffmpeg's: higher is better).

# timed CMD...: the best wall and the best CPU time of $reps runs, "wall_s cpu_s".
timed() {
  local best_wall="" best_cpu="" cpu mem status start end wall
  for _ in $(seq "$reps"); do
    start=$(date +%s%N)
    read -r cpu mem status < <("$measure" "$@")
    end=$(date +%s%N)
    [ "$status" = 0 ] || { echo "benchmark command failed: $*" >&2; exit 1; }
    wall=$(awk "BEGIN{printf \"%.3f\", ($end - $start) / 1e9}")
    if [ -z "$best_wall" ] || awk "BEGIN{exit !($wall < $best_wall)}"; then best_wall=$wall; fi
    if [ -z "$best_cpu" ] || awk "BEGIN{exit !($cpu < $best_cpu)}"; then best_cpu=$cpu; fi
  done
  echo "$best_wall $best_cpu"
}

printf '\n%-34s %9s %9s %7s %9s %9s %7s\n' "threads (wall, cpu in s)" "orvi wall" "ffmpeg" ratio "orvi cpu" "ffmpeg" ratio
wall_row() {
  local name=$1 ow=$2 oc=$3 fw=$4 fc=$5
  printf '%-34s %9s %9s %7s %9s %9s %7s\n' "$name" "$ow" "$fw" "$(ratio "$ow" "$fw")" "$oc" "$fc" \
    "$(ratio "$oc" "$fc")"
}

read -r ow oc < <(timed "$orvi" play "$clip60" --output fake --budget 0 --threads 0)
read -r fw fc < <(timed ffmpeg -nostdin -loglevel error -i "$clip60" -f null -)
wall_row "play 60s 1080p, threads 0" "$ow" "$oc" "$fw" "$fc"

read -r ow oc < <(timed "$orvi" framemd5 "$clip60" --threads 0)
read -r fw fc < <(timed ffmpeg -nostdin -loglevel error -i "$clip60" -map 0:v:0 -f framemd5 -)
wall_row "framemd5 60s 1080p, threads 0" "$ow" "$oc" "$fw" "$fc"

# Accurate seeks: mean ms per seek as the seek test reports them.
seek_mean() {
  "$orvi" play "$clip" --output fake --seek-test 8 --video 0 --audio none --budget 0 --threads "$1" |
    awk '/^seek /{s+=$(NF-1); c++} END{printf "%.3f", s/c}'
}
one=$(seek_mean 1)
many=$(seek_mean 0)
printf '%-34s %9s %9s %7s\n' "accurate seek 1080p (ms): 0 / 1" "$many" "$one" "$(ratio "$many" "$one")"

# 4 s of 4K at 60 fps, 10-bit HEVC, made once (x265 on one thread: slow).
uhd="$dir/2160p60-hevc10.mkv"
if [ ! -s "$uhd" ]; then
  ff -f lavfi -i testsrc2=size=3840x2160:rate=60:duration=4 -c:v libx265 -preset ultrafast \
    -x265-params "log-level=error:$x265_one_thread:keyint=60" -pix_fmt yuv420p10le "$uhd.tmp.mkv"
  mv "$uhd.tmp.mkv" "$uhd"
fi
frames=240
fps() { awk "BEGIN{printf \"%.1f\", $frames / $1}"; }
read -r o1 _ < <(timed "$orvi" play "$uhd" --output fake --budget 0 --threads 1)
read -r o0 _ < <(timed "$orvi" play "$uhd" --output fake --budget 0 --threads 0)
read -r f1 _ < <(timed ffmpeg -nostdin -loglevel error -threads 1 -i "$uhd" -f null -)
read -r f0 _ < <(timed ffmpeg -nostdin -loglevel error -i "$uhd" -f null -)
printf '%-34s %9s %9s %7s\n' "4K60 hevc 10-bit fps: 1 thread" "$(fps "$o1")" "$(fps "$f1")" "$(ratio "$f1" "$o1")"
printf '%-34s %9s %9s %7s\n' "4K60 hevc 10-bit fps: threads 0" "$(fps "$o0")" "$(fps "$f0")" "$(ratio "$f0" "$o0")"
