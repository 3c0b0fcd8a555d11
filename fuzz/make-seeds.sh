#!/usr/bin/env bash
# Makes the seed corpus of each fuzz target in DIR/<target>/, once: small
# texts, and tiny clips made with the ffmpeg tool, so no binary file is kept
# in the repository. Each media seed is one control byte (the name-hint index
# the target reads, see open_io_fuzz.cpp) followed by the file.
set -euo pipefail
dir=$1
mkdir -p "$dir"/config_fuzz "$dir"/fake_options_fuzz "$dir"/open_io_fuzz "$dir"/open_io_faults_fuzz
cd "$dir"
[ -e .done ] && exit 0

seed() { printf '%b' "$2" > "$1"; }

# ---- configuration texts
c=config_fuzz
seed $c/empty ''
seed $c/object '{}'
seed $c/defaults '{"read_size":65536,"drop_ms":120,"clock_system":false,"force_sw":false,"video_queue":64,"sub_render":true,"accurate_seek":true,"chapters_min":2,"open_timeout_ms":0,"read_timeout_ms":0,"passthrough":"","fonts_dir":"","ca_file":"","tls_verify":true,"remote":null,"http_headers_set":false}'
seed $c/every_key '{"read_size":100,"drop_ms":-5,"clock_system":1,"force_sw":2,"video_queue":3,"sub_render":false,"accurate_seek":0,"chapters_min":-1,"open_timeout_ms":250,"read_timeout_ms":true,"clock":"system","passthrough":"ac3,eac3 dts","ca_file":"/etc/ssl/x.pem","http_headers":"X-A: 1\\r\\n","headers":"ignored","remote":true,"tls_verify":0,"fonts_dir":"/usr/share/fonts"}'
seed $c/texts '{"passthrough":"\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9x","fonts_dir":"a\\"b\\\\c\\u0001\\ud83c\\udfac"}'
seed $c/numbers '{"read_size":4294967296,"drop_ms":18446744073709551615,"video_queue":-9223372036854775808,"chapters_min":1e3,"open_timeout_ms":2147483647,"read_timeout_ms":-2147483648}'
seed $c/wrong_types '{"read_size":"4096","clock_system":null,"remote":[1],"tls_verify":{},"passthrough":7,"headers":"h"}'
seed $c/duplicates '{"drop_ms":1,"drop_ms":2,"clock":"System","clock":"system"}'
seed $c/nested '[[[[[[[[[[{"a":[{"b":{}}]}]]]]]]]]]]'
seed $c/not_object '"read_size"'
seed $c/bad '{"read_size":1,}'

# ---- fake options, each followed by a NUL and bytes that drive its slots
f=fake_options_fuzz
seed $f/empty ''
seed $f/hw '{"hw":"h264, hevc,av1 ,vp9,mpeg2,all"}'
seed $f/fail '{"hw":"all","hw_fail_frame":3,"abi":1}'
seed $f/spdif '{"spdif":"ac3, eac3 dts,truehd","abi":2}\0\x11\x00\xee\x02\x00\x02\x00\x00\x00\x12\x10\x00\x00\x00\x06\x00\x00\x72\xf8\x1f\x4e\x01\x00\x00\x00\x03\x04\x05\x06\x07'
seed $f/pcm '{"hw_fail_frame":1.5,"abi":"1"}\0\x00\x80\xbb\x00\x00\x02\x00\x00\x00\x02\x00\x01\x00\x00\x00\x04\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x04\x05\x00\x00\x00\x00\x00\x00\x00\x00'
seed $f/overlay '{"spdif":"all"}\0\x05\x02\x00\x00\x00\x02\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00\x00\x15\x00\x00\x00\x00\x00\x00\x00\x00\x0b\x09\x00\x00\x00\x00\x00\x00\x00\x00'
seed $f/not_object '["hw","all"]'

# ---- media: tiny clips of each container
m=open_io_fuzz
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
v=(-f lavfi -i testsrc2=size=64x48:rate=10:duration=0.6)
a=(-f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.6)
ff "${v[@]}" "${a[@]}" -c:v libx264 -preset ultrafast -g 3 -pix_fmt yuv420p -c:a aac -b:a 16k "$tmp/clip.mkv"
ff -i "$tmp/clip.mkv" -c copy -movflags +faststart "$tmp/clip.mp4"
ff "${v[@]}" "${a[@]}" -c:v mpeg2video -g 3 -c:a mp2 -b:a 32k "$tmp/clip.ts"
ff "${v[@]}" "${a[@]}" -c:v libvpx-vp9 -deadline realtime -g 3 -b:v 50k -c:a libopus -b:a 16k -ar 48000 "$tmp/clip.webm"
ff "${v[@]}" "${a[@]}" -c:v libtheora -g 3 -c:a libvorbis -ar 8000 "$tmp/clip.ogg"
printf '1\n00:00:00,100 --> 00:00:00,400\nFirst <i>line</i>\n\n2\n00:00:00,300 --> 00:00:00,900\nSecond\nline\n' > "$tmp/clip.srt"
printf '[Script Info]\nScriptType: v4.00+\nPlayResX: 64\nPlayResY: 48\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, Alignment\nStyle: Default,DejaVu Sans,12,&H00FFFFFF,2\n\n[Events]\nFormat: Layer, Start, End, Style, Text\nDialogue: 0,0:00:00.10,0:00:00.50,Default,{\\pos(10,20)}Hi\nDialogue: 1,0:00:00.20,0:00:00.80,Default,{\\an8}There\n' > "$tmp/clip.ass"
# Video with an embedded text subtitle, for the subtitle parts when they land.
ff "${v[@]}" -i "$tmp/clip.srt" -map 0:v -map 1:s -c:v libx264 -preset ultrafast -g 3 -pix_fmt yuv420p -c:s srt "$tmp/subs.mkv"
# PGS (.sup) cannot be made by the ffmpeg tool; a seed for it comes with the
# image-subtitle work (name hint 7).
i=0
for name in clip.mkv clip.mp4 clip.ts clip.webm clip.ogg clip.srt clip.ass; do
  { printf "\\x$(printf '%02x' $i)"; cat "$tmp/$name"; } > $m/$name
  i=$((i + 1))
done
# The same clip under other control bytes: the other fakes and seek points.
{ printf '\x48'; cat "$tmp/clip.mkv"; } > $m/clip.mkv.hw
{ printf '\xb0'; cat "$tmp/clip.mkv"; } > $m/clip.mkv.fail_fast_seek
{ printf '\x19'; cat "$tmp/clip.mp4"; } > $m/clip.mp4.abi1
{ printf '\x00'; cat "$tmp/subs.mkv"; } > $m/subs.mkv
# The callback faults: each clip once without a fault and with a few, the
# fault byte after the control byte (low bits: the fault, see open_io_fuzz.cpp;
# high bits: from which call).
for seed in $m/*; do
  name=$(basename "$seed")
  for fault in 00 31 52 36 5b 24; do
    { head -c 1 "$seed"; printf "\\x$fault"; tail -c +2 "$seed"; } > "open_io_faults_fuzz/$name.$fault"
  done
done
# Seeds of the subtitle targets, when they land (see CMakeLists.txt): the
# clip.srt and clip.ass texts above without their control byte, a PGS file,
# and override texts with times.
touch .done
