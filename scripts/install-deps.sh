#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# SDL2 gives the command-line host its window and sound; Xvfb lets the tests
# look at that window on a machine without a display.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libass-dev rapidjson-dev libgtest-dev googletest
  ffmpeg fontconfig fonts-dejavu-core locales
  python3 python3-venv python3-pytest python3-mypy
  libsdl2-dev xvfb
  clang libclang-rt-14-dev valgrind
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
