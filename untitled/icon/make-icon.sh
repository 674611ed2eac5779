#!/bin/sh
# Renders zelvo.svg into the window icon "Korvane ico.ico" (16 to 256 px)
# and the PNG icons that the package installs into the hicolor theme.
# Needs librsvg2-bin and imagemagick. Run after changing the SVG, then commit
# the results: the build only copies them.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$here/png"
for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" "$here/zelvo.svg" -o "$here/png/zelvo-$size.png"
done
cd "$here/png"
convert zelvo-16.png zelvo-24.png zelvo-32.png zelvo-48.png zelvo-64.png zelvo-128.png zelvo-256.png \
        "$here/../Korvane ico.ico"
