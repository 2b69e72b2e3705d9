"""Start-up guards: a second daemon on the same machine refuses to start and
leaves the first one's files alone; --checkpoint and --metrics that would
land on a file the daemon already writes (the state file, the cycle marker,
the bit word, a slot file, each other, or a symlink to any of them) are
refused before anything is written."""

import os
import re
import subprocess
import shutil
import tempfile

from harness import KORVAT_BIN, TIMEOUT, DaemonTestCase

SETTLE = 4
FATAL_RE = re.compile(r"\[korvat\] FATAL: .+\n")


class SecondDaemonTest(DaemonTestCase):

    def test_second_daemon_exits_with_its_line_and_the_first_loses_nothing(self):
        work = tempfile.mkdtemp(prefix="korvat-e2e-guard-")
        self.addCleanup(shutil.rmtree, work)
        ckpt = os.path.join(work, "lattice.ckpt")
        first = self.start("--settle", SETTLE, "--update", 1, "--checkpoint", ckpt,
                           "--checkpoint-every", 1)
        before = first.wait_state(lambda s: True).tick
        other_slots = os.path.join(work, "other-slots")
        # The second daemon runs in the first one's mount namespace: the same
        # /run and /sys, as two daemons on one machine would see them.
        r = subprocess.run(["nsenter", "--target", str(first.proc.pid), "--mount", "--",
                            KORVAT_BIN, "--slots", other_slots, "--settle", str(SETTLE),
                            "--checkpoint", ckpt, "--metrics", os.path.join(work, "m.prom")],
                           capture_output=True, timeout=TIMEOUT,
                           env=dict(os.environ, OMP_NUM_THREADS="2"))
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stderr.decode(), "[korvat] FATAL: another korvat is running on this "
                         "machine (it holds the lock on /run/lattice)\n")
        self.assertEqual(r.stdout, b"")
        self.assertFalse(os.path.exists(other_slots), "the second daemon made nothing")
        self.assertFalse(os.path.exists(os.path.join(work, "m.prom")))

        # The first goes on, cycle after cycle, and saves at its stop.
        first.wait_tick(before + 3)
        self.assertEqual(first.stop(), 0, first.stderr_text())
        self.assertFalse([l for l in first.lines if "FATAL" in l])
        self.assertFalse([l for l in first.lines if "not saved" in l], first.stderr_text())
        self.assertEqual(os.path.getsize(ckpt), 10486200, "the lattice saved")
        self.assertEqual(sorted(os.listdir(work)), ["lattice.ckpt"], "no temporary lost or left")

    def test_lock_goes_with_a_killed_daemon(self):
        first = self.start("--settle", SETTLE, "--update", 1)
        first.wait_state(lambda s: True)
        first.proc.kill()
        first.proc.wait()
        # A fresh daemon in a namespace holding the killed one's files starts.
        second = self.start("--settle", SETTLE, "--update", 1, "--cycles", 1,
                            prepare=lambda d: shutil.copytree(first.run_dir, d.run_dir,
                                                              dirs_exist_ok=True))
        self.assertEqual(second.wait_exit(), 0, second.stderr_text())


class CollidingPathsTest(DaemonTestCase):

    def test_paths_that_collide_are_refused_before_anything_is_written(self):
        work = tempfile.mkdtemp(prefix="korvat-e2e-paths-")
        self.addCleanup(shutil.rmtree, work)
        state, marker, bits = "/run/lattice/state", "/run/lattice/cycle", "/sys/phi/d_bits_in"
        ckpt = os.path.join(work, "c")
        cases = [
            # name, options ("{slots}" is the daemon's slots directory), symlinks
            # to make in work (name -> target), what the line names
            ("checkpoint is the state file", ["--checkpoint", state], {}, "the state file"),
            ("checkpoint is the cycle marker", ["--checkpoint", marker], {}, "the cycle marker"),
            ("checkpoint is the bit word", ["--checkpoint", bits], {}, "the bit word"),
            ("checkpoint is a slot file", ["--checkpoint", "{slots}/7"], {},
             "the slots directory"),
            ("checkpoint in the slots directory", ["--checkpoint", "{slots}/k.ckpt"], {},
             "the slots directory"),
            ("metrics is the state file", ["--metrics", "/run/lattice/../lattice/state"], {},
             "the state file"),
            ("metrics is the bit word", ["--metrics", bits], {}, "the bit word"),
            ("metrics is a slot file", ["--metrics", "{slots}//4096"], {}, "the slots directory"),
            ("metrics is the checkpoint", ["--checkpoint", ckpt, "--metrics", work + "/./c"], {},
             "--checkpoint"),
            ("link to the state file", ["--checkpoint", work + "/s"], {"s": state},
             "the state file"),
            ("link to the cycle marker", ["--metrics", work + "/k"], {"k": marker},
             "the cycle marker"),
            ("link to the bit word", ["--metrics", work + "/b"], {"b": bits}, "the bit word"),
            ("link to a slot file", ["--checkpoint", work + "/l7"], {"l7": "{slots}/7"},
             "the slots directory"),
            ("link to the checkpoint", ["--checkpoint", ckpt, "--metrics", work + "/m"],
             {"m": ckpt}, "--checkpoint"),
        ]
        for name, options, links, what in cases:
            with self.subTest(name):
                def prepare(d):
                    os.makedirs(os.path.join(d.run_dir, "lattice"))
                    with open(d.state_path, "w") as f:
                        f.write("old state\n")
                    os.makedirs(d.slots_dir)
                    d.argv = [a.replace("{slots}", d.slots_dir) for a in d.argv]
                    for link, target in links.items():
                        path = os.path.join(work, link)
                        if os.path.lexists(path):
                            os.unlink(path)
                        os.symlink(target.replace("{slots}", d.slots_dir), path)

                d = self.start("--settle", SETTLE, "--update", 1, *options, prepare=prepare)
                self.assertEqual(d.wait_exit(), 1, d.stderr_text())
                self.assertEqual(len(d.lines), 1, d.stderr_text())
                self.assertRegex(d.lines[0], r"^\[korvat\] FATAL: --(checkpoint|metrics) .+ "
                                 r"collides with %s" % re.escape(what))
                with open(d.state_path) as f:
                    self.assertEqual(f.read(), "old state\n", "the state file untouched")
                self.assertEqual(os.listdir(os.path.dirname(d.state_path)), ["state"])
                self.assertEqual(os.listdir(d.slots_dir), [])
                self.assertEqual(os.listdir(os.path.join(d.sys_dir, "phi")), [])
                self.assertFalse(os.path.lexists(ckpt), "no checkpoint written")

    def test_paths_apart_start_as_before(self):
        work = tempfile.mkdtemp(prefix="korvat-e2e-paths-")
        self.addCleanup(shutil.rmtree, work)
        # Beside the state file, and through a link into another directory.
        os.mkdir(os.path.join(work, "real"))
        os.symlink(os.path.join(work, "real", "c"), os.path.join(work, "c"))
        d = self.start("--settle", SETTLE, "--update", 1, "--cycles", 1,
                       "--checkpoint", os.path.join(work, "c"),
                       "--metrics", "/run/lattice/korvat.prom")
        self.assertEqual(d.wait_exit(), 0, d.stderr_text())
        self.assertTrue(os.path.islink(os.path.join(work, "c")), "the link stays a link")
        self.assertEqual(os.path.getsize(os.path.join(work, "real", "c")), 10486200)
        self.assertTrue(os.path.isfile(os.path.join(d.run_dir, "lattice", "korvat.prom")))
