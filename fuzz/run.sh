#!/usr/bin/env bash
# Runs one fuzz target of the clang build for a while, at the lowest CPU priority:
#   fuzz/run.sh TARGET SECONDS [BUILD_DIR]     (BUILD_DIR defaults to build/fuzz)
# SECONDS is wall time; with FUZZ_CPU_SECONDS=N set, the run also ends (as on Ctrl-C, with
# libFuzzer's final statistics) once the fuzzer has used N seconds of CPU time, so that a
# budget of CPU time holds however busy the machine is. FUZZ_NICE sets the priority (19).
# The corpus grows in BUILD_DIR/corpus/TARGET (started from the committed seeds),
# crashes land in BUILD_DIR/artifacts/TARGET/, each run's log in BUILD_DIR/logs/TARGET.log.N
# (with libFuzzer's final statistics) and its CPU and wall time in TARGET.time.N. Copy a crashing input that was fixed into
# fuzz/regressions/TARGET/ so that the test build replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
target=$1
seconds=$2
build=${3:-build/fuzz}

declare -A dict=(
  [boot_sector_fuzz]=fat [fat_walk_fuzz]=fat [mft_record_fuzz]=ntfs [mft_layout_fuzz]=ntfs
  [restore_fuzz]=ntfs [runlist_fuzz]=runlist [whole_image_fuzz]=whole
)
declare -A max_len=(
  [fat_walk_fuzz]=32768 [mft_layout_fuzz]=65536 [restore_fuzz]=16384 [whole_image_fuzz]=2048
  [runlist_fuzz]=256 [ntfs_tree_fuzz]=2048 [carve_walkers_fuzz]=65536 [boot_sector_fuzz]=4097 [mft_record_fuzz]=8193 [lznt1_fuzz]=20000
)

corpus=$build/corpus/$target
artifacts=$build/artifacts/$target
mkdir -p "$corpus" "$artifacts/" "$build/logs"
cp -n fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true

# libFuzzer's timeout is wall time: at the lowest priority on a busy machine an input of
# half a second can wait many seconds for the CPU, so the limit is a minute.
args=(-max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -print_final_stats=1
      -artifact_prefix="$artifacts/" -max_len="${max_len[$target]:-4096}")
if [ -n "${dict[$target]:-}" ]; then
  if [ "${dict[$target]}" = whole ]; then
    cat fuzz/dicts/fat.dict fuzz/dicts/ntfs.dict > "$build/whole.dict"
    args+=(-dict="$build/whole.dict")
  else
    args+=(-dict="fuzz/dicts/${dict[$target]}.dict")
  fi
fi
# Patch lists reach their length at once: growing it slowly takes more runs than a slow target gets.
[ "$target" = whole_image_fuzz ] && args+=(-len_control=0)
regressions=()
[ -d fuzz/regressions/"$target" ] && regressions=(fuzz/regressions/"$target")
n=1
while [ -e "$build/logs/$target.log.$n" ]; do n=$((n + 1)); done
log=$build/logs/$target.log.$n
# With the kernel's autogroups, nice only ranks processes of one session against each
# other: the fuzzer gets a session of its own, and that session the same priority, so
# that it yields to builds and tests started from other sessions too.
/usr/bin/time -f "%U %S %e" -o "$build/logs/$target.time.$n" \
  setsid nice -n "${FUZZ_NICE:-19}" "$build/fuzz/$target" "${args[@]}" "$corpus" "${regressions[@]}" >"$log" 2>&1 &
timer=$!
for _ in 1 2 3 4 5; do
  fuzzer=$(pgrep -P "$timer" | head -1 || true)
  if [ -n "$fuzzer" ]; then
    [ -w "/proc/$fuzzer/autogroup" ] && echo "${FUZZ_NICE:-19}" >"/proc/$fuzzer/autogroup" 2>/dev/null || true
    break
  fi
  sleep 1
done
if [ -n "${FUZZ_CPU_SECONDS:-}" ]; then
  # The fuzzer is the child of time; poll its CPU time (utime + stime, in clock ticks).
  tick=$(getconf CLK_TCK)
  while kill -0 "$timer" 2>/dev/null; do
    fuzzer=$(pgrep -P "$timer" | head -1 || true)
    if [ -n "$fuzzer" ] && [ -r "/proc/$fuzzer/stat" ]; then
      used=$(awk '{ print int(($14 + $15) / '"$tick"') }' "/proc/$fuzzer/stat" 2>/dev/null || echo 0)
      if [ "$used" -ge "$FUZZ_CPU_SECONDS" ]; then
        kill -INT "$fuzzer" 2>/dev/null || true
        break
      fi
    fi
    sleep 10
  done
fi
wait "$timer" || true
echo "$target: $(tail -1 "$build/logs/$target.time.$n") (user sys wall seconds), log $log"
