"""The Python module korvat against a live daemon at its fastest cycle:
follow() gives 500 cycles in a row, none mixed (checked with the daemon's
own relations between its files, not the reader's), none twice, none passed
over, ticks consecutive; then the daemon is stopped and another started on
the same /run, and the same follow() goes on with the new run.

Needs KORVAT_READ_LIBRARY (the built libkorvat-read.so.0) and PYTHONPATH
holding python/, as CTest sets them."""

import os
import time
import unittest

import korvat
from harness import SQRT_PHI, DaemonTestCase

ARGS = ("--settle", 1, "--update", 1)
RECORDS = 500
AFTER_RESTART = 20
WAIT = 120.0  # seconds between two records at most: a restart, on a loaded machine


def slots_on_tmpfs(daemon):
    os.mkdir(daemon.slots_dir)
    daemon.mount("-t", "tmpfs", "-o", "size=64m,mode=0755", "tmpfs", daemon.slots_dir)


def mixed(c):
    """Why a cycle is not one cycle's files, or None. Uses nothing of the
    reader: the daemon's own relations between the files of a cycle."""
    if not c.slots_current:
        return "slots not current: %s" % c.stale_reason
    if c.state_tick != c.state["LATTICE_TICK"]:
        return "STATE_TICK %r, LATTICE_TICK %r" % (c.state_tick, c.state["LATTICE_TICK"])
    if c.slots_tick != c.state_tick:
        return "SLOTS_TICK %r, STATE_TICK %r" % (c.slots_tick, c.state_tick)
    bits = sum(1 << k for k, a in enumerate(c.amplitudes) if a > SQRT_PHI)
    if bits != c.state["LATTICE_D_BITS"]:
        return "D-bits 0x%08X, from the slots 0x%08X" % (c.state["LATTICE_D_BITS"], bits)
    for i, letter in enumerate("ABCDEFGH"):
        key = "STRAND_%s_L%d" % (letter, i)
        if "%.8f" % c.amplitudes[4 * i] != "%.8f" % c.state[key]:
            return "%s is %s, slot %d %s" % (key, c.state_text[key], 4 * i,
                                             c.amplitude_texts[4 * i])
    return None


class PythonFollowTest(DaemonTestCase):
    def check_run(self, cycles, pid):
        """Every cycle of one run, in a row: one cycle's files each."""
        faults = ["cycle %d: %s" % (c.cycle, why) for c in cycles if (why := mixed(c))]
        self.assertEqual(faults[:3], [], "%d mixed" % len(faults))
        self.assertEqual({c.run for c in cycles}, {cycles[0].run})
        self.assertEqual({c.pid for c in cycles}, {pid})
        first = cycles[0]
        self.assertEqual([c.cycle for c in cycles],
                         list(range(first.cycle, first.cycle + len(cycles))), "each once, in order")
        self.assertEqual([c.tick for c in cycles],
                         [(first.tick + n) & 0xFFFFFFFF for n in range(len(cycles))])

    def test_follow_gives_every_cycle_once_and_goes_on_after_a_restart(self):
        # The slot files on a tmpfs, as by default: on a disk, renaming
        # 4096 files over others costs more than the cycle's steps. One
        # thread and --update 1 give cycles of some 50 to 200 ms, by the
        # machine's load; reading and checking one takes the reader about
        # a millisecond of processor time, so it keeps up with every
        # cycle: none may be passed over.
        first = self.start(*ARGS, threads=1, prepare=slots_on_tmpfs)
        first.wait_state(lambda s: True)
        with korvat.Reader(first.state_path, first.slots_dir) as r:
            follow = r.follow(timeout=WAIT)
            start, cpu = time.monotonic(), time.process_time()
            got = []
            for c in follow:
                self.assertIsNone(mixed(c))
                got.append(c)
                if len(got) == RECORDS:
                    break
            took, cpu = time.monotonic() - start, time.process_time() - cpu
            self.assertEqual(first.stop(), 0, first.stderr_text())

            second = self.start(*ARGS, threads=1, tree=first)
            # The first daemon's last cycles, published while it was being
            # stopped and nothing was read (some passed over), then the new run.
            tail, after = [], []
            for c in follow:
                (tail if c.run == got[0].run else after).append(c)
                if len(after) == AFTER_RESTART:
                    break
            self.assertEqual(second.stop(), 0, second.stderr_text())

        self.check_run(got, first.proc.pid)
        self.assertEqual([c.skipped for c in got[1:]], [0] * (len(got) - 1), "none passed over")
        for a, b in zip(got[-1:] + tail, tail):
            self.assertEqual(b.skipped, b.cycle - a.cycle - 1)
            self.assertGreater(b.tick, a.tick)
            self.assertIsNone(mixed(b))
        self.assertEqual(len(after), AFTER_RESTART, "follow() ended with the first daemon")
        self.assertNotEqual(after[0].run, got[0].run)
        self.check_run(after, second.proc.pid)
        self.assertEqual(after[0].cycle, 1, "the new run from its first cycle")
        self.assertEqual([c.skipped for c in after], [0] * len(after))
        print("%d cycles followed in %.1f s (%.1f ms each, %.2f ms of the reader's processor "
              "time), %d skipped; then %d of the first run (%d skipped while it stopped) and %d "
              "of the new run"
              % (len(got), took, 1e3 * took / RECORDS, 1e3 * cpu / RECORDS,
                 sum(c.skipped for c in got), len(tail),
                 sum(c.skipped for c in tail), len(after)),
              flush=True)


if __name__ == "__main__":
    unittest.main()
