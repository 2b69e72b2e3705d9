"""A reader polling the published files as fast as it can while the daemon
rewrites them every cycle: it never finds a file missing, empty or cut
short, and never sees the state file go back to an older tick."""

import os
import random
import re
import sys
import threading
import unittest

from harness import STATE_LINES, DaemonTestCase, parse_state

GENOME = 0x13579BDF
START_TICK = 0x00000040
CYCLES = 30
SLOT_LINE = re.compile(rb"\d\.\d{16}\n")


class ConcurrentReaderTest(DaemonTestCase):

    def test_reader_never_sees_a_partial_file(self):
        d = self.start("--settle", 8, "--update", 1, "%08X" % GENOME, "%08X" % START_TICK)
        d.wait_state(lambda s: s.tick >= START_TICK)  # every file now published once

        seed = random.randrange(1 << 32)
        sample = [1, 2, 33, 64, 4096] + random.Random(seed).sample(range(3, 4096), 5)
        paths = [d.state_path] + [os.path.join(d.slots_dir, str(n)) for n in sample]
        reads = [0]
        torn = []  # (path, what was read)
        ticks = []
        done = threading.Event()

        def reader():
            while not done.is_set():
                for path in paths:
                    try:
                        with open(path, "rb", buffering=0) as f:
                            data = f.read()
                    except FileNotFoundError:
                        data = None
                    reads[0] += 1
                    if path == d.state_path:
                        s = parse_state(data) if data is not None else None
                        if s is None or (ticks and s.tick < ticks[-1]):
                            torn.append((path, data))
                        elif not ticks or s.tick != ticks[-1]:
                            ticks.append(s.tick)
                    elif data is None or not SLOT_LINE.fullmatch(data):
                        torn.append((path, data))

        thread = threading.Thread(target=reader)
        thread.start()
        try:
            d.wait_state(lambda s: s.tick >= START_TICK + CYCLES)
        finally:
            done.set()
            thread.join()
        self.assertEqual(d.stop(), 0)

        print("torn reads: %d of %d (state file and slot files %s, sample seed %d); "
              "state ticks seen: %d" % (len(torn), reads[0], sample, seed, len(ticks)),
              file=sys.stderr)
        self.assertEqual(torn[:5], [], "%d torn reads in all; a state file has %d lines"
                         % (len(torn), STATE_LINES))
        self.assertGreaterEqual(len(ticks), CYCLES // 2, "the reader ran across the rewrites")


if __name__ == "__main__":
    unittest.main()
