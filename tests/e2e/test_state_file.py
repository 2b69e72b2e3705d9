"""The state file: its 39 lines every cycle, the tick and step counters
across the tick wrap, and byte-identical content from identical runs."""

import concurrent.futures
import unittest

from harness import DaemonTestCase, check_state

GENOME = 0xC0FFEE01
START_TICK = 0xFFFFFFFE
OMEGA0 = 0.125
SETTLE, UPDATE = 8, 2
ARGS = ("--settle", SETTLE, "--update", UPDATE, "--omega", OMEGA0,
        "%08X" % GENOME, "%08X" % START_TICK)


class StateFileTest(DaemonTestCase):

    def test_each_cycle_advances_tick_and_steps_through_the_wrap(self):
        d = self.start(*ARGS)
        states = d.states_until(0x00000002)
        self.assertEqual(d.stop(), 0)
        self.assertEqual([s.tick for s in states], [0xFFFFFFFE, 0xFFFFFFFF, 0, 1, 2])
        for cycle, s in enumerate(states, 1):
            with self.subTest(tick="0x%08X" % s.tick):
                check_state(self, s, GENOME, OMEGA0)
                self.assertEqual(int(s["LATTICE_STEPS"]), SETTLE + cycle * UPDATE)

    def test_identical_runs_publish_identical_state_files(self):
        daemons = [self.start(*ARGS), self.start(*ARGS)]
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            runs = list(pool.map(lambda d: d.states_until(0x00000001), daemons))
        for d in daemons:
            self.assertEqual(d.stop(), 0)
        first, second = ({s.tick: s.text for s in states} for states in runs)
        self.assertEqual(sorted(first), [0, 1, 0xFFFFFFFE, 0xFFFFFFFF])
        self.assertEqual(first, second)


if __name__ == "__main__":
    unittest.main()
