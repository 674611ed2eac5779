#!/bin/bash
# Try Zelvo Searcher without any hardware: starts simulated switches and the
# tool on a small network of its own, on your display. The network lives in
# namespaces made for this run only, so the scan's broadcast never reaches
# your real network. Close the window to end it all.
#
#   scripts/try-it.sh            three hosts with 1, 3 and 12 switches
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" != "--inside" ]; then
    if [ -z "${DISPLAY:-}" ]; then
        echo "try-it: no X display (DISPLAY is not set)" >&2
        exit 1
    fi
    "$root/scripts/setup.sh"
    exec "$root/tools/netlab.sh" --segments 1 "$root/scripts/try-it.sh" --inside
fi

sim="$root/build/tools/switch-sim/switch-sim"
ip netns exec sw-a1 "$sim" --count 1 &
ip netns exec sw-a2 "$sim" --count 3 --first 1 --jitter 200 &
ip netns exec sw-a3 "$sim" --count 12 --first 4 --delay 50 --jitter 400 &
sleep 0.3
cd "$root/build/untitled"
./zelvo-searcher
