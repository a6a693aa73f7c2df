#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders the application icon from desktop/icons/chatclient.svg into the PNGs kept beside it:
# the 32 x 32 application icon with 16 colours (a 4-bit palette, one of them transparent), and
# full-colour renderings for the icon theme's larger sizes. The PNGs are committed, so building
# needs neither tool; run this after changing the drawing.
# Needs librsvg2-bin (rsvg-convert) and imagemagick (convert).
set -euo pipefail
cd "$(dirname "$0")/../desktop/icons"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The small icon: alpha cut to on/off, flattened onto a key colour, cut down to 15 colours, and
# the key colour made the transparent 16th.
rsvg-convert -w 32 -h 32 chatclient.svg -o "$tmp/32.png"
convert "$tmp/32.png" -channel A -threshold 50% +channel -background '#ff00ff' -alpha remove \
  +dither -colors 15 -transparent '#ff00ff' \
  -define png:bit-depth=4 -define png:color-type=3 -strip PNG8:chatclient-32.png

for size in 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" chatclient.svg -o "$tmp/$size.png"
  convert "$tmp/$size.png" -strip "chatclient-$size.png"
done
