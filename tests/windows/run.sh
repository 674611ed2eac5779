#!/bin/bash
# The Windows build under Wine, inside the lab's namespaces (tools/netlab.sh)
# with the Linux switch-sim answering from another host:
#   1. the widget-free suites as Windows programs;
#   2. zelvo-scan.exe --json lists the simulated switches, texts exact, and
#      Ctrl-C ends it, with its output read or stalled;
#   3. zelvo-searcher.exe on a private Xvfb lists them: its log lines, and
#      the window's table read back by tst_winwindow.exe;
#   4. the installer installs silently, the program runs from its Start menu
#      entry's folder and finds its icon, and the uninstaller leaves nothing.
#
#   tests/windows/run.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR
#
# Wine runs in a prefix of its own in a temporary folder, and its wineserver
# is started inside the lab's network namespace: Wine makes sockets there,
# so nothing can reach the machine's real network.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ "${1:-}" != --inside ]; then
    win=$(cd "$1" && pwd)
    linux=$(cd "$2" && pwd)
    exec "$root/tools/netlab.sh" --segments 1 "$0" --inside "$win" "$linux"
fi
win=$2
linux=$3
source "$root/scripts/lib.sh"

passed=0
failures=0
closed=0

pass() { echo "PASS: $*"; passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# The stage's last line: the count of the checks that ran, for a log reader.
# A command that fails outside a check (set -e) stops the stage; that counts
# as a failure too.
close_stage() { # STATUS
    if [ "$closed" = 0 ]; then
        closed=1
        [ "$1" = 0 ] || fail "the stage stopped early (status $1)"
        echo "Windows: $passed passed, $failures failed"
    fi
}
trap 'status=$?; zelvo_cleanup; close_stage "$status"' EXIT
# Wine 8 lists no interface at all (GetAdaptersAddresses with prefixes fails
# with ERROR_INVALID_DATA) while a default route has no gateway, as the
# lab's has; a Windows network has one. A gateway on segment a that does not
# exist, then, as on a real network.
ip route replace default via 192.0.2.254 dev eth-a
export ZELVO_SIM="$linux/bin/switch-sim"
qt=$(sed -n 's/^CMAKE_PREFIX_PATH:[A-Z]*=//p' "$win/CMakeCache.txt")
package="$win/zelvo-searcher-1.2.0-win64"

zelvo_temp_dir
work=$zelvo_dir
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
# The suites load Qt and the compiler's runtime from where they lie.
export WINEPATH="$(windows_path "$qt/bin");$(windows_path "$(sed -n 's/^ZELVO_MINGW_RUNTIME:INTERNAL=//p' "$win/CMakeCache.txt")")"

zelvo_start_display 1024x768 96
echo "== Wine: a new prefix"
started=$(date +%s)
# The prefix is new, so no wineserver outside serves it: the one that
# wineboot starts runs here, inside the namespace, as do those after it.
wine wineboot -i >/dev/null 2>&1
wineserver -w
echo "   ready in $(( $(date +%s) - started )) s"

echo "== Wine: the widget-free suites"
for suite in tst_discovery tst_broadcast tst_replyreceiver tst_scanoutput; do
    if wine "$win/tests/$suite.exe" -o "$(windows_path "$work/$suite.log"),txt" >/dev/null 2>&1; then
        pass "$suite.exe ($(grep -o 'Totals: .*' "$work/$suite.log" | tr -d '\r'))"
    else
        cat "$work/$suite.log" 2>/dev/null || true # none when the program did not start
        fail "$suite.exe"
    fi
done

# The lab's switches, one host answering with the devices in devices.json.
zelvo_start_sim sw-a1 "$work/sim.log" --devices "$here/devices.json"

echo "== Wine: zelvo-scan.exe --json"
if wine "$package/zelvo-scan.exe" --json >"$work/scan.json" 2>"$work/scan.err"; then
    if python3 "$here/compare-json.py" "$here/devices.json" "$work/scan.json"; then
        pass "zelvo-scan.exe --json listed every switch, texts exact"
    else
        fail "zelvo-scan.exe --json"
    fi
else
    cat "$work/scan.err"
    fail "zelvo-scan.exe --json exited $?"
fi

echo "== Wine: zelvo-scan.exe interrupted"
# Wine turns SIGINT into the console's Ctrl-C event for the program's
# handler: it ends at once, with what it heard written out, and the status
# of a program that Ctrl-C ended (0xC000013A; 58 as Wine's exit status).
requests=$(grep -c 'replies sent' "$work/sim.log")
wine "$package/zelvo-scan.exe" --json --timeout 20000 >"$work/interrupted.json" 2>"$work/interrupted.err" &
scan=$!
for _ in $(seq 100); do
    [ "$(grep -c 'replies sent' "$work/sim.log")" -gt "$requests" ] && break # answered
    sleep 0.1
done
sleep 0.5
kill -INT "$scan"
status=0
interrupted_at=$(date +%s)
wait "$scan" || status=$?
if [ "$status" = 58 ] && [ $(( $(date +%s) - interrupted_at )) -lt 5 ] \
    && python3 "$here/compare-json.py" "$here/devices.json" "$work/interrupted.json"; then
    pass "zelvo-scan.exe ended on Ctrl-C with every switch it had heard"
else
    cat "$work/interrupted.err"
    fail "zelvo-scan.exe on Ctrl-C: status $status, $(grep -c . "$work/interrupted.json") lines"
fi

echo "== Wine: zelvo-scan.exe interrupted, its output stalled"
# Thousands of answers into a pipe whose reader never reads: the writes
# stall, and Ctrl-C still ends it within about a second, with its status.
zelvo_start_sim sw-a2 "$work/many.log" --count 3000 --first-ip 192.0.2.100
many=${zelvo_pids[-1]} # stopped after this check: the window's expects the five
mkfifo "$work/stalled"
exec {never_read}<>"$work/stalled"
wine "$package/zelvo-scan.exe" --json --timeout 20000 >"$work/stalled" 2>"$work/stalled.err" &
scan=$!
for _ in $(seq 100); do
    grep -q 'replies sent' "$work/many.log" && break
    sleep 0.1
done
sleep 1
kill -INT "$scan"
status=0
interrupted_at=$(date +%s%N)
wait "$scan" || status=$?
took=$(( ($(date +%s%N) - interrupted_at) / 1000000 ))
exec {never_read}<&-
kill "$many" 2>/dev/null || true
wait "$many" 2>/dev/null || true
if [ "$status" = 58 ] && [ "$took" -lt 5000 ]; then
    pass "zelvo-scan.exe with its output stalled ended $took ms after Ctrl-C"
else
    cat "$work/stalled.err"
    fail "zelvo-scan.exe with its output stalled: status $status, $took ms after Ctrl-C"
fi

# Starts the window with COMMAND..., clicks Search Zelvo, waits for the
# scan's end (where its log tells) and closes it as a user would; its
# messages in $work/window.log, a screenshot in $work/window.png, its window
# icon's hash in $icon.
run_window() { # COMMAND...
    local id=
    "$@" >"$work/window.out" 2>"$work/window.log" &
    local pid=$!
    for _ in $(seq 150); do
        id=$(xdotool search --onlyvisible --name '^Korvane Zelvo Seacher v1\.2$' 2>/dev/null | head -1) && [ -n "$id" ] && break
        sleep 0.2
    done
    if [ -z "$id" ]; then
        kill "$pid" 2>/dev/null || true
        return 1
    fi
    sleep 1 # the first paint
    icon=$(xprop -id "$id" -notype _NET_WM_ICON | md5sum | cut -c1-32)
    xdotool mousemove --window "$id" 50 24 click 1
    for _ in $(seq 30); do
        grep -q 'timer stop' "$work/window.log" && break
        sleep 0.1
    done
    sleep 0.5
    import -window root "$work/window.png" 2>/dev/null || true
    wmctrl -i -c "$id" || true
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "the window did not end when closed" >>"$work/window.log"
        wine taskkill /f /im zelvo-searcher.exe >/dev/null 2>&1 || true
        wait "$pid" 2>/dev/null || true
        return 1
    fi
    wait "$pid" 2>/dev/null || true
}

count_answers() { grep -c 'incoming message' "$work/window.log" || true; }

echo "== Wine: zelvo-searcher.exe on a private display"
devices=$(grep -c '"model"' "$here/devices.json")
# Qt's messages reach stderr only when asked, inside Wine (which does not
# pass on QT_ variables).
if run_window wine cmd /c "cd /d $(windows_path "$package")&& set QT_FORCE_STDERR_LOGGING=1&& zelvo-searcher.exe"; then
    cp "$work/window.png" "$win/wine-window.png" 2>/dev/null || true
    if grep -q 'send_hello 1' "$work/window.log" && grep -q 'timer stop' "$work/window.log" \
        && [ "$(count_answers)" = "$devices" ]; then
        pass "zelvo-searcher.exe logged the request, $devices answers and the scan's end (screenshot: $win/wine-window.png)"
    else
        cat "$work/window.log"
        fail "zelvo-searcher.exe logged $(count_answers) answers of $devices"
    fi
    portable_icon=$icon
else
    cat "$work/window.log"
    fail "zelvo-searcher.exe showed no window"
    portable_icon=
fi

echo "== Wine: the window's table"
export ZELVO_DEVICES
ZELVO_DEVICES=$(windows_path "$here/devices.json")
if wine "$win/tests/tst_winwindow.exe" -o "$(windows_path "$work/tst_winwindow.log"),txt" >/dev/null 2>&1; then
    pass "tst_winwindow.exe ($(grep -o 'Totals: .*' "$work/tst_winwindow.log" | tr -d '\r'))"
else
    cat "$work/tst_winwindow.log" 2>/dev/null || true
    fail "tst_winwindow.exe"
fi

echo "== Wine: the installer"
installed="$WINEPREFIX/drive_c/Program Files/Zelvo Searcher"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Zelvo Searcher"
wine reg export 'HKLM\Software' "$work/before.reg" /y >/dev/null 2>&1
before=$(find "$WINEPREFIX/drive_c" | sort)
if wine "$win/zelvo-searcher-1.2.0-win64.exe" /S && wineserver -w && [ -f "$installed/zelvo-searcher.exe" ]; then
    pass "installed silently into C:\\Program Files\\Zelvo Searcher"
else
    fail "the installer did not install into C:\\Program Files\\Zelvo Searcher"
fi
absent=()
for file in zelvo-searcher.exe zelvo-scan.exe "Korvane ico.ico" Qt5Core.dll platforms/qwindows.dll imageformats/qico.dll Uninstall.exe; do
    [ -f "$installed/$file" ] || absent+=("$file")
done
if [ ${#absent[@]} -eq 0 ]; then
    pass "the programs, their icon, Qt, its plugins and the uninstaller are installed"
else
    fail "not installed: ${absent[*]}"
fi
if [ -f "$menu/Zelvo Searcher.lnk" ]; then
    pass "the Start menu entry is under all users' programs"
    # The entry, as a user starts it: with the working folder it names.
    if run_window wine start /wait 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Zelvo Searcher\Zelvo Searcher.lnk'; then
        linked_icon=$icon
        cp "$work/window.png" "$win/wine-installed.png" 2>/dev/null || true
        # The same program started in a folder without the icon: its window
        # icon differs unless a run loaded the file.
        run_window wine start /wait /d 'C:\windows' 'C:\Program Files\Zelvo Searcher\zelvo-searcher.exe' || true
        if [ -n "$linked_icon" ] && [ "$linked_icon" = "$portable_icon" ] && [ "$icon" != "$linked_icon" ]; then
            pass "started from its Start menu entry, the window has its icon, as from the portable folder (and not without the file)"
        else
            fail "the window's icon: entry $linked_icon, portable $portable_icon, without the file $icon"
        fi
    else
        fail "the Start menu entry started no window"
    fi
else
    fail "no Start menu entry under all users' programs"
fi
wine "$installed/Uninstall.exe" /S >/dev/null 2>&1 || true
wineserver -w
# The uninstaller copies itself away and returns at once; wait for it.
for _ in $(seq 100); do
    [ ! -e "$installed" ] && break
    sleep 0.1
done
wine reg export 'HKLM\Software' "$work/after.reg" /y >/dev/null 2>&1
after=$(find "$WINEPREFIX/drive_c" | sort)
left=$(comm -13 <(echo "$before") <(echo "$after") | grep -v -i '/windows/\|/users/[^/]*/temp\|/users/[^/]*/AppData/Local/Temp' || true)
registry=$(diff <(iconv -f UTF-16LE -t UTF-8 "$work/before.reg" | tr -d '\r' | grep -v '^"\(InstallDate\|LastWrite\)') \
                <(iconv -f UTF-16LE -t UTF-8 "$work/after.reg" | tr -d '\r' | grep -v '^"\(InstallDate\|LastWrite\)') \
           | grep -i 'zelvo\|korvane' || true)
if [ -z "$left" ] && [ -z "$registry" ]; then
    pass "the uninstaller left no file, folder or registry key behind"
else
    fail "left behind after uninstalling:"
    printf '%s\n' "$left" "$registry"
fi

wineserver -k 2>/dev/null || true
zelvo_cleanup
close_stage 0
[ "$failures" -eq 0 ] || exit 1
