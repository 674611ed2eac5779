#!/bin/bash
# What a screen reader gets from the real program over the AT-SPI bus: the
# device table under the window, named, with its headers and the listed
# switches' addresses, and the count of answers told at each scan's end
# (atspi_check.py checks). Runs on the tool host of tools/netlab.sh, on the
# display of tests/with-display.sh (tests/CMakeLists.txt runs it so):
#
#   tst_atspi.sh ZELVO_SEARCHER SWITCH_SIM
#
# Starts a session bus, the accessibility bus (through its launcher) and its
# registry, three simulated switches and the program, each killed by its
# PID at the end. Exits 77 (skipped) where a tool is missing, but under CI,
# where that is a failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib.sh"
source "$here/atspi-bus.sh"
if [ $# -ne 2 ] || [ -z "${ZELVO_LAB_SEGMENTS:-}" ] || [ -z "${DISPLAY:-}" ]; then
    echo "usage: tools/netlab.sh tests/with-display.sh $0 ZELVO_SEARCHER SWITCH_SIM" >&2
    exit 2
fi
exe=$1 sim=$2
python=/usr/bin/python3 # Debian's, where the AT-SPI bindings are

missing=
for tool in dbus-daemon dbus-send xprop "$zelvo_atspi_launcher" "$zelvo_atspi_registry" "$python"; do
    command -v "$tool" >/dev/null || { missing=$tool; break; }
done
if [ -z "$missing" ] && ! "$python" -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null; then
    missing="the AT-SPI bindings for Python"
fi
if [ -n "$missing" ]; then
    [ -n "${CI:-}" ] && { echo "$missing is not installed" >&2; exit 1; }
    echo "SKIP: $missing is not installed (scripts/setup.sh --tests installs it)"
    exit 77
fi

zelvo_temp_dir
run=$zelvo_dir
failed() {
    echo "$1" >&2
    for log in "$run"/*.log; do
        echo "---- $(basename "$log")" >&2
        cat "$log" >&2
    done
    exit 1
}
zelvo_start_atspi_bus "$run" || failed "the accessibility bus is not up"
a11y=$zelvo_a11y

switches=3 first_ip=192.0.2.101
ZELVO_SIM=$sim zelvo_start_sim sw-a1 "$run/sim.log" --count "$switches" --first-ip "$first_ip" ||
    failed "switch-sim did not start"

# The program without AT_SPI_BUS_ADDRESS: given it, Qt 6.4 connects while it
# starts, announces itself before anyone listens, and never registers.
cd "$(dirname "$exe")"
zelvo_background env QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$exe" >"$run/program.log" 2>&1
app=${zelvo_pids[-1]}

AT_SPI_BUS_ADDRESS=$a11y "$python" -W ignore::DeprecationWarning "$here/atspi_check.py" \
    --pid "$app" --switches "$switches" --first-ip "$first_ip" || failed "the AT-SPI check failed"
