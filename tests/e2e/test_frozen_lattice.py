"""Runs without wave steps (settle and update counts 0 or negative): the
lattice never moves, so every cycle publishes the same readout while the
tick goes on."""

import unittest

from harness import DaemonTestCase, check_log, check_state

GENOME = 0x88888888
START_TICK = 0x00000005
CYCLES = 5


class FrozenLatticeTest(DaemonTestCase):

    def test_every_cycle_reads_the_same_slots_as_the_tick_advances(self):
        for settle, update in ((0, 0), (-5, -3)):
            with self.subTest(settle=settle, update=update):
                d = self.start("--settle", settle, "--update", update, "%08X" % GENOME,
                               "%08X" % START_TICK)
                first = d.wait_tick(START_TICK)
                first_slots = self.read_slots_while_running(d)
                states = [first] + d.states_until(START_TICK + CYCLES - 1)
                self.assertEqual(d.stop(), 0)
                step, writes = check_log(self, d, GENOME, START_TICK, 0.0, settle)
                self.assertRegex(d.lines[13], r"Post-settle: state=SUSTAIN ",
                                 "no step made: the spin maximum keeps its start value 1.0")
                self.assertEqual(step, 0)

                states.append(d.read_state())
                ticks = [s.tick for s in states]
                self.assertEqual(ticks, sorted(ticks), "the tick only advances")
                self.assertGreaterEqual(writes, CYCLES)
                self.assertEqual(ticks[-1], START_TICK + writes - 1, "one tick per cycle")
                frozen = ("LATTICE_STEPS", "LATTICE_D_BITS", "T_SPIN_MAX", "T_FWD_MAX") + tuple(
                    "STRAND_%s_L%d" % (c, i) for i, c in enumerate("ABCDEFGH"))
                for s in states:
                    check_state(self, s, GENOME, 0.0)
                    self.assertEqual([s[k] for k in frozen], [first[k] for k in frozen])
                self.assertEqual(first["LATTICE_STEPS"], "0")
                self.assertEqual(d.read_slots(), first_slots,
                                 "the last cycle wrote the slot files of the first")

    def read_slots_while_running(self, d):
        """The slot files as the cycles publish them: each file is replaced
        whole, so a read while the daemon runs gives a complete file."""
        return [d.read_slot(n) for n in range(1, 4097)]


if __name__ == "__main__":
    unittest.main()
