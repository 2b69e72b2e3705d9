"""A C program's own poll loop on the shared libkorvat-read (poll_reader.c:
poll on korvat_fd and a 10 ms timer, korvat_next(r, c, 0) after each wake-up
of the reader's descriptor) against a live daemon: the call never stalls
the loop, no cycle is mixed (checked with the daemon's own relations, not
the library's) or returned twice, and the descriptor keeps waking the loop
whatever happens to the daemon's directory: made after the reader started,
removed and made again, mounted over, re-pointed as a symbolic link; and
whatever happens to the daemon: stopped in the middle of a cycle, killed
and started again on the same /run."""

import json
import os
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from harness import DaemonTestCase
from test_ctl_read import mixed

POLL_READER = os.environ.get("KORVAT_POLL_READER", "")
FAST = ("--settle", 1, "--update", 1)  # a cycle of a few hundred ms, mostly publishing
WAIT = 60.0          # seconds for a few cycles; they take well under one each
NEXT_BOUND_US = 100_000  # korvat_next(..., 0) never sleeps: far above its real
                         # cost, far below a publication (the stall it must not have)
MARGIN_MS = 800      # on top of a timeout, far from what load can add
OK, NOT_PUBLISHED, SLOTS_STALE, PUBLISHING, TIMED_OUT = 0, 1, 3, 4, 6


def marker_of(state_path):
    """The cycle marker beside state_path as a dict, {} when missing."""
    try:
        with open(os.path.join(os.path.dirname(state_path), "cycle")) as f:
            return dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
    except FileNotFoundError:
        return {}


def stop_while_publishing(d):
    """Sends SIGSTOP to the daemon while its marker says "publishing" (and
    still does once it has stopped)."""
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        if marker_of(d.state_path).get("PHASE") != "publishing":
            continue
        d.send(signal.SIGSTOP)
        if marker_of(d.state_path).get("PHASE") == "publishing":
            return
        d.send(signal.SIGCONT)
    raise AssertionError("never stopped the daemon while it published")


class PollReader:
    """One poll_reader process following a state file; its records as they
    come. prefix runs it through another program (nsenter)."""

    def __init__(self, test, state, slots, *extra, prefix=()):
        self.proc = subprocess.Popen(
            list(prefix) + [POLL_READER, "--state", state, "--slots", slots, "--seconds", "300"]
            + [str(a) for a in extra], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        self.records, self.err, self.summary = [], [], None
        self._cond = threading.Condition()
        self._threads = [threading.Thread(target=self._take_stdout, daemon=True),
                         threading.Thread(target=self._take_stderr, daemon=True)]
        for t in self._threads:
            t.start()
        test.addCleanup(self.close)

    def _take_stdout(self):
        for line in self.proc.stdout:
            record = json.loads(line)
            with self._cond:
                if record.get("summary"):
                    self.summary = record
                else:
                    self.records.append(record)
                self._cond.notify_all()

    def _take_stderr(self):
        for line in self.proc.stderr:
            with self._cond:
                self.err.append(line.decode(errors="replace"))
                self._cond.notify_all()

    def _wait(self, done, what, timeout):
        deadline = time.monotonic() + timeout
        with self._cond:
            while not done():
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None and not self._threads[0].is_alive():
                    raise AssertionError("poll_reader: %s not within %.0f s; records %s; "
                                         "stderr %s" % (what, timeout, self.records[-3:],
                                                        "".join(self.err)))
                self._cond.wait(min(left, 0.5))

    def wait_ready(self):
        """Until the reader has taken its descriptor."""
        self._wait(lambda: any("watching" in e for e in self.err), "korvat_fd", WAIT)

    def cycles(self):
        with self._cond:
            return [r for r in self.records if r["status"] in (OK, SLOTS_STALE)]

    def wait_cycles(self, count, accept=lambda r: True, timeout=WAIT):
        """The first `count` cycles returned that satisfy accept, once there."""
        self._wait(lambda: len([r for r in self.cycles() if accept(r)]) >= count,
                   "%d cycles" % count, timeout)
        return [r for r in self.cycles() if accept(r)][:count]

    def finish(self):
        """Ends the loop (SIGTERM) and returns its summary."""
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(WAIT)
        for t in self._threads:
            t.join(WAIT)
        if self.summary is None:
            raise AssertionError("poll_reader gave no summary; stderr %s" % "".join(self.err))
        return self.summary

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for t in self._threads:
            t.join(10)
        self.proc.stdout.close()
        self.proc.stderr.close()


class CReaderTest(DaemonTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not POLL_READER or not os.access(POLL_READER, os.X_OK):
            raise RuntimeError("KORVAT_POLL_READER must name poll_reader, got %r" % POLL_READER)

    def check(self, reader, allowed=()):
        """Ends the reader and checks everything it returned: every call
        quick, no cycle mixed or returned twice, runs and cycles in order;
        results other than a cycle or "not yet" only of the allowed kinds."""
        summary = reader.finish()
        records = reader.records
        print("%s: %s" % (self.id().rsplit(".", 1)[-1], json.dumps(summary)), flush=True)
        self.assertEqual([r for r in records if r["status"] not in (OK,) + tuple(allowed)], [])
        self.assertLess(summary["next_max_us"], NEXT_BOUND_US, "a korvat_next(..., 0) stalled")
        for r in records:
            self.assertLess(r["next_us"], NEXT_BOUND_US, r)
        cycles = [r for r in records if r["status"] == OK]
        faults = [(why, r) for r in cycles for why in [mixed(r)] if why]
        self.assertEqual(faults[:3], [], "%d of %d cycles mixed" % (len(faults), len(cycles)))
        seen, left = set(), set()
        for a, b in zip(cycles, cycles[1:]):
            if a["run"] == b["run"]:
                self.assertGreater(b["cycle"], a["cycle"], "cycles out of order")
            else:
                left.add(a["run"])
                self.assertNotIn(b["run"], left, "a run came back")
        for r in cycles:
            self.assertNotIn((r["run"], r["cycle"]), seen, "the same cycle twice")
            seen.add((r["run"], r["cycle"]))
        return cycles

    def fast_daemon(self, **kwargs):
        d = self.start(*FAST, threads=2, **kwargs)
        d.wait_state(lambda s: True)
        return d

    def test_poll_loop_never_stalls_and_never_mixes(self):
        d = self.fast_daemon()
        reader = PollReader(self, d.state_path, d.slots_dir)
        reader.wait_cycles(40, timeout=2 * WAIT)
        cycles = self.check(reader)
        self.assertGreaterEqual(len(cycles), 40)
        self.assertEqual(len({r["run"] for r in cycles}), 1)

    def test_reader_started_before_the_daemon_wakes_when_it_publishes(self):
        readers = []

        def reader_first(d):
            self.assertFalse(os.path.exists(os.path.dirname(d.state_path)))
            readers.append(PollReader(self, d.state_path, d.slots_dir))
            readers[0].wait_ready()

        d = self.start(*FAST, threads=2, prepare=reader_first)
        reader = readers[0]
        reader.wait_cycles(5)
        self.assertEqual({r["pid"] for r in self.check(reader)}, {d.proc.pid})

    def test_reader_goes_on_after_the_directory_is_removed(self):
        """rm -rf of /run/lattice from outside, three times: before its next
        publication the daemon finds its lock gone, makes the directory
        again and takes the lock there, and the loop goes on."""
        d = self.fast_daemon()
        reader = PollReader(self, d.state_path, d.slots_dir)
        lattice = os.path.dirname(d.state_path)
        reader.wait_cycles(2)
        for _ in range(3):
            last = reader.cycles()[-1]["cycle"]
            # The daemon may put a file back while rm runs: until it is gone.
            while subprocess.run(["rm", "-rf", lattice], capture_output=True).returncode:
                pass
            reader.wait_cycles(2, lambda r, last=last: r["cycle"] > last)
        self.assertIn("was removed or replaced: taken again", d.stderr_text())
        # A state file removed under a stable marker is the file at fault.
        self.check(reader, allowed=(NOT_PUBLISHED,))

    def test_reader_follows_a_tmpfs_mounted_over_the_directory(self):
        """The mount is made inside the daemon's namespace (its propagation is
        private: one made outside would never reach it), and the reader runs
        there too, through nsenter, reading /run/lattice as any reader of
        the machine would. The directory outside the namespace is the one
        mounted over: the daemon leaves it with the "publishing" marker of
        its first cycle on the tmpfs, so a reader outside, who still reaches
        it, takes nothing more from it."""
        d = self.fast_daemon()
        reader = PollReader(self, "/run/lattice/state", d.slots_dir,
                            prefix=("nsenter", "--target", str(d.proc.pid), "--mount", "--"))
        reader.wait_cycles(2)
        d.in_namespace("mount", "-t", "tmpfs", "-o", "size=4m,mode=0755", "tmpfs", "/run/lattice")
        under = int(marker_of(d.state_path)["CYCLE"])
        after = reader.wait_cycles(3, lambda r: r["cycle"] > under)
        left = marker_of(d.state_path)
        self.assertEqual(left["PHASE"], "publishing", "a published marker left under the mount")
        self.assertGreaterEqual(int(left["CYCLE"]), under)
        self.assertLessEqual(int(left["CYCLE"]), min(r["cycle"] for r in after),
                             "the daemon wrote under it after leaving it")
        self.assertEqual({r["run"] for r in after}, {int(left["RUN"])})
        self.check(reader)

    def test_reader_follows_a_symlink_re_pointed_to_another_daemons_directory(self):
        """The reader reads through two links, to the state directory and the
        slots directory of daemon A; A stops, both links are replaced
        (rename over them, slots first) by links to daemon B's, and the
        reader goes on with B's cycles. No read of A's marker with B's slots
        can happen: A's marker stays the one last returned."""
        a, b = self.fast_daemon(), self.fast_daemon()
        links = tempfile.mkdtemp(prefix="korvat-links-")
        self.addCleanup(subprocess.run, ["rm", "-rf", links])

        def point(name, target):
            os.symlink(target, os.path.join(links, name + ".new"))
            os.rename(os.path.join(links, name + ".new"), os.path.join(links, name))

        point("lattice", os.path.dirname(a.state_path))
        point("slots", a.slots_dir)
        reader = PollReader(self, os.path.join(links, "lattice", "state"),
                            os.path.join(links, "slots"))
        run_a = reader.wait_cycles(2)[0]["run"]
        self.assertEqual(a.stop(), 0, a.stderr_text())
        last_a = int(marker_of(a.state_path)["CYCLE"])
        reader.wait_cycles(1, lambda r: r["run"] == run_a and r["cycle"] == last_a)
        point("slots", b.slots_dir)
        point("lattice", os.path.dirname(b.state_path))
        run_b = int(marker_of(b.state_path)["RUN"])
        reader.wait_cycles(3, lambda r: r["run"] == run_b)
        self.assertEqual({r["run"] for r in self.check(reader)}, {run_a, run_b})

    def test_daemon_stopped_mid_cycle_bounds_every_call_by_its_timeout(self):
        """SIGSTOP while the marker says "publishing". A poll loop running
        through it never stalls; fresh readers' korvat_next calls each end
        within their timeout: "not yet" while the publication is younger
        than the patience; once older, one call says so (PUBLISHING) and
        the later ones wait on. After SIGCONT the loop goes on."""
        d = self.fast_daemon()
        loop = PollReader(self, d.state_path, d.slots_dir)
        loop.wait_cycles(2)
        stop_while_publishing(d)
        self.addCleanup(os.kill, d.proc.pid, signal.SIGCONT)
        stopped_at = int(marker_of(d.state_path)["CYCLE"])

        cases = [
            # patience (ms), then each call's timeout (ms) and result in turn
            (10_000, [(0, TIMED_OUT), (200, TIMED_OUT), (1000, TIMED_OUT)]),
            (300, [(1000, PUBLISHING), (200, TIMED_OUT), (0, TIMED_OUT)]),
        ]
        for patience, calls in cases:
            with self.subTest(patience=patience):
                r = subprocess.run(
                    [POLL_READER, "--state", d.state_path, "--slots", d.slots_dir, "--patience",
                     str(patience), "--call", ",".join(str(t) for t, _ in calls)],
                    capture_output=True, timeout=300)
                self.assertEqual(r.returncode, 0, r.stderr)
                got = [json.loads(line) for line in r.stdout.splitlines()]
                self.assertEqual([(g["timeout_ms"], g["status"]) for g in got], calls,
                                 [(g["status"], g["elapsed_ms"], g["message"]) for g in got])
                for g in got:
                    self.assertLess(g["elapsed_ms"], g["timeout_ms"] + MARGIN_MS, g)
                    if g["status"] == TIMED_OUT:
                        self.assertGreaterEqual(g["elapsed_ms"], 0.9 * g["timeout_ms"], g)
        self.assertEqual(int(marker_of(d.state_path)["CYCLE"]), stopped_at)

        d.send(signal.SIGCONT)
        loop.wait_cycles(2, lambda r: r["cycle"] > stopped_at)
        # Only a call after a wake-up can say the publication outlasted the
        # patience; once at most.
        self.check(loop, allowed=(PUBLISHING,))
        self.assertLessEqual(len([r for r in loop.records if r["status"] == PUBLISHING]), 1)

    def test_daemon_killed_and_started_again_on_the_same_run(self):
        first = self.fast_daemon()
        reader = PollReader(self, first.state_path, first.slots_dir)
        run1 = reader.wait_cycles(3)[0]["run"]
        first.send(signal.SIGKILL)
        first.wait_exit()
        second = self.start(*FAST, threads=2, tree=first)
        after = reader.wait_cycles(3, lambda r: r["run"] != run1)
        self.assertEqual({r["pid"] for r in after}, {second.proc.pid})
        self.check(reader)


if __name__ == "__main__":
    unittest.main()
