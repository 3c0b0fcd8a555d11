# Seeks, opens and playback of the 60 s 1080p clip side by side with FFmpeg,
# in CPU time, over $RUNS runs (5 unless set) in which the two sides take
# turns to go first. Each ratio is given as its mean and its spread (lowest
# to highest) over the runs.
#   seek: the CPU time of accurate seeks to ten targets spread over the GOPs
#     (engine_bench seek) against the sum, over the same targets, of
#     `ffmpeg -threads 1 -ss T -i CLIP -frames:v 1 -f null -` less ffmpeg's
#     start-up (the same command with -frames:v 0 and no -ss, the median of
#     three);
#   seek floor: the same seeks made by libavformat and libavcodec alone
#     (engine_bench avseek, video only): the engine's seeks against that
#     loop with the same skipping (what the engine adds), and the loop with
#     skipping against the loop without it (all that skipping unreferenced
#     frames can save on this clip); and the loop that also skips the
#     B-frames that are references against the plain skipping, with the
#     number of landing frames whose pixels then differ from a plain decode
#     in each run (what the decoders would save if references could go too,
#     and why they cannot; for the plain skipping that number must be 0);
#   open: 100 opens and closes in one process, against libavformat's
#     open + find_stream_info + close 100 times in one process;
#   play: the clip played to its end through the fake backend (engine_bench
#     play, which links the library alone) against
#     `ffmpeg -threads 1 -i CLIP -f null -`, CPU and peak memory.
runs=${RUNS:-5}
ebench="$build/bench/orvi_engine_bench"
targets="3.1 8.7 14.3 19.9 25.5 31.1 36.7 42.3 47.9 53.5"

cpu_of() { "$measure" "$@" | awk '{print $1}'; }
ff_startup() {
  local a b c
  a=$(cpu_of ffmpeg -nostdin -loglevel error -threads 1 -i "$clip60" -frames:v 0 -f null -)
  b=$(cpu_of ffmpeg -nostdin -loglevel error -threads 1 -i "$clip60" -frames:v 0 -f null -)
  c=$(cpu_of ffmpeg -nostdin -loglevel error -threads 1 -i "$clip60" -frames:v 0 -f null -)
  printf '%s\n%s\n%s\n' "$a" "$b" "$c" | sort -g | sed -n 2p
}
ff_seeks() {
  local total=0 t s
  for t in $targets; do
    s=$(ff_startup)
    t=$(cpu_of ffmpeg -nostdin -loglevel error -threads 1 -ss "$t" -i "$clip60" -frames:v 1 -f null -)
    total=$(awk "BEGIN{print $total + $t - $s}")
  done
  echo "$total"
}
# shellcheck disable=SC2086
orvi_seeks() { "$ebench" seek "$clip60" $targets 2>/dev/null | awk '{print $1}'; }
# shellcheck disable=SC2086
bare_seeks() { "$ebench" avseek "$clip60" "$1" $targets; }
# How many landing frames of two bare lines differ in their checksums.
differing() { awk -v a="$1" -v b="$2" 'BEGIN{n = split(a, x); split(b, y); d = 0; for (i = 3; i <= n; i++) d += x[i] != y[i]; print d}'; }

seek_r="" own_r="" floor_r="" refs_r="" changed="" changed_own="" open_r="" play_r="" mem_r=""
for run in $(seq "$runs"); do
  if [ $((run % 2)) = 1 ]; then
    o=$(orvi_seeks); f=$(ff_seeks); bsl=$(bare_seeks 1); bpl=$(bare_seeks 0); bbl=$(bare_seeks 2)
    oo=$("$ebench" open "$clip60" 100 | awk '{print $1}'); fo=$("$ebench" avopen "$clip60" 100 | awk '{print $1}')
    read -r op om _ < <("$measure" "$ebench" play "$clip60")
    read -r fp fm _ < <("$measure" ffmpeg -nostdin -loglevel error -threads 1 -i "$clip60" -f null -)
  else
    bbl=$(bare_seeks 2); bpl=$(bare_seeks 0); bsl=$(bare_seeks 1); f=$(ff_seeks); o=$(orvi_seeks)
    fo=$("$ebench" avopen "$clip60" 100 | awk '{print $1}'); oo=$("$ebench" open "$clip60" 100 | awk '{print $1}')
    read -r fp fm _ < <("$measure" ffmpeg -nostdin -loglevel error -threads 1 -i "$clip60" -f null -)
    read -r op om _ < <("$measure" "$ebench" play "$clip60")
  fi
  bs=${bsl%% *} bp=${bpl%% *} bb=${bbl%% *}
  seek_r="$seek_r $(ratio "$o" "$f")"
  own_r="$own_r $(ratio "$o" "$bs")"
  floor_r="$floor_r $(ratio "$bs" "$bp")"
  refs_r="$refs_r $(ratio "$bb" "$bs")"
  changed="$changed $(differing "$bpl" "$bbl")"
  changed_own="$changed_own $(differing "$bpl" "$bsl")"
  open_r="$open_r $(ratio "$oo" "$fo")"
  play_r="$play_r $(ratio "$op" "$fp")"
  mem_r="$mem_r $(ratio "$om" "$fm")"
  echo "run $run: seek $o/$f (bare $bs skipping, $bp not, $bb skipping B references too) open $oo/$fo play $op/$fp s, $om/$fm KiB" >&2
done
spread() {
  echo "$@" | awk '{min=$1; max=$1; s=0; for (i = 1; i <= NF; i++) { s += $i; if ($i < min) min = $i; if ($i > max) max = $i }
    printf "%.2f (%.2f..%.2f over %d runs)", s / NF, min, max, NF}'
}
# shellcheck disable=SC2086
{
  printf '%-28s %s\n' "seek 60s 1080p (cpu ratio)" "$(spread $seek_r)"
  printf '%-28s %s\n' "seek / bare same skipping" "$(spread $own_r)"
  printf '%-28s %s\n' "bare skipping / bare plain" "$(spread $floor_r)"
  printf '%-28s %s; landings changed:%s of %d (skipping unreferenced frames alone:%s)\n' "bare B refs too / skipping" \
    "$(spread $refs_r)" "$changed" "$(echo $targets | wc -w)" "$changed_own"
  printf '%-28s %s\n' "open+close x100 (cpu ratio)" "$(spread $open_r)"
  printf '%-28s %s\n' "play 60s 1080p (cpu ratio)" "$(spread $play_r)"
  printf '%-28s %s\n' "play 60s 1080p (mem ratio)" "$(spread $mem_r)"
}
