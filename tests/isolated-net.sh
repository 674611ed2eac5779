#!/bin/bash
# Runs a command inside a network namespace of its own, so that whatever it
# broadcasts stays on this machine: loopback, plus one end of a veth pair
# holding the default route (the other end lies in the same namespace).
#
#   isolated-net.sh [--unrouted] COMMAND [ARG...]
#
# --unrouted leaves only loopback up, with no route for a broadcast.
# Exits 77 (skipped) only where a namespace cannot be made at all: not root
# and no user namespaces. As root it never skips.
set -eu

if [ "${1:-}" = "--unrouted" ]; then
    export ZELVO_TEST_NET=unrouted
    shift
fi

if [ "${ZELVO_ISOLATED_NET:-}" != "inside" ]; then
    export ZELVO_ISOLATED_NET=inside
    if [ "$(id -u)" = 0 ]; then
        exec unshare --net -- "$0" "$@"
    fi
    if unshare --user --map-root-user --net true 2>/dev/null; then
        exec unshare --user --map-root-user --net -- "$0" "$@"
    fi
    echo "SKIP: cannot make a network namespace (not root, and user namespaces are not available)"
    exit 77
fi

ip link set lo up
if [ "${ZELVO_TEST_NET:-routed}" != "unrouted" ]; then
    export ZELVO_TEST_NET=routed
    ip link add name zv0 type veth peer name zv1
    ip link set zv1 up
    ip addr add 192.0.2.1/24 dev zv0   # documentation range: never a real host
    ip link set zv0 up
    ip route add default dev zv0
fi
exec "$@"
