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
if [ $# -ne 2 ] || [ -z "${ZELVO_LAB_SEGMENTS:-}" ] || [ -z "${DISPLAY:-}" ]; then
    echo "usage: tools/netlab.sh tests/with-display.sh $0 ZELVO_SEARCHER SWITCH_SIM" >&2
    exit 2
fi
exe=$1 sim=$2
launcher=/usr/libexec/at-spi-bus-launcher
registry=/usr/libexec/at-spi2-registryd
python=/usr/bin/python3 # Debian's, where the AT-SPI bindings are

missing=
for tool in dbus-daemon dbus-send xprop "$launcher" "$registry" "$python"; do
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
# Everything the buses make goes here, not into the user's session.
export XDG_RUNTIME_DIR=$run/runtime HOME=$run/home
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir "$HOME"
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS SESSION_MANAGER
failed() {
    echo "$1" >&2
    for log in "$run"/*.log; do
        echo "---- $(basename "$log")" >&2
        cat "$log" >&2
    done
    exit 1
}

# A session bus on a path socket: an abstract one would not reach across
# the lab's network namespaces.
zelvo_background dbus-daemon --session --nofork --address="unix:path=$run/session-bus" --print-address=3 \
    3>"$run/session-address" >"$run/session-bus.log" 2>&1
zelvo_wait_for test -s "$run/session-address" || failed "the session bus did not start"
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$run/session-address")
export DBUS_SESSION_BUS_ADDRESS

# Started here with DISPLAY, the launcher puts the accessibility bus's
# address on the X root window (AT_SPI_BUS), which is where Qt 5 looks for
# it: asked over the session bus, it registers before that connection is
# up, and never again. Xvfb runs with -noreset, or the property would go
# when its last client leaves.
zelvo_background env GSETTINGS_BACKEND=memory "$launcher" --launch-immediately --a11y=1 --screen-reader=1 \
    >"$run/bus-launcher.log" 2>&1
address() {
    dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress
}
zelvo_wait_for address || failed "the accessibility bus launcher does not answer"
a11y=$(address | tr -d ' ')
# The launcher's own bus daemon is killed by its PID too.
daemon=$(dbus-send --bus="$a11y" --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.DBus | awk '{print $2}')
[ -z "$daemon" ] || zelvo_pids+=("$daemon")
zelvo_wait_for xprop -root AT_SPI_BUS || failed "no AT_SPI_BUS property on the root window"

# The registry, by our hands too: started by the bus on demand, it would be
# out of reach of the PID list.
zelvo_background env AT_SPI_BUS_ADDRESS="$a11y" "$registry" >"$run/registryd.log" 2>&1
zelvo_wait_for dbus-send --bus="$a11y" --print-reply --dest=org.a11y.atspi.Registry /org/a11y/atspi/registry \
    org.freedesktop.DBus.Peer.Ping || failed "the AT-SPI registry does not answer"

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
