#!/usr/bin/env bash
# The desktop program beside the command line on an NTFS volume of 1,000,000 MFT
# records (bench/make_big_ntfs.py, cached under build/bench/): the time and peak memory
# of `kestrova-cli scan --quiet` and of the desktop program's scan up to its drawn tree,
# and how soon Cancel and a close take effect while the tree is drawn. Figures to read,
# not a pass/fail test.
#
#   bench/run_gui_ntfs_bench.sh [RUNS]   (default 3)
#
# Environment: BUILD_DIR (build-bench), IMAGE_DIR (build/bench), RECORDS (1000000),
# QT_QPA_PLATFORM (offscreen; "xcb" under a display or xvfb-run).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
image_dir=${IMAGE_DIR:-$root/build/bench}
build_dir=${BUILD_DIR:-$root/build-bench}
records=${RECORDS:-1000000}
runs=${1:-3}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_BENCH=ON -DKESTROVA_GUI=ON >/dev/null
cmake --build "$build_dir" --target kestrova_bench_gui_ntfs kestrova-cli >/dev/null

img=$image_dir/ntfs-$records.img
mkdir -p "$image_dir"
if [ ! -s "$img" ] || [ "$img" -ot "$root/bench/make_big_ntfs.py" ]; then
    echo "making $img"
    python3 "$root/bench/make_big_ntfs.py" "$img.tmp" "$records"
    mv "$img.tmp" "$img"
fi
cat "$img" >/dev/null  # warm the page cache

for ((i = 1; i <= runs; i++)); do
    echo "run $i"
    /usr/bin/time -f "  kestrova-cli scan --quiet: %e s, peak memory %M KiB" \
        "$build_dir/kestrova-cli" scan --quiet "$img" >/dev/null || true
    for mode in scan cancel close; do
        printf '  '
        "$build_dir/bench/kestrova_bench_gui_ntfs" "$img" "$mode" 2>/dev/null
    done
done
