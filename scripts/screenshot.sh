#!/bin/bash
# Renews docs/screenshot.png: the window after a scan of simulated switches,
# on a private Xvfb display and an isolated network (tools/netlab.sh), so
# nothing reaches the real network or the user's display.
#
#   scripts/screenshot.sh [BUILD_DIR]      (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" != "--inside" ]; then
    build=$(cd "${1:-$root/build}" && pwd)
    cmake --build "$build" --target zelvo-searcher switch-sim >/dev/null
    exec "$root/tools/netlab.sh" --segments 1 "$root/scripts/screenshot.sh" --inside "$build"
fi

build=$2
title="Korvane Zelvo Seacher v1.2"
sim="$build/tools/switch-sim/switch-sim"
ip netns exec sw-a1 "$sim" --devices "$root/tools/switch-sim/examples/office.json" --jitter 100 >/dev/null &
ip netns exec sw-a2 "$sim" --count 4 --first 30 --jitter 200 >/dev/null &

exec 3< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
read -r display <&3
export DISPLAY=":$display"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox --sm-disable >/dev/null 2>&1 &
for _ in $(seq 100); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done

cd "$build/untitled"
QT_QPA_PLATFORM=xcb ./zelvo-searcher 2>/dev/null &
window=
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "screenshot: the window did not appear" >&2; exit 1; }
sleep 0.5
xdotool mousemove --window "$window" 50 24 click 1
sleep 1.6
xdotool mousemove 1000 760    # the pointer out of the picture

# The window with the frame that the window manager gave it.
parent=$(xwininfo -tree -id "$window" | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p')
frame=$(xwininfo -id "$parent")
value() { sed -n "s/^ *$1: *\(-\?[0-9]*\).*/\1/p" <<<"$frame"; }
import -window root -crop "$(value Width)x$(value Height)+$(value 'Absolute upper-left X')+$(value 'Absolute upper-left Y')" \
    +repage "$root/docs/screenshot.png"
wmctrl -c "$title"
echo "wrote docs/screenshot.png"
