"""The outputs of the last cycle, read after the stop: slot files, state
file and bit word agree with each other; and a missing slots directory or
bit-word attribute only drops that output, silently."""

import os
import re
import shutil
import tempfile
import unittest

from harness import (PHI, SLOT_FILES, SQRT_PHI, DaemonTestCase, check_log, check_state)

GENOME = 0x88888888
START_TICK = 0x00000100
OMEGA0 = 0.0
DEFAULT_SETTLE = 400  # long enough for a readout with many slots well above zero
SLOT_LINE = re.compile(rb"\d\.\d{16}\n")  # 19 bytes


def slot_names():
    return [str(n) for n in range(1, SLOT_FILES + 1)]


class PublishedFilesTest(DaemonTestCase):

    def scratch(self):
        path = tempfile.mkdtemp(prefix="korvat-e2e-")
        self.addCleanup(shutil.rmtree, path)
        return path

    def run_and_stop(self, settle, **kwargs):
        """Runs a few cycles, stops, and returns the daemon with its last state."""
        settle_args = ("--settle", settle) if settle != DEFAULT_SETTLE else ()
        d = self.start(*settle_args, "--update", 2, "%08X" % GENOME, "%08X" % START_TICK,
                       **kwargs)
        d.wait_tick(START_TICK + 2)
        self.assertEqual(d.stop(), 0)
        step, writes = check_log(self, d, GENOME, START_TICK, OMEGA0, settle)
        s = d.read_state()
        self.assertIsNotNone(s, "the last cycle's state file is complete after the stop")
        check_state(self, s, GENOME, OMEGA0)
        self.assertEqual(int(s["LATTICE_STEPS"]), step)
        self.assertEqual(s.tick, START_TICK + writes - 1)
        return d, s

    def test_slot_files_bit_word_and_state_file_agree(self):
        d, s = self.run_and_stop(DEFAULT_SETTLE)
        bits = s.hex("LATTICE_D_BITS")
        self.assertEqual(d.read_bit_word(), b"0x%08X\n" % bits)
        state_dir = os.path.dirname(d.state_path)
        self.assertEqual(sorted(os.listdir(state_dir)), ["cycle", "lock", "state"])
        self.assertEqual(os.stat(os.path.join(state_dir, "lock")).st_mode & 0o7777, 0o600)
        with open(os.path.join(state_dir, "cycle")) as f:
            marker = f.read()
        word = "0x%08X" % s.tick
        self.assertRegex(marker, r"^RUN=[1-9]\d*\nCYCLE=%d\nPHASE=published\nTICK=%s\n"
                         r"SLOTS_TICK=%s\nSTATE_TICK=%s\nBITS_TICK=%s\nPID=%d\n$"
                         % (s.tick - START_TICK + 1, word, word, word, word, d.proc.pid))
        self.assertEqual(os.listdir(os.path.dirname(d.bit_word_path)), ["d_bits_in"])

        self.assertEqual(sorted(os.listdir(d.slots_dir)), sorted(slot_names()))
        files = d.read_slots()
        bad = [n for n, data in enumerate(files, 1) if not SLOT_LINE.fullmatch(data)]
        self.assertEqual(bad, [], "slot files not of the form d.dddddddddddddddd\\n")
        values = [float(data) for data in files]
        amps = values[:32]

        # The largest slot is scaled to 2.0 unless the readout is all but zero.
        if max(amps) > 1e-10:
            self.assertAlmostEqual(max(amps), 2.0, delta=4.5e-16)
        for k in range(32):
            self.assertEqual(bool(bits >> k & 1), amps[k] > SQRT_PHI, "bit %d against file %d"
                             % (k, k + 1))
        for i, letter in enumerate("ABCDEFGH"):
            self.assertEqual(s["STRAND_%s_L%d" % (letter, i)], "%.8f" % amps[4 * i],
                             "strand %d is slot file %d" % (i, 4 * i + 1))

        # Files 33..64 blend two neighbouring slots plus a golden-ratio offset
        # (exact values, up to the 16th decimal of the slots read back) ...
        for n in range(33, 65):
            a, b, e = (n - 1) % 32, n % 32, n % 8 + 1
            blend = max((0.5 * amps[a] + 0.5 * amps[b]) + 0.01 * PHI ** (e * -7.0), 0.0)
            self.assertAlmostEqual(values[n - 1], blend, delta=1.5e-16, msg="file %d" % n)
        # ... and every later file repeats the file 32 before it.
        repeats = [n for n in range(65, SLOT_FILES + 1) if files[n - 1] != files[n - 33]]
        self.assertEqual(repeats, [], "files differing from the file 32 before them")

    def test_missing_destination_drops_only_that_output(self):
        cases = (
            ("slots directory whose parent does not exist",
             dict(slots=os.path.join(self.scratch(), "absent", "slots")),
             False, True),
            ("no /sys/phi", dict(sys_phi=False), True, False),
        )
        for name, kwargs, want_slots, want_bit_word in cases:
            with self.subTest(name):
                d, s = self.run_and_stop(8, **kwargs)
                if want_slots:
                    self.assertEqual(sorted(os.listdir(d.slots_dir)), sorted(slot_names()))
                else:
                    self.assertFalse(os.path.exists(os.path.dirname(d.slots_dir)))
                if want_bit_word:
                    self.assertEqual(d.read_bit_word(), b"0x%08X\n" % s.hex("LATTICE_D_BITS"))
                else:
                    self.assertEqual(os.listdir(d.sys_dir), [], "nothing created under /sys")


if __name__ == "__main__":
    unittest.main()
