#!/bin/sh
# Renders zelvo.svg into the window icon "Korvane ico.ico" (16 to 256 px).
# Needs librsvg2-bin and imagemagick. Run after changing the SVG, then commit
# the .ico: the build only copies it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for size in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" "$here/zelvo.svg" -o "$tmp/$size.png"
done
convert "$tmp/16.png" "$tmp/24.png" "$tmp/32.png" "$tmp/48.png" "$tmp/64.png" \
        "$tmp/128.png" "$tmp/256.png" "$here/../Korvane ico.ico"
