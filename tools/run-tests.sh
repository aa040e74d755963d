#!/usr/bin/env bash
# Builds and runs every test: a release build with all tests; an
# AddressSanitizer + UndefinedBehaviorSanitizer build (clang) with all tests;
# a ThreadSanitizer build with the concurrency tests; and the 32-bit ARM
# hard-float and 64-bit ARM builds with every test that does not need a
# simulated camera, run under qemu-user (each test executable whole).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
start=$(date +%s)
NBX_WITH_ARM=1 NBX_WITH_FUZZ=1 tools/setup.sh

jobs=$(nproc)
# Most end-to-end tests wait on a simulated camera's frames: three tests a
# core keep the cores busy (two left a quarter of the time idle).
test_jobs=$(( jobs * 3 ))
# One line per stage for the summary at the end.
summary=()
stage_line() {
    summary+=("$(printf '%-22s %6s %6s %6s %8s' "$1" "$2" "$3" "$4" "${5:--}")")
}
# Every test executable appends a line per skipped test to the file
# NBX_TEST_SKIP_LOG names (tests/support/TestMain.cpp): "<executable> TAB
# <test> TAB <message>". Collected here as "<stage> TAB <line>".
skipped_all="$root/build/ci-skipped.tsv"
mkdir -p "$root/build"
: >"$skipped_all"
# timed <stage name> <command...>: a stage with no separate build step.
timed() {
    local name=$1 begin
    shift
    begin=$(date +%s)
    "$@"
    stage_line "$name" - - "$(( $(date +%s) - begin ))"
}

# run_config <name> <build type> <sanitizers> <target> <label> [toolchain] [extra cmake args...]
run_config() {
    local name=$1 type=$2 sanitize=$3 target=$4 label=$5 toolchain=${6:-}
    shift 6 2>/dev/null || shift $#
    local extra=("$@")
    local dir="$root/build/ci-$name"
    local begin built
    begin=$(date +%s)
    echo "=== $name: configure and build"
    # Ninja for a new tree: make's own steps (a make per target, its
    # dependency scans and progress lines) cost a build 8 % more CPU. A tree
    # configured before keeps its generator.
    local generator=()
    [ -f "$dir/CMakeCache.txt" ] || generator=(-G Ninja)
    cmake -S "$root" -B "$dir" ${generator[@]+"${generator[@]}"} -DCMAKE_BUILD_TYPE="$type" -DNBX_SANITIZE="$sanitize" \
        -DNBX_BUILD_BENCH=OFF ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain.cmake"} \
        ${extra[@]+"${extra[@]}"} >/dev/null
    cmake --build "$dir" -j "$jobs" --target "$target"
    built=$(date +%s)
    echo "=== $name: test"
    local skip_log="$dir/skipped.tsv" skipped=0
    rm -f "$skip_log"
    (cd "$dir" && NBX_TEST_SKIP_LOG="$skip_log" ctest --output-on-failure -j "${TEST_JOBS:-$test_jobs}" \
        ${label:+-L "$label"})
    if [ -f "$skip_log" ]; then
        skipped=$(wc -l <"$skip_log")
        sed "s/^/$name\t/" "$skip_log" >>"$skipped_all"
    fi
    local now
    now=$(date +%s)
    echo "=== $name: done in $(( now - begin )) s (build $(( built - begin )) s, tests $(( now - built )) s, $skipped skipped)"
    stage_line "$name" "$(( built - begin ))" "$(( now - built ))" "$(( now - begin ))" "$skipped"
}

run_config release Release "" all ""
# Delivery: the release build installed into a temporary prefix, examples/
# built out of tree against it and run against a simulated camera.
timed "delivery install" tools/check-delivery.sh install "$root/build/ci-release"
# clang: it builds the instrumented, unoptimised test files in half the time
# GCC takes.
run_config asan-ubsan Debug "address,undefined" all "" "" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
# ThreadSanitizer's tests wait on nothing but their own threads, several times
# slower than in release: two a core.
TEST_JOBS=$(( jobs * 2 )) run_config tsan Debug "thread" nbx_concurrency_tests concurrency
# Every parser of outside data under libFuzzer (clang), each for a bounded
# time: all at once (ten of them), or the stage takes that time twice.
TEST_JOBS=16 run_config fuzz Debug "address,undefined" nbx_fuzz_targets fuzz "" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DNBX_BUILD_FUZZ=ON -DNBX_BUILD_SIM=OFF \
    -DNBX_BUILD_EXAMPLES=OFF
run_config armhf Release "" all "" arm-linux-gnueabihf
run_config arm64 Release "" all "" aarch64-linux-gnu
# Delivery: the Debian packages of the three builds, installed side by side
# into a scratch dpkg root and checked by lintian.
timed "delivery packages" tools/check-delivery.sh packages "$root/build/ci-release:$(dpkg --print-architecture)" \
    "$root/build/ci-armhf:armhf" "$root/build/ci-arm64:arm64"

# Parameter-set files are the same bytes on every word size, and each build
# reads the others' files.
exchange_files() {
    local x86 armhf arm64 exchange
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
}
echo "=== parameter-set files across builds"
timed "parameter-set files" exchange_files

total=$(( $(date +%s) - start ))
echo "=== stage times on $jobs cores (seconds) and tests skipped"
printf '%-22s %6s %6s %6s %8s\n' stage build tests total skipped
printf '%s\n' "${summary[@]}"
printf '%-22s %6s %6s %6s %8s\n' "all, with set-up" "" "" "$total" "$(wc -l <"$skipped_all")"
# A skip for something this machine lacks says so as "<group> skipped: <why>";
# each such reason is named with its count per stage. Others (a kernel set
# this processor lacks, a check compiled out of this build) are only counted.
not_run=$(awk -F'\t' '$4 ~ /^[^:]+ skipped: / { n[$4] += 1; s[$4, $1] += 1; if (!(($4, $1) in seen)) { seen[$4, $1] = 1; order[$4] = order[$4] " " $1 } }
    END { for (r in n) { line = r " ("; sep = ""; split(substr(order[r], 2), st, " ");
                         for (i = 1; i in st; i++) { line = line sep st[i] " " s[r, st[i]]; sep = ", " }
                         printf "%s%s)", (out++ ? "; " : ""), line } }' "$skipped_all")
if [ -n "$not_run" ]; then
    echo "=== all tests that ran passed in $total s; not run: $not_run"
else
    echo "=== all tests passed in $total s"
fi
