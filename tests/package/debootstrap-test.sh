#!/usr/bin/env bash
# debootstrap-test.sh DEB [MIRROR]
#
# Opt-in, needs root and a reachable Debian mirror (default http://deb.debian.org/debian):
# builds a minimal Debian 12 root (debootstrap --variant=minbase bookworm), installs DEB in it
# with apt, which fetches the dependencies dpkg-shlibdeps named, and renders a pattern inside
# with the installed renderer and the installed demo library. Not part of scripts/test.
set -euo pipefail
deb=$(realpath "$1")
mirror=${2:-http://deb.debian.org/debian}
[ "$(id -u)" = 0 ] || { echo "debootstrap-test: needs root" >&2; exit 1; }
command -v debootstrap >/dev/null || "$(dirname "$0")/../../scripts/install-deps" debootstrap

work=$(mktemp -d "${TMPDIR:-/tmp}/tombelo-debootstrap.XXXXXX")
cleanup() {
  for mount in proc dev; do
    mountpoint -q "$work/root/$mount" && umount -l "$work/root/$mount"
  done
  rm -rf "$work"
}
trap cleanup EXIT

debootstrap --variant=minbase bookworm "$work/root" "$mirror" >"$work/debootstrap.log" 2>&1 || {
  tail -20 "$work/debootstrap.log" >&2
  echo "debootstrap-test: debootstrap failed" >&2
  exit 1
}
mount -t proc proc "$work/root/proc"
mount --bind /dev "$work/root/dev"
cp "$deb" "$work/root/tmp/"
in_root() { chroot "$work/root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }
if ! {
  in_root apt-get update -qq &&
    in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      "/tmp/$(basename "$deb")"
} >"$work/apt.log" 2>&1; then
  tail -30 "$work/apt.log" >&2
  echo "debootstrap-test: apt could not install $deb" >&2
  exit 1
fi
in_root tombelo list | head -3
in_root tombelo render --bars 1 -o /tmp/render.wav
[ -s "$work/root/tmp/render.wav" ] || { echo "debootstrap-test: no render" >&2; exit 1; }
[ ! -e "$work/root/usr/lib/vst3/tombelo.vst3/Contents/x86_64-linux/samples-db" ] || exit 1
in_root dpkg -L tombelo | grep -c '^/usr/share/tombelo/' | sed 's/^/installed data files: /'
echo "debootstrap-test: installed and rendered in a minimal Debian 12 root"
