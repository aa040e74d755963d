#!/usr/bin/env bash
# Builds and runs every test: a release build with all tests; an
# AddressSanitizer + UndefinedBehaviorSanitizer build with all tests; a
# ThreadSanitizer build with the concurrency tests; and the 32-bit ARM
# hard-float and 64-bit ARM builds with every test that does not need a
# simulated camera, run under qemu-user.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
NBX_WITH_ARM=1 NBX_WITH_FUZZ=1 tools/setup.sh

jobs=$(nproc)
start=$(date +%s)

# run_config <name> <build type> <sanitizers> <target> <label> [toolchain] [extra cmake args...]
run_config() {
    local name=$1 type=$2 sanitize=$3 target=$4 label=$5 toolchain=${6:-}
    shift 6 2>/dev/null || shift $#
    local extra=("$@")
    local dir="$root/build/ci-$name"
    local begin
    begin=$(date +%s)
    echo "=== $name: configure and build"
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DNBX_SANITIZE="$sanitize" \
        -DNBX_BUILD_BENCH=OFF ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain.cmake"} \
        ${extra[@]+"${extra[@]}"} >/dev/null
    cmake --build "$dir" -j "$jobs" --target "$target"
    echo "=== $name: test"
    (cd "$dir" && ctest --output-on-failure -j "$jobs" ${label:+-L "$label"})
    echo "=== $name: done in $(( $(date +%s) - begin )) s"
}

run_config release Release "" all ""
# Delivery: the release build installed into a temporary prefix, examples/
# built out of tree against it and run against a simulated camera.
tools/check-delivery.sh install "$root/build/ci-release"
run_config asan-ubsan Debug "address,undefined" all ""
run_config tsan Debug "thread" nbx_concurrency_tests concurrency
# Every parser of outside data under libFuzzer (clang), each for a bounded time.
run_config fuzz Debug "address,undefined" nbx_fuzz_targets fuzz "" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DNBX_BUILD_FUZZ=ON -DNBX_BUILD_SIM=OFF \
    -DNBX_BUILD_EXAMPLES=OFF
run_config armhf Release "" all "" arm-linux-gnueabihf
run_config arm64 Release "" all "" aarch64-linux-gnu
# Delivery: the Debian packages of the three builds.
tools/check-delivery.sh packages "$root/build/ci-release:$(dpkg --print-architecture)" \
    "$root/build/ci-armhf:armhf" "$root/build/ci-arm64:arm64"

# Parameter-set files are the same bytes on every word size, and each build
# reads the others' files.
echo "=== parameter-set files across builds"
x86="$root/build/ci-release/tests/paramset_exchange"
armhf="qemu-arm $root/build/ci-armhf/tests/paramset_exchange"
arm64="qemu-aarch64 $root/build/ci-arm64/tests/paramset_exchange"
exchange=$(mktemp -d)
$x86 write "$exchange/x86_64.bin"
$armhf write "$exchange/armhf.bin"
$arm64 write "$exchange/arm64.bin"
cmp "$exchange/x86_64.bin" "$exchange/armhf.bin"
cmp "$exchange/x86_64.bin" "$exchange/arm64.bin"
$armhf check "$exchange/x86_64.bin"
$arm64 check "$exchange/x86_64.bin"
$x86 check "$exchange/armhf.bin"
$x86 check "$exchange/arm64.bin"
rm -rf "$exchange"

echo "=== all tests passed in $(( $(date +%s) - start )) s"
