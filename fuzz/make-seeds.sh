#!/usr/bin/env bash
# Makes the seed corpus of each fuzz target in DIR/<target>/, once per
# version of this script: small texts, and tiny clips made with the ffmpeg
# tool, so no binary file is kept in the repository. Each media seed is one
# control byte (the name-hint index the target reads, see open_io_fuzz.cpp)
# followed by the file. The subtitle targets also find the sources they add
# their files to here (DIR/sources/).
set -euo pipefail
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
stamp=$(cat "$here/make-seeds.sh" "$here/../tests/fixtures/ff.sh" | sha1sum | cut -c1-40)
targets=(config_fuzz fake_options_fuzz open_io_fuzz open_io_faults_fuzz external_subtitle_fuzz cue_override_fuzz)
mkdir -p "$dir"
cd "$dir"
[ "$(cat .done 2>/dev/null)" = "$stamp" ] && exit 0
rm -rf "${targets[@]}" sources
mkdir -p "${targets[@]}" sources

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
# shellcheck source=../tests/fixtures/ff.sh
source "$here/../tests/fixtures/ff.sh"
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
# Video with an embedded text subtitle.
ff "${v[@]}" -i "$tmp/clip.srt" -map 0:v -map 1:s -c:v libx264 -preset ultrafast -g 3 -pix_fmt yuv420p -c:s srt "$tmp/subs.mkv"
# PGS: the ffmpeg tool cannot write it, the fixtures' writer can (display sets
# at 1, 2 and 3 s); alone (name hint 7) and remuxed beside a video.
perl "$here/../tests/fixtures/parts/pgs.pl" >"$tmp/clip.sup"
v3=(-f lavfi -i testsrc2=size=64x48:rate=4:duration=3.5)
ff "${v3[@]}" -i "$tmp/clip.sup" -map 0:v -map 1:s -c:v libx264 -preset ultrafast -g 4 -pix_fmt yuv420p -c:s copy -copyts "$tmp/pgs.mkv"
i=0
for name in clip.mkv clip.mp4 clip.ts clip.webm clip.ogg clip.srt clip.ass clip.sup; do
  { printf "\\x$(printf '%02x' $i)"; cat "$tmp/$name"; } > $m/$name
  i=$((i + 1))
done
# The same clip under other control bytes: the other fakes and seek points.
{ printf '\x48'; cat "$tmp/clip.mkv"; } > $m/clip.mkv.hw
{ printf '\xb0'; cat "$tmp/clip.mkv"; } > $m/clip.mkv.fail_fast_seek
{ printf '\x19'; cat "$tmp/clip.mp4"; } > $m/clip.mp4.abi1
{ printf '\x00'; cat "$tmp/subs.mkv"; } > $m/subs.mkv
{ printf '\x00'; cat "$tmp/pgs.mkv"; } > $m/pgs.mkv
# The callback faults: each clip once without a fault and with a few, the
# fault byte after the control byte (low bits: the fault, see open_io_fuzz.cpp;
# high bits: from which call).
for seed in $m/*; do
  name=$(basename "$seed")
  for fault in 00 31 52 36 5b 24; do
    { head -c 1 "$seed"; printf "\\x$fault"; tail -c +2 "$seed"; } > "open_io_faults_fuzz/$name.$fault"
  done
done
# ---- subtitle files added through callbacks (see external_subtitle_fuzz.cpp):
# the control byte's low three bits pick the name hint (0 .srt, 1 .ass,
# 2 .ssa, 3 .vtt, 4 .sup, 5 none, 6 empty, 7 .mkv), the next three a callback
# fault, bit 6 the secondary slot too, bit 7 no video (the default canvas).
e=external_subtitle_fuzz
# The source they are added to: a small video alone.
ff -f lavfi -i testsrc2=size=64x48:rate=5:duration=4 -c:v libx264 -preset ultrafast -g 5 -pix_fmt yuv420p sources/video.mkv
ext() { { printf "\\x$1"; cat; } >"$e/$2"; }
ext 00 clip.srt <"$tmp/clip.srt"
printf '1\r\n00:00:00,000 --> 00:00:01,500\r\n<b>Bold</b> <font color="#ff0000" size="30">red</font> {\\an8}top\r\n\r\n2\r\n00:00:01,000 --> 00:00:00,500\r\nbackwards\r\n\r\n3\r\n00:59:59,999 --> 01:00:02,000\r\n<i>late\r\n<u>unclosed\r\n' | ext 00 tags.srt
ext 01 clip.ass <"$tmp/clip.ass"
cat >"$tmp/tags.ass" <<'ASS'
[Script Info]
ScriptType: v4.00+
PlayResX: 640
PlayResY: 480
WrapStyle: 2

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Default,DejaVu Sans,40,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,2,1,2,10,10,10,1
Style: Box,DejaVu Serif,24,&H0000FFFF,&H000000FF,&H00FF0000,&H00000000,1,1,1,1,200,50,5,30,3,4,4,7,0,0,0,0

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:00.00,0:00:02.00,Default,,0,0,0,,{\move(0,0,640,480)\t(\frz360)\fad(200,200)}Moving, with a comma
Dialogue: 2,0:00:00.50,0:00:03.00,Box,Name,10,20,30,Scroll up;10;200;5,{\clip(10,10,300,200)\blur3\be2}Clipped\Nsecond\hline
Dialogue: 1,0:00:01.00,0:00:01.50,Default,,0,0,0,,{\p1}m 0 0 l 100 0 100 100 0 100{\p0}
Dialogue: 0,0:00:02.50,0:00:02.40,Missing,,0,0,0,Banner;5,{\k20}Ka{\k40}ra{\kf30}o{\ko10}ke
ASS
ext 01 tags.ass <"$tmp/tags.ass"
cat >"$tmp/clip.ssa" <<'SSA'
[Script Info]
ScriptType: v4.00
PlayResX: 320
PlayResY: 240

[V4 Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, TertiaryColour, BackColour, Bold, Italic, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, AlphaLevel, Encoding
Style: Default,DejaVu Sans,20,16777215,255,0,0,0,0,1,1,1,2,10,10,10,0,0

[Events]
Format: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: Marked=0,0:00:00.20,0:00:01.20,Default,,0000,0000,0000,,Old style
Dialogue: Marked=0,0:00:01.00,0:00:02.00,*Default,,0000,0000,0000,,{\a6}second
SSA
ext 02 clip.ssa <"$tmp/clip.ssa"
cat >"$tmp/clip.vtt" <<'VTT'
WEBVTT - a header

STYLE
::cue { color: yellow }

NOTE a comment

intro
00:00.100 --> 00:00.900 line:0 position:20% align:start size:50%
<v Speaker>Hello <b>there</b> &amp; <c.red>you</c>

00:00:00.500 --> 00:00:01.500
<00:00:00.700>Karaoke <i>times</i>
second line

00:01.000 --> 00:02.000 vertical:rl
Vertical
VTT
ext 03 clip.vtt <"$tmp/clip.vtt"
ext 04 clip.sup <"$tmp/clip.sup"
ext 05 unnamed.srt <"$tmp/clip.srt"
ext 06 empty_name.ass <"$tmp/clip.ass"
ff -i "$tmp/clip.ass" -c:s ass "$tmp/ass.mkv"
ext 07 ass.mkv <"$tmp/ass.mkv"
ext 00 nothing.srt </dev/null
# The same files through misbehaving callbacks and on the other slots.
ext 10 clip.srt.no_seek <"$tmp/clip.srt"
ext 29 tags.ass.short_reads <"$tmp/tags.ass"
ext 44 clip.sup.secondary <"$tmp/clip.sup"
ext 83 clip.vtt.no_video <"$tmp/clip.vtt"

# ---- cue operations on a source with text and image subtitles (see
# cue_override_fuzz.cpp): a byte per operation, then its arguments
# (little-endian), up to 64 operations.
c=cue_override_fuzz
ff -f lavfi -i testsrc2=size=64x48:rate=4:duration=3.5 -i "$tmp/clip.srt" -i "$tmp/tags.ass" -i "$tmp/clip.sup" \
  -map 0:v -map 1:s -map 2:s -map 3:s -c:v libx264 -preset ultrafast -g 4 -pix_fmt yuv420p \
  -c:s:0 srt -c:s:1 ass -c:s:2 copy -copyts sources/cues.mkv
# Operations: 0 override (stream i8, cue i16, length u16, text), 1 clear
# (stream i8), 2 window (stream i8, start i64, end i64, capacity i16), 3 next
# cue (stream i8, capacity i16), 4 delay (i64), 5 render (i64), 6 select
# (primary i8, secondary i8), 7 cue by ordinal (i32), 8 seek (i64, fast u8),
# 9 pump (calls u8).
pk() { perl -e 'print pack($ARGV[0], $ARGV[1])' -- "$@"; }
op_override() { printf '\x00'; pk c "$1"; pk 's<' "$2"; pk 'S<' "$(printf '%s' "$3" | wc -c)"; printf '%s' "$3"; }
op_clear() { printf '\x01'; pk c "$1"; }
op_window() { printf '\x02'; pk c "$1"; pk 'q<' "$2"; pk 'q<' "$3"; pk 's<' "$4"; }
op_next() { printf '\x03'; pk c "$1"; pk 's<' "$2"; }
op_delay() { printf '\x04'; pk 'q<' "$1"; }
op_render() { printf '\x05'; pk 'q<' "$1"; }
op_select() { printf '\x06'; pk c "$1"; pk c "$2"; }
op_cue() { printf '\x07'; pk 'l<' "$1"; }
op_seek() { printf '\x08'; pk 'q<' "$1"; pk C "$2"; }
op_pump() { printf '\x09'; pk C "$1"; }
max=9223372036854775807
{ op_override 1 0 'An {\i1}override\Nwith é'; op_render 2000000; op_window 1 0 10000000 4000; op_next 1 4000; op_next 1 4000; } >$c/override
{ op_override 2 1 $'two\nlines\r\n'; op_select 2 1; op_render 8000000; op_render 8000000; op_clear -1; op_render 8000000; } >$c/ass_slots
{ op_override 3 0 'image'; op_override 3 1 'empty set'; op_select 3 -1; op_render 10000000; op_render 20000000; op_cue 4; } >$c/pgs
{ op_delay 5000000; op_window -1 0 $max 200; op_window -1 0 $max 8; op_delay "-$max"; op_render 0; op_delay $max; op_render "-$max"; } >$c/delays
{ op_window 1 10 5 100; op_next 1 8; op_next 1 0; op_next 1 -3; op_window 9 0 1 100; op_window -7 0 1 100; op_cue -1; op_cue 999999; } >$c/edges
{ op_seek 15000000 0; op_next -1 1000; op_next 2 1000; op_next 3 1000; op_pump 20; op_seek 0 1; op_pump 5; } >$c/seeks
{ op_override 1 1 "$(head -c 8200 /dev/zero | tr '\0' x)"; op_override 1 1 ''; op_render 4000000; op_clear 1; } >$c/long_text
: >"$c/empty"
echo "$stamp" >.done
