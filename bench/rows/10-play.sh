# Playback to the end through the fake backend vs decoding with ffmpeg.
read -r ocpu omem < <(best "$orvi" play "$clip" --output fake --budget 0)
read -r fcpu fmem < <(best ffmpeg -nostdin -loglevel error -threads 1 -i "$clip" -f null -)
row "play 1080p h264+aac" "$ocpu" "$omem" "$fcpu" "$fmem"

