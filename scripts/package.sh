#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian source package and the binary packages of the last commit as a build daemon
# does: the committed tree alone (git archive) in a fresh folder, `dpkg-buildpackage -us -uc`,
# with no display, SOURCE_DATE_EPOCH the commit's time, every processor.
#   scripts/package.sh OUT                the .dsc, .tar.xz, .buildinfo, .changes and .debs in OUT
#   scripts/package.sh --as USER OUT      as root: the build runs as USER, in a network namespace
#                                         of its own with only the loopback, in an empty environment
# DEB_BUILD_OPTIONS passes through (nocheck also sets the nocheck profile: no tests built).
set -euo pipefail
cd "$(dirname "$0")/.."

user=
if [ "${1:-}" = --as ]; then
  user=${2:?usage: scripts/package.sh [--as USER] OUT}
  shift 2
fi
out=${1:?usage: scripts/package.sh [--as USER] OUT}
mkdir -p "$out"
out=$(cd "$out" && pwd)
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
epoch=$(git log -1 --format=%ct)

# dpkg-buildpackage writes its results beside the tree it builds.
tree=$out/chatclient-$version
rm -rf "$tree"
mkdir "$tree"
git archive --format=tar HEAD | tar -x -C "$tree"

options="parallel=$(nproc)"
for option in ${DEB_BUILD_OPTIONS:-}; do
  case $option in parallel=*) ;; *) options+=" $option" ;; esac
done
build=(dpkg-buildpackage -us -uc)
[[ " $options " == *" nocheck "* ]] && build+=(-Pnocheck)

if [ -z "$user" ]; then
  (cd "$tree" && env -u DISPLAY -u WAYLAND_DISPLAY SOURCE_DATE_EPOCH="$epoch" \
     DEB_BUILD_OPTIONS="$options" "${build[@]}")
else
  [ "$(id -u)" -eq 0 ] || { echo "package.sh: --as needs root" >&2; exit 2; }
  chown -R "$user:" "$out"
  # What a build daemon gives a build: an unprivileged user, a home that does not exist, no
  # display, no network but the loopback.
  unshare --net -- sh -c 'ip link set lo up && cd "$0" && u=$1 e=$2 o=$3 && shift 3 &&
      exec setpriv --reuid="$u" --regid="$u" --init-groups env -i PATH=/usr/bin:/bin \
        LANG=C.UTF-8 HOME=/nonexistent SOURCE_DATE_EPOCH="$e" DEB_BUILD_OPTIONS="$o" "$@"' \
    "$tree" "$user" "$epoch" "$options" "${build[@]}"
fi
rm -rf "$tree"
