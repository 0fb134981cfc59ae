#!/usr/bin/env bash
# The FAT second scan's sweep on a big FAT32 image, beside `cat` of the same image
# from the page cache, and the time a Ctrl-C takes to stop the sweep.
#
#   bench/run_second_scan_bench.sh
#
# The image (cached under build/bench/): 2 GiB FAT32 with 4 KiB clusters made by
# mkfs.fat, with a few hundred small files copied in by mtools, so about 520,000
# clusters are free. Every free cluster costs the sweep one cluster read; used
# clusters one FAT lookup. The sweep's time is `scan --second-scan` minus `scan`
# (both wall times of one run after a warm-up run), reported with clusters per second
# and its ratio to cat's time. Environment: BUILD_DIR (build-bench), IMAGE_DIR
# (build/bench).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
image_dir=${IMAGE_DIR:-$root/build/bench}
build_dir=${BUILD_DIR:-$root/build-bench}
for t in mkfs.fat mcopy python3; do
    command -v "$t" >/dev/null 2>&1 || { echo "error: $t not found (run scripts/setup)" >&2; exit 1; }
done

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF -DKESTROVA_BENCH=ON >/dev/null
cmake --build "$build_dir" --target kestrova-cli kestrova_bench_scan_threads >/dev/null
cli=$build_dir/kestrova-cli

img=$image_dir/fat32-2g-sweep.img
mkdir -p "$image_dir"
if [ ! -s "$img" ] || [ "$img" -ot "$root/bench/run_second_scan_bench.sh" ]; then
    echo "making $img"
    export SOURCE_DATE_EPOCH=1700000000 MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
    rm -f "$img.tmp"
    mkfs.fat -F 32 -s 8 -C --invariant "$img.tmp" $((2 * 1024 * 1024)) >/dev/null
    work=$(mktemp -d)
    for i in $(seq 1 300); do head -c $((i * 97)) /dev/zero | tr '\0' 'k' >"$work/file$i.txt"; done
    mcopy -i "$img.tmp" "$work"/*.txt ::/
    rm -rf "$work"
    mv "$img.tmp" "$img"
fi

python3 - "$cli" "$img" <<'PY'
import json, os, signal, subprocess, sys, time
cli, img = sys.argv[1:3]

cpu = {}

def wall(args, keep=True):
    # Wall time, and in cpu[args] the process's user + system time: on a busy machine
    # the CPU times still compare the sweep with cat fairly.
    t = time.perf_counter()
    p = subprocess.Popen(args, stdout=subprocess.PIPE if keep else subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    out = p.stdout.read() if keep else None
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        raise subprocess.CalledProcessError(p.returncode, args)
    cpu[tuple(args)] = usage.ru_utime + usage.ru_stime
    return time.perf_counter() - t, out

before = subprocess.run(["sha256sum", img], stdout=subprocess.PIPE, check=True).stdout
wall(["cat", img], keep=False)  # warm the page cache
cat_s, _ = wall(["cat", img], keep=False)
wall([cli, "scan", img, "--json", "--quiet", "--second-scan"])
first_s, _ = wall([cli, "scan", img, "--json", "--quiet"])
both_s, out = wall([cli, "scan", img, "--json", "--quiet", "--second-scan"])
drive = json.loads(out)["drive"]
clusters = drive["cluster_limit"] - 2
sweep_s = max(both_s - first_s, 1e-9)
size = os.path.getsize(img)
print(f"image {os.path.basename(img)}: {size / 2**30:.2f} GiB, {clusters} clusters")
print(f"cat from the page cache: {cat_s * 1000:.0f} ms ({size / cat_s / 2**20:.0f} MiB/s)")
print(f"first scan: {first_s * 1000:.0f} ms; with the sweep: {both_s * 1000:.0f} ms")
print(f"sweep: {sweep_s * 1000:.0f} ms, {clusters / sweep_s:,.0f} clusters/s, "
      f"{size / sweep_s / 2**20:.0f} MiB/s of volume; sweep time / cat time = {sweep_s / cat_s:.2f}")
cat_cpu = cpu[("cat", img)]
sweep_cpu = max(cpu[(cli, "scan", img, "--json", "--quiet", "--second-scan")] -
                cpu[(cli, "scan", img, "--json", "--quiet")], 1e-9)
print(f"CPU time (user + system): cat {cat_cpu * 1000:.0f} ms, sweep {sweep_cpu * 1000:.0f} ms; "
      f"sweep throughput / cat throughput = {cat_cpu / sweep_cpu:.2f} by CPU time, {cat_s / sweep_s:.2f} by wall time")

# Ctrl-C during the sweep: the time from the signal to the process's end. The
# signal goes once the first scan's text is out and the sweep has had a moment.
worst = 0.0
for delay in (0.05, 0.15, 0.3):
    p = subprocess.Popen([cli, "scan", img, "--json", "--quiet", "--second-scan"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    time.sleep(first_s + delay)
    t = time.perf_counter()
    p.send_signal(signal.SIGINT)
    out, _ = p.communicate()
    took = time.perf_counter() - t
    status = json.loads(out)["status"] if out else []
    print(f"stop after {delay:.2f} s into the sweep: ended in {took * 1000:.0f} ms, exit {p.returncode}, "
          f"last status {status[-1] if status else '-'!r}")
    worst = max(worst, took)
print(f"worst stop latency: {worst * 1000:.0f} ms")
after = subprocess.run(["sha256sum", img], stdout=subprocess.PIPE, check=True).stdout
print("image unchanged" if before == after else "IMAGE CHANGED")
PY

"$build_dir/bench/kestrova_bench_scan_threads" "$img"
