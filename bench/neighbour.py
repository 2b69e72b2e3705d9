#!/usr/bin/env python3
"""The wave step on a machine that is doing other work.

Times BM_wave_step_alone (the optimised step at 1, 2 and all threads, in
trains of steps by one team as the daemon runs them) under each
OpenMP wait policy, with the machine quiet and with one busy process beside
it that this script starts and stops itself. The runtime reads its policy
when it loads, so every policy runs in a process of its own; the policies
take turns within a round, in an order that moves on by one each round, and
every figure is the median of the rounds. Ratios are against the runtime's
default in the same condition (above 1: faster than the default).

Usage: neighbour.py KORVAT_BENCH [--rounds N]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

from machine import processor_name

# name -> environment settings; None removes the variable. libgomp spins
# GOMP_SPINCOUNT times (300,000 unless OMP_WAIT_POLICY says otherwise)
# before a waiting worker sleeps in the kernel; passive never spins.
POLICIES = {
    "default": {"OMP_WAIT_POLICY": None, "GOMP_SPINCOUNT": None},
    "passive": {"OMP_WAIT_POLICY": "passive", "GOMP_SPINCOUNT": None},
    "spin 10k": {"OMP_WAIT_POLICY": None, "GOMP_SPINCOUNT": "10000"},
    "spin 30k": {"OMP_WAIT_POLICY": None, "GOMP_SPINCOUNT": "30000"},
}
CONDITIONS = ("quiet", "busy")
THREADS = tuple(sorted({1, 2, os.cpu_count() or 1}))
# The busy process ends on its own after this long, whatever happens here.
BUSY_LIMIT_SECONDS = 120
# One benchmark process; the warm lattice alone takes a few seconds.
RUN_LIMIT_SECONDS = 300


def start_busy():
    """One process that keeps a core busy until killed or its time is up."""
    code = ("import time\n"
            f"end = time.monotonic() + {BUSY_LIMIT_SECONDS}\n"
            "while time.monotonic() < end:\n"
            "    pass\n")
    return subprocess.Popen([sys.executable, "-c", code],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            start_new_session=True)


def run_bench(bench, policy):
    env = dict(os.environ)
    for key, value in POLICIES[policy].items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    out = subprocess.run(
        [bench, "--benchmark_filter=^BM_wave_step_alone/", "--benchmark_format=json"],
        env=env, check=True, capture_output=True, text=True, timeout=RUN_LIMIT_SECONDS)
    times = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        threads = int(b["name"].split("threads:")[1].split("/")[0])
        times[threads] = b["real_time"]  # milliseconds
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bench")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    names = list(POLICIES)
    # samples[condition][policy][threads] -> milliseconds per step
    samples = {c: {p: {t: [] for t in THREADS} for p in names} for c in CONDITIONS}
    for r in range(args.rounds):
        order = names[r % len(names):] + names[:r % len(names)]
        for condition in CONDITIONS:
            for policy in order:
                busy = start_busy() if condition == "busy" else None
                try:
                    if busy:
                        time.sleep(0.2)  # let it take its core
                    times = run_bench(args.bench, policy)
                finally:
                    if busy:
                        busy.kill()
                        busy.wait()
                for t in THREADS:
                    samples[condition][policy][t].append(times[t])
                print(f"round {r + 1}, {condition}, {policy}: " +
                      ", ".join(f"{t}T {times[t]:.2f} ms" for t in THREADS), flush=True)

    cpu = processor_name()
    print(f"\nms per step, median of {args.rounds} alternated rounds ({cpu}, "
          f"{os.cpu_count()} CPUs); x = the default's time over this one's")
    print(f"{'condition':10} {'policy':10} " +
          " ".join(f"{f'{t}T ms':>8} {f'x {t}T':>6}" for t in THREADS))
    for condition in CONDITIONS:
        for policy in names:
            cells = []
            for t in THREADS:
                mine = statistics.median(samples[condition][policy][t])
                base = statistics.median(samples[condition]["default"][t])
                cells.append(f"{mine:8.2f} {base / mine:6.2f}")
            print(f"{condition:10} {policy:10} " + " ".join(cells))


if __name__ == "__main__":
    main()
