#!/usr/bin/env bash
# Generates the demo clip: 5 s of 320x240 test pattern with a tone, H.264 + AAC in Matroska.
# Made single-threaded and bit-exact, so the demo prints the same everywhere.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../tests/fixtures/ff.sh
source "$here/../tests/fixtures/ff.sh"
out=$1
mkdir -p "$(dirname "$out")"
tmp="$out.tmp.mkv"
ff -f lavfi -i testsrc2=size=320x240:rate=25:duration=5 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=5 \
  -c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p -c:a aac -b:a 96k \
  "$tmp"
mv "$tmp" "$out"
