#!/bin/bash
# What the Orca screen reader says about the real program, from the keyboard
# alone, read from Orca's own debug log (its "SPEECH OUTPUT" lines): after
# Space, with no further key, how many switches answered; Down and Right in
# the table, a switch's IP address with its column's header; with the
# network down, why the search failed. Runs on the tool host of
# tools/netlab.sh, on the display of tests/with-display.sh (tests/CMakeLists.txt
# runs it so):
#
#   tst_orca.sh ZELVO_SEARCHER SWITCH_SIM
#
# Orca runs with speech and braille off: it still logs every utterance it
# would speak. Its log is a file it writes block-buffered, so it writes it
# to a terminal here (script(1) gives it one), which Python writes line by
# line, and each key waits for what Orca says to it. Orca will not start
# while another process named orca runs; the lab's PID namespace has none.
# Prints what Orca said. Exits 77 (skipped) where a tool is missing, but
# under CI, where that is a failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib.sh"
source "$here/atspi-bus.sh"
if [ $# -ne 2 ] || [ -z "${ZELVO_LAB_SEGMENTS:-}" ] || [ -z "${DISPLAY:-}" ]; then
    echo "usage: tools/netlab.sh tests/with-display.sh $0 ZELVO_SEARCHER SWITCH_SIM" >&2
    exit 2
fi
exe=$1 sim=$2

missing=
for tool in orca script xdotool dbus-daemon dbus-send xprop "$zelvo_atspi_launcher" "$zelvo_atspi_registry"; do
    command -v "$tool" >/dev/null || { missing=$tool; break; }
done
if [ -n "$missing" ]; then
    [ -n "${CI:-}" ] && { echo "$missing is not installed" >&2; exit 1; }
    echo "SKIP: $missing is not installed (scripts/setup.sh --tests installs it)"
    exit 77
fi

zelvo_temp_dir
run=$zelvo_dir
said=$run/orca.log
failed() {
    echo "FAIL: $1" >&2
    echo "---- what Orca said" >&2
    spoken >&2 || true
    for log in "$run"/*.log; do
        [ "$log" = "$said" ] && continue
        echo "---- $(basename "$log")" >&2
        cat "$log" >&2
    done
    exit 1
}
# Orca's utterances so far, one a line.
utterances() {
    sed -n "s/^.* - SPEECH OUTPUT: '\(.*\)'[ ]*{.*$/\1/p" "$said" | tr -d '\r'
}
# What Orca said, each key before what it led to.
spoken() {
    local at=1 line key
    while IFS=' ' read -r line key; do
        [ "$line" -lt "$at" ] || utterances | sed -n "${at},${line}p" | sed 's/^/  /'
        echo "$key"
        at=$((line + 1))
    done <"$run/keys"
    utterances | sed -n "${at},\$p" | sed 's/^/  /'
}
# Waits up to 15 s for Orca to say something matching the extended regular
# expression `pattern` after the last key pressed.
hear() { # PATTERN WHAT
    local _ after
    after=$(tail -n 1 "$run/keys" | cut -d ' ' -f 1)
    for _ in $(seq 300); do
        utterances | tail -n +$((after + 1)) | grep -Eq "$1" && { echo "ok: $2"; return 0; }
        sleep 0.05
    done
    failed "$2: Orca did not say /$1/"
}
# Notes how much Orca had said before the key.
press() { # KEY
    echo "$(utterances | wc -l) $1" >>"$run/keys"
    xdotool key --clearmodifiers "$1"
}

zelvo_start_atspi_bus "$run" || failed "the accessibility bus is not up"

switches=3 first_ip=192.0.2.101
ZELVO_SIM=$sim zelvo_start_sim sw-a1 "$run/sim.log" --count "$switches" --first-ip "$first_ip" ||
    failed "switch-sim did not start"

# Orca, with settings of its own under HOME, speaking to nobody: its log
# still has every utterance. The log is the terminal that script(1) makes,
# copied to $said as it comes (-f).
mkdir "$run/orca-settings"
zelvo_background script --quiet --flush --return --command \
    "exec orca --disable speech,braille --user-prefs '$run/orca-settings' --debug-file /dev/tty" "$said" \
    </dev/null >/dev/null 2>&1
zelvo_wait_for grep -aq "ORCA: Startup complete" "$said" || failed "Orca did not start"

# The program without AT_SPI_BUS_ADDRESS: given it, Qt 6.4 connects while it
# starts, announces itself before anyone listens, and never registers.
echo "0 (the program starts)" >"$run/keys"
cd "$(dirname "$exe")"
zelvo_background env QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$exe" >"$run/program.log" 2>&1
hear "Search Zelvo push button" "the window opens with the focus on the button"
press space
hear "^$switches switches answered" "Space: Orca says how many switches answered, with no further key"
press Tab
hear "Switches found" "Tab: the device table"
press Down
hear "192\.0\.2\.102" "Down: the second switch's row, its IP address among it"
press Right
hear "^IP column header 192\.0\.2\.102\.?$" "Right: the IP cell, with its column's header"
press ctrl+End
hear "192\.0\.2\.103" "Ctrl+End: the last switch's row"
press Left
hear "^Device description column header Core switch 3\.?$" "Left: the description cell, with its column's header"

# The network down, as with the cable out: every link of the lab's tool
# host goes down, and its routes with them, so the request cannot go out.
press Tab
hear "^Search Zelvo push button" "Tab: back to the button"
for link in /sys/class/net/*; do
    [ "${link##*/}" = lo ] || ip link set dev "${link##*/}" down
done
press space
hear "^Cannot send the discovery request: " "Space, the network down: Orca says why, as it happens"
hear "^No switch answered\.?$" "and, at the search's end, that nobody answered"

echo "---- what Orca said"
spoken
