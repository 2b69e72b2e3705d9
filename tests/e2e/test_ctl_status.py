"""korvatctl status against a real daemon's files: --json field by field
against the state file and the slot files, the summary's grid against the
D-bits word, a stale file reported, and every kind of bad input refused with
a one-line message and exit status 1, never a crash."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import SQRT_PHI, DaemonTestCase, stopped_daemon

KORVATCTL_BIN = os.environ.get("KORVATCTL_BIN", "")
GENOME = 0x13579BDF
START_TICK = 0x000000F0
ARGS = ("--settle", 4, "--update", 1, "%08X" % GENOME, "%08X" % START_TICK)


def korvatctl(*args):
    return subprocess.run([KORVATCTL_BIN] + [str(a) for a in args], capture_output=True,
                          timeout=60)


class CtlStatusTest(DaemonTestCase):
    """One daemon runs a few cycles and stops; its files are then read."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not KORVATCTL_BIN or not os.access(KORVATCTL_BIN, os.X_OK):
            raise RuntimeError("KORVATCTL_BIN must name korvatctl, got %r" % KORVATCTL_BIN)
        cls.daemon = stopped_daemon(START_TICK + 3, *ARGS)
        try:
            cls.state = cls.daemon.read_state()
        except BaseException:
            cls.daemon.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.daemon.close()

    def status(self, *args, state=None, slots=None):
        return korvatctl("--state", state or self.daemon.state_path,
                         "--slots", slots or self.daemon.slots_dir, "status", *args)

    def test_json_holds_every_state_value_and_slot(self):
        r = self.status("--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, b"")
        out = json.loads(r.stdout)
        self.assertEqual(len(self.state.pairs), 39)
        for key, value in self.state.pairs:
            with self.subTest(key):
                got = out[key.lower()]
                if value.startswith("0x"):
                    self.assertEqual(got, int(value, 16))
                elif value.isdigit():
                    self.assertEqual(got, int(value))
                elif value.lstrip("-").replace(".", "", 1).isdigit():
                    self.assertIsInstance(got, float)
                    self.assertEqual(got, float(value))
                else:
                    self.assertEqual(got, value)
        slots = [float(self.daemon.read_slot(n)) for n in range(1, 33)]
        self.assertEqual(out["slots"], slots)
        self.assertEqual(out["state_file"], self.daemon.state_path)
        self.assertEqual(out["slots_dir"], self.daemon.slots_dir)
        self.assertIs(out["stale"], False)
        self.assertGreaterEqual(out["age_seconds"], 0.0)

    def test_summary_grid_shows_the_d_bits_word(self):
        r = self.status()
        self.assertEqual(r.returncode, 0, r.stderr)
        text = r.stdout.decode()
        bits = self.state.hex("LATTICE_D_BITS")
        self.assertIn("Tick            : 0x%08X (%d)\n" % (self.state.tick, self.state.tick), text)
        self.assertIn("D-bits          : 0x%08X, " % bits, text)
        rows = [line for line in text.splitlines() if line.startswith("strand ")]
        self.assertEqual(len(rows), 8)
        for strand, row in enumerate(rows):
            cells = row.split()[2::2]  # "strand", "n", then mark, amplitude, ...
            marks = "".join("#" if bits >> (4 * strand + level) & 1 else "." for level in range(4))
            self.assertEqual("".join(cells), marks, row)
        self.assertNotIn("WARNING", text)

    def test_stale_state_file_is_reported(self):
        r = self.status("--max-age", "0.001")
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertTrue(r.stdout.startswith(b"WARNING: the state file is "), r.stdout)
        self.assertIn(b"the daemon is stuck or stopped", r.stdout)
        r = self.status("--json", "--max-age", "0.001")
        self.assertEqual(r.returncode, 3)
        self.assertIs(json.loads(r.stdout)["stale"], True)

    def test_bad_input_is_refused_with_one_line(self):
        with open(self.daemon.state_path, "rb") as f:
            good = f.read()
        tmp = tempfile.mkdtemp(prefix="korvatctl-e2e-")
        self.addCleanup(shutil.rmtree, tmp)
        slots_copy = os.path.join(tmp, "slots")
        shutil.copytree(self.daemon.slots_dir, slots_copy)
        nan_slots = os.path.join(tmp, "nan_slots")
        shutil.copytree(self.daemon.slots_dir, nan_slots)
        with open(os.path.join(nan_slots, "5"), "wb") as f:
            f.write(b"-nan\n")

        # The daemon's cycle marker, beside every state file tried here.
        shutil.copy(os.path.join(os.path.dirname(self.daemon.state_path), "cycle"), tmp)
        r_line = good.split(b"KURAMOTO_R=")[1].split(b"\n")[0]
        cases = [
            # name, state file bytes (None: no file), slots dir, expected message part
            ("missing state file", None, slots_copy, "No such file or directory"),
            ("empty state file", b"", slots_copy, "the file is empty"),
            ("cut short", good[:len(good) // 2], slots_copy, "cut short"),
            ("malformed key", good.replace(b"LATTICE_TICK=", b"LATTICE_TOCK="), slots_copy,
             "line 8: expected key LATTICE_TICK"),
            ("not a number", good.replace(b"KURAMOTO_R=" + r_line, b"KURAMOTO_R=nan"), slots_copy,
             "(KURAMOTO_R): value is not a number"),
            ("garbage", os.urandom(3000), slots_copy, ""),
            ("missing slots directory", good, os.path.join(tmp, "nowhere"),
             "slots directory %s/nowhere: No such file or directory" % tmp),
            ("slot that is not a number", good, nan_slots, "slot value is not a number"),
        ]
        for n, (name, data, slots, message) in enumerate(cases):
            with self.subTest(name):
                state = os.path.join(tmp, "state%d" % n)
                if data is not None:
                    with open(state, "wb") as f:
                        f.write(data)
                for args in ((), ("--json",)):
                    r = self.status(*args, state=state, slots=slots)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertEqual(r.stdout, b"")
                    err = r.stderr.decode()
                    self.assertTrue(err.startswith("korvatctl: ") and err.count("\n") == 1, err)
                    self.assertIn(message, err)

        state_dir = os.path.join(tmp, "dir")
        os.mkdir(state_dir)
        r = self.status(state=state_dir, slots=slots_copy)
        self.assertEqual((r.returncode, r.stderr.decode()),
                         (1, "korvatctl: %s: not a regular file\n" % state_dir))

    def test_usage_errors_exit_2(self):
        for args in ((), ("status", "--bogus"), ("--state",), ("watch", "--json"),
                     ("--max-age", "-1", "status"), ("--max-age", "nan", "status"),
                     ("--max-age", "inf", "status"), ("status", "status"),
                     # Only the whole word is help or version, as for the daemon.
                     ("--help=1",), ("--helpme",), ("status", "--help=1"), ("-hx",),
                     ("--version=1",)):
            with self.subTest(args=args):
                r = korvatctl(*args)
                self.assertEqual(r.returncode, 2, r)
                self.assertIn(b"usage: korvatctl", r.stderr)


class ReadingContractTest(DaemonTestCase):
    """korvatctl against a daemon that publishes as fast as it can: every
    read shows one cycle's files; frozen slots are called stale."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not KORVATCTL_BIN or not os.access(KORVATCTL_BIN, os.X_OK):
            raise RuntimeError("KORVATCTL_BIN must name korvatctl, got %r" % KORVATCTL_BIN)

    def test_a_thousand_reads_never_mix_two_cycles(self):
        d = self.start("--settle", 4, "--update", 1)
        first = d.wait_state(lambda s: True).tick
        ticks = set()
        for n in range(1000):
            r = korvatctl("--state", d.state_path, "--slots", d.slots_dir, "status", "--json")
            self.assertEqual(r.returncode, 0, r.stderr)
            out = json.loads(r.stdout)
            self.assertIs(out["slots_current"], True)
            self.assertEqual(out["slots_tick"], out["lattice_tick"])
            # The D-bits word is the set of slots above sqrt(phi) of its own cycle.
            bits = sum(1 << k for k, a in enumerate(out["slots"]) if a > SQRT_PHI)
            self.assertEqual(out["lattice_d_bits"], bits,
                             "read %d mixed two cycles: %r" % (n, out))
            self.assertEqual(out["lattice_active_modes"], bin(bits).count("1"))
            ticks.add(out["lattice_tick"])
        self.assertEqual(d.stop(), 0, d.stderr_text())
        self.assertGreater(len(ticks), 20, "the reads overlapped many cycles (from %d)" % first)

    def test_frozen_slots_directory_is_reported_stale(self):
        def prepare(dd):
            os.makedirs(dd.slots_dir)
            dd.mount("--bind", dd.slots_dir, dd.slots_dir)

        d = self.start("--settle", 4, "--update", 1, prepare=prepare)
        frozen_at = d.wait_state(lambda s: True).tick
        # A read-only remount is refused (EBUSY) while a slot file is open
        # for writing: it succeeds in the pause between two publications.
        for attempt in range(500):
            try:
                d.in_namespace("mount", "-o", "remount,bind,ro", d.slots_dir)
                break
            except subprocess.CalledProcessError:
                time.sleep(0.005)
        else:
            self.fail("the slots directory never became read-only")
        d.wait_tick(frozen_at + 3)
        r = korvatctl("--state", d.state_path, "--slots", d.slots_dir, "status")
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertTrue(r.stdout.startswith(b"WARNING: the slot files are not this cycle's: "
                                            b"they may be stale or mixed.\n"
                                            b"         The last cycle to publish all of them "
                                            b"was tick 0x"), r.stdout)
        r = korvatctl("--state", d.state_path, "--slots", d.slots_dir, "status", "--json")
        self.assertEqual(r.returncode, 3, r.stderr)
        out = json.loads(r.stdout)
        self.assertIsNone(out["slots"])
        self.assertIs(out["slots_current"], False)
        self.assertLess(out["slots_tick"], out["lattice_tick"])
        self.assertGreaterEqual(out["slots_tick"], frozen_at)

        d.in_namespace("mount", "-o", "remount,bind,rw", d.slots_dir)
        now = d.wait_state(lambda s: True).tick
        d.wait_tick(now + 2)
        r = korvatctl("--state", d.state_path, "--slots", d.slots_dir, "status", "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIs(json.loads(r.stdout)["slots_current"], True)
        self.assertEqual(d.stop(), 0, d.stderr_text())


if __name__ == "__main__":
    unittest.main()
