# Shared by the project's scripts; source it, do not run it.
#
#   zelvo_start_sim HOST LOG ARGS...   a switch simulator on a lab host,
#                                      returned once it listens
#   zelvo_start_display [WxH] [DPI]    a private Xvfb display and a window
#                                      manager, returned once both answer;
#                                      exports DISPLAY, and
#                                      QT_XCB_GL_INTEGRATION=none
#   zelvo_background COMMAND...        starts a command, to be killed at exit
#   zelvo_stop_background              kills what was started so far, now
#   zelvo_temp_dir                     a temporary folder (zelvo_dir),
#                                      removed at exit
#   zelvo_split_cpus                   simulators on CPUs of their own; sets
#                                      zelvo_local, a taskset prefix for the
#                                      rest, and zelvo_one_cpu, one for a
#                                      single CPU of the rest
#
# Whatever these start is killed by its saved PID, and whatever they make is
# removed, when the script exits, fails or is interrupted.

zelvo_pids=()
zelvo_dirs=()
zelvo_sim_wrapper=() # a command that zelvo_start_sim runs the simulator through, such as taskset

zelvo_stop_background() {
    local pid
    for pid in "${zelvo_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${zelvo_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    zelvo_pids=()
}

zelvo_cleanup() {
    zelvo_stop_background
    [ ${#zelvo_dirs[@]} -eq 0 ] || rm -rf "${zelvo_dirs[@]}"
    zelvo_dirs=()
}
trap zelvo_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

zelvo_background() {
    "$@" &
    zelvo_pids+=($!)
}

# Sets zelvo_dir to a new temporary folder.
zelvo_temp_dir() {
    zelvo_dir=$(mktemp -d)
    zelvo_dirs+=("$zelvo_dir")
}

# The simulated switches are other machines on a real network: they get a
# quarter of the CPUs here, or the kernel now and then puts a switch's burst
# on the very CPU that is reading it, a stall no real network causes.
# Commands run through "${zelvo_local[@]}" share the rest alike.
zelvo_split_cpus() {
    local cpus
    cpus=$(nproc)
    zelvo_local=()
    zelvo_sim_wrapper=()
    zelvo_one_cpu=(taskset -c $((cpus - 1))) # a machine with one CPU for the user
    if [ "$cpus" -ge 8 ]; then
        zelvo_sim_wrapper=(taskset -c 0-$((cpus / 4 - 1)))
        zelvo_local=(taskset -c $((cpus / 4))-$((cpus - 1)))
        zelvo_one_cpu=(taskset -c $((cpus / 4)))
    fi
}

# Waits up to 10 s for COMMAND to succeed.
zelvo_wait_for() {
    local _
    for _ in $(seq 200); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    return 1
}

zelvo_start_sim() { # HOST LOG ARGS...
    local host=$1 log=$2
    shift 2
    local sim=${ZELVO_SIM:?set ZELVO_SIM to the switch-sim executable}
    zelvo_background ip netns exec "$host" "${zelvo_sim_wrapper[@]}" "$sim" "$@" >"$log" 2>&1
    if ! zelvo_wait_for grep -q listening "$log"; then
        echo "switch-sim did not start on $host:" >&2
        cat "$log" >&2
        return 1
    fi
}

zelvo_start_display() { # [WxH] [DPI]
    local size=${1:-1024x768} dpi=${2:-96} display
    exec {zelvo_display_fd}< <(exec Xvfb -displayfd 1 -screen 0 "${size}x24" -dpi "$dpi" -nolisten tcp -noreset 2>/dev/null)
    zelvo_pids+=($!)
    if ! read -r -t 10 display <&"$zelvo_display_fd"; then
        echo "Xvfb did not start" >&2
        return 1
    fi
    export DISPLAY=":$display"
    zelvo_wait_for xdpyinfo || { echo "display $DISPLAY does not answer" >&2; return 1; }
    zelvo_background openbox --sm-disable >/dev/null 2>&1
    zelvo_wait_for wmctrl -m || { echo "the window manager did not start" >&2; return 1; }
    # What a desktop at that density tells its programs; Qt 6 goes by it.
    echo "Xft.dpi: $dpi" | xrdb -nocpp -merge
    # Nothing here draws with OpenGL. On Xvfb, Qt's GLX integration loads
    # Mesa's software driver, which leaks at exit and unloads itself before
    # LeakSanitizer looks, so that the leak is blamed on the program.
    export QT_XCB_GL_INTEGRATION=none
}
