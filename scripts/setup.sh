#!/bin/bash
# Installs whatever is missing on a Debian 12 machine, then builds the
# project in Release into build/.
#
#   scripts/setup.sh            what building and running the program need
#   scripts/setup.sh --tests    also what the test suite needs
#
# Exits 3, naming the packages and the line to install them with, where they
# are missing and neither root nor sudo can install them.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib.sh"

packages=(cmake make g++ qtbase5-dev libqt5network5 libqt5gui5 libunistring-dev)
if [ "${1:-}" = "--tests" ]; then
    packages+=(iproute2 util-linux xvfb xdotool x11-utils x11-xserver-utils openbox wmctrl imagemagick tshark
               clang libclang-rt-14-dev procps nftables dpkg-dev file
               desktop-file-utils appstream qt6-base-dev
               dbus at-spi2-core python3-pyatspi)
fi

zelvo_install_packages "Building Zelvo Searcher${1:+ and its tests}" "${packages[@]}"

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build" --parallel "$(nproc)"
