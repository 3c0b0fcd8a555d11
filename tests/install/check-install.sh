#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a C host against it
# with pkg-config alone, as a host project would.
set -euo pipefail
build=$1
src=$2
clip=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
pc=$(dirname "$(find "$prefix" -name orvi.pc | head -n 1)")
export PKG_CONFIG_PATH="$pc"
cc -std=c11 -Wall -Wextra -Werror "$src/tests/header_c/header_test.c" -o "$prefix/host" \
  $(pkg-config --cflags --libs orvi)
libdir=$(pkg-config --variable=libdir orvi)
[ -e "$libdir/liborvi.so.1" ] || { echo "missing liborvi.so.1 in $libdir"; exit 1; }
LD_LIBRARY_PATH="$libdir" "$prefix/host"

# The README's example host, as a reader would copy it, plays a clip.
awk '/^```c$/{on=1; next} /^```$/{on=0} on' "$src/README.md" > "$prefix/example.c"
cc -std=c11 -Wall -Wextra -Werror "$prefix/example.c" -o "$prefix/example" $(pkg-config --cflags --libs orvi)
LD_LIBRARY_PATH="$libdir" "$prefix/example" "$clip" >/dev/null
echo "installed host builds and runs; the README example plays"
