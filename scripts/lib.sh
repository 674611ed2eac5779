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
#   zelvo_install_packages WHAT PKG... installs the Debian packages of the
#                                      list that are missing, as root or
#                                      through sudo; where neither can, names
#                                      them and the line to run as root, and
#                                      exits with zelvo_missing_status
#   zelvo_apt_sources DIR              the archives of the machine's apt
#                                      configuration as deb-src entries in
#                                      DIR, for a private sources list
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
# The status of every script that stops because packages are missing and it
# cannot install them: scripts/test.sh skips the Windows stage on it.
zelvo_missing_status=3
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
# The CPUs are those this script was given (taskset, a cgroup's cpuset),
# by number, not the machine's first ones.
zelvo_split_cpus() {
    local allowed range cpu ranges=() cpus=()
    allowed=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
    IFS=, read -ra ranges <<<"$allowed"
    for range in "${ranges[@]}"; do
        for ((cpu = ${range%-*}; cpu <= ${range#*-}; cpu++)); do
            cpus+=("$cpu")
        done
    done
    local count=${#cpus[@]} quarter=$((${#cpus[@]} / 4))
    zelvo_local=()
    zelvo_sim_wrapper=()
    zelvo_one_cpu=(taskset -c "${cpus[count - 1]}") # a machine with one CPU for the user
    if [ "$count" -ge 8 ]; then
        zelvo_sim_wrapper=(taskset -c "$(IFS=,; echo "${cpus[*]:0:quarter}")")
        zelvo_local=(taskset -c "$(IFS=,; echo "${cpus[*]:quarter}")")
        zelvo_one_cpu=(taskset -c "${cpus[quarter]}")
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

# WHAT says what needs the packages ("Building for Windows"). The packages
# come from whatever archive the machine's apt configuration names.
zelvo_install_packages() { # WHAT PACKAGE...
    local what=$1 package
    shift
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    local as_root=()
    if [ "$(id -u)" != 0 ]; then
        command -v sudo >/dev/null 2>&1 || zelvo_missing_packages "$what" "${missing[@]}"
        as_root=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    if "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq &&
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
            install -y -qq --no-install-recommends "${missing[@]}"; then
        return 0
    fi
    # sudo refused, or apt-get failed: the same advice as without sudo.
    zelvo_missing_packages "$what" "${missing[@]}"
}

zelvo_missing_packages() { # WHAT PACKAGE...
    local what=$1
    shift
    {
        echo "$what needs these Debian packages, which are not installed: $*"
        echo "Install them as root (or with sudo), then run ${0##*/} again:"
        echo "    apt-get install $*"
    } >&2
    exit "$zelvo_missing_status"
}

# Writes DIR/machine.list and DIR/machine.sources: every deb or deb-src
# entry of the machine's apt configuration (one-line entries in
# sources.list and sources.list.d/*.list, deb822 stanzas in
# sources.list.d/*.sources), each as a deb-src entry with the same archive,
# suites, components and options (Signed-By among them). A mirror, a proxy
# or an offline archive the machine uses is used alike. ZELVO_APT_ETC names
# another folder to read instead of apt's own. Says so and fails where no
# entry names an archive.
zelvo_apt_sources() { # DIR
    local out=$1 list parts
    if [ -n "${ZELVO_APT_ETC:-}" ]; then
        list=$ZELVO_APT_ETC/sources.list parts=$ZELVO_APT_ETC/sources.list.d
    else
        eval "$(apt-config shell list Dir::Etc::SourceList/f parts Dir::Etc::SourceParts/d)"
        list=${list:-/etc/apt/sources.list} parts=${parts:-/etc/apt/sources.list.d}
    fi
    parts=${parts%/}
    local one_line=() stanzas=() file
    [ -f "$list" ] && one_line+=("$list")
    for file in "$parts"/*.list; do [ -f "$file" ] && one_line+=("$file"); done
    for file in "$parts"/*.sources; do [ -f "$file" ] && stanzas+=("$file"); done
    mkdir -p "$out"
    # deb [options] URI SUITE [COMPONENT...], a comment after #.
    awk '{ sub(/#.*/, ""); sub(/[ \t]+$/, "") }
         $1 != "deb" && $1 != "deb-src" { next }
         { sub(/^[ \t]*deb(-src)?[ \t]+/, ""); print "deb-src " $0 }' "${one_line[@]}" /dev/null |
        awk '!seen[$0]++' >"$out/machine.list"
    # Stanzas apart by blank lines; a line that starts with a space or tab
    # continues the field before (a Signed-By key, say); # lines are comments.
    awk 'function flush(  i) {
             if (n && types ~ /(^|[ \t])deb(-src)?([ \t]|$)/ && tolower(enabled) != "no" && uris) {
                 print "Types: deb-src"
                 for (i = 1; i <= n; i++) print field[i]
                 print ""
             }
             n = 0; types = ""; enabled = ""; uris = ""; keep = 0
         }
         FNR == 1 { flush() }
         /^#/ { next }
         /^[ \t]*$/ { flush(); next }
         /^[ \t]/ { if (keep) field[n] = field[n] "\n" $0; next }
         {
             name = tolower($0); sub(/:.*/, "", name)
             value = $0; sub(/^[^:]*:[ \t]*/, "", value)
             keep = 0
             if (name == "types") { types = value; next }
             if (name == "enabled") { enabled = value; next }
             if (name == "uris") uris = value
             field[++n] = $0; keep = 1
         }
         END { flush() }' "${stanzas[@]}" /dev/null >"$out/machine.sources"
    if [ ! -s "$out/machine.list" ] && [ ! -s "$out/machine.sources" ]; then
        {
            echo "No apt archive is configured on this machine: no deb or deb-src entry in"
            echo "$list, $parts/*.list or $parts/*.sources."
            echo "Add the archive this machine installs from, then run ${0##*/} again."
        } >&2
        return 1
    fi
}
