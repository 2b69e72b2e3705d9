"""korvatctl read against a live daemon: read, read --next and read --follow
never give a mixed cycle, checked independently of the reader (the D-bits
word and the strand lines recomputed from the slot amplitudes, LATTICE_TICK
against STATE_TICK, ticks never going back within a run); --follow gives
every cycle once when it keeps up; the shell format evals to the published
text whatever it holds; and each exit status, with its one line."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from harness import SQRT_PHI, TIMEOUT, DaemonTestCase, stopped_daemon

KORVATCTL_BIN = os.environ.get("KORVATCTL_BIN", "")
READERS = 4  # korvatctl processes reading side by side


def korvatctl(*args, timeout=60):
    return subprocess.run([KORVATCTL_BIN] + [str(a) for a in args], capture_output=True,
                          timeout=timeout)


def marker_of(daemon):
    """The daemon's cycle marker by key, or None while there is none."""
    try:
        with open(os.path.join(os.path.dirname(daemon.state_path), "cycle")) as f:
            return dict(line.split("=", 1) for line in f.read().splitlines())
    except FileNotFoundError:
        return None


def mixed(record):
    """Why a record is not one cycle's files, or None. Uses nothing of the
    reader: the daemon's own relations between the files of a cycle."""
    if record["slots_current"] is not True or record["slots"] is None:
        return "slots not current"
    if record["state_tick"] != record["lattice_tick"]:
        return "STATE_TICK %r, LATTICE_TICK %r" % (record["state_tick"], record["lattice_tick"])
    if record["slots_tick"] != record["state_tick"]:
        return "SLOTS_TICK %r, STATE_TICK %r" % (record["slots_tick"], record["state_tick"])
    slots = record["slots"]
    bits = sum(1 << k for k, a in enumerate(slots[:32]) if a > SQRT_PHI)
    if bits != record["lattice_d_bits"]:
        return "D-bits 0x%08X, from the slots 0x%08X" % (record["lattice_d_bits"], bits)
    for i, letter in enumerate("ABCDEFGH"):
        if "%.8f" % slots[4 * i] != "%.8f" % record["strand_%s_l%d" % (letter.lower(), i)]:
            return "STRAND_%s_L%d is not slot %d" % (letter, i, 4 * i)
    return None


class ReadNeverMixesTest(DaemonTestCase):
    """Each configuration: reads in READERS processes, --next again and
    again, and one --follow, all at once, for a few cycles."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not KORVATCTL_BIN or not os.access(KORVATCTL_BIN, os.X_OK):
            raise RuntimeError("KORVATCTL_BIN must name korvatctl, got %r" % KORVATCTL_BIN)

    def check_run(self, args, threads, cycles, reads):
        d = self.start(*args, threads=threads)
        d.wait_state(lambda s: True)
        where = ("--state", d.state_path, "--slots", d.slots_dir)
        faults = []
        records = {"read": [], "next": [], "follow": []}
        done = threading.Event()
        lock = threading.Lock()

        def keep(kind, record, what):
            why = mixed(record)
            with lock:
                records[kind].append(record)
                if why:
                    faults.append("%s: %s: %s" % (what, why, record))

        def reader(budget):
            for _ in range(budget):
                if done.is_set():
                    return
                r = korvatctl(*where, "read")
                if r.returncode != 0:
                    faults.append("read: exit %d: %r" % (r.returncode, r.stderr))
                    return
                keep("read", json.loads(r.stdout), "read")

        def nexts():
            while not done.is_set():
                r = korvatctl(*where, "read", "--next", "--timeout", 60)
                if r.returncode != 0:
                    faults.append("read --next: exit %d: %r" % (r.returncode, r.stderr))
                    return
                keep("next", json.loads(r.stdout), "read --next")

        follow = subprocess.Popen([KORVATCTL_BIN, *where, "read", "--follow"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)

        def follower():
            for line in follow.stdout:
                keep("follow", json.loads(line), "read --follow")

        threads_ = [threading.Thread(target=reader, args=(reads // READERS,))
                    for _ in range(READERS)]
        threads_ += [threading.Thread(target=nexts), threading.Thread(target=follower)]
        for t in threads_:
            t.start()
        try:
            deadline = time.monotonic() + 120
            # Until the reads are done and the daemon has published `cycles`
            # more while they ran.
            first = d.wait_state(lambda s: True).tick
            d.wait_state(lambda s: s.tick >= first + cycles)
            while any(t.is_alive() for t in threads_[:READERS]) and time.monotonic() < deadline:
                time.sleep(0.05)
        finally:
            done.set()
            follow.terminate()
            for t in threads_:
                t.join(120)
            follow.wait(60)
            follow.stdout.close()
            follow.stderr.close()
        self.assertEqual(d.stop(), 0, d.stderr_text())

        self.assertEqual(faults[:3], [], "%d faults" % len(faults))
        for kind, got in records.items():
            self.assertGreater(len(got), 2, kind)
        # Ticks never go back within a run, in any one reader's sequence.
        for kind in ("next", "follow"):
            got = records[kind]
            for a, b in zip(got, got[1:]):
                self.assertEqual(a["run"], b["run"])
                self.assertGreater(b["cycle"], a["cycle"], kind)
                self.assertGreater(b["lattice_tick"], a["lattice_tick"], kind)
        # --follow kept up (a cycle lasts tens of ms at least): every cycle once.
        got = records["follow"]
        self.assertEqual([r["cycle"] for r in got],
                         list(range(got[0]["cycle"], got[0]["cycle"] + len(got))))
        self.assertEqual([r["skipped"] for r in got], [0] * len(got))
        self.assertEqual(len(records["read"]), reads - reads % READERS)
        print("%s, %d threads: %d reads over ticks %d..%d, %d --next, %d --follow records"
              % (" ".join(map(str, args)), threads, len(records["read"]),
                 min(r["lattice_tick"] for r in records["read"]),
                 max(r["lattice_tick"] for r in records["read"]), len(records["next"]),
                 len(got)), flush=True)

    def test_fastest_cycles_one_thread(self):
        self.check_run(("--settle", 4, "--update", 1), 1, cycles=20, reads=2000)

    def test_fastest_cycles_two_threads(self):
        self.check_run(("--settle", 4, "--update", 1), 2, cycles=20, reads=2000)

    def test_default_cycle(self):
        self.check_run(("--settle", 4), 2, cycles=3, reads=1000)


class ReadFormsAndExitStatusesTest(DaemonTestCase):
    """A daemon runs a few cycles and stops; copies of its files, changed
    one way or another, are then read."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not KORVATCTL_BIN or not os.access(KORVATCTL_BIN, os.X_OK):
            raise RuntimeError("KORVATCTL_BIN must name korvatctl, got %r" % KORVATCTL_BIN)
        cls.daemon = stopped_daemon(0xF3, "--settle", 4, "--update", 1, "13579BDF", "000000F0")

    @classmethod
    def tearDownClass(cls):
        cls.daemon.close()

    def copy(self, state=None, marker=None):
        """A copy of the stopped daemon's files, the state file's and the
        marker's text changed by the given functions of their bytes."""
        tmp = tempfile.mkdtemp(prefix="korvatctl-read-")
        self.addCleanup(shutil.rmtree, tmp)
        shutil.copytree(self.daemon.slots_dir, os.path.join(tmp, "slots"))
        run = os.path.dirname(self.daemon.state_path)
        for name, change in (("state", state), ("cycle", marker)):
            with open(os.path.join(run, name), "rb") as f:
                data = f.read()
            with open(os.path.join(tmp, name), "wb") as f:
                f.write(change(data) if change else data)
        return ("--state", os.path.join(tmp, "state"), "--slots", os.path.join(tmp, "slots"))

    def test_json_and_shell_carry_the_marker_the_state_and_the_slots(self):
        where = self.copy()
        with open(os.path.join(where[1].rsplit("/", 1)[0], "cycle")) as f:
            marker = dict(line.split("=", 1) for line in f.read().splitlines())
        self.assertEqual(marker.pop("PHASE"), "published")  # what any cycle read says
        state = self.daemon.read_state()
        slot_text = [self.daemon.read_slot(n).decode().rstrip("\n") for n in range(1, 4097)]

        r = korvatctl(*where, "read")
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        out = json.loads(r.stdout)
        self.assertEqual(out["run"], marker["RUN"])  # a string: above 2^53, a number rounds
        self.assertEqual(out["cycle"], int(marker["CYCLE"]))
        self.assertEqual(out["pid"], int(marker["PID"]))
        for key in ("tick", "slots_tick", "state_tick", "bits_tick"):
            self.assertEqual(out[key], int(marker[key.upper()], 16), key)
        for key, value in state.pairs:
            got = out[key.lower()]
            if value.startswith("0x"):
                self.assertEqual(got, int(value, 16), key)
            elif value.isdigit():
                self.assertEqual(got, int(value), key)
            elif value.lstrip("-").replace(".", "", 1).isdigit():
                self.assertEqual(got, float(value), key)
            else:
                self.assertEqual(got, value, key)
        # The published digits kept, not a shortest round trip.
        self.assertIn('"kuramoto_r": %s,' % state["KURAMOTO_R"], r.stdout.decode())
        self.assertIn('"slots": [%s]}' % ", ".join(slot_text[:32]), r.stdout.decode())

        r = korvatctl(*where, "read", "--all-slots")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([repr(x) for x in json.loads(r.stdout)["slots"]],
                         [repr(float(t)) for t in slot_text])

        r = korvatctl(*where, "read", "--format", "shell", "--all-slots")
        self.assertEqual(r.returncode, 0, r.stderr)
        env = self.evaluated(r.stdout, list(marker) + [k for k, _ in state.pairs]
                             + ["SLOTS_CURRENT", "SLOT_1", "SLOT_4096"])
        for key, value in list(marker.items()) + state.pairs:
            self.assertEqual(env[key], value, key)
        self.assertEqual(env["SLOTS_CURRENT"], "1")
        self.assertEqual((env["SLOT_1"], env["SLOT_4096"]), (slot_text[0], slot_text[4095]))

    def evaluated(self, script, names):
        """The named variables after sh evals the script, as bytes decoded."""
        printer = "".join('printf "%%s\\0" "$%s"; ' % n for n in names)
        r = subprocess.run(["sh", "-c", 'eval "$1"; ' + printer, "sh", script.decode()],
                           capture_output=True, cwd=tempfile.gettempdir(), timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return dict(zip(names, r.stdout.decode().split("\0")))

    def test_shell_form_is_safe_to_eval_whatever_a_text_holds(self):
        hostile = "it's $(touch pwned) `touch pwned` \"q\" \\ ; '\\'' ${HOME} — ok"
        where = self.copy(state=lambda s: s.replace(
            "REPRESENTATION=(theta,amp) per cell — S1 x R+".encode(),
            ("REPRESENTATION=" + hostile).encode()))
        r = korvatctl(*where, "read", "--format", "shell")
        self.assertEqual(r.returncode, 0, r.stderr)
        cwd = tempfile.mkdtemp(prefix="korvatctl-eval-")
        self.addCleanup(shutil.rmtree, cwd)
        out = subprocess.run(["sh", "-c", 'eval "$1"; printf "%s" "$REPRESENTATION"', "sh",
                              r.stdout.decode()], capture_output=True, cwd=cwd, timeout=60)
        self.assertEqual(out.stdout.decode(), hostile)
        self.assertEqual(os.listdir(cwd), [], "eval ran a command")

    def test_each_exit_status_with_one_line(self):
        def with_marker(old, new):
            return lambda m: m.replace(old, new)

        state_tick = self.daemon.read_state()["LATTICE_TICK"].encode()
        cases = [
            # name, copy's changes, extra arguments, status, part of the message
            ("nothing published", dict(marker=lambda m: None), (), 1, "nothing published"),
            ("slots of another cycle", dict(marker=with_marker(
                b"SLOTS_TICK=" + state_tick, b"SLOTS_TICK=0x00000001")), (), 3,
             "the slot files are not the state file's cycle"),
            ("publishing for longer than the timeout", dict(marker=with_marker(
                b"PHASE=published", b"PHASE=publishing")), ("--timeout", 0.2), 4,
             "the daemon has been publishing a cycle for"),
            ("no new cycle within the timeout", {}, ("--next", "--timeout", 0.3), 4,
             "no new cycle published within 0.300 s"),
            ("no new cycle to follow", {}, ("--follow", "--timeout", 0.3), 4,
             "no new cycle published within 0.300 s"),
            ("malformed state file", dict(state=lambda s: s.replace(b"LOCK_STATE=", b"LOCK=")),
             (), 5, "line 17: expected key LOCK_STATE"),
            ("state file of another tick", dict(marker=with_marker(
                b"STATE_TICK=" + state_tick, b"STATE_TICK=0x00000001")), (), 5,
             "is not the cycle marker's state tick"),
            ("malformed marker", dict(marker=lambda m: m.replace(b"CYCLE=", b"CYCLE=x")),
             ("--timeout", 0.2), 5, "cycle marker: a value is not in its published form"),
        ]
        for name, change, extra, status, message in cases:
            with self.subTest(name):
                marker_change = change.get("marker")
                where = self.copy(state=change.get("state"),
                                  marker=marker_change if marker_change and marker_change(b"")
                                  is not None else None)
                if marker_change and marker_change(b"") is None:
                    os.unlink(os.path.join(os.path.dirname(where[1]), "cycle"))
                r = korvatctl(*where, "read", *extra)
                err = r.stderr.decode()
                self.assertEqual(r.returncode, status, err)
                self.assertTrue(err.startswith("korvatctl: ") and err.count("\n") == 1, err)
                self.assertIn(message, err)
                if status == 3:  # printed, without the slots
                    self.assertIsNone(json.loads(r.stdout)["slots"])
                elif status != 4 or "--follow" not in extra:
                    self.assertEqual(r.stdout, b"")

        for args in (("read", "--format", "xml"), ("read", "--next", "--follow"),
                     ("read", "--follow", "--format", "shell"), ("status", "--next"),
                     ("read", "--timeout", "0"), ("read", "--json")):
            with self.subTest(args=args):
                r = korvatctl(*args)
                self.assertEqual(r.returncode, 2, r)
                self.assertIn(b"usage: korvatctl", r.stderr)

    def test_timeouts_beyond_an_int_of_milliseconds_still_wait(self):
        """--timeout once went to the library as an int of milliseconds:
        3000000 s overflowed it, and read gave up after 2 s."""
        where = self.copy()
        publishing = self.copy(marker=lambda m: m.replace(b"PHASE=published",
                                                           b"PHASE=publishing"))
        cases = [("--next", where, "3000000"), ("--next", where, "9e18"),
                 ("--next", where, "1e300"), ("--follow", where, "3000000"),
                 ("read", publishing, "3000000"), ("read", publishing, "1e300")]
        procs = [subprocess.Popen([KORVATCTL_BIN, *files, "read",
                                   *((how,) if how != "read" else ()), "--timeout", timeout],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                 for how, files, timeout in cases]
        time.sleep(3)
        ended = [(case, p.poll()) for case, p in zip(cases, procs)]
        for p in procs:
            p.kill()
        for (case, status), p in zip(ended, procs):
            err = p.communicate(timeout=60)[1].decode()
            with self.subTest(case=case[0] + " --timeout " + case[2]):
                self.assertIsNone(status, "ended within 3 s: %s" % err)

    def test_runs_differing_in_the_last_digit_differ_under_jq(self):
        """RUN is above 2^53: as a JSON number, jq 1.6 and JavaScript round
        it, and two runs compared equal. It is a string of its digits."""
        jq = shutil.which("jq")
        if jq is None:
            if os.environ.get("CI", "").lower() not in ("", "0", "false", "no"):
                self.fail("jq is needed under CI (scripts/install-deps.sh)")
            self.skipTest("jq not installed")
        run = int(marker_of(self.daemon)["RUN"])
        self.assertGreater(run, 2 ** 53)
        runs = ["%d" % (run - run % 10 + last) for last in (8, 9)]
        for command in (("read",), ("read", "--follow", "--timeout", 0.2),
                        ("status", "--json")):
            with self.subTest(command=command):
                got = []
                for text in runs:
                    where = self.copy(marker=lambda m, t=text: re.sub(
                        rb"^RUN=\d+$", b"RUN=" + t.encode(), m, flags=re.M))
                    out = korvatctl(*where, *command).stdout
                    r = subprocess.run([jq, "-r", ".run"], input=out, capture_output=True,
                                       timeout=60)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    got.append(r.stdout.decode().strip())
                self.assertEqual(got, runs)

    def test_status_json_carries_the_markers_fields(self):
        where = self.copy()
        r = korvatctl(*where, "status", "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        out = json.loads(r.stdout)
        read = json.loads(korvatctl(*where, "read").stdout)
        for key in ("run", "cycle", "tick", "slots_tick", "state_tick", "bits_tick", "pid"):
            self.assertEqual(out[key], read[key], key)


class Follower:
    """korvatctl read --follow on a daemon's files, its records and its
    lines on standard error gathered as they come."""

    def __init__(self, daemon):
        self.proc = subprocess.Popen([KORVATCTL_BIN, "--state", daemon.state_path, "--slots",
                                      daemon.slots_dir, "read", "--follow"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.records, self.errors = [], []
        self._cond = threading.Condition()
        self._threads = [threading.Thread(target=self._gather, args=(stream, into, parse))
                         for stream, into, parse in ((self.proc.stdout, self.records, json.loads),
                                                     (self.proc.stderr, self.errors, bytes.decode))]
        for t in self._threads:
            t.start()

    def _gather(self, stream, into, parse):
        for line in stream:
            with self._cond:
                into.append(parse(line))
                self._cond.notify_all()

    def wait(self, accept, what, timeout=TIMEOUT):
        """Waits until accept() holds, failing if --follow ends first."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while not accept():
                left = deadline - time.monotonic()
                if self.proc.poll() is not None or left <= 0:
                    raise AssertionError("%s before %s; stderr: %r" % (
                        "--follow ended (status %d)" % self.proc.returncode
                        if self.proc.returncode is not None else "timeout", what, self.errors))
                self._cond.wait(min(left, 0.1))

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(60)
        for t in self._threads:
            t.join(60)
        self.proc.stdout.close()
        self.proc.stderr.close()


ARGS = ("--settle", 4, "--update", 1)


class FollowRidesOutTheDaemonsAbsenceTest(DaemonTestCase):
    """--follow goes on through a daemon stopped and started again, its
    directory removed in the middle of a publication, and a start before
    any daemon; it says once that the daemon is gone and once that it is
    back, and prints every cycle of each run in order."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not KORVATCTL_BIN or not os.access(KORVATCTL_BIN, os.X_OK):
            raise RuntimeError("KORVATCTL_BIN must name korvatctl, got %r" % KORVATCTL_BIN)

    def follow(self, daemon):
        f = Follower(daemon)
        self.addCleanup(f.close)
        return f

    def assert_in_order(self, records):
        """Within each run, cycles go up, and skipped counts the ones passed."""
        for a, b in zip(records, records[1:]):
            if a["run"] == b["run"]:
                self.assertGreater(b["cycle"], a["cycle"])
                self.assertEqual(b["skipped"], b["cycle"] - a["cycle"] - 1)
            else:
                self.assertEqual(b["skipped"], 0)

    def test_rides_out_a_restart_saying_gone_and_back_once(self):
        first = self.start(*ARGS)
        first.wait_state(lambda s: True)
        f = self.follow(first)
        f.wait(lambda: len(f.records) >= 2, "two records")
        old_run = f.records[0]["run"]
        self.assertEqual(first.stop(), 0, first.stderr_text())
        gone = "korvatctl: the daemon (PID %d) is gone; waiting for it\n" % first.proc.pid
        f.wait(lambda: f.errors, "a line on standard error")
        self.assertEqual(f.errors, [gone])

        second = self.start(*ARGS, tree=first)
        f.wait(lambda: sum(r["run"] != old_run for r in f.records) >= 3, "the new run's records")
        self.assertIsNone(f.proc.poll(), "--follow goes on")
        self.assertEqual(f.errors, [gone, "korvatctl: the daemon is back (PID %d)\n"
                                    % second.proc.pid])
        runs = [r["run"] for r in f.records]
        changed = runs.index(next(r for r in runs if r != old_run))
        self.assertEqual(set(runs[changed:]) & {old_run}, set(), "the old run never again")
        self.assertEqual({r["pid"] for r in f.records[changed:]}, {second.proc.pid})
        self.assert_in_order(f.records)
        self.assertEqual(second.stop(), 0, second.stderr_text())

    def test_rides_out_its_directory_removed_in_a_publication(self):
        d = self.start(*ARGS)
        d.wait_state(lambda s: True)
        f = self.follow(d)
        f.wait(lambda: len(f.records) >= 2, "two records")
        lattice = os.path.dirname(d.state_path)
        retaken = 0
        for n in range(3):
            # Caught saying "publishing", the directory goes away at once.
            deadline = time.monotonic() + TIMEOUT
            while (marker_of(d) or {}).get("PHASE") != "publishing":
                self.assertLess(time.monotonic(), deadline, "never caught publishing")
            os.rename(lattice, "%s.gone%d" % (lattice, n))
            retaken = d.wait_line(r"lock .*/lock was removed or replaced: taken again",
                                  retaken) + 1
            seen = len(f.records)
            f.wait(lambda: len(f.records) >= seen + 2, "records from the new directory")
        self.assertIsNone(f.proc.poll(), "--follow goes on")
        self.assertEqual(len({r["run"] for r in f.records}), 1)
        self.assert_in_order(f.records)
        # Gone for as long as a cycle at most: when it said so, it said it back.
        said = [re.search(r" is (gone|back)\b", line).group(1) for line in f.errors]
        self.assertEqual(said, ["gone", "back"] * (len(said) // 2), f.errors)
        self.assertEqual(d.stop(), 0, d.stderr_text())

    def test_started_before_any_daemon_waits_for_the_first_cycle(self):
        follows = []

        def follow_first(d):
            follows.append(self.follow(d))
            time.sleep(1.5)  # more than one look at the files that are not there
            self.assertIsNone(follows[0].proc.poll(), follows[0].errors)

        d = self.start(*ARGS, prepare=follow_first)
        f = follows[0]
        f.wait(lambda: len(f.records) >= 3, "three records")
        self.assertEqual(f.records[0]["pid"], d.proc.pid)
        self.assertEqual(f.records[0]["skipped"], 0)
        self.assert_in_order(f.records)
        self.assertEqual(f.errors, [], "nothing to say of a daemon it never saw")
        self.assertEqual(d.stop(), 0, d.stderr_text())


EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "doc", "examples")


class ExamplesTest(DaemonTestCase):
    """The shell and Python examples of reading.md against a live daemon:
    the shell one with korvatctl on the PATH as installed, the Python one
    with the module korvat of the source tree over the built library
    (KORVAT_READ_LIBRARY). (The C example is built from the installed
    package through pkg-config: tests/packaging.)"""

    def test_shell_and_python_examples_read_the_daemon(self):
        if not KORVATCTL_BIN or not os.access(KORVATCTL_BIN, os.X_OK):
            raise RuntimeError("KORVATCTL_BIN must name korvatctl, got %r" % KORVATCTL_BIN)
        bin_dir = tempfile.mkdtemp(prefix="korvatctl-path-")
        self.addCleanup(shutil.rmtree, bin_dir)
        os.symlink(os.path.abspath(KORVATCTL_BIN), os.path.join(bin_dir, "korvatctl"))
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        d = self.start("--settle", 4, "--update", 1)
        d.wait_state(lambda s: True)
        where = ["--state", d.state_path, "--slots", d.slots_dir]

        r = subprocess.run([os.path.join(EXAMPLES, "read-once.sh")] + where,
                           capture_output=True, env=env, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.decode().splitlines()
        self.assertRegex(lines[0], r"^cycle \d+ of run \d+ \(daemon PID \d+\): tick 0x[0-9A-F]{8}$")
        self.assertRegex(lines[2], r"^slot 0 \(file 1\): \d\.\d{16}; slot 31 \(file 32\): \d\.\d{16}$")

        library = os.environ.get("KORVAT_READ_LIBRARY", "")
        if not os.path.isfile(library):
            raise RuntimeError("KORVAT_READ_LIBRARY must name libkorvat-read.so.0, got %r"
                               % library)
        python_env = dict(env, KORVAT_READ_LIBRARY=library,
                          PYTHONPATH=os.path.join(EXAMPLES, "..", "..", "python"))
        preload = os.environ.get("KORVAT_PYTHON_PRELOAD", "")
        if preload:  # a sanitized library: its runtime must come first
            python_env.update(LD_PRELOAD=preload, ASAN_OPTIONS="abort_on_error=1:detect_leaks=0")
        r = subprocess.run([os.path.join(EXAMPLES, "follow.py"), "4"] + where,
                           capture_output=True, env=python_env, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.decode().splitlines()
        for line in lines:
            self.assertRegex(line, r"^(cycle \d+ tick \d+ (PLUCK|SUSTAIN|FINETUNE|LOCK) "
                             r"d_bits 0x[0-9A-F]{8}|\(\d+ cycles passed over\))$")
        cycles = [int(line.split()[1]) for line in lines if line.startswith("cycle ")]
        self.assertEqual(len(cycles), 4, r.stdout)
        self.assertEqual(cycles, sorted(set(cycles)), "each cycle once, in order")
        self.assertEqual(d.stop(), 0, d.stderr_text())


if __name__ == "__main__":
    unittest.main()
