#!/usr/bin/env bash
# The desktop program's UI thread during a scan of a FAT32 image with 100,000
# deleted files: builds the benchmark in Release, makes the image (cached under
# build/bench/, shared with run_fat_scan_bench.sh) and prints the longest gap
# between two ticks of a 1 ms timer on the UI thread, for the first scan, the
# second scan (its first SWEEP_SECONDS: on this image the sweep runs far longer)
# and both, with the 99th percentile and the counts of gaps over 50 and 100 ms,
# and the time closing the window takes during the sweep. A figure to read, not a
# pass/fail test.
#
#   bench/run_ui_gap_bench.sh [RUNS] [SWEEP_SECONDS]   (defaults 3, 60)
#
# Environment: BUILD_DIR (default build-bench), IMAGE_DIR (build/bench),
# QT_QPA_PLATFORM (offscreen; "xcb" under a display or xvfb-run).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
image_dir=${IMAGE_DIR:-$root/build/bench}
build_dir=${BUILD_DIR:-$root/build-bench}
runs=${1:-3}
sweep_seconds=${2:-60}

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_BENCH=ON -DKESTROVA_GUI=ON >/dev/null
cmake --build "$build_dir" --target kestrova_bench_ui_gap

img="$image_dir/fat32-100k-deleted.img"
if [ ! -s "$img" ] || [ "$img" -ot "$root/bench/make_big_fat32.sh" ]; then
    echo "making $img (this takes a few minutes)"
    mkdir -p "$image_dir"
    "$root/bench/make_big_fat32.sh" "$img.tmp" 100000 400
    mv "$img.tmp" "$img"
fi

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
for ((i = 1; i <= runs; i++)); do
    echo "run $i of $runs ($QT_QPA_PLATFORM)"
    "$build_dir/bench/kestrova_bench_ui_gap" "$img" "$sweep_seconds"
done
