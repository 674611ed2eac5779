#!/bin/bash
# Scans with 100 to 20,000 switches answering at once, on an isolated
# network (tools/netlab.sh): what was sent, what the tool listed and what
# intake cost, beside a bare receive loop with the same buffer, once with
# this machine's net.core.rmem_max and once with the 212992 bytes that
# Debian and Ubuntu ship (BUILD_DIR/bench/librcvbufcap.so caps every
# SO_RCVBUF request there; the host's settings are not touched), and
# zelvo-scan at the stock limit; 20,000 switches with one CPU for the tool,
# beside the bare loop and zelvo-scan on that CPU, three runs; real switches
# found under a flood beside a batch loop, the scan's length and memory
# then, and after one burst of 65,536 switches without a flood; the cost of
# growing the table; the tool's memory after 20,000 rows; what a scan costs
# in CPU, for the window and zelvo-scan beside a blocking recvmmsg loop and
# one that spins only while datagrams arrive; the same under CPU
# contention; and zelvo-scan.exe under Wine beside zelvo-scan
# (bench/wine-scan.sh).
# Prints Markdown tables.
#
#   bench/run.sh [BUILD_DIR [WINDOWS_BUILD_DIR]]
#                 (default: build and build-win; builds scanbench in BUILD_DIR)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" != "--inside" ]; then
    build=$(cd "${1:-$root/build}" && pwd)
    cmake --build "$build" --target scanbench rcvbufcap switch-sim zelvo-searcher zelvo-scan >/dev/null
    win=$(cd "${2:-$root/build-win}" 2>/dev/null && pwd || echo "${2:-$root/build-win}")
    exec "$root/tools/netlab.sh" --segments 1 "$root/bench/run.sh" --inside "$build" "$win"
fi

build=$2
win=$3
source "$root/bench/common.sh"
bench="$build/bench/scanbench"
export QT_QPA_PLATFORM=offscreen

field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }

mib() { # KIB: as "155.4 MiB (159128 KiB)"
    awk -v k="$1" 'BEGIN { if (k > 0) printf "%.1f MiB (%d KiB)", k / 1024, k; else print "-" }'
}

echo "| switches answering | replies sent | tool, rmem_max $raised | bare loop, $raised | tool, stock 212992 | bare loop, stock | tool / bare, stock | zelvo-scan, stock | GUI-thread CPU per reply |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for n in 100 1000 5000 20000; do
    log="$logs/sim-$n.log"
    zelvo_start_sim sw-a1 "$log" --count "$n" --burst
    tool=$("${zelvo_local[@]}" "$bench" scan 2>/dev/null); sleep 0.3
    bare=$("${zelvo_local[@]}" "$bench" bare); sleep 0.3
    tool_stock=$(LD_PRELOAD="$stock" "${zelvo_local[@]}" "$bench" scan 2>/dev/null); sleep 0.3
    bare_stock=$(LD_PRELOAD="$stock" "${zelvo_local[@]}" "$bench" bare); sleep 0.3
    cli_stock=$(LD_PRELOAD="$stock" "${zelvo_local[@]}" "$zscan" --json 2>/dev/null | wc -l); sleep 0.3
    zelvo_stop_background
    listed=$(field listed "$tool")
    cpu=$(field cpu_ms "$tool")
    cost=$(awk -v c="$cpu" -v l="$listed" 'BEGIN { if (l > 0) printf "%.1f µs", c * 1000 / l; else print "-" }')
    ratio=$(awk -v t="$(field listed "$tool_stock")" -v b="$(field listed "$bare_stock")" 'BEGIN { if (b > 0) printf "%.3f", t / b; else print "-" }')
    echo "| $n | $(sent_in "$log" 1) | $listed | $(field listed "$bare") | $(field listed "$tool_stock") | $(field listed "$bare_stock") | $ratio | $cli_stock | $cost |"
    [ "$n" = 20000 ] && memory=$tool && rhythm=$tool_stock
done

echo
# What one scan costs in CPU, every thread of the process: zelvo-scan from
# start to exit (getrusage, through bash's time), the window from the click
# until its last row is listed; beside the batch loop, which sleeps in
# poll() until a datagram comes, and the loop that spins while datagrams
# keep coming (20 ms), in the same lab. Stock limit.
cli_run() { # prints "LISTED CPU_MS" for one zelvo-scan --json
    local times
    times=$( { TIMEFORMAT='%3U %3S'; time LD_PRELOAD="$stock" "${zelvo_local[@]}" "$zscan" --json >"$logs/cli.out" 2>/dev/null; } 2>&1 ) || true
    awk -v l="$(wc -l <"$logs/cli.out")" '{ printf "%d %.0f", l, ($1 + $2) * 1000 }' <<<"$times"
}
echo "CPU per scan, stock 212992 (listed, and CPU in ms, user + system, all threads):"
echo
echo "| switches answering | zelvo-scan | zelvo-scan CPU | window | window CPU | blocking recvmmsg loop | its CPU | spin-while-arriving loop | its CPU |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for n in 5 1000 20000 65536; do
    zelvo_start_sim sw-a1 "$logs/cpu-$n.log" --count "$n" --burst --max-rate 1000000
    read -r cli cli_cpu <<<"$(cli_run)"; sleep 0.3
    tool=$(LD_PRELOAD="$stock" "${zelvo_local[@]}" "$bench" scan 2>/dev/null); sleep 0.3
    batch=$(LD_PRELOAD="$stock" "${zelvo_local[@]}" "$bench" batch); sleep 0.3
    spin=$(LD_PRELOAD="$stock" "${zelvo_local[@]}" "$bench" spin); sleep 0.3
    zelvo_stop_background
    echo "| $n | $cli | $cli_cpu | $(field listed "$tool") | $(field process_cpu_ms "$tool") | $(field listed "$batch") | $(field cpu_ms "$batch") | $(field listed "$spin") | $(field cpu_ms "$spin") |"
done

echo
# Busy processes on the tool's CPUs beside the scan: 5,000 switches at the
# stock limit, the four readers interleaved, four rounds.
busy=6
zelvo_start_sim sw-a1 "$logs/contention.log" --count 5000 --burst
for _ in $(seq "$busy"); do
    zelvo_background "${zelvo_local[@]}" sh -c 'while :; do :; done'
done
cli_all="" tool_all="" batch_all="" spin_all=""
for round in 1 2 3 4; do
    read -r cli _ <<<"$(cli_run)"; sleep 0.3
    tool_all+=" $(field listed "$(LD_PRELOAD="$stock" "${zelvo_local[@]}" "$bench" scan 2>/dev/null)")"; sleep 0.3
    batch_all+=" $(field listed "$(LD_PRELOAD="$stock" "${zelvo_local[@]}" "$bench" batch)")"; sleep 0.3
    spin_all+=" $(field listed "$(LD_PRELOAD="$stock" "${zelvo_local[@]}" "$bench" spin)")"; sleep 0.3
    cli_all+=" $cli"
done
zelvo_stop_background
whole() { local count=0 v; for v in $1; do [ "$v" = 5000 ] && count=$((count + 1)); done; echo "$count of 4 ($(tr ' ' ',' <<<"${1# }" | sed 's/,/, /g'))"; }
echo "Under contention: $busy busy processes on the tool's CPUs (${zelvo_local[*]:-all}), 5,000 switches at once, stock 212992; runs that listed all 5,000:"
echo
echo "| zelvo-scan | window | blocking recvmmsg loop | spin-while-arriving loop |"
echo "|---|---|---|---|"
echo "| $(whole "$cli_all") | $(whole "$tool_all") | $(whole "$batch_all") | $(whole "$spin_all") |"

echo
# One usable CPU for the tool, as on a small virtual machine, the switches
# still on CPUs of their own: three runs of 20,000 at the stock limit, the
# tool beside the bare loop and zelvo-scan on that same CPU.
zelvo_start_sim sw-a1 "$logs/one-cpu.log" --count 20000 --burst
one_cpu_runs=()
for round in 1 2 3; do
    tool=$(LD_PRELOAD="$stock" "${zelvo_one_cpu[@]}" "$bench" scan 2>/dev/null); sleep 0.3
    bare=$(LD_PRELOAD="$stock" "${zelvo_one_cpu[@]}" "$bench" bare); sleep 0.3
    cli=$(LD_PRELOAD="$stock" "${zelvo_one_cpu[@]}" "$zscan" --json 2>/dev/null | wc -l); sleep 0.3
    one_cpu_runs+=("| $round | $(field listed "$tool") | $(field listed "$bare") | $cli | $(field listed_ms "$tool") ms | $(field tick_gap_ms "$tool") ms |")
done
zelvo_stop_background
echo "One CPU (${zelvo_one_cpu[*]}), stock 212992, 20,000 switches answering (replies sent: $(sent_in "$logs/one-cpu.log" 1), $(sent_in "$logs/one-cpu.log" 4), $(sent_in "$logs/one-cpu.log" 7)):"
echo
echo "| run | tool | bare loop, same CPU | zelvo-scan, same CPU | tool's last row listed, after the click | longest gap between ticks |"
echo "|---:|---:|---:|---:|---:|---:|"
printf '%s\n' "${one_cpu_runs[@]}"

echo
# Under a flood from one host: are the 100 real switches that answer the
# same request still found? Five scans each, with the stock buffer.
zelvo_start_sim sw-a1 "$logs/flood-sim.log" --count 100 --burst
tool_found=0 batch_found=0 tool_real="" batch_real=""
for round in 1 2 3 4 5; do
    zelvo_background ip netns exec sw-a4 "${zelvo_sim_wrapper[@]}" "$bench" flood 192.0.2.1 3.5 >"$logs/flood-$round.log"
    flooder=$!
    sleep 0.5
    flooded=$(LD_PRELOAD="$stock" "${zelvo_local[@]}" "$bench" scan 2>/dev/null)
    batch=$(LD_PRELOAD="$stock" "${zelvo_local[@]}" "$bench" batch)
    wait "$flooder"
    tool_real+="$(field real "$flooded") "
    batch_real+="$(field real "$batch") "
    [ "$(field real "$flooded")" = 100 ] && tool_found=$((tool_found + 1))
    [ "$(field real "$batch")" = 100 ] && batch_found=$((batch_found + 1))
    [ "$round" = 1 ] && first=$flooded
done
zelvo_stop_background
flood=$(cat "$logs/flood-1.log")
echo "Under a flood (another host sending $(field flood_sent "$flood") replies in 3.5 s, $(field rate_per_s "$flood") a second)," \
     "stock buffer: all 100 real switches found in $tool_found of 5 scans by the tool (found: ${tool_real% })," \
     "in $batch_found of 5 by a recvmmsg batch loop (found: ${batch_real% });" \
     "scan length $(field length_ms "$first") ms from click to button enabled; $(field listed "$first") rows listed;" \
     "peak memory $(mib "$(field vmhwm_kb "$first")")."

# Flooded for 8 s before the first click, then a scan.
zelvo_background ip netns exec sw-a4 "${zelvo_sim_wrapper[@]}" "$bench" flood 192.0.2.1 10 >/dev/null
flooder=$!
preflood=$(LD_PRELOAD="$stock" "${zelvo_local[@]}" "$bench" scan 8000 2>/dev/null)
wait "$flooder"
echo "Flooded for 8 s before the first click: peak memory $(mib "$(field vmhwm_before_click_kb "$preflood")") before the click," \
     "$(mib "$(field vmhwm_kb "$preflood")") after the scan (which took $(field length_ms "$preflood") ms;" \
     "the click itself, clearing $(field listed "$first") rows, $(field click_ms "$preflood") ms)."

# No flood: one burst of as many switches as a scan lists, at this
# machine's limit, for the memory of a full table by itself.
zelvo_start_sim sw-a1 "$logs/full.log" --count 65536 --burst --max-rate 1000000
full=$("${zelvo_local[@]}" "$bench" scan 2>/dev/null)
zelvo_stop_background
echo "A single burst of 65,536 switches ($(sent_in "$logs/full.log" 1) replies sent), limit $raised, no flood:" \
     "$(field listed "$full") rows listed, peak memory $(mib "$(field vmhwm_kb "$full")")."

echo
for n in 2000 20000; do
    feed=$("${zelvo_local[@]}" "$bench" feed "$n" 2>/dev/null)
    echo "Growing the table to $n rows: $(field us_per_row "$feed") µs per row ($(field listed "$feed") of $(field fed "$feed") listed)."
done
echo
echo "Longest gap between two progress ticks during the 20,000 burst at the stock limit: $(field tick_gap_ms "$rhythm") ms."
echo "Memory after a scan that listed $(field listed "$memory") rows: peak $(mib "$(field vmhwm_kb "$memory")"), resident $(mib "$(field vmrss_kb "$memory")")."
echo "Kernel: net.core.rmem_max = $(cat /proc/sys/net/core/rmem_max)."
echo
source "$root/bench/wine-scan.sh"
