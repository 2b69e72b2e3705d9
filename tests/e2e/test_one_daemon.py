"""Never two publishing daemons: whatever order two start in, whoever they
run as, and whatever stands in the lock's place. A daemon that cannot make
its lock publishes nothing, says so once, and takes the lock as soon as it
can; one that finds another's lock held, or a lock it cannot open, stops.
Daemons here share one tree (the same /run, /sys and slots directory, as on
one machine), and a reader that follows the contract (korvatctl read) runs
through each case: no read it accepts mixes two cycles."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

from harness import DaemonTestCase
from test_ctl_read import KORVATCTL_BIN, mixed

ARGS = ("--settle", 1, "--update", 1)
USER = 65534
QUICK = 60.0  # seconds; a start refused or a lock taken takes well under one

LOCK = "/run/lattice/lock"
NO_LOCK = ("[korvat] cannot make the lock /run/lattice/lock (%s): publishing nothing until it "
           "can, trying again every cycle (korvat needs a writable /run/lattice: run it as root "
           "or as the service)\n")
TAKEN = "[korvat] lock /run/lattice/lock taken: publishing\n"
BUSY_AT_START = ("[korvat] FATAL: another korvat is running on this machine (it holds the lock "
                 "on /run/lattice/lock)\n")
REFUSED_AT_START = ("[korvat] FATAL: cannot open the lock /run/lattice/lock (Permission denied): "
                    "another korvat may be running\n")
STOOD_DOWN = ("[korvat] FATAL: another korvat took the lock on /run/lattice/lock while this one "
              "ran: this one stops\n")
REFUSED_LATER = ("[korvat] FATAL: cannot open the lock /run/lattice/lock (Permission denied): "
                 "another korvat may hold it: this one stops\n")
TAKEN_AGAIN = "[korvat] lock /run/lattice/lock was removed or replaced: taken again\n"
STATUS = re.compile(r"\[korvat\] step=\d+ ")


class Reader:
    """korvatctl read again and again on a thread until stop(): the
    records it accepted, the mixed ones, and the pids that published them."""

    def __init__(self, daemon):
        self.where = ("--state", daemon.state_path, "--slots", daemon.slots_dir)
        self.accepted, self.mixed, self.pids = 0, [], set()
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._done.is_set():
            r = subprocess.run([KORVATCTL_BIN, *self.where, "read"], capture_output=True,
                               timeout=60)
            if r.returncode != 0:  # nothing published, or a cycle it could not take
                time.sleep(0.005)
                continue
            record = json.loads(r.stdout)
            self.accepted += 1
            self.pids.add(record["pid"])
            why = mixed(record)
            if why:
                self.mixed.append(why)

    def stop(self):
        self._done.set()
        self._thread.join(120)
        return self


def status_lines(daemon):
    return sum(1 for line in daemon.lines if STATUS.match(line))


def wait_status_lines(daemon, n):
    """Waits for n more status lines (ten cycles each)."""
    start = status_lines(daemon)
    deadline = time.monotonic() + 120
    while status_lines(daemon) < start + n:
        if daemon.proc.poll() is not None or time.monotonic() > deadline:
            raise AssertionError("no %d more status lines; stderr:\n%s"
                                 % (n, daemon.stderr_text()))
        time.sleep(0.01)


def published(daemon):
    """What the daemons of a tree have published in /run/lattice and the
    slots directory (besides the lock)."""
    found = []
    for d in (os.path.dirname(daemon.state_path), daemon.slots_dir):
        if os.path.isdir(d):
            found += [os.path.join(d, n) for n in os.listdir(d) if n != "lock"]
    return found


def give_tree(user):
    """A prepare step: the tree reachable by user, and /run its own when
    owner is set."""
    def prepare(d, owner=None):
        os.chmod(d.root, 0o755)
        os.makedirs(d.slots_dir, exist_ok=True)
        os.chown(d.slots_dir, user, user)
        if owner is not None:
            os.chown(d.run_dir, owner, owner)
    return prepare


class OneDaemonTestCase(DaemonTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not KORVATCTL_BIN or not os.access(KORVATCTL_BIN, os.X_OK):
            raise RuntimeError("KORVATCTL_BIN must name korvatctl, got %r" % KORVATCTL_BIN)

    def work_dir(self):
        """A directory any user may write: where a daemon's own files (its
        metrics) would go."""
        work = tempfile.mkdtemp(prefix="korvat-e2e-one-")
        self.addCleanup(shutil.rmtree, work)
        os.chmod(work, 0o777)
        return work

    def assert_one_publisher(self, reader, daemon):
        reader.stop()
        self.assertEqual(reader.mixed[:3], [], "%d mixed reads of %d"
                         % (len(reader.mixed), reader.accepted))
        self.assertGreater(reader.accepted, 0)
        self.assertEqual(reader.pids, {daemon.proc.pid}, "the daemons that published")

    def assert_runs_on(self, daemon):
        """daemon publishes a few more cycles and stops cleanly, never
        having lost its lock to another."""
        tick = daemon.wait_state(lambda s: True).tick
        daemon.wait_state(lambda s: s.tick >= tick + 3)
        self.assertEqual(daemon.stop(), 0, daemon.stderr_text())
        self.assertEqual([l for l in daemon.lines if "FATAL" in l or l == TAKEN_AGAIN], [])


class SecondDaemonTest(OneDaemonTestCase):

    def test_second_daemon_beside_a_running_one_stops_before_it_writes(self):
        user_run = give_tree(USER)
        cases = [
            # name, first's user and prepare, second's user, second's only line
            ("root, then root", None, None, None, BUSY_AT_START),
            # Root's lock is 0600: the user cannot open it, and cannot tell
            # whether a daemon holds it.
            ("root, then a user", None, lambda d: user_run(d), USER, REFUSED_AT_START),
            # The user owns /run/lattice and the lock in it: root tries the
            # lock before it would replace it, and finds it held.
            ("a user owning /run, then root", USER, lambda d: user_run(d, USER), None,
             BUSY_AT_START),
            ("a user owning /run, then the same user", USER, lambda d: user_run(d, USER), USER,
             BUSY_AT_START),
        ]
        for name, first_user, prepare, second_user, line in cases:
            with self.subTest(name):
                first = self.start(*ARGS, user=first_user, prepare=prepare)
                first.wait_state(lambda s: True)
                reader = Reader(first)
                metrics = os.path.join(self.work_dir(), "korvat.prom")
                second = self.start(*ARGS, "--metrics", metrics, user=second_user, tree=first)
                self.assertEqual(second.wait_exit(QUICK), 1, second.stderr_text())
                self.assertEqual(second.lines, [line])
                self.assertFalse(os.path.exists(metrics), "the second daemon wrote nothing")
                self.assert_runs_on(first)
                self.assert_one_publisher(reader, first)
                st = os.stat(os.path.join(first.run_dir, "lattice", "lock"))
                self.assertEqual(st.st_uid, first_user or 0, "the first one's lock kept")


class NoLockTest(OneDaemonTestCase):

    def test_user_without_a_writable_run_publishes_nothing_until_root_takes_over(self):
        """make run as a user: it says what it needs, publishes nothing, and
        so neither does a second one; a root daemon then takes the lock and
        both users' daemons stop."""
        work = self.work_dir()
        metrics = os.path.join(work, "a.prom")
        a = self.start(*ARGS, "--metrics", metrics, user=USER, prepare=give_tree(USER))
        b = self.start(*ARGS, user=USER, tree=a)
        for d in (a, b):
            wait_status_lines(d, 1)
            self.assertIn(NO_LOCK % "Permission denied", d.lines)
            self.assertEqual(d.lines.count(NO_LOCK % "Permission denied"), 1)
        self.assertEqual(published(a), [])
        with open(metrics) as f:  # its own file goes on, saying every cycle failed
            text = f.read()
        self.assertRegex(text, r'korvat_publication_failures_total\{target="slots"\} [1-9]')

        reader = Reader(a)
        root = self.start(*ARGS, tree=a)
        for d in (a, b):
            self.assertEqual(d.wait_exit(QUICK), 1, d.stderr_text())
            self.assertEqual(d.lines[-1], REFUSED_LATER)
        self.assert_runs_on(root)
        self.assert_one_publisher(reader, root)

    def test_lock_place_a_directory_lets_neither_publish_until_one_takes_it(self):
        def prepare(d):
            os.makedirs(os.path.join(d.run_dir, "lattice", "lock"))

        a = self.start(*ARGS, prepare=prepare)
        b = self.start(*ARGS, tree=a)
        for d in (a, b):
            wait_status_lines(d, 1)
            self.assertEqual(d.lines.count(NO_LOCK % "Is a directory"), 1, d.stderr_text())
        self.assertEqual(published(a), [], "neither published")

        reader = Reader(a)
        os.rmdir(os.path.join(a.run_dir, "lattice", "lock"))
        # The first to try takes it; the other finds it held and stops.
        deadline = time.monotonic() + QUICK
        while a.proc.poll() is None and b.proc.poll() is None:
            self.assertLess(time.monotonic(), deadline, "neither stood down")
            time.sleep(0.01)
        stopped, winner = (a, b) if a.proc.poll() is not None else (b, a)
        self.assertEqual(stopped.wait_exit(), 1, stopped.stderr_text())
        self.assertEqual(stopped.lines[-1], STOOD_DOWN)
        self.assertNotIn(TAKEN, stopped.lines)
        winner.wait_line(re.escape(TAKEN))
        self.assert_runs_on(winner)
        self.assert_one_publisher(reader, winner)

    def test_read_only_run_at_start_then_writable(self):
        def prepare(d):
            d.mount("--bind", d.run_dir, d.run_dir)
            d.mount("-o", "remount,bind,ro", d.run_dir)

        a = self.start(*ARGS, prepare=prepare)
        wait_status_lines(a, 1)
        self.assertEqual(a.lines.count(NO_LOCK % "Read-only file system"), 1, a.stderr_text())
        self.assertEqual(published(a), [])
        self.assertFalse(os.path.exists(os.path.join(a.run_dir, "lattice")))

        reader = Reader(a)
        a.mount("-o", "remount,bind,rw", a.run_dir)  # for daemons started from now on
        a.in_namespace("mount", "-o", "remount,bind,rw", "/run")
        a.wait_line(re.escape(TAKEN), timeout=QUICK)
        a.wait_state(lambda s: True)
        b = self.start(*ARGS, tree=a)
        self.assertEqual(b.wait_exit(QUICK), 1, b.stderr_text())
        self.assertEqual(b.lines, [BUSY_AT_START])
        self.assert_runs_on(a)
        self.assert_one_publisher(reader, a)


class RepointedStateDirectoryTest(OneDaemonTestCase):

    def test_state_directory_link_repointed_between_two_is_no_other_daemon(self):
        """/run/lattice a link re-pointed between two directories, every
        50 ms and then as fast as it goes, with no other daemon anywhere:
        the daemon follows it with its lock and never takes its own lock
        (found through the other name between its check and its retake)
        for another's."""
        def prepare(d):
            for name in ("x", "y"):
                os.mkdir(os.path.join(d.run_dir, name))
            os.symlink("x", os.path.join(d.run_dir, "lattice"))

        d = self.start(*ARGS, prepare=prepare)
        d.wait_state(lambda s: True)
        reader = Reader(d)
        link, tmp = os.path.join(d.run_dir, "lattice"), os.path.join(d.run_dir, "lattice.new")
        flips = 0
        for seconds, pause in ((2, 0.05), (2, 0)):
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline and d.proc.poll() is None:
                os.symlink("y" if flips % 2 == 0 else "x", tmp)
                os.rename(tmp, link)
                flips += 1
                time.sleep(pause)
        self.assertIsNone(d.proc.poll(), d.stderr_text())
        self.assertEqual(d.stop(), 0, d.stderr_text())
        self.assertEqual([l for l in d.lines if "FATAL" in l], [])
        self.assertGreater(d.lines.count(TAKEN_AGAIN), 0, "it followed the link")
        # One publisher, and no mixed read: a cycle's marker and state file
        # go to the one directory whose lock was checked, and the directory
        # left behind is marked "publishing" before any slot file changes,
        # so a reader still following the link there never takes the new
        # slot files for the older cycle its marker named.
        reader.stop()
        self.assertGreater(reader.accepted, 0)
        self.assertEqual(reader.pids, {d.proc.pid})
        self.assertEqual(reader.mixed[:3], [], "re-pointed %d times: %d of %d reads mixed"
                         % (flips, len(reader.mixed), reader.accepted))
