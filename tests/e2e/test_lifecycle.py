"""Stop requests: SIGTERM and SIGINT during the settle phase and during
run cycles end the daemon in order, with exit status 0."""

import os
import signal
import unittest

from harness import SLOT_FILES, DaemonTestCase, check_log, check_state

GENOME = 0x88888888
START_TICK = 0x00000010
LONG = 100000000  # more steps than any test waits for


class StopRequestTest(DaemonTestCase):

    def test_stop_during_settle_writes_no_output(self):
        cases = (
            ("SIGTERM", (signal.SIGTERM,)),
            ("SIGINT", (signal.SIGINT,)),
            ("a second request changes nothing", (signal.SIGINT, signal.SIGTERM)),
        )
        for name, sigs in cases:
            with self.subTest(name):
                d = self.start("--settle", LONG, "--update", 2, "%08X" % GENOME,
                               "%08X" % START_TICK)
                d.wait_line(r"Settling \(%d steps" % LONG)
                self.assertEqual(d.stop(*sigs), 0)
                step, writes = check_log(self, d, GENOME, START_TICK, 0.0, LONG)
                self.assertEqual(len(d.lines), 17, "banner and closing line only")
                self.assertEqual(writes, 0)
                self.assertLess(step, LONG)
                self.assertTrue(os.path.isdir(os.path.dirname(d.state_path)))
                self.assertFalse(os.path.exists(d.state_path), "state file")
                self.assertEqual(os.listdir(d.slots_dir), [], "slot files")
                self.assertFalse(os.path.exists(d.bit_word_path), "bit word")

    def test_stop_during_wave_steps_still_completes_the_cycle(self):
        # One cycle of endless wave steps: the stop cuts them short, and the
        # cycle still reads out, publishes and counts itself.
        d = self.start("--settle", 8, "--update", LONG, "%08X" % GENOME, "%08X" % START_TICK)
        d.wait_line(r"\] Running — ")
        d.wait_busy(0.2)  # into the first cycle's wave steps
        self.assertEqual(d.stop(signal.SIGTERM), 0)
        step, writes = check_log(self, d, GENOME, START_TICK, 0.0, 8)
        self.assertEqual(writes, 1)
        self.assertGreaterEqual(step, 8)
        self.assertLess(step, 8 + LONG)
        s = d.read_state()
        self.assertIsNotNone(s)
        check_state(self, s, GENOME, 0.0)
        self.assertEqual(int(s["LATTICE_STEPS"]), step)
        self.assertEqual(s.tick, START_TICK)
        self.assertEqual(d.read_bit_word(), b"0x%08X\n" % s.hex("LATTICE_D_BITS"))
        self.assertEqual(len(os.listdir(d.slots_dir)), SLOT_FILES)

    def test_stop_between_cycles_ends_after_the_current_cycle(self):
        settle = 8
        d = self.start("--settle", settle, "--update", 1, "%08X" % GENOME, "%08X" % START_TICK)
        d.wait_tick(START_TICK + 4)
        self.assertEqual(d.stop(signal.SIGINT), 0)
        step, writes = check_log(self, d, GENOME, START_TICK, 0.0, settle)
        self.assertGreaterEqual(writes, 5)
        # One step per cycle; only the last cycle can lose its step, when the
        # request came between the previous cycle's end and this one's step.
        self.assertIn(step, (settle + writes - 1, settle + writes))
        s = d.read_state()
        self.assertIsNotNone(s)
        self.assertEqual(int(s["LATTICE_STEPS"]), step)
        self.assertEqual(s.tick, START_TICK + writes - 1)


if __name__ == "__main__":
    unittest.main()
