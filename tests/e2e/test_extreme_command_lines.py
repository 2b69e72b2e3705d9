"""Extreme command lines, end to end: the largest settle count, a negative
update count, an angular frequency that is NaN, infinite or huge, a
100,000-character word and 10,000 arguments. Each run starts, cycles (or
settles, for the largest count) and stops with exit status 0; where the
lattice turns to NaN, the files print NaN as printf does and the cycles go on."""

import collections
import os
import re
import unittest

from harness import SLOT_FILES, DaemonTestCase, check_log, check_state

GENOME = 0x0000BEEF
START_TICK = 0x00000030
SETTLE = 4
RUN = ("--settle", SETTLE, "--update", 1)
WORDS = ("%08X" % GENOME, "%08X" % START_TICK)
SLOT_LINE = re.compile(rb"\d\.\d{16}\n")
NAN_LINE = re.compile(rb"-?nan\n")

# cycles: whether the run gets to its cycles; steps: wave steps per cycle;
# nan: whether figures read from the lattice may be NaN.
Case = collections.namedtuple("Case", "name args genome tick omega0 settle cycles steps nan")
Case.__new__.__defaults__ = (GENOME, START_TICK, 0.0, SETTLE, True, 1, False)

CASES = (
    Case("largest settle count, stopped while settling",
         ("--settle", 2147483647, "--update", 1) + WORDS, settle=2147483647, cycles=False),
    Case("negative update count: no wave step in any cycle",
         ("--settle", SETTLE, "--update", -1) + WORDS, steps=0),
    Case("omega NaN", RUN + ("--omega", "nan") + WORDS, omega0=float("nan"), nan=True),
    Case("omega infinite", RUN + ("--omega", "inf") + WORDS, omega0=float("inf"), nan=True),
    Case("omega 1e308", RUN + ("--omega", "1e308") + WORDS, omega0=1e308, nan=True),
    # strtoul saturates, and the low 32 bits of its largest value are all ones.
    Case("100,000-character genome word", RUN + ("f" * 100000, WORDS[1]), genome=0xFFFFFFFF),
    # 5000 unknown options, two positional words, 4994 surplus ones, the options.
    Case("10,000 arguments", ("-x",) * 5000 + ("abc", "5") + ("7",) * 4994 + RUN,
         genome=0xABC, tick=5),
)


class ExtremeCommandLineTest(DaemonTestCase):

    def test_extreme_command_lines_run_and_stop_cleanly(self):
        for case in CASES:
            with self.subTest(case.name):
                d = self.start(*case.args)
                if case.cycles:
                    d.wait_state(lambda s: s.tick >= case.tick + 1)  # two cycles
                else:
                    d.wait_line(r"\] Settling \(%d steps" % case.settle)
                    d.wait_busy(0.2)  # into the settle steps
                self.assertEqual(d.stop(), 0)
                step, writes = check_log(self, d, case.genome, case.tick, case.omega0,
                                         case.settle, case.nan)
                if case.cycles:
                    self.check_files(d, case, step, writes)
                else:
                    self.assertEqual(writes, 0)
                    self.assertLess(step, case.settle)
                    self.assertFalse(os.path.exists(d.state_path))

    def check_files(self, d, case, step, writes):
        s = d.read_state()
        self.assertIsNotNone(s, "the last cycle's state file")
        check_state(self, s, case.genome, case.omega0, case.nan)
        self.assertEqual(s.tick, case.tick + writes - 1)
        self.assertEqual(int(s["LATTICE_STEPS"]), step)
        # Only the last cycle may lose its step, to the stop request.
        self.assertIn(step, (SETTLE + case.steps * (writes - 1), SETTLE + case.steps * writes))
        self.assertEqual(d.read_bit_word(), b"0x%08X\n" % s.hex("LATTICE_D_BITS"))

        # Files 1..32 print the slots as they are, a NaN as printf does; the
        # blends of files 33 onward print 0 for a NaN.
        files = d.read_slots()
        nan_line = NAN_LINE if case.nan else re.compile(b"(?!)")
        bad = [n for n, data in enumerate(files, 1)
               if not (SLOT_LINE.fullmatch(data) or n <= 32 and nan_line.fullmatch(data))]
        self.assertEqual(bad, [], "slot files in neither form")
        self.assertEqual(files[32:], files[32:64] * ((SLOT_FILES - 32) // 32))
        for i, letter in enumerate("ABCDEFGH"):
            strand, slot = s["STRAND_%s_L%d" % (letter, i)], files[4 * i]
            want = slot.decode().strip() if NAN_LINE.fullmatch(slot) else "%.8f" % float(slot)
            self.assertEqual(strand, want, "strand %d is slot file %d" % (i, 4 * i + 1))


if __name__ == "__main__":
    unittest.main()
