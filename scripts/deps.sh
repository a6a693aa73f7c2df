#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what chatclient needs, from Debian's packages: `deps.sh run` what building and trying
# it takes, `deps.sh test` (the default) that and what its tests and benchmarks use as well.
# Asks for root (sudo) only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev qt6-wayland
  fonts-dejavu-core fonts-symbola
  ncat netcat-openbsd
)
[ "${1:-test}" = run ] || packages+=(
  clang-format
  xvfb xauth xdotool x11-utils imagemagick weston
  xclip xtrace libx11-dev
  at-spi2-core dbus-daemon
  libxcb-damage0-dev
  desktop-file-utils appstream file lintian debhelper
  fonts-freefont-ttf fonts-noto-core
  qt6-translations-l10n
  python3 python3-gi python3-pyatspi gir1.2-atspi-2.0 orca
  iproute2 nftables valgrind
  e2fsprogs
)
# The fuzzing build's clang (fuzz/run.sh), which CI runs on Debian 12 alone: Debian 13 has no
# clang 14.
# shellcheck source=/dev/null
if [ "${1:-test}" != run ] && [ "$(. /etc/os-release && echo "$VERSION_CODENAME")" = bookworm ]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
