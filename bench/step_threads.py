#!/usr/bin/env python3
"""The wave step at every team size under each OpenMP wait policy.

Runs BM_step_threads (a train of steps at 1, 2, 4, 8 and all threads, with
its speed-up over one thread and over the bound of the row split) once per
policy a round, each policy in a process of its own (the runtime reads its
policy when it loads), in an order that moves on by one each round. Prints,
for every policy and team size, the median over the rounds of the time a
step, x_one_thread, x_split_bound and x_per_step (a team started each step
against the train), and the load average before and after.

Usage: step_threads.py KORVAT_BENCH [--rounds N] [--policy NAME=ENV ...]
"""

import argparse
import json
import os
import statistics
import subprocess

from machine import processor_name

# name -> environment settings; None removes the variable. libgomp spins
# GOMP_SPINCOUNT times (300,000 unless OMP_WAIT_POLICY says otherwise)
# before a waiting worker sleeps in the kernel; passive never spins.
POLICIES = {
    "passive": {"OMP_WAIT_POLICY": "passive", "GOMP_SPINCOUNT": None},
    "default": {"OMP_WAIT_POLICY": None, "GOMP_SPINCOUNT": None},
}
COUNTERS = ("ms_a_step", "x_one_thread", "x_split_bound", "x_per_step")
RUN_LIMIT_SECONDS = 600


def run_bench(bench, settings, min_time):
    env = dict(os.environ)
    for key, value in settings.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    out = subprocess.run(
        [bench, "--benchmark_filter=^BM_step_threads/", "--benchmark_format=json",
         f"--benchmark_min_time={min_time}"],
        env=env, check=True, capture_output=True, text=True, timeout=RUN_LIMIT_SECONDS)
    figures = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        threads = int(b["name"].split("threads:")[1].split("/")[0])
        figures[threads] = {c: b[c] for c in COUNTERS}
    return figures


def parse_policy(text):
    """NAME=VAR:VALUE,VAR:VALUE (an empty VALUE removes the variable)."""
    name, _, spec = text.partition("=")
    settings = {"OMP_WAIT_POLICY": None, "GOMP_SPINCOUNT": None}
    for item in filter(None, spec.split(",")):
        var, _, value = item.partition(":")
        settings[var] = value or None
    return name, settings


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bench")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--min-time", type=float, default=1.0)
    parser.add_argument("--policy", action="append", default=[],
                        help="one more policy, e.g. spin20k=GOMP_SPINCOUNT:20000")
    args = parser.parse_args()

    policies = dict(POLICIES)
    policies.update(parse_policy(p) for p in args.policy)
    names = list(policies)
    samples = {p: {} for p in names}  # policy -> threads -> counter -> [values]
    print(f"load average before: {os.getloadavg()[0]:.2f}", flush=True)
    for r in range(args.rounds):
        for policy in names[r % len(names):] + names[:r % len(names)]:
            figures = run_bench(args.bench, policies[policy], args.min_time)
            for t, f in figures.items():
                for c in COUNTERS:
                    samples[policy].setdefault(t, {}).setdefault(c, []).append(f[c])
            print(f"round {r + 1}, {policy}: " +
                  ", ".join(f"{t}T {f['x_split_bound']:.2f}" for t, f in figures.items()) +
                  f" of the bound (load {os.getloadavg()[0]:.2f})", flush=True)

    cpu = processor_name()
    print(f"\nmedian of {args.rounds} alternated rounds ({cpu}, {os.cpu_count()} CPUs); "
          f"load average after: {os.getloadavg()[0]:.2f}")
    print(f"{'policy':10} {'threads':>7} " + " ".join(f"{c:>13}" for c in COUNTERS))
    for policy in names:
        for t in sorted(samples[policy]):
            cells = [statistics.median(samples[policy][t][c]) for c in COUNTERS]
            print(f"{policy:10} {t:7} " + " ".join(f"{v:13.3f}" for v in cells))


if __name__ == "__main__":
    main()
