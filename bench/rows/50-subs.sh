# Subtitles: the whole-source scan of a 60 s 1080p clip with 1,000 SRT cues
# against ffmpeg decoding the same track; then the steps of one text
# hand-over at 1920x1080 (libass rendering, canvas clearing, compositing).
subclip="$dir/1080p-60s-1000-srt.mkv"
if [ ! -s "$subclip" ]; then
  awk 'function t(s,  ms) { ms = int(s * 1000 + 0.5);
      return sprintf("%02d:%02d:%02d,%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000) }
    BEGIN { for (i = 0; i < 1000; i++) { s = i * 0.06; printf "%d\n%s --> %s\nCue %d\nsecond line\n\n", i + 1, t(s), t(s + 0.05), i } }' \
    > "$dir/1000.srt"
  ff -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=60 -i "$dir/1000.srt" -map 0:v -map 1:s \
     -c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p -c:s srt "$subclip.tmp.mkv"
  mv "$subclip.tmp.mkv" "$subclip"
fi
read -r ocpu omem < <(best "$build/bench/orvi_subs_bench" scan "$subclip")
read -r fcpu fmem < <(best ffmpeg -nostdin -loglevel error -i "$subclip" -map 0:s -c:s ass -f null -)
row "subtitle scan 1080p 60s" "$ocpu" "$omem" "$fcpu" "$fmem"

"$build/bench/orvi_subs_bench" handover 1920 1080 | while IFS=': ' read -r key value; do
  printf '%-28s %10s\n' "handover 1080p $key" "$value"
done
