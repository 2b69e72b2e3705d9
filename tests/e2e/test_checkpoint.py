"""Checkpoint and resume: a run stopped and resumed publishes, after its
last cycle, exactly what an unbroken run publishes; a stop during the settle
phase saves nothing and the next start settles afresh; a SIGKILL loses only
the cycles since the last periodic save; SIGKILLs that land mid-save never
leave a checkpoint that fails validation or a temporary past the next start;
a file that is not a valid checkpoint of this run is set aside with one log
line; saves that fail are logged once per kind and never stop the daemon."""

import os
import random
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import KORVAT_BIN, SLOT_FILES, TIMEOUT, DaemonTestCase, _in_ci, banner, closing

GENOME = 0x1F2E3D4C
OMEGA0 = 0.125
START_TICK = 0xFFFFFFFE  # the split runs cross the tick's wrap
SETTLE = 4
CHECKPOINT_BYTES = 10486200
LONG = 100000000  # more settle steps than any test waits for
_real_checkpoint = None  # bytes of a checkpoint from a short run, made on first use

RESUMED_RE = re.compile(r"\[korvat\] resumed from (?P<file>.+): step=(?P<step>\d+) "
                        r"tick=0x(?P<tick>[0-9A-F]{8}) writes=(?P<writes>\d+)\n")
SAVED_RE = re.compile(r"\[korvat\] checkpoint saved to (?P<file>.+): step=(?P<step>\d+) "
                      r"tick=0x(?P<tick>[0-9A-F]{8}) writes=(?P<writes>\d+)\n")
TEMPORARY_RE = re.compile(r"lattice\.ckpt\.tmp\.(\d+)")


def run_args(update, *extra, genome=GENOME, tick=START_TICK, omega=OMEGA0):
    return ("--settle", SETTLE, "--update", update, "--omega", repr(omega)) + extra + (
        "%08X" % genome, "%08X" % tick)


def published(d):
    """What the last cycle published: slot files, state file, bit word."""
    state = d.read_state()
    return d.read_slots(), state.text if state else None, d.read_bit_word()


def matches(rx, lines):
    return [m for m in map(rx.fullmatch, lines) if m]


class CheckpointTestCase(DaemonTestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korvat-e2e-ckpt-")  # on the work disk
        self.addCleanup(shutil.rmtree, self.dir)
        self.ckpt = os.path.join(self.dir, "lattice.ckpt")

    def finish(self, d):
        """Waits for a daemon that stops by itself; returns its closing line's
        (step, writes)."""
        self.assertEqual(d.wait_exit(), 0, d.stderr_text())
        return closing(d.lines[-1])

    def unbroken(self, update, cycles, threads=2):
        """Published files of a run of `cycles` cycles without any checkpoint
        option: the reference every split run must meet."""
        d = self.start(*run_args(update, "--cycles", cycles), threads=threads)
        self.assertEqual(self.finish(d)[1], cycles)
        return published(d)

    def assert_same_outputs(self, got, want):
        slots, state, bits = got
        self.assertEqual(state, want[1], "state file")
        self.assertEqual(bits, want[2], "bit word")
        differ = [n for n in range(SLOT_FILES) if slots[n] != want[0][n]]
        self.assertEqual(differ, [], "slot files that differ")

    def assert_resumed_log(self, d, threads, given_tick, step, tick, writes):
        """Banner lines 1 to 12 (with the tick given on the command line),
        then one resume line, then Running: no settle phase and no
        post-settle lines."""
        lines = d.lines
        want = banner(GENOME, given_tick, OMEGA0, SETTLE, d.slots_dir)
        want[10] = "[korvat] OpenMP: %d threads\n" % threads
        self.assertEqual(lines[:12], [want[n] for n in range(1, 13)])
        m = RESUMED_RE.fullmatch(lines[12])
        self.assertIsNotNone(m, lines[12])
        self.assertEqual((m["file"], int(m["step"]), int(m["tick"], 16), int(m["writes"])),
                         (self.ckpt, step, tick, writes))
        self.assertEqual(lines[13], want[16])
        self.assertFalse([l for l in lines if "Settling" in l or "Post-settle" in l])

    def leftovers(self):
        return sorted(n for n in os.listdir(self.dir) if n != "lattice.ckpt")

    def real_checkpoint(self):
        """A checkpoint of this module's genome and ω₀ after one cycle, taken
        at 2 threads; made once."""
        global _real_checkpoint
        if _real_checkpoint is None:
            path = os.path.join(self.dir, "real.ckpt")
            d = self.start(*run_args(1, "--checkpoint", path, "--cycles", 1))
            self.finish(d)
            with open(path, "rb") as f:
                _real_checkpoint = f.read()
            os.unlink(path)
        return _real_checkpoint


class SplitRunTest(CheckpointTestCase):

    def test_stopped_and_resumed_run_publishes_what_an_unbroken_run_publishes(self):
        # The first leg stops by --cycles (exactly as a stop in the pause
        # after its last cycle) or by SIGTERM once it has published cycle k;
        # with one wave step per cycle a SIGTERM never cuts a cycle short.
        # Without wave steps the readout reads the saved trace maxima.
        cases = (
            # threads, wave steps per cycle, how the first leg stops
            (1, 3, "cycles"),
            (2, 3, "cycles"),
            (1, 1, "SIGTERM"),
            (2, 1, "SIGTERM"),
            (2, 0, "cycles"),
        )
        k = 4
        for threads, update, how in cases:
            with self.subTest(threads=threads, update=update, stop=how):
                if os.path.exists(self.ckpt):
                    os.unlink(self.ckpt)
                cycles = ("--cycles", k) if how == "cycles" else ()
                first = self.start(*run_args(update, "--checkpoint", self.ckpt, *cycles),
                                   threads=threads)
                if how == "SIGTERM":
                    first.wait_tick(START_TICK + k - 1)
                    first.send(signal.SIGTERM)
                step, done = self.finish(first)
                self.assertGreaterEqual(done, k)
                self.assertEqual(step, SETTLE + done * update, "only whole cycles")
                saved = SAVED_RE.fullmatch(first.lines[-2])
                self.assertIsNotNone(saved, "saved before the closing line")
                tick = (START_TICK + done) & 0xFFFFFFFF
                self.assertEqual((int(saved["step"]), int(saved["tick"], 16),
                                  int(saved["writes"])), (step, tick, done))

                # The resumed leg's own starting tick (0) is ignored.
                second = self.start(*run_args(update, "--checkpoint", self.ckpt, "--cycles", k,
                                              tick=0), threads=threads)
                end_step, end_writes = self.finish(second)
                self.assert_resumed_log(second, threads, 0, step, tick, done)
                self.assertEqual((end_step, end_writes), (step + k * update, done + k))

                want = self.unbroken(update, done + k, threads)
                self.assert_same_outputs(published(second), want)
                self.assertEqual(self.leftovers(), [])

    def test_stop_during_settle_saves_nothing_and_the_next_start_settles_afresh(self):
        # A half-settled lattice is not worth a checkpoint: the settle phase
        # is short, and a fresh settle gives the same lattice again.
        d = self.start("--settle", LONG, "--checkpoint", self.ckpt, "%08X" % GENOME)
        d.wait_line(r"Settling \(%d steps" % LONG)
        self.assertEqual(d.stop(), 0)
        self.assertEqual(closing(d.lines[-1])[1], 0)
        self.assertFalse(matches(SAVED_RE, d.lines))
        self.assertEqual(os.listdir(self.dir), [], "no checkpoint, no temporary")

        update, cycles = 2, 3
        again = self.start(*run_args(update, "--checkpoint", self.ckpt, "--cycles", cycles))
        self.finish(again)
        self.assertEqual(again.lines[12], "[korvat] no checkpoint at %s: starting fresh\n"
                         % self.ckpt)
        self.assertEqual(again.lines[13], "[korvat] Settling (%d steps — PLUCK phase)...\n"
                         % SETTLE)
        self.assert_same_outputs(published(again), self.unbroken(update, cycles))

    def test_sigkill_loses_only_the_cycles_since_the_last_periodic_save(self):
        every, update, more = 3, 2, 3
        d = self.start(*run_args(update, "--checkpoint", self.ckpt, "--checkpoint-every", every))
        d.wait_tick(START_TICK + every + 1)  # cycle every + 2 published: a save is done
        d.send(signal.SIGKILL)
        d.wait_exit()
        self.assertFalse(matches(SAVED_RE, d.lines), "periodic saves are silent")

        resumed = self.start(*run_args(update, "--checkpoint", self.ckpt, "--cycles", more))
        self.finish(resumed)
        m = matches(RESUMED_RE, resumed.lines)
        self.assertEqual(len(m), 1, resumed.stderr_text())
        saved_at = int(m[0]["writes"])
        self.assertGreaterEqual(saved_at, every)
        self.assertEqual(saved_at % every, 0, "resumed from a periodic save")
        self.assertEqual(int(m[0]["step"]), SETTLE + saved_at * update)
        self.assert_same_outputs(published(resumed), self.unbroken(update, saved_at + more))
        self.assertEqual(self.leftovers(), [])


class CrashConsistencyTest(CheckpointTestCase):

    def test_sigkill_mid_save_never_leaves_a_bad_checkpoint_or_a_temporary(self):
        seed = int(os.environ.get("KORVAT_CRASH_SEED") or time.time_ns() % 2**32)
        with self.subTest(seed=seed):  # KORVAT_CRASH_SEED=seed repeats the kills
            self.kill_while_saving(random.Random(seed), rounds=30)

    def kill_while_saving(self, rng, rounds):
        args = ("--checkpoint", self.ckpt, "--checkpoint-every", 1)
        self.finish(self.start(*run_args(1, *args, "--cycles", 1)))  # the first checkpoint
        mid_save, last_writes = 0, 1
        for n in range(rounds):
            d = self.start(*run_args(1, *args))
            first = d.wait_line(r"\] (resumed from|no checkpoint at|checkpoint .* rejected)")
            m = RESUMED_RE.fullmatch(d.lines[first])
            # Every kill left a checkpoint that validates, never an older one.
            self.assertIsNotNone(m, "round %d: %s" % (n, d.stderr_text()))
            self.assertGreaterEqual(int(m["writes"]), last_writes)
            last_writes = int(m["writes"])
            self.assert_no_foreign_temporaries(d.proc.pid)
            d.wait_line(r"\] Running — ", first)
            if rng.random() < 0.7:  # just after a save has begun
                self.wait_for_temporary(d)
                # A save lasts some 25 to 40 ms: a kill within 20 ms of its
                # start mostly lands inside it, even on a loaded machine.
                time.sleep(rng.uniform(0.0, 0.02))
            else:  # anywhere in the cycle
                time.sleep(rng.uniform(0.0, 0.5))
            mid_save += bool(self.leftovers())
            d.send(signal.SIGKILL)
            d.wait_exit()
            self.assertEqual(os.path.getsize(self.ckpt), CHECKPOINT_BYTES)
        # The last kill's checkpoint resumes too, and its temporary goes.
        d = self.start(*run_args(1, *args, "--cycles", 1))
        self.finish(d)
        self.assertEqual(len(matches(RESUMED_RE, d.lines)), 1, d.stderr_text())
        self.assertEqual(self.leftovers(), [])
        self.assertGreater(mid_save, rounds // 4, "kills that landed while a save was on")

    def wait_for_temporary(self, d):
        deadline = time.monotonic() + TIMEOUT
        while not self.leftovers():
            if time.monotonic() > deadline or d.proc.poll() is not None:
                self.fail("no save began; stderr:\n" + d.stderr_text())
            time.sleep(0.001)

    def assert_no_foreign_temporaries(self, pid):
        """Only the running daemon's own save may have a temporary by now."""
        for name in self.leftovers():
            m = TEMPORARY_RE.fullmatch(name)
            self.assertTrue(m and int(m[1]) == pid, "left over: %s" % name)


class SaveOrderTest(CheckpointTestCase):
    """Only a power cut would show a save's order wrong, so the system calls
    of real saves are traced (and failed on purpose with strace's fault
    injection): each rename is followed by an fsync of its directory before
    anything depends on it, and a failed one is never taken for a save."""

    def traced_run(self, *args, inject=None):
        """Runs one cycle with a checkpoint and a metrics file, its syncs and
        renames traced; returns the log lines and the checkpoint's calls (those
        naming lattice.ckpt or syncing its directory), in order."""
        if shutil.which("strace") is None:
            if _in_ci():
                self.fail("strace (Debian package strace) is needed under CI")
            self.skipTest("strace not installed")
        slots = os.path.join(self.dir, "slots")
        trace = os.path.join(self.dir, "trace")
        r = subprocess.run(
            ["strace", "-f", "-qq", "-y", "-o", trace, "-e",
             "trace=fsync,fdatasync,sync_file_range,rename,renameat,renameat2"]
            + (["-e", "inject=fsync:error=EIO:when=%d" % inject] if inject else [])
            + ["unshare", "-m", "--propagation", "private", "sh", "-c",
               'mount -t tmpfs tmpfs /run && mount -t tmpfs tmpfs /sys && exec "$@"', "korvat-ns",
               KORVAT_BIN, "--slots", slots, "--settle", str(SETTLE), "--update", "1",
               "--cycles", "1", "--checkpoint", self.ckpt, "--metrics", self.metrics] + list(args),
            capture_output=True, timeout=TIMEOUT,
            # LeakSanitizer cannot run under ptrace; the sanitizer build's
            # other checks still do.
            env=dict(os.environ, OMP_NUM_THREADS="2",
                     ASAN_OPTIONS=(os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
                     .lstrip(":")))
        log = r.stderr.decode(errors="replace")
        self.assertEqual(r.returncode, 0, log)
        with open(trace) as f:
            calls = [line.split(None, 1)[1] for line in f if "lattice.ckpt" in line
                     or re.search(r"sync\(\d+<%s>\)" % re.escape(self.dir), line)]
        return log.splitlines(keepends=True), calls

    def setUp(self):
        super().setUp()
        self.metrics = os.path.join(self.dir, "m.prom")
        self.tmp = r"(\d+<%s>, )?\"(%s/)?lattice\.ckpt\.tmp\.\d+\"" % (
            re.escape(self.dir), re.escape(self.dir))
        self.target = r"(\d+<%s>, )?\"(%s/)?lattice\.ckpt\"" % (
            re.escape(self.dir), re.escape(self.dir))
        self.aside = r"(\d+<%s>, )?\"(%s/)?lattice\.ckpt\.rejected\.\d{8}T\d{6}Z\"" % (
            re.escape(self.dir), re.escape(self.dir))
        self.sync_tmp = r"fsync\(\d+<%s/lattice\.ckpt\.tmp\.\d+>\)" % re.escape(self.dir)
        self.sync_dir = r"fsync\(\d+<%s>\)" % re.escape(self.dir)

    def assert_calls(self, calls, want):
        self.assertEqual(len(calls), len(want), "\n".join(calls))
        for call, rx in zip(calls, want):
            self.assertRegex(call, rx)

    def metric(self, reason):
        with open(self.metrics) as f:
            m = re.search(r'^korvat_checkpoint_save_failures_total\{reason="%s"\} (\d+)$'
                          % reason, f.read(), re.M)
        return int(m[1])

    def test_each_rename_is_followed_by_a_sync_of_its_directory(self):
        save = [self.sync_tmp, r"rename(at2?)?\(%s, %s" % (self.tmp, self.target),
                self.sync_dir]
        cases = (
            # name, the file found at start, the calls in order
            ("fresh", None, save),
            # Synced at once: else a power cut could keep the save over the
            # name and lose the rename that set the older file aside.
            ("set aside", b"lattice\n",
             [r"renameat2\(%s, %s, RENAME_NOREPLACE" % (self.target, self.aside), self.sync_dir]
             + save),
        )
        for name, found, want in cases:
            with self.subTest(name):
                for leftover in os.listdir(self.dir):
                    if leftover.startswith("lattice.ckpt"):
                        os.unlink(os.path.join(self.dir, leftover))
                if found is not None:
                    with open(self.ckpt, "wb") as f:
                        f.write(found)
                lines, calls = self.traced_run()
                self.assert_calls(calls, want)
                self.assertEqual(len(matches(SAVED_RE, lines)), 1, "".join(lines))

    def test_a_save_whose_directory_cannot_be_synced_is_not_called_saved(self):
        """The save's second fsync, the directory's after its rename, fails:
        the checkpoint is in place, but the log and the metrics say it may
        not survive a power loss, and no line says it was saved."""
        lines, calls = self.traced_run(inject=2)
        self.assertRegex(calls[2], self.sync_dir + r" = -1 EIO .*\(INJECTED\)")
        self.assertEqual(
            [l for l in lines if "checkpoint" in l],
            ["[korvat] no checkpoint at %s: starting fresh\n" % self.ckpt,
             "[korvat] checkpoint saved to %s, but cannot sync the directory %s (Input/output "
             "error): it may not survive a power loss\n" % (self.ckpt, self.dir)])
        self.assertEqual(self.metric("sync_dir"), 1)
        self.assertEqual(os.path.getsize(self.ckpt), CHECKPOINT_BYTES)

    def test_a_set_aside_whose_directory_cannot_be_synced_stops_every_save(self):
        """The first fsync, the directory's after the set-aside, fails: a save
        over the name could outlive a power cut that undoes the set-aside, so
        the run saves none, and says so at start and at the stop."""
        with open(self.ckpt, "wb") as f:
            f.write(b"lattice\n")
        lines, calls = self.traced_run(inject=1)
        self.assertRegex(calls[1], self.sync_dir + r" = -1 EIO .*\(INJECTED\)")
        self.assertEqual(len(calls), 2, "\n".join(calls))  # nothing saved after it
        said = [l for l in lines if "checkpoint" in l]
        self.assertEqual(len(said), 2, said)
        m = re.fullmatch(r"\[korvat\] checkpoint %s rejected: not a korvat checkpoint \(no magic "
                         r"word\); renamed to (%s\.rejected\.\d{8}T\d{6}Z), but cannot sync "
                         r"the directory %s \(Input/output error\): starting fresh, this run "
                         r"saves no checkpoint, as a power loss could keep a save and undo that "
                         r"rename\n" % (re.escape(self.ckpt), re.escape(self.ckpt),
                                        re.escape(self.dir)), said[0])
        self.assertIsNotNone(m, said[0])
        self.assertEqual(said[1], "[korvat] checkpoint not saved: the file set aside from %s may "
                         "not survive a power loss\n" % self.ckpt)
        self.assertEqual(self.metric("refused"), 1)
        with open(m[1], "rb") as f:
            self.assertEqual(f.read(), b"lattice\n")
        self.assertFalse(os.path.exists(self.ckpt))


class ReplacedDirectoryTest(CheckpointTestCase):

    def test_a_directory_replaced_by_a_link_after_the_start_is_never_followed(self):
        """The checkpoint's directory becomes a link to /run/lattice while the
        daemon runs: no save follows it (a 10 MiB checkpoint over the cycle
        marker would hold readers up until the next start); each is refused,
        said once and again at the stop; the checkpoint saved before the swap
        stays where it was."""
        every, update = 1, 1
        d2 = os.path.join(self.dir, "d2")
        moved = os.path.join(self.dir, "moved")
        os.mkdir(d2)
        path = os.path.join(d2, "cycle")
        d = self.start(*run_args(update, "--checkpoint", path, "--checkpoint-every", every))
        d.wait_tick(START_TICK + 2)  # cycle 3 published: cycle 2's save is done
        lattice = os.path.join(d.run_dir, "lattice")
        os.rename(d2, moved)
        os.symlink(lattice, d2)
        d.wait_tick(START_TICK + 5)  # periodic saves after the swap
        self.assertEqual(d.stop(), 0)

        with open(os.path.join(lattice, "cycle"), "rb") as f:
            marker = f.read()
        self.assertLess(len(marker), 512, "the cycle marker was replaced")
        self.assertRegex(marker.decode(), r"^RUN=[1-9]\d*\nCYCLE=\d+\nPHASE=published\nTICK=0x"
                             r"[0-9A-F]{8}\n(\w+_TICK=0x[0-9A-F]{8}\n){3}PID=%d\n$" % d.proc.pid)
        self.assertEqual(sorted(os.listdir(lattice)), ["cycle", "lock", "state"])
        line = ("[korvat] checkpoint not saved: %s is no longer the directory found at start "
                "(it leads to another directory): saves never follow it elsewhere; the previous "
                "checkpoint stays in the directory found at start\n" % d2)
        self.assertEqual([l for l in d.lines if "checkpoint not saved" in l], [line, line])
        self.assertEqual(d.lines[-2], line)
        self.assertFalse(matches(SAVED_RE, d.lines))
        self.assertEqual(os.listdir(moved), ["cycle"])
        self.assertEqual(os.path.getsize(os.path.join(moved, "cycle")), CHECKPOINT_BYTES)

        # Back in its place, the directory is the one found at start again:
        # the next start resumes from what was saved before the swap.
        os.unlink(d2)
        os.rename(moved, d2)
        again = self.start(*run_args(update, "--checkpoint", path, "--cycles", 1))
        self.finish(again)
        m = matches(RESUMED_RE, again.lines)
        self.assertEqual(len(m), 1, again.stderr_text())
        self.assertGreaterEqual(int(m[0]["writes"]), 2)


class RejectedCheckpointTest(CheckpointTestCase):

    def test_invalid_or_foreign_checkpoint_is_set_aside_and_the_run_starts_fresh(self):
        real = self.real_checkpoint()
        flipped = bytearray(real)
        flipped[5000000] ^= 0x40
        cases = (
            # name, file content, command-line changes, the reason logged
            ("not a checkpoint", b"lattice\n", {}, "not a korvat checkpoint (no magic word)"),
            ("empty", b"", {}, "empty file"),
            ("truncated", real[:1000000], {}, "truncated: 1000000 of %d bytes" % CHECKPOINT_BYTES),
            ("flipped byte", bytes(flipped), {}, "checksum mismatch: the file is corrupted"),
            ("other genome", real, {"genome": 0x88888888},
             "taken with genome word 0x%08X, this run has 0x88888888" % GENOME),
            ("other omega", real, {"omega": 0.5},
             "taken with ω₀=%r, this run has ω₀=0.5" % OMEGA0),
        )
        for name, content, changes, reason in cases:
            for earlier in (0, 1, 4):
                with self.subTest(name, earlier=earlier):
                    # Files set aside before, by earlier starts: never replaced.
                    # The last two have the names a set-aside of this second
                    # and the next would take, so the "-2" search is met.
                    now = time.time()
                    stamps = [time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(now + s))
                              for s in (0, 1)]
                    earlier_names = [".rejected", ".rejected.20260101T000000Z"] + [
                        ".rejected." + stamp for stamp in stamps]
                    for leftover in os.listdir(self.dir):
                        os.unlink(os.path.join(self.dir, leftover))
                    kept = {}
                    for n, suffix in enumerate(earlier_names[:earlier]):
                        kept[self.ckpt + suffix] = b"earlier lattice %d" % n
                        with open(self.ckpt + suffix, "wb") as f:
                            f.write(kept[self.ckpt + suffix])
                    with open(self.ckpt, "wb") as f:
                        f.write(content)
                    d = self.start(*run_args(1, "--checkpoint", self.ckpt, "--cycles", 1,
                                             **changes))
                    self.finish(d)
                    m = re.fullmatch(r"\[korvat\] checkpoint %s rejected: %s; renamed to "
                                     r"(%s\.rejected\.\d{8}T\d{6}Z(-\d+)?), starting fresh\n"
                                     % (re.escape(self.ckpt), re.escape(reason),
                                        re.escape(self.ckpt)), d.lines[12])
                    self.assertIsNotNone(m, d.lines[12])
                    self.assertNotIn(m[1], kept, "set aside over an earlier one")
                    if earlier == 4 and m[1][:-len("-2")] in kept:
                        self.assertEqual(m[2], "-2", "the first free name after a taken one")
                    self.assertIn("Settling", d.lines[13])
                    self.assertEqual(len([l for l in d.lines if "checkpoint" in l]), 2,
                                     "the rejection and the save at the stop")
                    with open(m[1], "rb") as f:
                        self.assertEqual(f.read(), content, "set aside unchanged")
                    for path, data in kept.items():
                        with open(path, "rb") as f:
                            self.assertEqual(f.read(), data, "an earlier one, unchanged")
                    self.assertEqual(os.path.getsize(self.ckpt), CHECKPOINT_BYTES, "a fresh save")

    def test_a_mistyped_genome_never_costs_the_lattice(self):
        """A valid lattice, a start with another genome word, then the right
        one again: both lattices are still on disk."""
        d = self.start(*run_args(1, "--checkpoint", self.ckpt, "--cycles", 2))
        self.finish(d)
        with open(self.ckpt, "rb") as f:
            first = f.read()
        for genome in (GENOME ^ 1, GENOME):
            d = self.start(*run_args(1, "--checkpoint", self.ckpt, "--cycles", 1, genome=genome))
            self.finish(d)
        contents = set()
        for name in os.listdir(self.dir):
            with open(os.path.join(self.dir, name), "rb") as f:
                contents.add(f.read())
        self.assertIn(first, contents, "the first lattice was lost")
        self.assertEqual(len([n for n in os.listdir(self.dir) if ".rejected." in n]), 2)

    def test_other_thread_count_resumes_with_a_warning(self):
        with open(self.ckpt, "wb") as f:
            f.write(self.real_checkpoint())
        d = self.start(*run_args(1, "--checkpoint", self.ckpt, "--cycles", 1), threads=1)
        self.finish(d)
        self.assertIsNotNone(RESUMED_RE.fullmatch(d.lines[12]), d.stderr_text())
        self.assertEqual(d.lines[13], "[korvat] checkpoint taken with 2 threads, this run has 1: "
                         "the run is no longer bit-identical to an unbroken one\n")


class KeptCheckpointTest(CheckpointTestCase):
    """A file at the checkpoint's path that the run could neither resume nor
    set aside may be another run's lattice: the run starts fresh, says once
    that it keeps the file, and no save of it ever replaces the file."""

    def test_file_neither_resumed_nor_set_aside_is_never_replaced(self):
        real = self.real_checkpoint()
        long_name = os.path.join(self.dir, "l" * 240)  # no room for ".rejected.<time>"
        nobody = 65534

        def unreadable(d):  # another user's, mode 600; the daemon runs unprivileged
            os.chmod(self.dir, 0o777)
            os.makedirs(d.slots_dir)
            for path in (d.run_dir, os.path.join(d.sys_dir, "phi"), d.slots_dir):
                os.chown(path, nobody, nobody)
            os.chmod(d.root, 0o755)

        cases = (
            # name, path, content, prepare, user, why the file stays
            ("unreadable", self.ckpt, real, unreadable, nobody,
             r"cannot be read \(Permission denied\)"),
            ("no room for the set-aside name", long_name, b"lattice\n", None, None,
             r"rejected: not a korvat checkpoint \(no magic word\); cannot rename it to "
             r".+ \(File name too long\)"),
        )
        for name, path, content, prepare, user, why in cases:
            with self.subTest(name):
                with open(path, "wb") as f:
                    f.write(content)
                os.chmod(path, 0o600)
                metrics = os.path.join(self.dir, "m.prom")
                d = self.start(*run_args(1, "--checkpoint", path, "--checkpoint-every", 1,
                                         "--cycles", 3, "--metrics", metrics),
                               prepare=prepare, user=user)
                self.finish(d)
                self.assertRegex(d.lines[12], r"^\[korvat\] checkpoint %s %s: starting fresh, "
                                 r"keeping that file as it is: this run saves no checkpoint\n$"
                                 % (re.escape(path), why))
                self.assertEqual(d.lines[-2], "[korvat] checkpoint not saved: %s was kept as "
                                 "found at start\n" % path)
                self.assertEqual(len([l for l in d.lines if "checkpoint" in l]), 2, d.lines)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), content, "the file, unchanged")
                with open(metrics) as f:
                    self.assertIn('korvat_checkpoint_save_failures_total{reason="refused"} 3\n',
                                  f.read())
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 sorted([os.path.basename(path), "m.prom"]))
                os.unlink(path)
                os.unlink(metrics)


class FailedSaveTest(CheckpointTestCase):

    def test_failed_saves_are_logged_once_per_kind_and_keep_the_previous_checkpoint(self):
        real = self.real_checkpoint()
        small = os.path.join(self.dir, "small")

        def tmpfs(size, read_only):
            def prepare(d):
                os.mkdir(small)
                d.mount("-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "tmpfs", small)
                with open(os.path.join(small, "lattice.ckpt"), "wb") as f:
                    f.write(real)
                if read_only:
                    d.mount("-o", "remount,ro", small)
            return prepare

        gone = os.path.join(self.dir, "gone")
        cases = (
            # name, checkpoint path, prepare, the failure logged ({tmp}: the
            # temporary), a previous checkpoint to keep. A directory missing at
            # start is not looked for again: a disk mounted there later may
            # hold a lattice this start never judged.
            ("missing directory", os.path.join(gone, "lattice.ckpt"), None,
             "the directory %s could not be opened at start (No such file or directory), and "
             "saves go only to the directory found then: none in this run" % gone, False),
            ("full disk", os.path.join(small, "lattice.ckpt"), tmpfs("12m", False),
             "cannot write the temporary {tmp} (No space left on device)", True),
            ("read-only", os.path.join(small, "lattice.ckpt"), tmpfs("12m", True),
             "cannot create the temporary {tmp} (Read-only file system)", True),
        )
        for name, path, prepare, what, kept in cases:
            with self.subTest(name):
                cycles = 3
                d = self.start(*run_args(1, "--checkpoint", path, "--checkpoint-every", 1,
                                         "--cycles", cycles), prepare=prepare)
                step, writes = self.finish(d)
                failed = [l for l in d.lines if "checkpoint not saved" in l]
                if kept:
                    what = what.format(tmp="%s.tmp.%d" % (path, d.proc.pid)) + (
                        "; the previous checkpoint is kept")
                line = "[korvat] checkpoint not saved: %s\n" % what
                # Once when it first fails, and once more for the stop's save,
                # just before the closing line: the log never ends unsaid.
                self.assertEqual(failed, [line, line], "for %d failed saves" % (cycles + 1))
                self.assertEqual(d.lines[-2], line)
                self.assertFalse(matches(SAVED_RE, d.lines))
                if kept:
                    self.assertEqual(len(matches(RESUMED_RE, d.lines)), 1)
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), real, "the previous checkpoint, intact")
                    self.assertEqual(os.listdir(os.path.dirname(path)), ["lattice.ckpt"])
                d.close()  # unmounts the small tmpfs
                if os.path.isdir(small):
                    os.rmdir(small)


if __name__ == "__main__":
    unittest.main()
