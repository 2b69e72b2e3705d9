"""Faults around the published files that the daemon rides out: a full file
system, a read-only slots directory, one that refuses new files, the slots
directory removed and the state file replaced by a directory while it runs,
a closed log, temporaries left behind by an earlier run, and a daemon killed
at one of its file-system calls in the middle of a publication. In each the
daemon keeps cycling and logs nothing but its normal lines; every file a
reader finds is complete, and once the fault is gone the next cycles publish
everything again. (No /sys/phi at all is in test_outputs.)"""

import itertools
import os
import re
import shutil
import tempfile
import unittest

from harness import (KORVAT_BIN, SLOT_FILES, SQRT_PHI, TMP_PREFIX, Daemon, DaemonTestCase,
                     _in_ci, check_log, check_state, parse_state)

GENOME = 0x2468ACE0
START_TICK = 0x00000100
SETTLE, UPDATE = 4, 1
ARGS = ("--settle", SETTLE, "--update", UPDATE, "%08X" % GENOME, "%08X" % START_TICK)
SLOT_LINE = re.compile(rb"\d\.\d{16}\n")  # 19 bytes
STALE = b"9.0000000000000000\n"  # no slot the daemon writes comes near 9
NOBODY = 65534
# What the daemon says while its cycle marker cannot be written, and after.
MARKER_LINES = r"\] cycle marker /run/lattice/cycle (not written|written again)"


def slot_names():
    return {str(n) for n in range(1, SLOT_FILES + 1)}


def fill_slots(d, owner=None):
    """Slot files 1..4096 holding STALE, as an earlier run might have left."""
    os.makedirs(d.slots_dir, exist_ok=True)
    for name in slot_names():
        path = os.path.join(d.slots_dir, name)
        with open(path, "wb") as f:
            f.write(STALE)
        if owner is not None:
            os.chown(path, owner, owner)


def wait_status_lines(d, count):
    """Waits for count more status lines: ten more cycles each."""
    i = len(d.lines)
    for _ in range(count):
        i = d.wait_line(r"\] step=", i) + 1


def wait_clean_cycle(d):
    """Waits until a whole cycle has run after this call, from its first slot
    file to its state file. The state file must be publishable."""
    tick = d.wait_state(lambda s: True).tick
    # The cycle after the one now shown may have begun before this call.
    return d.wait_state(lambda s: s.tick >= tick + 2)


class FaultTestCase(DaemonTestCase):

    def assert_complete_files(self, d):
        """Every slot file and state file present right now is complete."""
        names = [n for n in os.listdir(d.slots_dir) if n.isdigit()] \
            if os.path.isdir(d.slots_dir) else []
        for name in names:
            with open(os.path.join(d.slots_dir, name), "rb") as f:
                data = f.read()
            self.assertRegex(data, SLOT_LINE.pattern + rb"\Z", "slot file " + name)
        try:
            with open(d.state_path, "rb") as f:
                data = f.read()
        except (FileNotFoundError, IsADirectoryError):
            return
        self.assertIsNotNone(parse_state(data), "state file:\n%r" % data)

    def stop_and_check(self, d, also=None):
        """Stops the daemon and checks its log (lines matching also aside),
        its last state file and bit word, all 4096 slot files and that no
        temporary is left. Returns the slot files."""
        self.assertEqual(d.stop(), 0)
        step, writes = check_log(self, d, GENOME, START_TICK, 0.0, SETTLE, also=also)
        s = d.read_state()
        self.assertIsNotNone(s, "the last cycle's state file")
        check_state(self, s, GENOME, 0.0)
        self.assertEqual(s.tick, START_TICK + writes - 1, "the last cycle's state file")
        self.assertEqual(int(s["LATTICE_STEPS"]), step)
        self.assertEqual(d.read_bit_word(), b"0x%08X\n" % s.hex("LATTICE_D_BITS"))
        self.assertEqual(d.temporaries(), [])
        self.assertEqual(set(os.listdir(d.slots_dir)), slot_names())
        files = d.read_slots()
        self.assertEqual([n for n, data in enumerate(files, 1) if not SLOT_LINE.fullmatch(data)],
                         [], "incomplete slot files")
        return files


class FileSystemFaultTest(FaultTestCase):

    def test_full_file_system_keeps_old_files_whole_until_space_returns(self):
        cases = (
            # name, directory given the small tmpfs, its size
            ("slots directory full", "slots_dir", "12k"),  # three pages: three slot files
            # two pages: the cycle marker and the first state file
            ("run directory full", "run_dir", "8k"),
        )
        for (name, where, size), space_returns in itertools.product(cases, (False, True)):
            with self.subTest(name, space_returns=space_returns):
                def prepare(d):
                    os.makedirs(getattr(d, where), exist_ok=True)
                    d.mount("-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "tmpfs",
                            getattr(d, where))

                d = self.start(*ARGS, prepare=prepare)
                small_fs = getattr(d, where)
                d.wait_line(r"\] Running — ")
                for _ in range(2):  # twenty cycles on a full file system
                    wait_status_lines(d, 1)
                    self.assertEqual(os.statvfs(small_fs).f_bavail, 0, "file system full")
                    self.assert_complete_files(d)
                if where == "run_dir":
                    s = d.read_state()
                    self.assertEqual(s and s.tick, START_TICK, "the first state file stays, whole")

                if space_returns:
                    d.mount("-o", "remount,size=1m", small_fs)
                    wait_clean_cycle(d)
                    self.stop_and_check(d, also=MARKER_LINES)
                else:  # a failed write's temporary must go at once, not with a later success
                    self.assertEqual(d.stop(), 0)
                    check_log(self, d, GENOME, START_TICK, 0.0, SETTLE, also=MARKER_LINES)
                    self.assert_complete_files(d)
                    self.assertEqual(d.temporaries(), [])

    def test_read_only_slots_directory_keeps_its_files_until_writable(self):
        def prepare(d):
            fill_slots(d)
            d.mount("--bind", d.slots_dir, d.slots_dir)
            d.mount("-o", "remount,bind,ro", d.slots_dir)

        d = self.start(*ARGS, prepare=prepare)
        d.wait_state(lambda s: s.tick >= START_TICK + 2)
        self.assertEqual(set(os.listdir(d.slots_dir)), slot_names(), "nothing added")
        self.assertEqual(set(d.read_slots()), {STALE}, "nothing rewritten")

        d.in_namespace("mount", "-o", "remount,bind,rw", d.slots_dir)
        wait_clean_cycle(d)
        files = self.stop_and_check(d)
        self.assertNotIn(STALE, files)

    def test_slots_directory_refusing_new_files_gets_them_rewritten_in_place(self):
        # An unprivileged daemon, since root may create files anywhere: it
        # owns the slot files but may not add names to their directory.
        def prepare(d):
            os.chmod(d.root, 0o755)
            for path in (d.run_dir, os.path.join(d.sys_dir, "phi")):
                os.chown(path, NOBODY, NOBODY)
            fill_slots(d, owner=NOBODY)
            os.chown(d.slots_dir, NOBODY, NOBODY)
            os.chmod(d.slots_dir, 0o555)

        d = self.start(*ARGS, prepare=prepare, user=NOBODY)
        inodes = {n: os.stat(os.path.join(d.slots_dir, n)).st_ino for n in slot_names()}
        d.wait_state(lambda s: s.tick >= START_TICK + 2)
        files = self.stop_and_check(d)
        self.assertNotIn(STALE, files)
        self.assertEqual({n: os.stat(os.path.join(d.slots_dir, n)).st_ino for n in slot_names()},
                         inodes, "the same files, rewritten in place")
        self.assertEqual(os.stat(d.state_path).st_uid, NOBODY)

    def test_slots_directory_removed_while_running_is_filled_once_recreated(self):
        d = self.start(*ARGS)
        d.wait_state(lambda s: s.tick >= START_TICK)
        while os.path.exists(d.slots_dir):
            # A cycle may add a temporary while the tree goes: try again.
            shutil.rmtree(d.slots_dir, ignore_errors=True)
        tick = d.wait_state(lambda s: True).tick
        d.wait_state(lambda s: s.tick >= tick + 2)
        self.assertFalse(os.path.exists(d.slots_dir), "made again only at start-up")

        os.mkdir(d.slots_dir)
        wait_clean_cycle(d)
        self.stop_and_check(d)

    def test_state_file_replaced_by_a_directory_comes_back_once_it_goes(self):
        d = self.start(*ARGS)
        d.wait_state(lambda s: s.tick >= START_TICK)
        while not os.path.isdir(d.state_path):
            try:
                os.unlink(d.state_path)
                os.mkdir(d.state_path)
            except (FileNotFoundError, FileExistsError):
                pass  # the daemon renamed a new state file in between
        slot_changed = os.stat(os.path.join(d.slots_dir, "1")).st_ctime_ns
        wait_status_lines(d, 2)
        self.assertGreater(os.stat(os.path.join(d.slots_dir, "1")).st_ctime_ns, slot_changed,
                           "slot files still published")
        self.assertEqual(os.listdir(d.state_path), [])
        self.assert_complete_files(d)

        os.rmdir(d.state_path)
        d.wait_state(lambda s: True)
        self.stop_and_check(d)


class MarkerFaultTest(FaultTestCase):
    """The cycle marker tells readers which cycle the files are from; when
    it cannot be written, no slot file or state file may change under it."""

    def test_marker_that_cannot_be_written_freezes_the_files_it_describes(self):
        def full(d):
            d.mount("-t", "tmpfs", "-o", "size=1m,mode=0755", "tmpfs", d.run_dir)

        def read_only(d):  # where the daemon sees it, inside its namespace
            d.in_namespace("mount", "--bind", "/run/lattice", "/run/lattice")
            d.in_namespace("mount", "-o", "remount,bind,ro", "/run/lattice")

        def fill(d):  # until the first refusal
            fd = os.open(os.path.join(d.run_dir, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
            try:
                while os.write(fd, b"\0" * 65536):
                    pass
            except OSError:
                pass
            finally:
                os.close(fd)

        cases = (
            # name, prepare, make the fault, end it
            ("run directory full", full, fill,
             lambda d: os.unlink(os.path.join(d.run_dir, "filler"))),
            ("run directory read-only", None, read_only,
             lambda d: d.in_namespace("mount", "-o", "remount,bind,rw", "/run/lattice")),
        )
        for name, prepare, fault, mend in cases:
            with self.subTest(name):
                metrics = tempfile.mkdtemp(prefix="korvat-e2e-metrics-")
                self.addCleanup(shutil.rmtree, metrics)
                metrics = os.path.join(metrics, "korvat.prom")
                d = self.start(*ARGS, "--metrics", metrics, prepare=prepare)
                marker_path = os.path.join(os.path.dirname(d.state_path), "cycle")
                d.wait_state(lambda s: s.tick >= START_TICK + 1)
                fault(d)
                wait_status_lines(d, 1)  # the cycle under way when it came is over
                marker, slots = read_bytes(marker_path), d.read_slots()
                wait_status_lines(d, 1)
                self.assertEqual(read_bytes(marker_path), marker)
                now = d.read_slots()
                self.assertEqual([n + 1 for n in range(SLOT_FILES) if now[n] != slots[n]], [],
                                 "slot files changed under the marker")
                if b"PHASE=published" in marker:  # what a reader takes is one cycle
                    s = d.read_state()
                    self.assertIn(b"STATE_TICK=0x%08X\n" % s.tick, marker)
                    if re.search(rb"SLOTS_TICK=(\S+)\n", marker).group(1) == \
                            re.search(rb"STATE_TICK=(\S+)\n", marker).group(1):
                        self.assertEqual(dbits_of(slots), s.hex("LATTICE_D_BITS"))
                self.assertTrue([l for l in d.lines if re.search(
                    MARKER_LINES + r" \(.+\): slot files and state file held back", l)],
                    d.stderr_text())
                with open(metrics) as f:
                    failed = re.search(r'target="marker"\} (\d+)\n', f.read())
                self.assertGreaterEqual(int(failed.group(1)), 10)

                mend(d)
                d.wait_line(MARKER_LINES[:-len("(not written|written again)")] + "written again")
                wait_clean_cycle(d)
                files = self.stop_and_check(d, also=MARKER_LINES)
                self.assertNotEqual(files[:32], slots[:32])


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def dbits_of(slot_files):
    """The D-bits word that slot files 1..32 give: bit k for a slot above
    the square root of phi."""
    return sum(1 << k for k, data in enumerate(slot_files[:32]) if float(data) > SQRT_PHI)


class ClosedLogTest(DaemonTestCase):

    def test_closed_log_pipe_does_not_stop_the_daemon(self):
        d = self.start(*ARGS, close_log_after=r"\] Running — ")
        d.wait_log_closed()
        s = d.read_state()
        closed_at = s.tick if s else START_TICK - 1
        # Twelve cycles after the close hold at least one status line.
        d.wait_state(lambda s: s.tick >= closed_at + 12)
        self.assertEqual(d.stop(), 0, "exit status (-13 is death by SIGPIPE)")
        self.assertGreaterEqual(d.read_state().tick, closed_at + 12)


class LeftoverTemporariesTest(DaemonTestCase):

    def test_start_up_removes_temporaries_of_dead_processes_only(self):
        dead = dead_pid()
        kept = [TMP_PREFIX + "%d.c3" % os.getpid(),  # a live process: maybe publishing now
                TMP_PREFIX + "notes"]  # not a temporary's name
        leftovers = [TMP_PREFIX + "%d.c3" % dead, TMP_PREFIX + "%d.one" % dead] + kept

        def prepare(d):
            for directory in (d.slots_dir, os.path.dirname(d.state_path)):
                os.makedirs(directory)
                for name in leftovers:
                    with open(os.path.join(directory, name), "wb") as f:
                        f.write(b"0.5")

        d = self.start(*ARGS, prepare=prepare)
        d.wait_state(lambda s: s.tick >= START_TICK)
        self.assertEqual(d.stop(), 0)
        self.assertEqual(set(os.listdir(d.slots_dir)), slot_names() | set(kept))
        self.assertEqual(set(os.listdir(os.path.dirname(d.state_path))),
                         {"state", "cycle", "lock"} | set(kept))


def dead_pid():
    """A process id that no process has now."""
    with open("/proc/sys/kernel/pid_max") as f:
        pid_max = int(f.read())
    for pid in range(pid_max - 1, 1, -1):
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return pid
        except PermissionError:
            pass
    raise AssertionError("every process id is in use")


class KilledMidPublicationTest(FaultTestCase):
    """The daemon killed (SIGKILL, by strace's fault injection) at one of its
    file-system calls, in each step of a cycle's publication: the slot files
    made ready, the marker, the slot renames, the state file, the marker
    again, in the first cycle and in one that replaces older files. What it
    leaves is whole; a "published" marker names files that are all of its
    cycle; and a daemon started again on the tree removes the temporaries
    and publishes everything."""

    # (system call, its count in the daemon at which it is killed). A cycle
    # makes 64 temporaries, 4032 links of them and 4098 renames (marker,
    # 4096 slot files, state file) before the marker's last one.
    KILLS = (
        ("linkat", 1), ("linkat", 2000), ("linkat", 4032 + 4000),
        ("renameat", 1), ("renameat", 2), ("renameat", 2050), ("renameat", 4097),
        ("renameat", 4098), ("renameat", 4099), ("renameat", 4099 + 3000),
        ("write", 40), ("openat", 60),
    )

    def setUp(self):
        super().setUp()
        if shutil.which("strace") is None:
            if _in_ci():
                self.fail("strace (Debian package strace) is needed under CI")
            self.skipTest("strace not installed")

    def assert_one_cycle_if_published(self, d):
        try:
            with open(os.path.join(os.path.dirname(d.state_path), "cycle")) as f:
                marker = dict(line.split("=", 1) for line in f.read().splitlines())
        except FileNotFoundError:
            return
        if marker.get("PHASE") != "published":
            return
        s = d.read_state()
        self.assertIsNotNone(s, "a published marker's state file")
        self.assertEqual(marker["SLOTS_TICK"], marker["STATE_TICK"])
        self.assertEqual(int(marker["STATE_TICK"], 16), s.tick)
        slots = [float(f) for f in d.read_slots()[:32]]
        bits = sum(1 << k for k, a in enumerate(slots) if a > SQRT_PHI)
        self.assertEqual(bits, s.hex("LATTICE_D_BITS"), "the slot files are the state's cycle")
        for i, letter in enumerate("ABCDEFGH"):
            self.assertEqual(s["STRAND_%s_L%d" % (letter, i)], "%.8f" % slots[4 * i])

    def test_every_kill_leaves_whole_files_and_a_clean_restart(self):
        for call, when in self.KILLS:
            with self.subTest(call=call, when=when):
                def traced(d):
                    # LeakSanitizer cannot run under ptrace.
                    return ["env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-qq",
                            "-o", "/dev/null", "-e", "trace=" + call,
                            "-e", "inject=%s:signal=SIGKILL:when=%d" % (call, when),
                            KORVAT_BIN] + d.argv

                d = self.start(*ARGS, "--cycles", 3, launcher=traced)
                self.assertEqual(d.wait_exit(), -9, "killed; stderr:\n" + d.stderr_text())
                self.assert_complete_files(d)
                self.assert_one_cycle_if_published(d)

                again = Daemon(*ARGS, tree=d)
                self.addCleanup(again.close)
                wait_clean_cycle(again)
                self.stop_and_check(again)


if __name__ == "__main__":
    unittest.main()
