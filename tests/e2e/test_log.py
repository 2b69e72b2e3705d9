"""Standard error of a run: the start-up banner, the post-settle lines, the
status line after every tenth cycle and the closing line."""

import os
import re
import subprocess
import tempfile
import unittest

from harness import (KORVAT_BIN, LOCK_K, STATUS_RE, DaemonTestCase, check_log, lock_from_spin,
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


class PersistentSlotsLineTest(DaemonTestCase):
    """One line after the Running line when the slots directory keeps its
    files on a device; none on memory (tmpfs, ramfs)."""

    LINE = re.compile(r"\[korvat\] slots directory (?P<dir>.+) is on a persistent file system "
                      r"\((?P<type>[^)]+)\): every cycle rewrites its 4096 files there; "
                      r"a tmpfs spares the disk \(see korvat\(8\)\)\n")

    def lines_after_running(self, d):
        d.wait_line(r"\] step=")
        self.assertEqual(d.stop(), 0)
        lines = d.lines
        running = [i for i, l in enumerate(lines) if "] Running — " in l]
        self.assertEqual(len(running), 1, d.stderr_text())
        return lines[running[0] + 1:]

    def test_line_only_for_a_slots_directory_on_a_device(self):
        # A directory beside the binary: on the build's disk.
        disk = tempfile.TemporaryDirectory(prefix="korvat-e2e-disk-",
                                           dir=os.path.dirname(KORVAT_BIN))
        self.addCleanup(disk.cleanup)
        disk_type = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "--target", disk.name],
                                   check=True, capture_output=True, text=True).stdout.strip()
        if disk_type in ("tmpfs", "ramfs"):
            self.skipTest("the build directory is on %s, no disk to test with" % disk_type)
        on_disk = os.path.join(disk.name, "slots")

        def mount_over(*how):
            def prepare(d):
                os.makedirs(d.slots_dir, exist_ok=True)
                d.mount(*how, d.slots_dir)
            return prepare

        cases = (
            # name, Daemon's arguments, the type the line names (None: no line)
            ("tmpfs", {}, None),
            ("ramfs mounted over it", dict(prepare=mount_over("-t", "ramfs", "ramfs")), None),
            ("a directory on the disk", dict(slots=on_disk), disk_type),
            ("a disk directory bound over a tmpfs path",
             dict(prepare=mount_over("--bind", disk.name)), disk_type),
        )
        for name, kwargs, fs_type in cases:
            with self.subTest(name):
                d = self.start("--settle", SETTLE, "--update", UPDATE, **kwargs)
                after = self.lines_after_running(d)
                found = [m for m in map(self.LINE.fullmatch, after) if m]
                if fs_type is None:
                    self.assertEqual(found, [], "no line on memory")
                    self.assertTrue(all(STATUS_RE.fullmatch(l) for l in after[:-1]), after)
                    continue
                self.assertEqual(after[0], found[0].group(0) if found else None,
                                 "the line right after the Running line")
                self.assertEqual(len(found), 1, "said once")
                self.assertEqual((found[0]["dir"], found[0]["type"]), (d.slots_dir, fs_type))


if __name__ == "__main__":
    unittest.main()
