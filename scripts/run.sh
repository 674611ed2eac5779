#!/bin/bash
# Sets up, builds and starts Zelvo Searcher. The program finds its icon in
# the current directory, so it starts from the directory it was built in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cd "$root/build/bin"
exec ./zelvo-searcher "$@"
