# Sourced by the tests that need the accessibility bus (after
# scripts/lib.sh, on the display of tests/with-display.sh):
#
#   zelvo_start_atspi_bus RUN   a session bus, the accessibility bus (through
#                               its launcher) and its registry, each killed
#                               by its PID at exit; exports
#                               DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR and
#                               HOME (all under RUN) and sets zelvo_a11y to
#                               the accessibility bus's address
#
# Returns 1, saying why, when one of them does not start.

zelvo_atspi_launcher=/usr/libexec/at-spi-bus-launcher
zelvo_atspi_registry=/usr/libexec/at-spi2-registryd

zelvo_start_atspi_bus() { # RUN
    local run=$1 daemon
    # Everything the buses make goes here, not into the user's session.
    export XDG_RUNTIME_DIR=$run/runtime HOME=$run/home
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    mkdir "$HOME"
    unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS SESSION_MANAGER

    # A session bus on a path socket: an abstract one would not reach across
    # the lab's network namespaces.
    zelvo_background dbus-daemon --session --nofork --address="unix:path=$run/session-bus" --print-address=3 \
        3>"$run/session-address" >"$run/session-bus.log" 2>&1
    zelvo_wait_for test -s "$run/session-address" || { echo "the session bus did not start" >&2; return 1; }
    DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$run/session-address")
    export DBUS_SESSION_BUS_ADDRESS

    # Started here with DISPLAY, the launcher puts the accessibility bus's
    # address on the X root window (AT_SPI_BUS), which is where Qt 5 looks for
    # it: asked over the session bus, it registers before that connection is
    # up, and never again. Xvfb runs with -noreset, or the property would go
    # when its last client leaves.
    zelvo_background env GSETTINGS_BACKEND=memory "$zelvo_atspi_launcher" --launch-immediately --a11y=1 \
        --screen-reader=1 >"$run/bus-launcher.log" 2>&1
    zelvo_wait_for zelvo_atspi_address || { echo "the accessibility bus launcher does not answer" >&2; return 1; }
    zelvo_a11y=$(zelvo_atspi_address | tr -d ' ')
    # The launcher's own bus daemon is killed by its PID too.
    daemon=$(dbus-send --bus="$zelvo_a11y" --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.DBus | awk '{print $2}')
    [ -z "$daemon" ] || zelvo_pids+=("$daemon")
    zelvo_wait_for xprop -root AT_SPI_BUS || { echo "no AT_SPI_BUS property on the root window" >&2; return 1; }

    # The registry, by our hands too: started by the bus on demand, it would be
    # out of reach of the PID list.
    zelvo_background env AT_SPI_BUS_ADDRESS="$zelvo_a11y" "$zelvo_atspi_registry" >"$run/registryd.log" 2>&1
    zelvo_wait_for dbus-send --bus="$zelvo_a11y" --print-reply --dest=org.a11y.atspi.Registry \
        /org/a11y/atspi/registry org.freedesktop.DBus.Peer.Ping || { echo "the AT-SPI registry does not answer" >&2; return 1; }
}

zelvo_atspi_address() {
    dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress
}
