#!/usr/bin/env bash
# Runs a command in a Debian 13 root (FFmpeg 7.1) on this source tree,
# mounted at /src and the command's working directory there; by default the
# plain build and `make test` in build-ffmpeg7/ (`make test-ffmpeg7`).
#   bash scripts/debian13-root.sh [COMMAND...]
# The environment inside is the ORVI_* and CI variables of this one.
#
# The root is made once, with debootstrap and then the project's own
# scripts/install-deps.sh inside it, in ORVI_DEBIAN13_ROOT
# (/var/cache/orvi/debian13), outside the clone so that every clone on the
# machine uses it; it is made again when it is missing or when this script or
# install-deps.sh has changed since (its .stamp). A lock file beside it is held
# shared while a run uses the root and exclusive while one makes it, so a root
# is never replaced under a run.
#
# Each run mounts the tree, /proc, /dev and /sys in a mount namespace of its
# own (unshare): no other process sees them, so runs from different clones
# each have their own /src, and they are gone when the run ends, however it
# ends (so there is nothing to unmount). The lock is this script's alone: a
# process the command leaves behind does not hold it. Outside that namespace the root holds no mount through which removing
# it could reach a source tree; make_root checks that before it removes one.
set -euo pipefail
[ "$(id -u)" -eq 0 ] || exec sudo -E bash "$0" "$@"
tree=$(cd "$(dirname "$0")/.." && pwd)
root=${ORVI_DEBIAN13_ROOT:-/var/cache/orvi/debian13}
mirror=http://deb.debian.org/debian
[ $# -gt 0 ] || set -- make test BUILD=build-ffmpeg7

# in_root DIR COMMAND...: COMMAND in the root DIR, in /src.
in_root() {
  local dir=$1; shift
  local keep=(PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}")
  local v
  for v in $(compgen -e); do
    if [[ $v == ORVI_* || $v == CI ]]; then keep+=("$v=${!v}"); fi
  done
  mkdir -p "$dir/src"
  # shellcheck disable=SC2016 # the inner script expands its own arguments
  unshare --mount --propagation private bash -euc '
    dir=$1 tree=$2; shift 2
    mount --bind "$tree" "$dir/src"
    mount -t proc proc "$dir/proc"
    mount --rbind /dev "$dir/dev"
    mount --bind /sys "$dir/sys"
    exec chroot "$dir" "$@"' in_root "$dir" "$tree" \
    /usr/bin/env -i "${keep[@]}" sh -c 'cd /src && exec "$@"' sh "$@" 9>&-
}

# Refuses to go on when anything is mounted at or under DIR.
no_mounts_under() {
  if findmnt -rn -o TARGET | grep -q -e "^$1\$" -e "^$1/"; then
    echo "debian13-root: something is mounted under $1; not removing it" >&2
    exit 1
  fi
}

make_root() {
  local new=$root.new log=$root.log
  if ! command -v debootstrap >/dev/null; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
  fi
  no_mounts_under "$root"
  no_mounts_under "$new"
  rm -rf "$root" "$new"
  echo "debian13-root: making $root (debootstrap, then scripts/install-deps.sh; a few minutes)"
  # (in a namespace too: what debootstrap mounts inside goes with it.)
  unshare --mount --propagation private debootstrap --variant=minbase trixie "$new" "$mirror" \
    >"$log" 2>&1 || { cat "$log"; exit 1; }
  cp -L /etc/resolv.conf "$new/etc/resolv.conf"
  in_root "$new" bash scripts/install-deps.sh >>"$log" 2>&1 || { cat "$log"; exit 1; }
  echo "$stamp" >"$new/.stamp"
  mv "$new" "$root"
}

mkdir -p "$(dirname "$root")"
stamp=$(cat "$tree/scripts/debian13-root.sh" "$tree/scripts/install-deps.sh" | sha1sum | cut -c1-40)
exec 9>"$root.lock"
# flock turns a shared lock into an exclusive one and back, each time letting
# it go first: so the stamp is checked again under the lock then held.
while :; do
  flock -s 9
  [ "$(cat "$root/.stamp" 2>/dev/null)" = "$stamp" ] && break
  flock -x 9
  [ "$(cat "$root/.stamp" 2>/dev/null)" = "$stamp" ] || make_root
done

echo "debian13-root: $* ($(chroot "$root" ffmpeg -hide_banner -version | head -1))"
in_root "$root" "$@"
