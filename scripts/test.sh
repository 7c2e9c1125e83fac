#!/usr/bin/env bash
# Installs what is missing, builds and runs every test twice: a plain build, then a build under
# AddressSanitizer and UndefinedBehaviorSanitizer. The tests make their files under TMPDIR, here a
# fresh directory for each run, which must be empty again after a passing run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

# Runs the tests of one build directory with their own TMPDIR; fails on anything left in it.
run_tests() {
    local build=$1 tmp
    tmp=$(mktemp -d)
    TMPDIR=$tmp ctest --test-dir "$build" -j "$jobs" --output-on-failure
    if [ -n "$(ls -A "$tmp")" ]; then
        echo "The tests of $build left files behind in $tmp:" >&2
        ls -A "$tmp" >&2
        exit 1
    fi
    rmdir "$tmp"
}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
run_tests build
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTEREO_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
run_tests build-sanitize
