#!/bin/bash
# Sets up, builds and runs the whole test suite: the decoder under libFuzzer,
# every test again under AddressSanitizer and UndefinedBehaviorSanitizer,
# then every test on the Release build, with Qt 5 and again with Qt 6, and
# last the Windows build under Wine (tests/windows/run.sh).
# Tests that bind port 6123 or broadcast run in network namespaces of their
# own, so nothing reaches the machine's real network. Fails at the first failure or sanitizer report.
# Exits 3 when packages are missing and neither root nor sudo can install them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# Some tests measure time: never more at once than there are cores, at most 4.
tests_at_once=$(( jobs < 4 ? jobs : 4 ))

# The stages in order. When one fails the script stops there, and says
# which failed and which did not run, so that a red run is never read as
# the later suites having failed too (or passed).
stages=("libFuzzer: the datagram decoder and the cell texts"
        "The test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
        "The test suite on the Release build"
        "The test suite on a Release build with Qt 6"
        "Windows: cross-built with MinGW-w64 and tested under Wine in the lab's namespaces")
started=0 # stages begun so far
corpus=""
stage() {
    echo "== ${stages[started]}"
    started=$((started + 1))
}
finish() {
    local status=$? name
    [ -z "$corpus" ] || rm -rf "$corpus"
    [ "$status" -ne 0 ] || return 0
    if [ "$started" -eq 0 ] && [ "$status" = 3 ]; then
        echo "== STOPPED: packages are missing (named above); no stage ran" >&2
    elif [ "$started" -eq 0 ]; then
        echo "== FAILED while setting up and building (scripts/setup.sh --tests)" >&2
    else
        echo "== FAILED: ${stages[started - 1]}" >&2
    fi
    for name in "${stages[@]:started}"; do
        echo "   not run: $name" >&2
    done
    exit "$status"
}
trap finish EXIT

"$root/scripts/setup.sh" --tests

stage
CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVO_FUZZ=ON -DBUILD_TESTING=OFF
cmake --build "$root/build-fuzz" --target fuzz_discovery --parallel "$jobs"
fuzzer="$root/build-fuzz/tests/fuzz/fuzz_discovery"
"$fuzzer" -runs=0 "$root/tests/fuzz/corpus"
corpus=$(mktemp -d)
"$fuzzer" -max_total_time=60 -max_len=600 -print_final_stats=1 \
    -artifact_prefix="$root/build-fuzz/" "$corpus" "$root/tests/fuzz/corpus"

stage
cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVO_SANITIZE=ON
cmake --build "$root/build-asan" --parallel "$jobs"
(
    export ASAN_OPTIONS=detect_leaks=1
    export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    cd "$root/build-asan"
    ctest --output-on-failure --parallel "$tests_at_once"
)

stage
(cd "$root/build" && ctest --output-on-failure --parallel "$tests_at_once")

stage
cmake -S "$root" -B "$root/build-qt6" -DCMAKE_BUILD_TYPE=Release -DZELVO_QT_MAJOR=6
cmake --build "$root/build-qt6" --parallel "$jobs"
(cd "$root/build-qt6" && ctest --output-on-failure --parallel "$tests_at_once")

stage
windows_started=$(date +%s)
status=0
"$root/scripts/windows.sh" --tests || status=$?
if [ "$status" = 3 ] && [ -z "${CI:-}" ]; then
    echo "SKIP: the Windows stage needs the packages named above, and installing them needs root"
elif [ "$status" != 0 ]; then
    exit "$status"
else
    status=0
    "$root/tests/windows/run.sh" "$root/build-win" "$root/build" || status=$?
    if [ "$status" = 77 ] && [ -z "${CI:-}" ]; then
        echo "SKIP: the Windows tests need network namespaces (root or user namespaces)"
    elif [ "$status" != 0 ]; then
        exit "$status"
    fi
fi
echo "== Windows stage: $(( $(date +%s) - windows_started )) s"
