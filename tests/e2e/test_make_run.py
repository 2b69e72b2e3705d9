"""`make run` starts the daemon with the OpenMP wait policy chosen for a
machine that is doing other work, unless the operator's environment names
one; read back from the running daemon's environment. A user who is
neither root nor may use sudo gets one line, before anything is built."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from unittest import mock

from harness import KORVAT_BIN, TIMEOUT, Daemon, DaemonTestCase, runs_executable

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# What the Makefile and the systemd unit set (bench/neighbour.py's figures).
CHOSEN_POLICY = "passive"


def make_run(daemon):
    """The run target's own recipe on the daemon this build made: -o daemon
    keeps make from configuring and building again."""
    build = os.path.relpath(os.path.dirname(KORVAT_BIN), SOURCE_DIR)
    return ["make", "--no-print-directory", "-C", SOURCE_DIR, "-o", "daemon", "run",
            "BUILD=" + build, "SLOTS=" + daemon.slots_dir]


def korvat_under(pid, timeout=TIMEOUT):
    """The pid of the korvat process that pid started, directly or not."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        todo, seen = [pid], []
        while todo:
            p = todo.pop()
            seen.append(p)
            try:
                for task in os.listdir("/proc/%d/task" % p):
                    with open("/proc/%d/task/%s/children" % (p, task)) as f:
                        todo += [int(c) for c in f.read().split()]
            except OSError:
                continue
        for p in seen:
            if runs_executable(p, KORVAT_BIN):
                return p
        time.sleep(0.05)
    raise AssertionError("make started no korvat within %.0f s" % timeout)


def environment_of(pid):
    with open("/proc/%d/environ" % pid, "rb") as f:
        entries = f.read().split(b"\0")
    return dict(e.decode().split("=", 1) for e in entries if b"=" in e)


class MakeRunTest(DaemonTestCase):
    def test_wait_policy_is_the_chosen_one_unless_the_environment_names_one(self):
        cases = [("nothing named", None, CHOSEN_POLICY), ("operator's", "active", "active")]
        for name, given, expected in cases:
            with self.subTest(name):
                env = {"OMP_WAIT_POLICY": given} if given else {}
                with mock.patch.dict(os.environ, env):
                    if not given:
                        os.environ.pop("OMP_WAIT_POLICY", None)
                    d = Daemon(launcher=make_run)
                try:
                    d.wait_line(r"^\[korvat\] ")
                    pid = korvat_under(d.proc.pid)
                    try:
                        policy = environment_of(pid).get("OMP_WAIT_POLICY")
                    finally:
                        # make's death would not end it: stop the daemon itself.
                        os.kill(pid, signal.SIGTERM)
                    self.assertEqual(d.wait_exit(), 0, d.stderr_text())
                    self.assertEqual(policy, expected)
                finally:
                    d.close()

    def test_a_user_without_root_or_sudo_is_told_why_before_anything_is_built(self):
        # A copy of the front door's files, where a build, had it started,
        # would show in the output.
        tree = tempfile.mkdtemp(prefix="korvat-make-run-")
        self.addCleanup(shutil.rmtree, tree)
        for name in ("Makefile", "CMakePresets.json", "scripts"):
            src = os.path.join(SOURCE_DIR, name)
            (shutil.copytree if os.path.isdir(src) else shutil.copy)(src, os.path.join(tree, name))
        os.chmod(tree, 0o755)
        # PATH without sudo: on a machine that has it, the user may not use it.
        env = {"PATH": "/usr/bin:/bin", "HOME": "/", "LC_ALL": "C"}
        r = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                            "make", "--no-print-directory", "-C", tree, "run"],
                           capture_output=True, text=True, env=env, timeout=TIMEOUT)
        said = [line for line in r.stderr.splitlines() if line.startswith("make run: ")]
        self.assertNotEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(len(said), 1, r.stderr)
        self.assertRegex(said[0], r"runs as root.*sudo")
        self.assertFalse(os.path.exists(os.path.join(tree, "build")), r.stdout)
        self.assertNotIn("cmake", r.stdout + r.stderr)
        self.assertNotIn("install-deps", r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
