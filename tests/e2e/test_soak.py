"""A long run of short cycles: memory, open descriptors and threads stay
flat from the first fifty cycles to the last, and the stop leaves no
publishing temporary behind."""

import os
import sys
import time
import unittest

from harness import POLL, DaemonTestCase, check_log, check_state

GENOME = 0x0F1E2D3C
START_TICK = 0x00001000
WARM_UP = 50
CYCLES = 2000
# Everything the daemon needs is allocated at start-up and touched by the
# first cycle; a cycle allocates only small buffers that it frees again. So
# resident memory after warm-up moves by a few pages at most, while a leak
# of 512 bytes a cycle would add about 1 MiB over the run.
RSS_GROWTH_MAX = 1 << 20  # bytes
CYCLE_TIME_MAX = 1.0  # seconds, for the time-out only


def footprint(d, cycles=3):
    """(resident bytes, open descriptors, threads) of the daemon, sampled over
    a few cycles: the most memory, and the fewest descriptors, since a cycle
    holds a directory and a temporary open for a moment while it publishes."""
    rss, fds, threads = 0, None, None
    tick = d.wait_state(lambda s: True).tick
    while True:
        with open("/proc/%d/status" % d.proc.pid) as f:
            status = dict(line.split(":", 1) for line in f)
        rss = max(rss, int(status["VmRSS"].split()[0]) * 1024)
        threads = int(status["Threads"])
        n = len(os.listdir("/proc/%d/fd" % d.proc.pid))
        fds = n if fds is None else min(fds, n)
        s = d.read_state()
        if s is not None and s.tick >= tick + cycles:
            return rss, fds, threads
        time.sleep(POLL)


def slots_on_tmpfs(d):
    """The slots directory on a tmpfs, like /run: a cycle then takes about
    0.11 s (0.16 s on ext4), so the run stays near four minutes."""
    os.makedirs(d.slots_dir)
    d.mount("-t", "tmpfs", "-o", "size=16m,mode=0755", "tmpfs", d.slots_dir)


class SoakTest(DaemonTestCase):

    def test_long_run_keeps_memory_and_descriptors_flat(self):
        started = time.monotonic()
        d = self.start("--settle", 4, "--update", 1, "%08X" % GENOME, "%08X" % START_TICK,
                       prepare=slots_on_tmpfs)
        d.wait_state(lambda s: s.tick >= START_TICK + WARM_UP)
        first = footprint(d)
        d.wait_state(lambda s: s.tick >= START_TICK + CYCLES, timeout=CYCLES * CYCLE_TIME_MAX)
        last = footprint(d)
        self.assertEqual(d.stop(), 0)
        step, writes = check_log(self, d, GENOME, START_TICK, 0.0, 4)
        wall = time.monotonic() - started

        print("soak: %d cycles in %.0f s; RSS %d KiB -> %d KiB; fds %d -> %d; threads %d -> %d"
              % (writes, wall, first[0] >> 10, last[0] >> 10, first[1], last[1], first[2],
                 last[2]), file=sys.stderr)
        self.assertGreaterEqual(writes, CYCLES)
        self.assertLess(last[0] - first[0], RSS_GROWTH_MAX, "resident memory growth")
        self.assertEqual(last[1], first[1], "open descriptors")
        self.assertEqual(last[2], first[2], "threads")
        s = d.read_state()
        self.assertIsNotNone(s)
        check_state(self, s, GENOME, 0.0)
        self.assertEqual(s.tick, START_TICK + writes - 1)
        self.assertEqual(d.temporaries(), [])
        self.assertEqual(len(os.listdir(d.slots_dir)), 4096)


if __name__ == "__main__":
    unittest.main()
