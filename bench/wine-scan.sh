# Sourced by bench/run.sh inside the lab: zelvo-scan.exe, the Windows build
# (scripts/windows.sh), under Wine beside the Linux zelvo-scan in the same
# run, 1,000 and 5,000 switches answering in a burst; with this machine's
# limit and with the stock 212992 bytes (the wineserver, which makes Wine's
# sockets and sets their options, runs with the capping library), and how
# long each run takes, start-up included. Wine is not Windows: these say
# what Wine costs, not what Windows does.
wine_package="$win/zelvo-searcher-1.2.0-win64"
if ! command -v wine >/dev/null || [ ! -f "$wine_package/zelvo-scan.exe" ]; then
    echo "zelvo-scan.exe under Wine: not measured (needs wine and scripts/windows.sh's $wine_package)."
    return 0
fi
# Wine lists no interface while the default route has no gateway (see
# tests/windows/run.sh); one that does not exist, for this part only.
ip route replace default via 192.0.2.254 dev eth-a
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Two new prefixes, so that their wineservers start here, in the lab.
raised_prefix="$logs/wine-raised" stock_prefix="$logs/wine-stock"
WINEPREFIX=$raised_prefix "${zelvo_local[@]}" wine wineboot -i >/dev/null 2>&1
mkdir -p "$stock_prefix"
WINEPREFIX=$stock_prefix LD_PRELOAD="$stock" "${zelvo_local[@]}" wineserver
WINEPREFIX=$stock_prefix "${zelvo_local[@]}" wine wineboot -i >/dev/null 2>&1

# Lines listed and seconds taken by COMMAND...
timed_count() {
    local started ended lines
    started=$(date +%s%N)
    lines=$("$@" --json 2>/dev/null | wc -l)
    ended=$(date +%s%N)
    echo "$lines $(awk -v n=$((ended - started)) 'BEGIN { printf "%.2f", n / 1e9 }')"
}

echo "| switches answering | replies sent | zelvo-scan, $raised | zelvo-scan.exe (Wine), $raised | zelvo-scan, stock | zelvo-scan.exe (Wine), stock | seconds per run, Linux / Wine |"
echo "|---:|---:|---:|---:|---:|---:|---:|"
for n in 1000 5000; do
    log="$logs/wine-sim-$n.log"
    zelvo_start_sim sw-a1 "$log" --count "$n" --burst
    read -r linux linux_s < <(timed_count "${zelvo_local[@]}" "$zscan"); sleep 0.3
    read -r wine_raised wine_s < <(WINEPREFIX=$raised_prefix timed_count "${zelvo_local[@]}" wine "$wine_package/zelvo-scan.exe"); sleep 0.3
    read -r linux_stock _ < <(LD_PRELOAD="$stock" timed_count "${zelvo_local[@]}" "$zscan"); sleep 0.3
    if [ "$n" = 1000 ]; then
        # The stock limit reaches Wine's socket: its buffer as the kernel has it.
        (for _ in $(seq 20); do
             sleep 0.1
             ss -uamn 'sport = :6123' | grep -q rb && ss -uamn 'sport = :6123' >"$logs/wine-ss.txt" && break
         done) &
    fi
    read -r wine_stock _ < <(WINEPREFIX=$stock_prefix LD_PRELOAD="$stock" timed_count "${zelvo_local[@]}" wine "$wine_package/zelvo-scan.exe"); sleep 0.3
    zelvo_stop_background
    echo "| $n | $(sent_in "$log" 1) | $linux | $wine_raised | $linux_stock | $wine_stock | $linux_s / $wine_s |"
done
wait
echo
echo "Wine's socket buffer during a stock-limit run, as the kernel has it (twice what was granted): $(grep -o 'rb[0-9]*' "$logs/wine-ss.txt" 2>/dev/null | sort -u | tr '\n' ' ')"
WINEPREFIX=$raised_prefix wineserver -k 2>/dev/null || true
WINEPREFIX=$stock_prefix wineserver -k 2>/dev/null || true
ip route replace default dev eth-a
