#!/bin/bash
# Renews docs/screenshot.png: the window after a scan of simulated switches,
# on a private Xvfb display and an isolated network (tools/netlab.sh), so
# nothing reaches the real network or the user's display.
#
#   scripts/screenshot.sh [--dpi N] [--output FILE] [BUILD_DIR]
#
# --dpi 192 shows it as a laptop's 2x screen does (default 96); --output
# writes elsewhere than docs/screenshot.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" != "--inside" ]; then
    dpi=96
    output=$root/docs/screenshot.png
    while [ $# -gt 0 ]; do
        case "$1" in
        --dpi) dpi=$2; shift 2 ;;
        --output) output=$(realpath -m "$2"); shift 2 ;;
        *) break ;;
        esac
    done
    build=$(cd "${1:-$root/build}" && pwd)
    cmake --build "$build" --target zelvo-searcher switch-sim >/dev/null
    exec "$root/tools/netlab.sh" --segments 1 "$root/scripts/screenshot.sh" --inside "$build" "$dpi" "$output"
fi

build=$2 dpi=$3 output=$4
source "$root/scripts/lib.sh"
title="Korvane Zelvo Seacher v1.2"
export ZELVO_SIM="$build/bin/switch-sim"
zelvo_temp_dir
zelvo_start_sim sw-a1 "$zelvo_dir/sim1.log" --devices "$root/tools/switch-sim/examples/office.json" --jitter 100
zelvo_start_sim sw-a2 "$zelvo_dir/sim2.log" --count 4 --first 30 --first-ip 192.0.2.131 --jitter 200

scale=$((dpi / 96))
zelvo_start_display "$((1024 * scale))x$((768 * scale))" "$dpi"

cd "$build/bin"
zelvo_background env QT_QPA_PLATFORM=xcb ./zelvo-searcher 2>/dev/null
window=
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "screenshot: the window did not appear" >&2; exit 1; }
sleep 0.5
xdotool mousemove --window "$window" $((50 * scale)) $((24 * scale)) click 1
sleep 1.6
xdotool mousemove $((1000 * scale)) $((760 * scale))    # the pointer out of the picture

# The window with the frame that the window manager gave it.
parent=$(xwininfo -tree -id "$window" | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p')
frame=$(xwininfo -id "$parent")
value() { sed -n "s/^ *$1: *\(-\?[0-9]*\).*/\1/p" <<<"$frame"; }
import -window root -crop "$(value Width)x$(value Height)+$(value 'Absolute upper-left X')+$(value 'Absolute upper-left Y')" \
    +repage "$output"
echo "wrote $output ($(xwininfo -id "$window" | sed -n 's/^ *Width: //p')x$(xwininfo -id "$window" | sed -n 's/^ *Height: //p') device pixels inside the frame)"
