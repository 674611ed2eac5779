#!/bin/bash
# Runs a command on a private Xvfb display with a window manager, so that a
# test sees a real X server at a chosen density and never the user's one.
#
#   with-display.sh [--size WxH] [--dpi N] [--platform NAME] COMMAND [ARG...]
#
# The command gets DISPLAY, ZELVO_TEST_DPI=N, QT_XCB_GL_INTEGRATION=none (no
# GL driver loaded; see scripts/lib.sh) and QT_QPA_PLATFORM=NAME (xcb;
# offscreen for a test whose own windows stay off the display while the
# programs it starts go on it). Exits 77
# (skipped) where Xvfb is missing, but under CI, where that is a failure.
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"
size=1024x768
dpi=96
platform=xcb
while [ $# -gt 0 ]; do
    case "$1" in
    --size) size=$2; shift 2 ;;
    --dpi) dpi=$2; shift 2 ;;
    --platform) platform=$2; shift 2 ;;
    *) break ;;
    esac
done
for program in Xvfb xdpyinfo xrdb openbox wmctrl; do
    if ! command -v "$program" >/dev/null; then
        [ -n "${CI:-}" ] && { echo "$program is not installed" >&2; exit 1; }
        echo "SKIP: $program is not installed (scripts/setup.sh --tests installs it)"
        exit 77
    fi
done
zelvo_start_display "$size" "$dpi"
export QT_QPA_PLATFORM=$platform ZELVO_TEST_DPI=$dpi
"$@"
