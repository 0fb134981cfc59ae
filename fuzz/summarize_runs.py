#!/usr/bin/env python3
"""Prints a Markdown table of the fuzz runs recorded under a build folder:
   fuzz/summarize_runs.py [BUILD_DIR]      (default build/fuzz)

Per target: the CPU time of its runs (from the *.time.* files that /usr/bin/time -f
"%U %S %e" wrote beside the logs), the executions and the final coverage of its runs
(libFuzzer's -print_final_stats and its last status line), and the crash, timeout and
out-of-memory inputs left in artifacts/TARGET/.
"""
import glob
import os
import re
import sys

build = sys.argv[1] if len(sys.argv) > 1 else "build/fuzz"
logs = os.path.join(build, "logs")
targets = sorted({os.path.basename(p).split(".")[0] for p in glob.glob(os.path.join(logs, "*_fuzz.*"))})

print("| target | runs | CPU time | wall time | executions | cov | ft | corpus | findings |")
print("|---|---|---|---|---|---|---|---|---|")
for t in targets:
    cpu = wall = 0.0
    runs = 0
    for p in glob.glob(os.path.join(logs, t + ".time.*")):
        with open(p) as f:
            lines = [l for l in f.read().splitlines() if re.match(r"^[0-9.]+ [0-9.]+ [0-9.]+$", l)]
        if lines:
            u, s, e = map(float, lines[-1].split())
            cpu += u + s
            wall += e
            runs += 1
    execs = 0
    cov = ft = corpus = "-"
    for p in sorted(glob.glob(os.path.join(logs, t + ".log*")), key=os.path.getmtime):
        with open(p, errors="replace") as f:
            text = f.read()
        m = re.findall(r"stat::number_of_executed_units: (\d+)", text)
        if m:
            execs += int(m[-1])
        else:  # a run that crashed prints no final stats: its last status line counts
            m = re.findall(r"^#(\d+)\s", text, re.M)
            if m:
                execs += int(m[-1])
        m = re.findall(r"cov: (\d+) ft: (\d+) corp: (\d+/\S+)", text)
        if m:
            cov, ft, corpus = m[-1]
    art = os.path.join(build, "artifacts", t)
    found = sorted(os.listdir(art)) if os.path.isdir(art) else []
    kinds = {}
    for name in found:
        kinds[name.split("-")[0]] = kinds.get(name.split("-")[0], 0) + 1
    findings = ", ".join("%d %s" % (n, k) for k, n in sorted(kinds.items())) or "none"
    print("| %s | %d | %d min %02d s | %d min | %d | %s | %s | %s | %s |" %
          (t, runs, cpu // 60, cpu % 60, wall // 60, execs, cov, ft, corpus, findings))
