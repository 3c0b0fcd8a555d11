#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# SDL2 gives the command-line host its window and sound; Xvfb lets the tests
# look at that window on a machine without a display. libavfilter stretches
# the CLI's sound in time. NumPy and Pillow let the Python package's frame
# conversions be tested; openssl makes the test server's certificate.
# Idempotent: when everything is present it only checks and returns.
# Debian 12 and 13: clang's runtime (its sanitizers and libFuzzer) is named
# after clang's major version, 14 on 12 and 19 on 13.
set -euo pipefail

# shellcheck source=/dev/null
. /etc/os-release
case "${VERSION_ID:-}" in
  12) clang_rt=libclang-rt-14-dev ;;
  13) clang_rt=libclang-rt-19-dev ;;
  *) echo "install-deps: Debian 12 or 13 expected, not ${PRETTY_NAME:-this system}" >&2; exit 1 ;;
esac

packages=(
  build-essential cmake pkg-config
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libavfilter-dev
  libass-dev rapidjson-dev libgtest-dev googletest
  ffmpeg fontconfig fonts-dejavu-core locales
  python3 python3-venv python3-pytest python3-mypy python3-numpy python3-pil openssl
  libsdl2-dev xvfb
  clang "$clang_rt" valgrind
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
