#!/usr/bin/env bash
# Builds the FAT scan benchmark in Release, makes the big FAT32 images (cached
# under build/bench/), runs the benchmark on them and, beside it, times The
# Sleuth Kit's `fls -rd` listing the same deleted files.
#
#   bench/run_fat_scan_bench.sh [--benchmark_...]
#
# Two images, 25,000 and 100,000 deleted files in 100 and 400 folders (250 a
# folder in both), so the times show how the scan grows with the volume.
# Environment: BUILD_DIR (default build-bench), IMAGE_DIR (build/bench),
# FLS_RUNS (5).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
image_dir=${IMAGE_DIR:-$root/build/bench}
build_dir=${BUILD_DIR:-$root/build-bench}
fls_runs=${FLS_RUNS:-5}

command -v fls >/dev/null 2>&1 || { echo "error: fls not found (run scripts/setup)" >&2; exit 1; }

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_BENCH=ON -DKESTROVA_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target kestrova_bench_fat_scan

# An image is made again when it is missing or older than the script making it.
images=()
for shape in 25000:100 100000:400; do
    files=${shape%%:*} folders=${shape##*:}
    img="$image_dir/fat32-$((files / 1000))k-deleted.img"
    if [ ! -s "$img" ] || [ "$img" -ot "$root/bench/make_big_fat32.sh" ]; then
        echo "making $img (this takes a few minutes)"
        "$root/bench/make_big_fat32.sh" "$img.tmp" "$files" "$folders"
        mv "$img.tmp" "$img"
    fi
    images+=("$img")
done

"$build_dir/bench/kestrova_bench_fat_scan" "$@" "${images[@]}"

# fls -rd: every deleted entry, recursively. Best and mean wall time of
# FLS_RUNS runs after one run that warms the page cache, as the benchmark's
# own warm-up does.
echo
printf '%-40s %12s %12s %10s\n' "fls -rd (The Sleuth Kit $(fls -V | awk '{print $NF}'))" "best ms" "mean ms" "entries"
for img in "${images[@]}"; do
    entries=$(fls -rd "$img" | wc -l)
    python3 - "$img" "$fls_runs" "$entries" <<'PY'
import os, subprocess, sys, time
img, runs, entries = sys.argv[1], int(sys.argv[2]), sys.argv[3]
times = []
for _ in range(runs):
    t = time.perf_counter()
    subprocess.run(["fls", "-rd", img], stdout=subprocess.DEVNULL, check=True)
    times.append((time.perf_counter() - t) * 1000)
print(f"{os.path.basename(img):<40} {min(times):12.0f} {sum(times) / len(times):12.0f} {entries:>10}")
PY
done
