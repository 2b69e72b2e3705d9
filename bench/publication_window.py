#!/usr/bin/env python3
"""The publishing window of two or more korvat builds, as a reader sees it.

Each run starts one build's daemon (--update 0, so that a cycle is nearly
all publication; its slots directory on /dev/shm, its /run and /sys bound
from fresh directories in a private mount namespace, as the end-to-end
tests do) for a number of cycles, and times from an inotify watch on its
/run/lattice each cycle's two renames of the marker: "publishing" to
"published". The builds take turns, in an order that moves on by one each
round, so that a slow minute of a shared machine falls on each alike.
Prints each build's median and tenth percentile window and each one's
speed over the first build's (above 1: a shorter window than the first):

    publication_window.py OLD/korvat NEW/korvat --rounds 4

Needs root (mount namespaces).
"""

import argparse
import ctypes
import os
import select
import statistics
import struct
import subprocess
import tempfile
import time

from machine import processor_name

IN_MOVED_TO = 0x80
_NS = 'mount --bind "$1" /run && mount --bind "$2" /sys && shift 2 && exec "$@"'
_libc = ctypes.CDLL("libc.so.6", use_errno=True)


def windows_of(binary, cycles):
    """The windows of one daemon's cycles, in seconds, but its first two
    (which create the files rather than replace them)."""
    with tempfile.TemporaryDirectory(prefix="korvat-window-", dir="/dev/shm") as root:
        run_dir, sys_dir, slots = (os.path.join(root, n) for n in ("run", "sys", "slots"))
        for path in (os.path.join(run_dir, "lattice"), os.path.join(sys_dir, "phi")):
            os.makedirs(path)
        fd = _libc.inotify_init1(os.O_CLOEXEC)
        if fd < 0 or _libc.inotify_add_watch(fd, os.path.join(run_dir, "lattice").encode(),
                                             IN_MOVED_TO) < 0:
            raise SystemExit("inotify: " + os.strerror(ctypes.get_errno()))
        proc = subprocess.Popen(
            ["unshare", "-m", "--propagation", "private", "sh", "-c", _NS, "korvat-ns", run_dir,
             sys_dir, binary, "--slots", slots, "--settle", "4", "--update", "0",
             "--cycles", str(cycles)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=dict(os.environ, OMP_NUM_THREADS="2"))
        windows, opened = [], None
        try:
            while True:
                if not select.select([fd], [], [], 0.2)[0]:
                    if proc.poll() is not None:
                        break
                    continue
                events = os.read(fd, 65536)
                now = time.monotonic()
                at = 0
                while at < len(events):
                    _, _, _, length = struct.unpack_from("iIII", events, at)
                    name = events[at + 16:at + 16 + length].rstrip(b"\0")
                    at += 16 + length
                    if name != b"cycle":
                        continue
                    if opened is None:
                        opened = now
                    else:
                        windows.append(now - opened)
                        opened = None
        finally:
            os.close(fd)
            proc.wait()
        if proc.returncode != 0:
            raise SystemExit(f"{binary} exited with status {proc.returncode}")
        return windows[2:]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("daemons", nargs="+", metavar="KORVAT")
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--cycles", type=int, default=30, help="cycles of each run")
    args = parser.parse_args()
    if len(args.daemons) < 2:
        parser.error("give two builds or more")
    got = {d: [] for d in args.daemons}
    n = len(args.daemons)
    for r in range(args.rounds):
        for turn in range(n):
            d = args.daemons[(r + turn) % n]
            got[d] += windows_of(d, args.cycles)
    cpu = processor_name()
    load = ", ".join(f"{x:.1f}" for x in os.getloadavg())
    print(f"publishing window, {args.rounds} alternated rounds ({cpu}, {os.cpu_count()} CPUs, "
          f"load average {load} at the end)")
    first = statistics.median(got[args.daemons[0]])
    for d in args.daemons:
        w = sorted(got[d])
        median = statistics.median(w)
        print(f"{d}: {len(w)} windows, median {1e3 * median:.2f} ms, "
              f"p10 {1e3 * w[len(w) // 10]:.2f} ms, x {first / median:.2f}")


if __name__ == "__main__":
    main()
