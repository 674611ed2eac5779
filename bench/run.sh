#!/bin/bash
# Scans with 100 to 20,000 switches answering at once, on an isolated
# network (tools/netlab.sh): what was sent, what the tool listed and what
# intake cost, beside a bare receive loop with the same buffer, once with
# this machine's net.core.rmem_max and once with the 212992 bytes that
# Debian and Ubuntu ship (bench/rcvbufcap.so caps every SO_RCVBUF request
# there; the host's settings are not touched); the scan's length under a
# flood; the cost of growing the table; and the tool's memory after 20,000
# rows. Prints a Markdown table.
#
#   bench/run.sh [BUILD_DIR]      (default: build; builds scanbench there)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" != "--inside" ]; then
    build=$(cd "${1:-$root/build}" && pwd)
    cmake --build "$build" --target scanbench rcvbufcap switch-sim zelvo-searcher >/dev/null
    exec "$root/tools/netlab.sh" --segments 1 "$root/bench/run.sh" --inside "$build"
fi

build=$2
sim="$build/tools/switch-sim/switch-sim"
bench="$build/bench/scanbench"
stock="$build/bench/librcvbufcap.so"
export QT_QPA_PLATFORM=offscreen
logs=$(mktemp -d)

field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }

start_sim() { # HOST LOG ARGS...
    local host=$1 log=$2
    shift 2
    ip netns exec "$host" "$sim" "$@" >"$log" 2>&1 &
    for _ in $(seq 100); do grep -q listening "$log" && return; sleep 0.05; done
    echo "switch-sim did not start" >&2
    exit 1
}

sent_in() { # LOG LINE: replies sent for the LINE-th request
    sed -n 's/.*: \([0-9]*\) replies sent.*/\1/p' "$1" | sed -n "${2}p"
}

raised=$(cat /proc/sys/net/core/rmem_max)
echo "| switches answering | replies sent | tool, rmem_max $raised | bare loop, $raised | tool, stock 212992 | bare loop, stock | tool / bare, stock | GUI-thread CPU per reply |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|"
for n in 100 1000 5000 20000; do
    log="$logs/sim-$n.log"
    start_sim sw-a1 "$log" --count "$n" --burst
    tool=$("$bench" scan 2>/dev/null); sleep 0.3
    bare=$("$bench" bare); sleep 0.3
    tool_stock=$(LD_PRELOAD="$stock" "$bench" scan 2>/dev/null); sleep 0.3
    bare_stock=$(LD_PRELOAD="$stock" "$bench" bare); sleep 0.3
    kill %% 2>/dev/null || true
    wait 2>/dev/null || true
    listed=$(field listed "$tool")
    cpu=$(field cpu_ms "$tool")
    cost=$(awk -v c="$cpu" -v l="$listed" 'BEGIN { if (l > 0) printf "%.1f µs", c * 1000 / l; else print "-" }')
    ratio=$(awk -v t="$(field listed "$tool_stock")" -v b="$(field listed "$bare_stock")" 'BEGIN { if (b > 0) printf "%.3f", t / b; else print "-" }')
    echo "| $n | $(sent_in "$log" 1) | $listed | $(field listed "$bare") | $(field listed "$tool_stock") | $(field listed "$bare_stock") | $ratio | $cost |"
    [ "$n" = 20000 ] && memory=$tool
done

echo
start_sim sw-a1 "$logs/flood-sim.log" --count 100 --burst
ip netns exec sw-a4 "$bench" flood 192.0.2.1 6 >"$logs/flood.log" &
flooder=$!
sleep 1
flooded=$("$bench" scan 2>/dev/null)
wait "$flooder"
kill %1 2>/dev/null || true
flood=$(cat "$logs/flood.log")
echo "Under a flood (another host sending $(field flood_sent "$flood") replies in 6 s, $(field rate_per_s "$flood") a second):" \
     "scan length $(field length_ms "$flooded") ms from click to button enabled; $(field listed "$flooded") rows listed;" \
     "peak memory $(field vmhwm_kb "$flooded") KiB."

echo
for n in 2000 20000; do
    feed=$("$bench" feed "$n" 2>/dev/null)
    echo "Growing the table to $n rows: $(field us_per_row "$feed") µs per row ($(field listed "$feed") of $(field fed "$feed") listed)."
done
echo
echo "Memory after a scan that listed $(field listed "$memory") rows: peak $(field vmhwm_kb "$memory") KiB, resident $(field vmrss_kb "$memory") KiB."
echo "Kernel: net.core.rmem_max = $(cat /proc/sys/net/core/rmem_max)."
rm -rf "$logs"
