#!/bin/bash
# Installs whatever is missing on a Debian 12 machine, then builds the
# project in Release into build/.
#
#   scripts/setup.sh            what building and running the program need
#   scripts/setup.sh --tests    also what the test suite needs
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

packages=(cmake make g++ qtbase5-dev libqt5network5 libqt5gui5 libunistring-dev)
if [ "${1:-}" = "--tests" ]; then
    packages+=(iproute2 util-linux xvfb xdotool x11-utils x11-xserver-utils openbox wmctrl imagemagick tshark
               clang libclang-rt-14-dev procps nftables dpkg-dev file
               desktop-file-utils appstream qt6-base-dev
               dbus at-spi2-core python3-pyatspi)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" = 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build" --parallel "$(nproc)"
