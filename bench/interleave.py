#!/usr/bin/env python3
"""Two builds of the wave step, timed in turn in the same minutes.

Runs BM_wave_step_alone (the optimised step at 1 and 2 threads) of each
korvat_bench given, one process at a time, at the processor level named
(KORVAT_CPU_LEVEL), for several rounds; the builds take turns in an order
that moves on by one each round, so that a slow minute of a shared machine
falls on each of them alike. Prints the median time of each build and each
one's speed over the first build's (above 1: faster than the first). Use it
to compare a change with the main it started from, one level at a time:

    interleave.py OLD/build/bench/korvat_bench build/bench/korvat_bench --level v4

Usage: interleave.py BENCH BENCH... [--level LEVEL] [--rounds N]
"""

import argparse
import json
import os
import statistics
import subprocess

THREADS = (1, 2)
# A flag the processor needs for each level; KORVAT_CPU_LEVEL cannot raise a
# process past what it runs, so asking for more would time another level.
LEVEL_FLAG = {"x86-64-v4": "avx512f", "v4": "avx512f", "x86-64-v3": "avx2", "v3": "avx2"}
# One benchmark process; the warm lattice alone takes a few seconds.
RUN_LIMIT_SECONDS = 300


def processor_runs(level):
    flag = LEVEL_FLAG.get(level)
    if flag is None:
        return True
    with open("/proc/cpuinfo", encoding="ascii", errors="replace") as cpuinfo:
        return any(line.startswith("flags") and flag in line.split() for line in cpuinfo)


def run_bench(bench, level):
    env = dict(os.environ, KORVAT_CPU_LEVEL=level)
    out = subprocess.run(
        [bench, "--benchmark_filter=^BM_wave_step_alone/", "--benchmark_format=json"],
        env=env, check=True, capture_output=True, text=True, timeout=RUN_LIMIT_SECONDS)
    times = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        if "error_occurred" in b:
            raise SystemExit(f"{bench}: {b.get('error_message', 'benchmark failed')}")
        threads = int(b["name"].split("threads:")[1].split("/")[0])
        times[threads] = b["real_time"]  # milliseconds
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("benches", nargs="+", metavar="BENCH")
    parser.add_argument("--level", default="x86-64-v4",
                        help="KORVAT_CPU_LEVEL for every run (default x86-64-v4)")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    if len(args.benches) < 2:
        parser.error("name at least two builds to compare")
    if not processor_runs(args.level):
        raise SystemExit(f"this processor cannot run {args.level}")

    n = len(args.benches)
    samples = [{t: [] for t in THREADS} for _ in range(n)]
    for r in range(args.rounds):
        for k in range(n):
            b = (r + k) % n
            for t, ms in run_bench(args.benches[b], args.level).items():
                samples[b][t].append(ms)

    print(f"level {args.level}, {args.rounds} rounds, median ms a step "
          "(speed over the first build in brackets)")
    base = {t: statistics.median(samples[0][t]) for t in THREADS}
    for b, bench in enumerate(args.benches):
        cells = []
        for t in THREADS:
            ms = statistics.median(samples[b][t])
            cells.append(f"{t}T {ms:7.3f} ({base[t] / ms:4.2f})")
        print("  ".join(cells), bench)


if __name__ == "__main__":
    main()
