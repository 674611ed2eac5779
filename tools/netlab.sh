#!/bin/bash
# Builds a small isolated network and runs a command on its tool host.
#
#   netlab.sh [--segments N] [--twice] COMMAND [ARG...]
#
# Everything lives in namespaces made here (user, mount, PID and network
# namespaces; no user namespace when run as root), so nothing can reach the
# machine's real network, and every process started inside dies with the
# command. Segment a is 192.0.2.0/24, b 198.51.100.0/24, c 203.0.113.0/24
# (documentation ranges), each a bridge. On each segment the host "tool" has
# .1 and the switch hosts sw-<segment><1..4> have .11 to .14; the tool's
# default route lies on segment a. The command runs on "tool" and starts
# switches with "ip netns exec sw-a1 ...". ZELVO_LAB_SEGMENTS tells it how
# many segments there are. With --twice the tool also has a second
# interface on segment a, eth-a2 with .2, as a laptop on one LAN by cable
# and by Wi-Fi; ZELVO_LAB_TWICE is then 1.
#
# Exits 77 (skipped) only where no namespace can be made: not root, and no
# user namespaces. As root it never skips.
set -euo pipefail

segments=1
if [ "${1:-}" = "--segments" ]; then
    segments=$2
    shift 2
fi
case "$segments" in 1|2|3) ;; *) echo "netlab: --segments takes 1, 2 or 3" >&2; exit 2 ;; esac
if [ "${1:-}" = "--twice" ]; then
    export ZELVO_LAB_TWICE=1 # kept through the namespaces' own starts below
    shift
fi

case "${ZELVO_NETLAB:-}" in
"")
    # First a mount namespace of its own, then make its mounts private, so
    # that nothing mounted here reaches the rest of the machine.
    export ZELVO_NETLAB=private
    if [ "$(id -u)" = 0 ]; then
        exec unshare --mount --propagation unchanged -- "$0" --segments "$segments" "$@"
    fi
    if unshare --user --map-root-user --net true 2>/dev/null; then
        exec unshare --user --map-root-user --mount --propagation unchanged -- "$0" --segments "$segments" "$@"
    fi
    echo "SKIP: cannot make network namespaces (not root, and user namespaces are not available)"
    exit 77
    ;;
private)
    if ! mount --make-rprivate / 2>/dev/null; then
        echo "netlab: cannot make the mounts private (is / a mount point? in a chroot, bind-mount its root onto itself first)" >&2
        exit 1
    fi
    export ZELVO_NETLAB=inside
    exec unshare --net --pid --fork --mount-proc -- "$0" --segments "$segments" "$@"
    ;;
esac

# A private /run, so that the namespaces named here are seen by nobody else.
mount -t tmpfs tmpfs /run
mkdir -p /run/netns
ip link set lo up

subnets=(192.0.2 198.51.100 203.0.113)
names=(a b c)

host() {
    ip netns add "$1"
    ip -n "$1" link set lo up
}

# link HOST SEGMENT ADDRESS: a veth from HOST to the segment's bridge.
link() {
    local host=$1 segment=$2 address=$3
    local outer="v-$host-$segment"
    ip link add name "$outer" type veth peer name "eth-$segment" netns "$host"
    ip link set "$outer" master "br-$segment" up
    ip -n "$host" addr add "$address/24" dev "eth-$segment"
    ip -n "$host" link set "eth-$segment" up
}

host tool
for ((s = 0; s < segments; s++)); do
    segment=${names[$s]}
    ip link add name "br-$segment" type bridge
    ip link set "br-$segment" up
    link tool "$segment" "${subnets[$s]}.1"
    for n in 1 2 3 4; do
        host "sw-$segment$n"
        link "sw-$segment$n" "$segment" "${subnets[$s]}.1$n"
        ip -n "sw-$segment$n" route add default dev "eth-$segment"
    done
done
if [ "${ZELVO_LAB_TWICE:-}" = 1 ]; then
    ip link add name v-tool-a2 type veth peer name eth-a2 netns tool
    ip link set v-tool-a2 master br-a up
    ip -n tool addr add "${subnets[0]}.2/24" dev eth-a2
    ip -n tool link set eth-a2 up
fi
ip -n tool route add default dev eth-a

export ZELVO_LAB_SEGMENTS=$segments
exec ip netns exec tool "$@"
