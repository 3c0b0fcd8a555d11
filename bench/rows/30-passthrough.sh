# Passthrough of 60 s of 48 kHz AC-3 5.1 to the fake backend vs ffmpeg's own
# IEC 61937 muxing of the same stream (the engine may cost at most 1.1x).
pt_clip="$dir/ac3_51_60s.mka"
if [ ! -s "$pt_clip" ]; then
  ff -f lavfi -i sine=frequency=440:sample_rate=48000:duration=60 -ac 6 -c:a ac3 -b:a 448k "$pt_clip.tmp.mka"
  mv "$pt_clip.tmp.mka" "$pt_clip"
fi
read -r ocpu omem < <(best "$orvi" play "$pt_clip" --passthrough ac3 --budget 0)
read -r fcpu fmem < <(best ffmpeg -nostdin -loglevel error -i "$pt_clip" -c copy -f spdif -y /dev/null)
row "passthrough ac3 5.1 60 s" "$ocpu" "$omem" "$fcpu" "$fmem"
