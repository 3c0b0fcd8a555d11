#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses it as a host project would:
# the installed command runs from its prefix (also after the tree is moved),
# and hosts build against it with pkg-config and with find_package(orvi).
set -euo pipefail
build=$1
src=$2
clip=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "check-install: $*" >&2; exit 1; }
unset LD_LIBRARY_PATH

# The command finds its library through its RPATH alone.
version=$(grep -m1 '#define ORVI_VERSION_STRING' "$prefix/include/orvi.h" | sed 's/.*"\(.*\)".*/\1/')
[ "$("$prefix/bin/orvi" version)" = "$version" ] || fail "installed 'orvi version' does not print $version"
[ "$("$prefix/bin/orvi" --version)" = "orvi $version" ] || fail "installed 'orvi --version' is wrong"

pc=$(dirname "$(find "$prefix" -name orvi.pc | head -n 1)")
export PKG_CONFIG_PATH="$pc"
[ "$(pkg-config --modversion orvi)" = "$version" ] || fail "orvi.pc has another version"
libdir=$(pkg-config --variable=libdir orvi)
[ -e "$libdir/liborvi.so.${version%%.*}" ] || fail "missing liborvi.so.${version%%.*} in $libdir"

# pkg-config: the header alone, run with LD_LIBRARY_PATH.
cc -std=c11 -Wall -Wextra -Werror "$src/tests/header_c/header_test.c" -o "$scratch/host" \
  $(pkg-config --cflags --libs orvi)
LD_LIBRARY_PATH="$libdir" "$scratch/host" || fail "the pkg-config host failed"

# The README's example host, as a reader would copy it, built with an RPATH
# as the README says, plays a clip.
awk '/^```c$/{on=1; next} /^```$/{on=0} on' "$src/README.md" > "$scratch/example.c"
cc -std=c11 -Wall -Wextra -Werror "$scratch/example.c" -o "$scratch/example" \
  $(pkg-config --cflags --libs orvi) -Wl,-rpath,"$libdir"
"$scratch/example" "$clip" >/dev/null || fail "the README example did not play $clip"

# find_package(orvi) with the imported target orvi::orvi.
mkdir -p "$scratch/cmake-host"
cp "$scratch/example.c" "$scratch/cmake-host/host.c"
cat > "$scratch/cmake-host/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.16)
project(host C)
find_package(orvi $version REQUIRED)
add_executable(host host.c)
target_link_libraries(host PRIVATE orvi::orvi)
EOF
cmake -S "$scratch/cmake-host" -B "$scratch/cmake-host/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null ||
  fail "find_package(orvi) failed"
cmake --build "$scratch/cmake-host/build" >/dev/null || fail "the find_package host did not build"
"$scratch/cmake-host/build/host" "$clip" >/dev/null || fail "the find_package host did not play $clip"
# A host asking for the next major version is refused.
mkdir -p "$scratch/next-host"
sed "s/find_package(orvi $version REQUIRED)/find_package(orvi $((${version%%.*} + 1)) REQUIRED)/" \
  "$scratch/cmake-host/CMakeLists.txt" > "$scratch/next-host/CMakeLists.txt"
cp "$scratch/example.c" "$scratch/next-host/host.c"
if cmake -S "$scratch/next-host" -B "$scratch/next-host/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1; then
  fail "find_package accepted another major version"
fi

# A moved tree still runs.
mv "$prefix" "$scratch/moved"
[ "$("$scratch/moved/bin/orvi" version)" = "$version" ] || fail "the moved 'orvi' does not run"
echo "installed command runs from its prefix; pkg-config and find_package hosts build and play"
