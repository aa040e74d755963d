#!/usr/bin/env bash
# Instructions per pixel of the host pipeline against OpenCV on the ARM
# targets, without an ARM board: bench/isp_insn_count built for arm64 and
# armhf runs under qemu-user with a plugin that counts executed guest
# instructions (bench/qemu_insn_count.c), one thread.
#   bench/arm-insn-counts.sh [arm64] [armhf] [-- configuration filter]
# Installs what it needs: the cross tools and qemu-user (tools/setup.sh),
# OpenCV's arm64 and armhf runtime libraries and the host's OpenCV headers.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
arches=()
filter=""
while [ $# -gt 0 ]; do
    case $1 in
        --) filter=${2:-}; shift $# ;;
        *) arches+=("$1"); shift ;;
    esac
done
[ ${#arches[@]} -gt 0 ] || arches=(arm64 armhf)

NBX_WITH_ARM=1 tools/setup.sh
packages=(libopencv-imgproc-dev libopencv-imgproc406:arm64 libopencv-imgproc406:armhf)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" = 0 ] || SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

mkdir -p "$root/build"
plugin="$root/build/qemu_insn_count.so"
cc -O2 -shared -fPIC -Wall -Wextra -o "$plugin" "$root/bench/qemu_insn_count.c"

for arch in "${arches[@]}"; do
    case $arch in
        arm64) toolchain=aarch64-linux-gnu; qemu=qemu-aarch64 ;;
        armhf) toolchain=arm-linux-gnueabihf; qemu=qemu-arm ;;
        *) echo "unknown architecture $arch" >&2; exit 2 ;;
    esac
    dir="$root/build/insn-$arch"
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain.cmake" \
        -DNBX_BUILD_TESTS=OFF -DNBX_BUILD_EXAMPLES=OFF -DNBX_BUILD_BENCH=ON >/dev/null
    cmake --build "$dir" -j "${NBX_JOBS:-3}" --target isp_insn_count >/dev/null
    "$qemu" -plugin "$plugin" "$dir/bench/isp_insn_count" $filter >"$dir/frames.txt" 2>"$dir/counts.txt"
    echo "=== $arch: instructions per pixel (1920x1080, one thread, frames 2 and 3 of 3)"
    awk '
        FNR == NR { if ($1 == "insns") count[$2] = $3; next }
        $1 == "frame" {
            key = $4; v = $5
            if (!(key in seen)) { seen[key] = 1; order[++n] = key }
            sum[key, v] += count[$3] - count[$2]; frames[key, v]++; px[key] = $6
        }
        function per(key, v) { return frames[key, v] ? sum[key, v] / frames[key, v] / px[key] : 0 }
        END {
            printf "%-30s %8s %8s %9s %9s %9s %10s %9s\n", "configuration", "memcpy", "traffic", "cvtColor",
                   "cv chain", "pipeline", "x cvtColor", "x chain"
            for (i = 1; i <= n; ++i) {
                k = order[i]; p = per(k, "pipeline"); d = per(k, "cvtColor"); c = per(k, "cv-chain")
                printf "%-30s %8.2f %8.2f %9.2f %9.2f %9.2f %10.2f %9.2f\n", k, per(k, "memcpy"), per(k, "traffic"),
                       d, c, p, (d > 0 ? p / d : 0), (c > 0 ? p / c : 0)
            }
        }' "$dir/counts.txt" "$dir/frames.txt"
done
