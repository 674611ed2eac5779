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

source "$root/scripts/lib.sh"
export ZELVO_SIM="$root/build/bin/switch-sim"
zelvo_temp_dir
# The switches sit on the lab's segment a, 192.0.2.0/24, as real ones would.
zelvo_start_sim sw-a1 "$zelvo_dir/a1.log" --count 1 --first-ip 192.0.2.101
zelvo_start_sim sw-a2 "$zelvo_dir/a2.log" --count 3 --first 1 --first-ip 192.0.2.111 --jitter 200
zelvo_start_sim sw-a3 "$zelvo_dir/a3.log" --count 12 --first 4 --first-ip 192.0.2.121 --delay 50 --jitter 400
cd "$root/build/bin"
./zelvo-searcher
