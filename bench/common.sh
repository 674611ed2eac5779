# Sourced by bench/run.sh and bench/wine-scan.sh inside the lab, with
# $root, $build (the Linux build) and $win (the Windows build) set: the
# programs, the capping library, the CPUs and a folder for the logs.
source "$root/scripts/lib.sh"
export ZELVO_SIM="$build/bin/switch-sim"
zelvo_split_cpus
zscan="$build/bin/zelvo-scan"
stock="$build/bench/librcvbufcap.so"
zelvo_temp_dir
logs=$zelvo_dir
raised=$(cat /proc/sys/net/core/rmem_max)

sent_in() { # LOG LINE: replies sent for the LINE-th request
    sed -n 's/.*: \([0-9]*\) replies sent.*/\1/p' "$1" | sed -n "${2}p"
}
