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
               desktop-file-utils appstream lintian qt6-base-dev
               dbus at-spi2-core python3-pyatspi orca locales)
fi

zelvo_install_packages "Building Zelvo Searcher${1:+ and its tests}" "${packages[@]}"

# zelvo-scan's output tests write for terminals in a multibyte and in an
# 8-bit character set other than UTF-8: those locales are generated here
# (as root or through sudo; without either, those tests are skipped).
if [ "${1:-}" = "--tests" ]; then
    as_root=()
    [ "$(id -u)" = 0 ] || as_root=(sudo)
    wanted=()
    for entry in "zh_CN.GB18030 GB18030" "ru_RU.KOI8-R KOI8-R"; do
        [ "$(LC_ALL=${entry% *} locale charmap 2>/dev/null)" = "${entry#* }" ] || wanted+=("$entry")
    done
    if [ ${#wanted[@]} -gt 0 ] && [ ${#as_root[@]} -gt 0 ] && ! command -v sudo >/dev/null 2>&1; then
        echo "Without root or sudo the locales ${wanted[*]% *} are not generated; the tests that need them are skipped" >&2
    elif [ ${#wanted[@]} -gt 0 ]; then
        for entry in "${wanted[@]}"; do
            echo "Generating the locale ${entry% *}"
            if grep -qx "# *$entry" /etc/locale.gen; then
                "${as_root[@]}" sed -i "s/^# *$entry\$/$entry/" /etc/locale.gen
            elif ! grep -qx "$entry" /etc/locale.gen; then
                echo "$entry" | "${as_root[@]}" tee -a /etc/locale.gen >/dev/null
            fi
        done
        "${as_root[@]}" locale-gen
    fi
fi

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build" --parallel "$(nproc)"
