#!/bin/bash
# Sets up, builds and runs the whole test suite. Tests that bind port 6123
# or broadcast run in network namespaces of their own, so nothing reaches
# the machine's real network.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --tests

cd "$root/build"
ctest --output-on-failure --parallel 4
