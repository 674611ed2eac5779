#!/bin/bash
# The Windows build under Wine, inside the lab's namespaces (tools/netlab.sh)
# with the Linux switch-sim answering from another host:
#   1. the widget-free suites as Windows programs;
#   2. zelvo-scan.exe --json lists the simulated switches, texts exact, and
#      Ctrl-C ends it, with its output read or stalled;
#   3. zelvo-searcher.exe on a private Xvfb lists them: its log lines, and
#      the window's table read back by tst_winwindow.exe;
#   4. the installer installs silently, the program runs from its Start menu
#      entry's folder and finds its icon, and the uninstaller leaves nothing;
#      the firewall rules it asks netsh for, the uninstall entry, the
#      notices, the version resource, the manifest and the built-in icon;
#   5. packages signed with a throw-away certificate, installed into a
#      folder of the user's choice, then upgraded there by the real ones;
#      a running copy stops the upgrade.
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
    exec "$root/tools/netlab.sh" --segments 2 "$0" --inside "$win" "$linux"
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
cached() { sed -n "s/^$1:[A-Z]*=//p" "$win/CMakeCache.txt"; } # NAME: its value in the build's CMake cache
qt=$(cached CMAKE_PREFIX_PATH)
version=$(cached CMAKE_PROJECT_VERSION)
package="$win/$(cached ZELVO_WINDOWS_PACKAGE)"
installer="$package.exe"

zelvo_temp_dir
work=$zelvo_dir
# netsh.exe as the installer finds it is the stage's own (tests/windows/
# fakenetsh.cpp), not Wine's, which does nothing and says it succeeded.
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;netsh.exe=n"
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
# The suites load Qt, the compiler's runtime and libunistring from where they lie.
export WINEPATH="$(windows_path "$qt/bin");$(windows_path "$(cached ZELVO_MINGW_RUNTIME)");$(windows_path "$(cached ZELVO_UNISTRING_DLL_DIR)")"

zelvo_start_display 1024x768 96
echo "== Wine: a new prefix"
started=$(date +%s)
# The prefix is new, so no wineserver outside serves it: the one that
# wineboot starts runs here, inside the namespace, as do those after it.
wine wineboot -i >/dev/null 2>&1
wineserver -w
cp "$win/tests/fakenetsh.exe" "$WINEPREFIX/drive_c/windows/system32/netsh.exe"
echo "   ready in $(( $(date +%s) - started )) s"

echo "== The version, from CMake only"
# The scripts, the tests, the bench and the package files read it from the
# build; spelled out anywhere there, it goes stale at the next release.
spelled=$(grep -rlF "$version" "$root/scripts" "$root/tests" "$root/bench" "$root/cmake" 2>/dev/null || true)
if [ -z "$spelled" ]; then
    pass "no script, test, bench or CMake file but CMakeLists.txt spells the version $version"
else
    fail "the version $version is spelled out in: $spelled"
fi

echo "== The executables' resources"
# wrestool (icoutils) lists a PE file's resources; the manifest is type 24.
for program in zelvo-searcher.exe zelvo-scan.exe; do
    resources=$(wrestool -l "$package/$program" 2>&1 || true)
    manifest=$(wrestool -x --raw -t 24 "$package/$program" 2>/dev/null | tr -d '\r' || true)
    missing=()
    grep -q -- "--type=14 --name='IDI_ICON1'" <<<"$resources" || missing+=("the icon IDI_ICON1")
    grep -q -- "--type=16 " <<<"$resources" || missing+=("a version resource")
    for os in 35138b9a-5d96-4fbd-8e2d-a2440225f93a 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
        grep -q "supportedOS Id=\"{$os}\"" <<<"$manifest" || missing+=("supportedOS $os")
    done
    grep -q '<ws2:longPathAware>true</ws2:longPathAware>' <<<"$manifest" || missing+=("longPathAware")
    # Qt sets the DPI awareness at start-up; a manifest's would take its place.
    grep -qi 'dpiAware' <<<"$manifest" && missing+=("no DPI setting of its own")
    if [ ${#missing[@]} -eq 0 ]; then
        pass "$program: icon IDI_ICON1, version resource, manifest for Windows 7 to 11 with long paths"
    else
        printf '%s\n' "$resources"
        fail "$program lacks: ${missing[*]}"
    fi
done
if wrestool -x --raw -t 16 "$installer" 2>/dev/null | iconv -f UTF-16LE -t UTF-8 -c | tr -d '\0' \
    | grep -q "ProductVersion.*$version"; then
    pass "the installer carries a version resource, $version"
else
    fail "the installer has no version resource with $version"
fi

# The notices in FOLDER name each DLL it holds, the maker's notice and the
# licence texts they point to.
check_notices() { # FOLDER WHERE
    local notices="$1/THIRD-PARTY-NOTICES.txt" absent=() dll
    if [ ! -f "$notices" ]; then
        fail "no THIRD-PARTY-NOTICES.txt $2"
        return
    fi
    while IFS= read -r dll; do
        grep -qF "$(basename "$dll")" "$notices" || absent+=("$(basename "$dll")")
    done < <(find "$1" -iname '*.dll')
    grep -q 'All rights reserved by the maker unless a licence file says otherwise' "$notices" || absent+=("the maker's notice")
    for text in LGPL-3.txt GPL-3.txt GPL-2.txt Qt-copyright.txt libunistring-copyright.txt MinGW-w64-copyright.txt GCC-copyright.txt; do
        [ -s "$1/licenses/$text" ] && grep -q "licenses/$text" "$notices" || absent+=("licenses/$text")
    done
    if [ ${#absent[@]} -eq 0 ]; then
        pass "THIRD-PARTY-NOTICES.txt $2 names every DLL there, the maker's notice and its licence texts"
    else
        fail "THIRD-PARTY-NOTICES.txt $2 lacks: ${absent[*]}"
    fi
}
check_notices "$package" "in the zip"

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
status=0
wine "$package/zelvo-scan.exe" --json >"$work/scan.json" 2>"$work/scan.err" || status=$?
if [ "$status" = 0 ]; then
    if python3 "$here/compare-json.py" "$here/devices.json" "$work/scan.json"; then
        pass "zelvo-scan.exe --json listed every switch, texts exact"
    else
        fail "zelvo-scan.exe --json"
    fi
else
    cat "$work/scan.err"
    fail "zelvo-scan.exe --json exited $status"
fi

echo "== Wine: two segments, and two zelvo-scan.exe at once"
# Four more switches on segment b: a PC on two segments lists all nine
# once each (a limited broadcast leaves Windows by one adapter unless the
# socket chooses it). Then two searches at once: the second waits for the
# first (the scan lock), and both list every switch (the port shared).
ip netns exec sw-b1 "$ZELVO_SIM" --count 4 --first-ip 198.51.100.100 >"$work/sim-b.log" 2>&1 &
sim_b=$!
for _ in $(seq 50); do grep -q 'listening on UDP port 6123' "$work/sim-b.log" && break; sleep 0.1; done
listed() { # FILE: "LINES UNIQUE" of the switches a --json run listed
    printf '%s %s' "$(grep -c . "$1")" "$(grep -o '"ipv4":"[^"]*"' "$1" | sort -u | grep -c .)"
}
status=0
wine "$package/zelvo-scan.exe" --json >"$work/two.json" 2>"$work/two.err" || status=$?
if [ "$status" = 0 ] && [ "$(listed "$work/two.json")" = "9 9" ] && grep -q '"interface":"eth-b"' "$work/two.json"; then
    pass "zelvo-scan.exe on two segments listed all 9 switches, each once"
else
    cat "$work/two.err"
    fail "zelvo-scan.exe on two segments (status $status): lines and distinct switches $(listed "$work/two.json")"
fi
wine "$package/zelvo-scan.exe" --json >"$work/first.json" 2>"$work/first.err" &
first=$!
sleep 0.3
status=0
wine "$package/zelvo-scan.exe" --json >"$work/second.json" 2>"$work/second.err" || status=$?
first_status=0
wait "$first" || first_status=$?
if [ "$first_status" = 0 ] && [ "$status" = 0 ] && [ "$(listed "$work/first.json")" = "9 9" ] \
    && [ "$(listed "$work/second.json")" = "9 9" ]; then
    pass "two zelvo-scan.exe at once each listed all 9 switches"
else
    cat "$work/first.err" "$work/second.err"
    fail "two zelvo-scan.exe at once (status $first_status, $status): $(listed "$work/first.json"); $(listed "$work/second.json")"
fi
kill "$sim_b" 2>/dev/null || true
wait "$sim_b" 2>/dev/null || true

echo "== Wine: zelvo-scan.exe --help and --interface"
# Started by its full path, the usage line names it as Windows shows paths.
help=$(wine "$package/zelvo-scan.exe" --help 2>&1 | tr -d '\r' | head -1)
if [ "$help" = "Usage: $(windows_path "$package")\\zelvo-scan.exe [options]" ]; then
    pass "zelvo-scan.exe --help: $help"
else
    fail "zelvo-scan.exe --help began: $help"
fi
# The interface by the name Windows shows (Wine shows the Linux one), in
# --interface and in each line's "interface".
if wine "$package/zelvo-scan.exe" --json --interface eth-a >"$work/named.json" 2>"$work/named.err" \
    && python3 "$here/compare-json.py" "$here/devices.json" "$work/named.json" \
    && [ "$(grep -c '"interface":"eth-a"' "$work/named.json")" = "$(grep -c . "$work/named.json")" ]; then
    pass "zelvo-scan.exe --interface eth-a, the name Windows shows, listed every switch as heard on eth-a"
else
    cat "$work/named.err"
    fail "zelvo-scan.exe --interface eth-a: $(head -1 "$work/named.json")"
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
# icon in $work/window-icon.txt.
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
    xprop -id "$id" -notype -f _NET_WM_ICON 32c _NET_WM_ICON >"$work/window-icon.txt" # as numbers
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
    cp "$work/window-icon.txt" "$work/icon-portable.txt"
else
    cat "$work/window.log"
    fail "zelvo-searcher.exe showed no window"
fi

echo "== Wine: an idle window beside zelvo-scan.exe"
# A window open (its socket bound from the start) shares the port with a
# search: zelvo-scan.exe lists every switch, and so does the window's own
# search after it.
wine cmd /c "cd /d $(windows_path "$package")&& set QT_FORCE_STDERR_LOGGING=1&& zelvo-searcher.exe" \
    >"$work/idle.out" 2>"$work/window.log" &
idle=$!
id=
for _ in $(seq 150); do
    id=$(xdotool search --onlyvisible --name '^Korvane Zelvo Seacher v1\.2$' 2>/dev/null | head -1) && [ -n "$id" ] && break
    sleep 0.2
done
status=0
wine "$package/zelvo-scan.exe" --json >"$work/beside.json" 2>"$work/beside.err" || status=$?
if [ -n "$id" ]; then
    xdotool mousemove --window "$id" 50 24 click 1
    for _ in $(seq 30); do
        grep -q 'timer stop' "$work/window.log" && break
        sleep 0.1
    done
    sleep 0.5
fi
if [ -n "$id" ] && [ "$status" = 0 ] && python3 "$here/compare-json.py" "$here/devices.json" "$work/beside.json" \
    && [ "$(count_answers)" -ge "$devices" ]; then
    pass "beside an idle window zelvo-scan.exe listed every switch, and the window's search after it too"
else
    cat "$work/beside.err" "$work/window.log"
    fail "an idle window beside zelvo-scan.exe (window: ${id:-none}, status $status, the window's answers $(count_answers))"
fi
[ -n "$id" ] && wmctrl -i -c "$id"
for _ in $(seq 100); do
    kill -0 "$idle" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$idle" 2>/dev/null; then
    wine taskkill /f /im zelvo-searcher.exe >/dev/null 2>&1 || true
fi
wait "$idle" 2>/dev/null || true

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
mkdir -p "$WINEPREFIX/drive_c/Tools" # a folder of the user's, where the upgrade test installs
before=$(find "$WINEPREFIX/drive_c" | sort)
calls="$WINEPREFIX/drive_c/windows/system32/netsh-calls.txt"
setup_log="$WINEPREFIX/drive_c/users/$(id -un)/Temp/zelvo-searcher-setup.log"
read_log() { iconv -f UTF-16LE -t UTF-8 "$setup_log" 2>/dev/null | tr -d '\r' || true; }
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zelvo Searcher'
# netsh fails here, as where no firewall service runs: the install goes on.
if wine "$installer" /S /DESKTOP && wineserver -w && [ -f "$installed/zelvo-searcher.exe" ]; then
    pass "installed silently into C:\\Program Files\\Zelvo Searcher, netsh failing"
else
    fail "the installer did not install into C:\\Program Files\\Zelvo Searcher"
fi
# The rules as netsh was asked for them: inbound UDP, each for its program.
rules=0
for rule in 'name="Zelvo Searcher" dir=in action=allow protocol=UDP program="C:\Program Files\Zelvo Searcher\zelvo-searcher.exe"' \
            'name="Zelvo Searcher (zelvo-scan)" dir=in action=allow protocol=UDP program="C:\Program Files\Zelvo Searcher\zelvo-scan.exe"'; do
    grep -qF "advfirewall firewall add rule $rule" "$calls" 2>/dev/null && rules=$((rules + 1))
done
if [ "$rules" = 2 ] && read_log | grep -q 'firewall rule "Zelvo Searcher" not added (netsh: 1)'; then
    pass "the installer asked for both programs' inbound UDP rules and logged that netsh could not add them"
else
    cat "$calls" 2>/dev/null || true
    read_log
    fail "the firewall rules: $rules of 2 asked for, or the failure not logged"
fi
entry=$(wine reg query "$uninstall_key" 2>/dev/null | tr -d '\r' || true)
absent=()
for value in 'InstallLocation    REG_SZ    C:\Program Files\Zelvo Searcher' \
             'QuietUninstallString    REG_SZ    "C:\Program Files\Zelvo Searcher\Uninstall.exe" /S' \
             'NoModify    REG_DWORD    0x1' 'NoRepair    REG_DWORD    0x1' "DisplayVersion    REG_SZ    $version"; do
    grep -qF "$value" <<<"$entry" || absent+=("$value")
done
grep -q 'EstimatedSize    REG_DWORD    0x[0-9a-f]*[1-9a-f]' <<<"$entry" || absent+=(EstimatedSize)
if [ ${#absent[@]} -eq 0 ]; then
    pass "the uninstall entry: InstallLocation, EstimatedSize, QuietUninstallString, NoModify and NoRepair as DWORDs"
else
    printf '%s\n' "$entry"
    fail "the uninstall entry lacks: ${absent[*]}"
fi
if [ -f "$WINEPREFIX/drive_c/users/Public/Desktop/Zelvo Searcher.lnk" ]; then
    pass "/DESKTOP made the desktop shortcut"
else
    fail "no desktop shortcut after /DESKTOP"
fi
check_notices "$installed" "in the install folder"
absent=()
for file in zelvo-searcher.exe zelvo-scan.exe "Korvane ico.ico" Qt5Core.dll platforms/qwindows.dll imageformats/qico.dll \
            "$(cd "$package" && echo libunistring-*.dll)" Uninstall.exe; do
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
        cp "$work/window-icon.txt" "$work/icon-entry.txt"
        cp "$work/window.png" "$win/wine-installed.png" 2>/dev/null || true
        # The same program started in a folder without the icon file: the
        # icon built into it (IDI_ICON1), the same picture.
        run_window wine start /wait /d 'C:\windows' 'C:\Program Files\Zelvo Searcher\zelvo-searcher.exe' || true
        cp "$work/window-icon.txt" "$work/icon-elsewhere.txt"
        unlike=()
        for started in portable entry elsewhere; do
            python3 "$here/icon-matches.py" "$work/icon-$started.txt" "$root/untitled/Korvane ico.ico" || unlike+=("$started")
        done
        if [ ${#unlike[@]} -eq 0 ]; then
            pass "the window shows the picture of Korvane ico.ico started from the portable folder, from its Start menu entry and from a folder without the file"
        else
            fail "the window's icon is not the file's picture, started: ${unlike[*]}"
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
# Sets $left and $registry to what is there now and was not before the
# first install (the setup log in the temporary folder aside).
leftovers() {
    wine reg export 'HKLM\Software' "$work/after.reg" /y >/dev/null 2>&1
    after=$(find "$WINEPREFIX/drive_c" | sort)
    left=$(comm -13 <(echo "$before") <(echo "$after") | grep -v -i '/windows/\|/users/[^/]*/temp\|/users/[^/]*/AppData/Local/Temp' || true)
    registry=$(diff <(iconv -f UTF-16LE -t UTF-8 "$work/before.reg" | tr -d '\r' | grep -v '^"\(InstallDate\|LastWrite\)') \
                    <(iconv -f UTF-16LE -t UTF-8 "$work/after.reg" | tr -d '\r' | grep -v '^"\(InstallDate\|LastWrite\)') \
               | grep -i 'zelvo\|korvane' || true)
}
leftovers
if [ -z "$left" ] && [ -z "$registry" ]; then
    pass "the uninstaller left no file, folder or registry key behind"
else
    fail "left behind after uninstalling:"
    printf '%s\n' "$left" "$registry"
fi
# Deleted by name and program both, so that no other rule goes with them.
deleted=0
for rule in 'name="Zelvo Searcher" program="C:\Program Files\Zelvo Searcher\zelvo-searcher.exe"' \
            'name="Zelvo Searcher (zelvo-scan)" program="C:\Program Files\Zelvo Searcher\zelvo-scan.exe"'; do
    [ "$(grep -cF "advfirewall firewall delete rule $rule" "$calls" 2>/dev/null)" -ge 2 ] && deleted=$((deleted + 1))
done
if [ "$deleted" = 2 ]; then
    pass "the uninstaller asked netsh to delete exactly the two rules (by name and program)"
else
    cat "$calls" 2>/dev/null || true
    fail "the uninstaller deleted $deleted of the 2 firewall rules"
fi

echo "== Wine: signed packages, a folder of the user's choice, an upgrade there"
# An older version's packages, made here from the same build: a lower
# version, a file the current one no longer has, and signed with a
# certificate made for this run only.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/sign.key" -out "$work/sign.pem" -days 1 \
    -subj "/CN=Zelvo Searcher test signing" -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1
mkdir -p "$work/obsolete"
echo "a file of the older version only" >"$work/obsolete/obsolete.txt"
older="$work/older"
if ZELVO_SIGN_CERT="$work/sign.pem" ZELVO_SIGN_KEY="$work/sign.key" \
    cpack -G "NSIS;ZIP" -B "$older" --config "$win/CPackConfig.cmake" -D CPACK_PACKAGE_VERSION=0.0.1 \
          -D CPACK_PACKAGE_FILE_NAME=older -D "CPACK_INSTALLED_DIRECTORIES=$work/obsolete;." >"$work/older.log" 2>&1; then
    cmake -E chdir "$older" cmake -E tar xf older.zip
else
    cat "$work/older.log"
fi
tools="$WINEPREFIX/drive_c/Tools/Zelvo"
wine "$older/older.exe" /S '/D=C:\Tools\Zelvo' >/dev/null 2>&1 || true
wineserver -w
unsigned=()
for file in "$older/older.exe" "$older/older/zelvo-searcher.exe" "$older/older/zelvo-scan.exe" \
            "$tools/zelvo-searcher.exe" "$tools/zelvo-scan.exe" "$tools/Uninstall.exe"; do
    osslsigncode verify -CAfile "$work/sign.pem" -in "$file" >"$work/verify.log" 2>&1 || unsigned+=("${file#"$work"/}")
done
if [ ${#unsigned[@]} -eq 0 ] && wine "$tools/zelvo-scan.exe" --version >/dev/null 2>&1; then
    pass "signed: the installer, the programs in the zip and installed, the uninstaller (osslsigncode verify); the signed programs run"
else
    cat "$work/verify.log"
    fail "no signature that the test certificate verifies: ${unsigned[*]}"
fi
# A running copy stops the upgrade: exit status 3 and a line in the log.
wine "$tools/zelvo-scan.exe" --json --timeout 30000 >/dev/null 2>&1 &
running=$!
sleep 3
status=0
wine "$installer" /S >/dev/null 2>&1 || status=$?
kill -INT "$running" 2>/dev/null || true
wait "$running" 2>/dev/null || true
if [ "$status" = 3 ] && read_log | grep -qF 'C:\Tools\Zelvo\zelvo-scan.exe is running' && [ -f "$tools/obsolete.txt" ]; then
    pass "a running zelvo-scan.exe stopped the upgrade: status 3, the log says which, nothing removed"
else
    read_log | tail -3
    fail "with zelvo-scan.exe running, the upgrade ended with status $status"
fi
status=0
wine "$installer" /S >/dev/null 2>&1 || status=$?
wineserver -w
entry=$(wine reg query "$uninstall_key" 2>/dev/null | tr -d '\r' || true)
if [ "$status" = 0 ] && [ -f "$tools/zelvo-searcher.exe" ] && [ ! -e "$tools/obsolete.txt" ] && [ ! -e "$installed" ] \
    && grep -qF 'InstallLocation    REG_SZ    C:\Tools\Zelvo' <<<"$entry" && grep -qF "DisplayVersion    REG_SZ    $version" <<<"$entry"; then
    pass "the upgrade went into C:\\Tools\\Zelvo, where the older version was, and left none of its files"
else
    ls "$tools" 2>/dev/null || true
    printf '%s\n' "$entry"
    fail "the upgrade (status $status) did not replace the older version in C:\\Tools\\Zelvo"
fi
wine 'C:\Tools\Zelvo\Uninstall.exe' /S >/dev/null 2>&1 || true
wineserver -w
for _ in $(seq 100); do
    [ ! -e "$tools" ] && break
    sleep 0.1
done
leftovers
if [ -z "$left" ] && [ -z "$registry" ]; then
    pass "uninstalled from C:\\Tools\\Zelvo: no file, folder or registry key left"
else
    fail "left behind after uninstalling from C:\\Tools\\Zelvo:"
    printf '%s\n' "$left" "$registry"
fi

wineserver -k 2>/dev/null || true
zelvo_cleanup
close_stage 0
[ "$failures" -eq 0 ] || exit 1
