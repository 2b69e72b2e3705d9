"""Start-up guards: a second daemon on the same machine refuses to start and
leaves the first one's files alone, no other user can keep the daemon from
starting, and a state directory removed under a running daemon never lets
two publish; --checkpoint and --metrics that would land on a file the
daemon already writes (the state file, the cycle marker, the lock, the bit
word, a slot file, each other, through symlinks, ".." or bind mounts) or on
anything but a regular file are refused before anything is written."""

import os
import re
import signal
import stat
import subprocess
import shutil
import tempfile
import time

from harness import _SETPRIV, KORVAT_BIN, POLL, TIMEOUT, DaemonTestCase

SETTLE = 4
FATAL_RE = re.compile(r"\[korvat\] FATAL: .+\n")
NOBODY = 65534
SECOND_REFUSED = ("[korvat] FATAL: another korvat is running on this machine (it holds the "
                  "lock on /run/lattice/lock)\n")


def as_nobody(*cmd):
    return [a.format(NOBODY) for a in _SETPRIV] + list(cmd)


def holds_lock(pid):
    with open("/proc/locks") as f:
        return any(line.split()[4] == str(pid) for line in f if "FLOCK" in line)


def second_daemon(first, slots, *args):
    """A second korvat in the first one's mount namespace: the same /run and
    /sys, as two daemons on one machine would see them."""
    return (["nsenter", "--target", str(first.proc.pid), "--mount", "--", KORVAT_BIN,
             "--slots", slots, "--settle", str(SETTLE)] + list(args))


class SecondDaemonTest(DaemonTestCase):

    def test_second_daemon_exits_with_its_line_and_the_first_loses_nothing(self):
        work = tempfile.mkdtemp(prefix="korvat-e2e-guard-")
        self.addCleanup(shutil.rmtree, work)
        ckpt = os.path.join(work, "lattice.ckpt")
        first = self.start("--settle", SETTLE, "--update", 1, "--checkpoint", ckpt,
                           "--checkpoint-every", 1)
        before = first.wait_state(lambda s: True).tick
        other_slots = os.path.join(work, "other-slots")
        r = subprocess.run(second_daemon(first, other_slots, "--checkpoint", ckpt, "--metrics",
                                         os.path.join(work, "m.prom")),
                           capture_output=True, timeout=TIMEOUT,
                           env=dict(os.environ, OMP_NUM_THREADS="2"))
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stderr.decode(), SECOND_REFUSED)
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


    def test_no_other_user_can_hold_the_lock(self):
        """A reader's shared lock on the directory, or on a lock file left
        open to others, once kept the daemon from starting."""
        holders = []

        def prepare(d):
            lattice = os.path.join(d.run_dir, "lattice")
            os.makedirs(lattice)
            lock = os.path.join(lattice, "lock")
            with open(lock, "w"):
                pass
            os.chown(lock, NOBODY, NOBODY)
            os.chmod(lock, 0o644)
            os.chmod(d.root, 0o755)
            for path in (lattice, lock):
                # A session of its own: flock's sleep goes with it, and no
                # pipe of ours is held open after the test.
                holders.append(subprocess.Popen(as_nobody("flock", "-s", path, "sleep", "600"),
                                                stdin=subprocess.DEVNULL,
                                                stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL,
                                                start_new_session=True))
            deadline = time.monotonic() + TIMEOUT
            while not all(holds_lock(h.pid) for h in holders):
                self.assertLess(time.monotonic(), deadline, "the holders have their locks")
                time.sleep(POLL)

        try:
            d = self.start("--settle", SETTLE, "--update", 1, "--cycles", 2, prepare=prepare)
            self.assertEqual(d.wait_exit(), 0, d.stderr_text())
            lock = os.path.join(d.run_dir, "lattice", "lock")
            st = os.stat(lock)
            self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (0, 0o600))
            r = subprocess.run(as_nobody("flock", "-n", "-s", lock, "true"), capture_output=True)
            # Refused at the open, not by a flock(1) that failed for another reason.
            self.assertNotEqual(r.returncode, 0, "another user opened the lock file")
            self.assertIn(b"Permission denied", r.stderr)
        finally:
            for h in holders:
                os.killpg(h.pid, signal.SIGKILL)
                h.wait()

    def test_removed_state_directory_never_lets_two_daemons_publish(self):
        work = tempfile.mkdtemp(prefix="korvat-e2e-guard-")
        self.addCleanup(shutil.rmtree, work)
        first = self.start("--settle", SETTLE, "--update", 1)
        first.wait_state(lambda s: True)
        lattice = os.path.dirname(first.state_path)

        # Removed while it runs: it takes the directory back, and a second
        # daemon is refused as before.
        while os.path.exists(os.path.join(lattice, "lock")):
            shutil.rmtree(lattice, ignore_errors=True)
        first.wait_line(r"\] lock /run/lattice/lock was removed or replaced: taken again\n")
        first.wait_state(lambda s: True)
        r = subprocess.run(second_daemon(first, os.path.join(work, "s1")), capture_output=True,
                           timeout=TIMEOUT)
        self.assertEqual((r.returncode, r.stderr.decode()), (1, SECOND_REFUSED))

        # Removed while it is stopped, and a second daemon starts in between:
        # the first stands down at its next cycle, before it publishes.
        first.send(signal.SIGSTOP)
        while os.path.exists(os.path.join(lattice, "lock")):
            shutil.rmtree(lattice, ignore_errors=True)
        second = subprocess.Popen(second_daemon(first, os.path.join(work, "s2"), "--update", "1"),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        try:
            first.wait_state(lambda s: True)  # the second one's
            first.send(signal.SIGCONT)
            self.assertEqual(first.wait_exit(), 1, first.stderr_text())
            self.assertEqual(first.lines[-1], "[korvat] FATAL: another korvat took the lock on "
                             "/run/lattice/lock while this one ran: this one stops\n")
            self.assertIsNone(second.poll(), "the second daemon runs on")
        finally:
            second.send_signal(signal.SIGTERM)
            self.assertEqual(second.wait(TIMEOUT), 0)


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
            ("metrics is the lock", ["--metrics", "/run/lattice/lock"], {}, "the instance lock"),
            # ".." after a link goes up from where the link leads.
            ("dot-dot after a link", ["--metrics", work + "/into/../state"],
             {"into": "/run/lattice/sub"}, "the state file"),
            # Bind mounts ("{alias}" of the slots directory, "{runalias}" of
            # /run/lattice) reach the same directories under other names.
            ("slot file through a bind mount", ["--checkpoint", "{alias}/7"], {},
             "the slots directory"),
            ("state file through a bind mount", ["--metrics", "{runalias}/state"], {},
             "the state file"),
        ]
        alias, runalias = os.path.join(work, "alias"), os.path.join(work, "runalias")
        for name, options, links, what in cases:
            with self.subTest(name):
                def prepare(d):
                    lattice = os.path.join(d.run_dir, "lattice")
                    os.makedirs(os.path.join(lattice, "sub"))
                    with open(d.state_path, "w") as f:
                        f.write("old state\n")
                    os.makedirs(d.slots_dir)
                    for source, mount_point in ((d.slots_dir, alias), (lattice, runalias)):
                        os.makedirs(mount_point, exist_ok=True)
                        d.mount("--bind", source, mount_point)
                    d.argv = [a.replace("{slots}", d.slots_dir).replace("{alias}", alias)
                              .replace("{runalias}", runalias) for a in d.argv]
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
                self.assertEqual(sorted(os.listdir(os.path.dirname(d.state_path))),
                                 ["lock", "state", "sub"])
                self.assertEqual(os.listdir(d.slots_dir), [])
                self.assertEqual(os.listdir(os.path.join(d.sys_dir, "phi")), [])
                self.assertFalse(os.path.lexists(ckpt), "no checkpoint written")

    def test_paths_that_are_not_regular_files_are_refused(self):
        work = tempfile.mkdtemp(prefix="korvat-e2e-paths-")
        self.addCleanup(shutil.rmtree, work)
        # A null device of the test's own, and a link to it as /dev/stdout is
        # one: a daemon that replaced them would destroy nothing of the
        # machine's.
        null, fifo, link = (os.path.join(work, n) for n in ("null", "fifo", "stdout"))
        os.mknod(null, stat.S_IFCHR | 0o666, os.makedev(1, 3))
        os.symlink(null, link)
        os.mkfifo(fifo)
        cases = [
            # option, path, what the line calls it
            ("--checkpoint", null, "a character device"),
            ("--metrics", null, "a character device"),
            ("--metrics", link, "a character device"),
            ("--checkpoint", fifo, "a FIFO"),
            ("--metrics", work, "a directory"),
        ]
        for option, path, kind in cases:
            with self.subTest(option=option, path=path):
                d = self.start("--settle", SETTLE, option, path)
                self.assertEqual(d.wait_exit(), 1, d.stderr_text())
                self.assertEqual(d.lines, ["[korvat] FATAL: %s %s is %s, not a regular file: it "
                                           "is never replaced\n" % (option, path, kind)])
                self.assertTrue(stat.S_ISCHR(os.stat(null).st_mode))
                self.assertTrue(os.path.islink(link))
                self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
                self.assertFalse(os.path.exists(d.state_path), "nothing published")

    def test_paths_apart_start_as_before(self):
        work = tempfile.mkdtemp(prefix="korvat-e2e-paths-")
        self.addCleanup(shutil.rmtree, work)
        # Beside the state file, and through a link into another directory.
        os.mkdir(os.path.join(work, "real"))
        os.symlink(os.path.join(work, "real", "c"), os.path.join(work, "c"))
        os.symlink("/run/lattice/korvat.prom", os.path.join(work, "m"))
        d = self.start("--settle", SETTLE, "--update", 1, "--cycles", 1,
                       "--checkpoint", os.path.join(work, "c"), "--metrics", work + "/m")
        self.assertEqual(d.wait_exit(), 0, d.stderr_text())
        for link in ("c", "m"):
            self.assertTrue(os.path.islink(os.path.join(work, link)), "the link stays a link")
        self.assertEqual(os.path.getsize(os.path.join(work, "real", "c")), 10486200)
        with open(os.path.join(d.run_dir, "lattice", "korvat.prom")) as f:
            self.assertIn("korvat_cycles_total 1\n", f.read())
