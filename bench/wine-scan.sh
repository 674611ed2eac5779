#!/bin/bash
# zelvo-scan.exe, the Windows build (scripts/windows.sh), under Wine beside
# the Linux zelvo-scan and beside a bare Winsock receive loop built by the
# same toolchain (bench/winsockbare.cpp), in the same run: 1,000 and 5,000
# switches answering in a burst; with this machine's limit and with the
# stock 212992 bytes (the wineserver, which makes Wine's sockets and sets
# their options, runs with the capping library), and how long each run
# takes, start-up included. Each Wine prefix is booted, searched once and
# kept running (its wineserver and its services) before anything is timed. Wine is not Windows: these say
# what Wine costs, and the bare loop what Wine itself delivers, not what
# Windows does.
#
#   bench/wine-scan.sh [BUILD_DIR [WINDOWS_BUILD_DIR]]
#                      (default: build and build-win), alone; bench/run.sh
#                      sources it at its end, inside its lab
#
# The simulators and the programs share the CPUs this script is given.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    root=$(cd "$(dirname "$0")/.." && pwd)
    if [ "${1:-}" != --inside ]; then
        build=$(cd "${1:-$root/build}" && pwd)
        cmake --build "$build" --target rcvbufcap switch-sim zelvo-scan >/dev/null
        win=$(cd "${2:-$root/build-win}" 2>/dev/null && pwd || echo "${2:-$root/build-win}")
        exec "$root/tools/netlab.sh" --segments 1 "$0" --inside "$build" "$win"
    fi
    build=$2
    win=$3
    source "$root/bench/common.sh"
fi

wine_package="$win/$(sed -n 's/^ZELVO_WINDOWS_PACKAGE:INTERNAL=//p' "$win/CMakeCache.txt" 2>/dev/null)"
wine_bare="$win/bench/winsock-bare.exe"
if ! command -v wine >/dev/null || [ ! -f "$wine_package/zelvo-scan.exe" ] || [ ! -f "$wine_bare" ]; then
    echo "zelvo-scan.exe under Wine: not measured (needs wine and scripts/windows.sh's build in $win)."
    return 0 2>/dev/null || exit 0
fi
# Wine lists no interface while the default route has no gateway (see
# tests/windows/run.sh); one that does not exist, for this part only.
ip route replace default via 192.0.2.254 dev eth-a
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The bare loop loads Qt's core and the compiler's runtime from the package.
export WINEPATH="Z:${wine_package//\//\\}"
# Two new prefixes, so that their wineservers start here, in the lab; each
# booted to its end and its wineserver kept (-p), then one untimed run, so
# that no timed run pays for Wine starting up.
raised_prefix="$logs/wine-raised" stock_prefix="$logs/wine-stock"
mkdir -p "$raised_prefix" "$stock_prefix"
WINEPREFIX=$raised_prefix "${zelvo_local[@]}" wineserver -p
WINEPREFIX=$stock_prefix LD_PRELOAD="$stock" "${zelvo_local[@]}" wineserver -p
warmup=()
for prefix in "$raised_prefix" "$stock_prefix"; do
    preload=
    [ "$prefix" = "$stock_prefix" ] && preload=$stock
    started=$(date +%s%N)
    WINEPREFIX=$prefix LD_PRELOAD="$preload" "${zelvo_local[@]}" wine wineboot -i >/dev/null 2>&1
    booted=$(date +%s%N)
    # A first search and a first bare loop: Wine sets up its network side
    # on first use.
    WINEPREFIX=$prefix LD_PRELOAD="$preload" "${zelvo_local[@]}" wine "$wine_package/zelvo-scan.exe" --json --timeout 200 >/dev/null 2>&1 || true
    searched=$(date +%s%N)
    WINEPREFIX=$prefix LD_PRELOAD="$preload" "${zelvo_local[@]}" wine "$wine_bare" >/dev/null 2>&1 || true
    warmup+=("$(awk -v b=$((booted - started)) -v s=$((searched - booted)) 'BEGIN { printf "boot %.1f s, first search %.1f s", b / 1e9, s / 1e9 }')")
    # Wine ends a prefix's services once no program of it runs, and starting
    # them again takes some 10 s (its RPC service's start times out here):
    # a console reading a pipe that stays open keeps them running.
    mkfifo "$prefix.keep"
    WINEPREFIX=$prefix LD_PRELOAD="$preload" "${zelvo_local[@]}" wine cmd.exe <"$prefix.keep" >/dev/null 2>&1 &
    if [ "$prefix" = "$raised_prefix" ]; then exec {raised_keep}>"$prefix.keep"; else exec {stock_keep}>"$prefix.keep"; fi
done

# Lines listed and seconds taken by COMMAND...
timed_count() {
    local started ended lines
    started=$(date +%s%N)
    lines=$("$@" --json 2>/dev/null | wc -l)
    ended=$(date +%s%N)
    echo "$lines $(awk -v n=$((ended - started)) 'BEGIN { printf "%.2f", n / 1e9 }')"
}
bare_count() { "$@" 2>/dev/null | sed -n 's/.*listed=\([0-9]*\).*/\1/p'; }

echo "| switches answering | replies sent | zelvo-scan, $raised | zelvo-scan.exe (Wine), $raised | bare Winsock loop (Wine), $raised | zelvo-scan, stock | zelvo-scan.exe (Wine), stock | bare Winsock loop (Wine), stock | seconds per run, Linux / Wine |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for n in 1000 5000; do
    log="$logs/wine-sim-$n.log"
    zelvo_start_sim sw-a1 "$log" --count "$n" --burst
    read -r linux linux_s < <(timed_count "${zelvo_local[@]}" "$zscan"); sleep 0.3
    read -r wine_raised wine_s < <(WINEPREFIX=$raised_prefix timed_count "${zelvo_local[@]}" wine "$wine_package/zelvo-scan.exe"); sleep 0.3
    bare_raised=$(WINEPREFIX=$raised_prefix bare_count "${zelvo_local[@]}" wine "$wine_bare"); sleep 0.3
    read -r linux_stock _ < <(LD_PRELOAD="$stock" timed_count "${zelvo_local[@]}" "$zscan"); sleep 0.3
    if [ "$n" = 1000 ]; then
        # The stock limit reaches Wine's socket: its buffer as the kernel has it.
        (for _ in $(seq 20); do
             sleep 0.1
             ss -uamn 'sport = :6123' | grep -q rb && ss -uamn 'sport = :6123' >"$logs/wine-ss.txt" && break
         done) &
        watcher=$!
    fi
    read -r wine_stock _ < <(WINEPREFIX=$stock_prefix LD_PRELOAD="$stock" timed_count "${zelvo_local[@]}" wine "$wine_package/zelvo-scan.exe"); sleep 0.3
    bare_stock=$(WINEPREFIX=$stock_prefix LD_PRELOAD="$stock" bare_count "${zelvo_local[@]}" wine "$wine_bare"); sleep 0.3
    zelvo_stop_background
    echo "| $n | $(sent_in "$log" 1) | $linux | $wine_raised | $bare_raised | $linux_stock | $wine_stock | $bare_stock | $linux_s / $wine_s |"
done
wait "$watcher"
echo
echo "Wine's socket buffer during a stock-limit run, as the kernel has it (twice what was granted): $(grep -o 'rb[0-9]*' "$logs/wine-ss.txt" 2>/dev/null | sort -u | tr '\n' ' ')"
echo "Not timed, before the table: raised prefix ${warmup[0]}; stock prefix ${warmup[1]}."
echo "CPUs: simulators ${zelvo_sim_wrapper[*]:-unpinned}, programs ${zelvo_local[*]:-unpinned}."
exec {raised_keep}>&- {stock_keep}>&- # the consoles end
WINEPREFIX=$raised_prefix wineserver -k 2>/dev/null || true
WINEPREFIX=$stock_prefix wineserver -k 2>/dev/null || true
ip route replace default dev eth-a
