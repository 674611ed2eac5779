#!/bin/bash
# Repeats the stock-limit bursts of bench/run.sh, since on a virtual machine
# one run says little: what the window, a bare receive loop and zelvo-scan
# list of 1,000, 5,000 and 20,000 switches answering at once, ROUNDS times
# each, with the 212992-byte receive limit that Debian and Ubuntu ship
# (BUILD_DIR/bench/librcvbufcap.so; the host's settings are not touched).
#
#   bench/stock-runs.sh [ROUNDS] [BUILD_DIR]    (default: 5, build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" != "--inside" ]; then
    rounds=${1:-5}
    build=$(cd "${2:-$root/build}" && pwd)
    cmake --build "$build" --target scanbench rcvbufcap switch-sim zelvo-scan >/dev/null
    exec "$root/tools/netlab.sh" --segments 1 "$root/bench/stock-runs.sh" --inside "$rounds" "$build"
fi

rounds=$2 build=$3
source "$root/scripts/lib.sh"
export ZELVO_SIM="$build/bin/switch-sim"
zelvo_split_cpus
export QT_QPA_PLATFORM=offscreen
bench="$build/bench/scanbench"
stock="$build/bench/librcvbufcap.so"
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }
zelvo_temp_dir
for n in 1000 5000 20000; do
    zelvo_start_sim sw-a1 "$zelvo_dir/sim.log" --count "$n" --burst
    tool="" bare="" cli=""
    for _ in $(seq "$rounds"); do
        tool+=" $(field listed "$(LD_PRELOAD="$stock" "${zelvo_local[@]}" "$bench" scan 2>/dev/null)")"; sleep 0.2
        bare+=" $(field listed "$(LD_PRELOAD="$stock" "${zelvo_local[@]}" "$bench" bare)")"; sleep 0.2
        cli+=" $(LD_PRELOAD="$stock" "${zelvo_local[@]}" "$build/bin/zelvo-scan" --json 2>/dev/null | wc -l)"; sleep 0.2
    done
    zelvo_stop_background
    echo "$n switches: tool$tool; bare loop$bare; zelvo-scan$cli"
done
