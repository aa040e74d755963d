#!/usr/bin/env bash
# Builds the library and runs the capture demo against a simulated camera
# (the main-road profile) showing the colour chart, through the
# simulated-camera launcher; the demo writes the last frame as nbx-demo.png.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
tools/setup.sh
dir="$root/build/demo"
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DNBX_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target nbx-demo nbx-simcam
work=$(mktemp -d)
cd "$work"
"$dir/tests/sim/nbx-simcam" --camera main-road --scene chart -- "$dir/examples/nbx-demo" "${@:-10}"
echo "demo output in $work"
