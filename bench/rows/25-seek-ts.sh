# Accurate seeks in MPEG-TS, whose demuxer seeks by time stamp: mean time per
# seek vs ffmpeg's -ss with one frame out, on the same clip remuxed.
ts_clip="$dir/1080p.ts"
if [ ! -s "$ts_clip" ]; then
  ff -i "$clip" -c copy "$ts_clip.tmp.ts"
  mv "$ts_clip.tmp.ts" "$ts_clip"
fi
n=8
seek_ms=$("$orvi" play "$ts_clip" --output fake --seek-test "$n" --video 0 --audio none --budget 0 |
  awk '/^seek /{s+=$(NF-1); c++} END{printf "%.3f", s/c}')
total=0
for i in $(seq 0 $((n - 1))); do
  t=$(awk "BEGIN{printf \"%.3f\", 10 * $i / $n}")
  start=$(date +%s%N)
  ffmpeg -nostdin -loglevel quiet -threads 1 -ss "$t" -i "$ts_clip" -frames:v 1 -f null -
  end=$(date +%s%N)
  total=$((total + end - start))
done
ff_ms=$(awk "BEGIN{printf \"%.3f\", $total / $n / 1e6}")
printf '%-28s %10s %10s %8s\n' "accurate seek 1080p ts (ms)" "$seek_ms" "$ff_ms" "$(ratio "$seek_ms" "$ff_ms")"
