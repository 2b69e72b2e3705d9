"""No write of the daemon follows a link or a swapped directory it did not
check: the metrics file, in a directory of another user that refuses new
files and is rewritten in place, swapped by that user for a symlink to the
checkpoint or to the state file after the start (the checkpoint keeps its
bytes and is resumed, the state file stays whole, readers never see a
mixed cycle); the directory of --metrics renamed away, replaced by a link
into /run/lattice or mounted over after the start (refused and logged once,
written again once the path leads back); and paths that only a directory
can have, refused at start."""

import hashlib
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import _SETPRIV, POLL, TIMEOUT, DaemonTestCase, check_state, parse_state
from test_ctl_read import KORVATCTL_BIN, mixed

GENOME = 0x13572468
START_TICK = 0x00000200
ARGS = ("--settle", 4, "--update", 1, "%08X" % GENOME, "%08X" % START_TICK)
CHECKPOINT_BYTES = 10486200
DAEMON_UID = 4321  # the service's user: no capabilities, owns nothing of the other's
OTHER_UID = 65534  # the user who owns the metrics directory


def as_user(uid, *cmd):
    return [a.format(uid) for a in _SETPRIV] + list(cmd)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def wait_for(d, what, holds):
    """Polls until holds() is true while the daemon runs."""
    deadline = time.monotonic() + TIMEOUT
    while not holds():
        if d.proc.poll() is not None or time.monotonic() > deadline:
            raise AssertionError("never %s; stderr:\n%s" % (what, d.stderr_text()))
        time.sleep(POLL)


def metrics_lines(d):
    return [l for l in d.lines if "] metrics file " in l]


class WritePathsCase(DaemonTestCase):

    def watch_state(self, d, cycles, also=None):
        """Reads the state file as fast as it can until the daemon has
        published `cycles` more; fails on any read that is not a whole state
        file. also(), if given, runs between reads (a korvatctl read, say)."""
        first = None
        reads = 0
        while True:
            with open(d.state_path, "rb") as f:
                data = f.read()
            s = parse_state(data)
            self.assertIsNotNone(s, "read %d of the state file: %r" % (reads, data[:200]))
            check_state(self, s, GENOME, 0.0)
            reads += 1
            first = s.tick if first is None else first
            if s.tick >= first + cycles:
                return reads
            self.assertIsNone(d.proc.poll(), d.stderr_text())
            if also:
                also()


class MetricsLinkSwapTest(WritePathsCase):
    """The service runs as its own user without CAP_DAC_OVERRIDE; the
    metrics directory belongs to another user, who may replace its entries:
    the daemon can only rewrite korvat.prom in place."""

    def test_metrics_file_swapped_for_a_link_never_writes_through_it(self):
        for target in ("checkpoint", "state file"):
            with self.subTest(target):
                self.check_link_swap(target)

    def check_link_swap(self, target):
        holder = {}

        def prepare(d):
            os.chmod(d.root, 0o755)
            for path in (d.run_dir, os.path.join(d.sys_dir, "phi")):
                os.chown(path, DAEMON_UID, DAEMON_UID)
            for name in ("slots", "ckpt", "metrics"):
                os.mkdir(os.path.join(d.root, name))
            os.chown(d.slots_dir, DAEMON_UID, DAEMON_UID)
            os.chown(os.path.join(d.root, "ckpt"), DAEMON_UID, DAEMON_UID)
            metrics_dir = os.path.join(d.root, "metrics")
            metrics = os.path.join(metrics_dir, "korvat.prom")
            with open(metrics, "w"):
                pass
            os.chown(metrics, DAEMON_UID, DAEMON_UID)
            os.chown(metrics_dir, OTHER_UID, OTHER_UID)
            os.chmod(metrics_dir, 0o755)
            holder.update(ckpt=os.path.join(d.root, "ckpt", "lattice.ckpt"), metrics=metrics)
            d.argv += ["--checkpoint", holder["ckpt"], "--metrics", metrics]

        # A first run leaves a checkpoint, saved at its stop.
        first = self.start(*ARGS, "--cycles", 2, prepare=prepare, user=DAEMON_UID)
        self.assertEqual(first.wait_exit(), 0, first.stderr_text())
        ckpt, metrics = holder["ckpt"], holder["metrics"]
        self.assertEqual(os.path.getsize(ckpt), CHECKPOINT_BYTES)
        with open(metrics) as f:
            self.assertIn("korvat_cycles_total 2\n", f.read(), "rewritten in place")
        saved = sha256(ckpt)

        # No save while it runs: the checkpoint must keep its bytes.
        d = self.start(*ARGS, "--checkpoint", ckpt, "--checkpoint-every", 1000000,
                       "--metrics", metrics, tree=first, user=DAEMON_UID)
        d.wait_line(r"\] resumed from ")
        d.wait_state(lambda s: True)
        link_text = ckpt if target == "checkpoint" else "/run/lattice/state"
        subprocess.run(as_user(OTHER_UID, "ln", "-sfn", link_text, metrics), check=True,
                       capture_output=True)

        # What a reader finds while the daemon tries the link, cycle after
        # cycle: whole state files, one cycle's files, the checkpoint as saved.
        where = ("--state", d.state_path, "--slots", d.slots_dir)
        faults = []

        def read_cycle():
            r = subprocess.run([KORVATCTL_BIN, *where, "read"], capture_output=True, timeout=60)
            why = ("exit %d: %r" % (r.returncode, r.stderr) if r.returncode
                   else mixed(json.loads(r.stdout)))
            if why:
                faults.append(why)

        self.watch_state(d, 4, also=read_cycle if target == "state file" else None)
        self.assertEqual(faults, [], "korvatctl read")
        self.assertEqual(os.path.getsize(ckpt), CHECKPOINT_BYTES)
        self.assertEqual(sha256(ckpt), saved, "the checkpoint untouched")
        self.assertEqual(os.readlink(metrics), link_text, "the link left as it is")
        d.wait_line(r"\] metrics file ")
        self.assertEqual(metrics_lines(d), ["[korvat] metrics file %s not written: Too many "
                                            "levels of symbolic links\n" % metrics], "said once")

        # Killed, so that no save at the stop stands in for the file: the
        # next start resumes from it.
        d.proc.kill()
        d.wait_exit()
        os.unlink(metrics)
        again = self.start(*ARGS, "--cycles", 1, "--checkpoint", ckpt, tree=first,
                           user=DAEMON_UID)
        self.assertEqual(again.wait_exit(), 0, again.stderr_text())
        self.assertTrue([l for l in again.lines if l.startswith("[korvat] resumed from %s: "
                                                                % ckpt)], again.stderr_text())


class MetricsDirectorySwapTest(WritePathsCase):
    """--metrics DIR/state: DIR is checked at start and held; a path that
    later leads elsewhere is refused, never followed into /run/lattice."""

    def test_swapped_metrics_directory_is_refused_until_it_comes_back(self):
        def link_to_run(d, path):
            os.rename(path, path + ".old")
            os.symlink("/run/lattice", path)

        def unlink_back(d, path):
            os.unlink(path)
            os.rename(path + ".old", path)

        def another_directory(d, path):
            os.rename(path, path + ".old")
            os.mkdir(path)

        def rmdir_back(d, path):
            os.rmdir(path)
            os.rename(path + ".old", path)

        def mount_run(d, path):
            d.in_namespace("mount", "--bind", "/run/lattice", path)

        def umount(d, path):
            d.in_namespace("umount", path)

        cases = (
            # name, swap, undo, where the held directory is meanwhile
            ("replaced by a link into /run/lattice", link_to_run, unlink_back, ".old"),
            ("replaced by another directory", another_directory, rmdir_back, ".old"),
            ("mounted over with /run/lattice", mount_run, umount, ""),
        )
        for name, swap, undo, held_at in cases:
            with self.subTest(name):
                work = tempfile.mkdtemp(prefix="korvat-e2e-write-")
                self.addCleanup(shutil.rmtree, work)
                mdir = os.path.join(work, "mdir")
                os.mkdir(mdir)
                metrics = os.path.join(mdir, "state")
                d = self.start(*ARGS, "--metrics", metrics)
                wait_for(d, "wrote " + metrics, lambda: os.path.exists(metrics))

                swap(d, mdir)
                held = os.path.join(mdir + held_at, "state")
                before = os.stat(held).st_mtime_ns if held_at else None
                self.watch_state(d, 4)  # whole state files, cycle after cycle
                if held_at:
                    self.assertEqual(os.stat(held).st_mtime_ns, before, "not written meanwhile")
                if os.path.isdir(mdir) and not os.path.islink(mdir) and held_at:
                    self.assertEqual(os.listdir(mdir), [], "nothing in the new directory")
                line = d.wait_line(r"\] metrics file ")
                self.assertEqual(metrics_lines(d), ["[korvat] metrics file %s not written: %s no "
                                                    "longer leads to the directory it led to at "
                                                    "start, and is not followed\n"
                                                    % (metrics, mdir)], "said once")

                undo(d, mdir)
                d.wait_line(r"\] metrics file %s written again\n" % re.escape(metrics), line)
                with open(metrics) as f:
                    self.assertIn("korvat_cycles_total", f.read())
                self.watch_state(d, 2)
                self.assertEqual(d.stop(), 0, d.stderr_text())
                self.assertEqual(len(metrics_lines(d)), 2, d.stderr_text())
                check_state(self, d.read_state(), GENOME, 0.0)


class DirectoryNamesRefusedTest(DaemonTestCase):

    def test_paths_only_a_directory_can_have_are_refused_at_start(self):
        work = tempfile.mkdtemp(prefix="korvat-e2e-write-")
        self.addCleanup(shutil.rmtree, work)
        os.symlink("/run/lattice/state/.", os.path.join(work, "to-dot"))
        cases = (
            ("--metrics", "/run/lattice/state/."),
            ("--metrics", "/run/lattice/state/"),
            ("--checkpoint", work + "/x/"),
            ("--checkpoint", work + "/x/."),
            ("--metrics", work + "/m/.."),
            ("--checkpoint", work + "/to-dot"),
        )
        for option, path in cases:
            with self.subTest(option=option, path=path):
                def prepare(d):
                    os.makedirs(os.path.dirname(d.state_path))
                    with open(d.state_path, "w") as f:
                        f.write("old state\n")

                d = self.start(*ARGS, option, path, prepare=prepare)
                self.assertEqual(d.wait_exit(timeout=60), 1, d.stderr_text())
                self.assertEqual(d.lines, ["[korvat] FATAL: %s %s names a directory, not a "
                                           "regular file: it is never replaced\n"
                                           % (option, path)])
                with open(d.state_path) as f:
                    self.assertEqual(f.read(), "old state\n")
                self.assertEqual(os.listdir(os.path.join(d.sys_dir, "phi")), [])
                self.assertEqual(sorted(os.listdir(work)), ["to-dot"])


if __name__ == "__main__":
    unittest.main()
