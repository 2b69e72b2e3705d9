"""Standard error of a run: the start-up banner, the post-settle lines, the
status line after every tenth cycle and the closing line."""

import unittest

from harness import (LOCK_K, STATUS_RE, DaemonTestCase, check_log, lock_from_spin,
                     omega_phi, tick_arg)

GENOME = 0x1234ABCD
START_TICK = 0xFFFFFFF7  # the tenth cycle runs at tick 0, just after the wrap
OMEGA0 = -0.5
SETTLE, UPDATE = 8, 2


class LogLinesTest(DaemonTestCase):

    def test_banner_status_and_closing_lines_are_exact(self):
        d = self.start("--settle", SETTLE, "--update", UPDATE, "--omega", OMEGA0,
                       "0x%08X" % GENOME, "%x" % START_TICK)
        first_status = d.wait_line(r"\] step=")
        self.assertEqual(d.stop(), 0)
        step, writes = check_log(self, d, GENOME, START_TICK, OMEGA0, SETTLE)
        self.assertEqual(first_status, 16, "the first status line follows the Running line")

        # The closing line counts every cycle that wrote; the last one may
        # have lost wave steps to the stop request.
        self.assertGreaterEqual(writes, 10)
        self.assertGreaterEqual(step, SETTLE + (writes - 1) * UPDATE)
        self.assertLessEqual(step, SETTLE + writes * UPDATE)

        status = STATUS_RE.fullmatch(d.lines[16])
        self.assertEqual(int(status["step"]), SETTLE + 10 * UPDATE)
        tenth_tick = (START_TICK + 9) & 0xFFFFFFFF
        self.assertEqual(tenth_tick, 0)
        omega = omega_phi(tick_arg(tenth_tick))  # tick 0 stands for 1.0
        self.assertEqual(status["omega"], "%.4f" % omega)
        self.assertEqual(status["z"], "%.4f" % (omega - 1.0))
        self.assertEqual(status["k"], LOCK_K[status["lock"]])
        self.assertIn(lock_from_spin(status["spin"]), (None, status["lock"]),
                      "the lock state follows the spin maximum")
        bits = int(status["bits"], 16)
        for field, bit in (("d1", 0), ("d17", 16)):
            v = float(status[field])
            self.assertLessEqual(v, 2.0, field)
            if abs(v - 1.272) > 0.001:  # clear of the threshold at 3 decimals
                self.assertEqual(bool(bits >> bit & 1), v > 1.272, "%s against bit %d" % (field, bit))


if __name__ == "__main__":
    unittest.main()
