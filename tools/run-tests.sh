#!/usr/bin/env bash
# Builds and runs every test: a release build with all tests, an
# AddressSanitizer + UndefinedBehaviorSanitizer build with all tests, and a
# ThreadSanitizer build with the concurrency tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
tools/setup.sh

jobs=$(nproc)
start=$(date +%s)

run_config() {
    local name=$1 type=$2 sanitize=$3 target=$4 label=$5
    local dir="$root/build/ci-$name"
    echo "=== $name: configure and build"
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DNBX_SANITIZE="$sanitize" \
        -DNBX_BUILD_BENCH=OFF >/dev/null
    cmake --build "$dir" -j "$jobs" --target "$target"
    echo "=== $name: test"
    (cd "$dir" && ctest --output-on-failure -j "$jobs" ${label:+-L "$label"})
}

run_config release Release "" all ""
run_config asan-ubsan Debug "address,undefined" all ""
run_config tsan Debug "thread" nbx_concurrency_tests concurrency

echo "=== all tests passed in $(( $(date +%s) - start )) s"
