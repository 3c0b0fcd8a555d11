# The offline tools side by side with the ffmpeg tool on the 60 s 1080p H.264
# clip of run.sh and 60 s of AAC: framemd5, combine, and a grab at 30 s
# written as PNG.
audio60="$dir/audio-60s.mka"
if [ ! -s "$audio60" ]; then
  ff -f lavfi -i sine=frequency=660:sample_rate=48000:duration=60 -ac 2 -c:a aac -b:a 128k "$audio60.tmp.mka"
  mv "$audio60.tmp.mka" "$audio60"
fi
out="$dir/tools-out"
mkdir -p "$out"

read -r ocpu omem < <(best "$orvi" framemd5 "$clip60")
read -r fcpu fmem < <(best ffmpeg -nostdin -loglevel error -threads 1 -i "$clip60" -map 0:v:0 -f framemd5 -)
row "framemd5 60s 1080p" "$ocpu" "$omem" "$fcpu" "$fmem"

read -r ocpu omem < <(best "$orvi" combine "$clip60" "$audio60" "$out/orvi.mkv")
read -r fcpu fmem < <(best ffmpeg -nostdin -loglevel error -y -i "$clip60" -i "$audio60" \
  -map 0:v -map 1:a -c copy "$out/ffmpeg.mkv")
row "combine 60s 1080p + aac" "$ocpu" "$omem" "$fcpu" "$fmem"

read -r ocpu omem < <(best "$orvi" grab "$clip60" 30 "$out/orvi.png")
read -r fcpu fmem < <(best ffmpeg -nostdin -loglevel error -y -threads 1 -ss 30 -i "$clip60" \
  -frames:v 1 "$out/ffmpeg.png")
row "grab at 30 s 1080p png" "$ocpu" "$omem" "$fcpu" "$fmem"
