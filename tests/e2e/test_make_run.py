"""`make run` starts the daemon with the OpenMP wait policy chosen for a
machine that is doing other work, unless the operator's environment names
one; read back from the running daemon's environment."""

import os
import signal
import time
import unittest
from unittest import mock

from harness import KORVAT_BIN, TIMEOUT, Daemon, DaemonTestCase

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
            try:
                if os.path.realpath(os.readlink("/proc/%d/exe" % p)) == \
                        os.path.realpath(KORVAT_BIN):
                    return p
            except OSError:
                pass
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


if __name__ == "__main__":
    unittest.main()
