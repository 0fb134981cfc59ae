#!/usr/bin/env bash
# The time an NTFS scan takes to stop once its stop request is raised, on a volume
# of 1,000,000 MFT records made by bench/make_big_ntfs.py (cached under build/bench/).
# The request comes from another thread at points from 1% to 99% of the whole scan's
# time; the worst latency from request to the scan's end is the figure (goal: at most
# 0.5 s).
#
#   bench/run_cancel_bench.sh [RUNS_PER_POINT]
#
# Environment: BUILD_DIR (build-bench), IMAGE_DIR (build/bench), RECORDS (1000000).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
image_dir=${IMAGE_DIR:-$root/build/bench}
build_dir=${BUILD_DIR:-$root/build-bench}
records=${RECORDS:-1000000}
command -v python3 >/dev/null 2>&1 || { echo "error: python3 not found (run scripts/setup)" >&2; exit 1; }

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF -DKESTROVA_BENCH=ON >/dev/null
cmake --build "$build_dir" --target kestrova_bench_cancel >/dev/null

img=$image_dir/ntfs-$records.img
mkdir -p "$image_dir"
if [ ! -s "$img" ] || [ "$img" -ot "$root/bench/make_big_ntfs.py" ]; then
    echo "making $img"
    python3 "$root/bench/make_big_ntfs.py" "$img.tmp" "$records"
    mv "$img.tmp" "$img"
fi

"$build_dir/bench/kestrova_bench_cancel" "$img" "${1:-1}"
