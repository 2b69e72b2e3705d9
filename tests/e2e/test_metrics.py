"""--metrics on a real daemon: the live file passes `promtool check metrics`
and agrees with the state file and the closing line; a read-only slots
directory and a missing bit-word attribute show as rising failure counters;
and asking for metrics changes no state file and no banner line."""

import concurrent.futures
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import TIMEOUT, DaemonTestCase, _in_ci, closing

GENOME = 0x0BADC0DE
START_TICK = 0x00000040
ARGS = ("--settle", 4, "--update", 1, "%08X" % GENOME, "%08X" % START_TICK)


def read_samples(path):
    """Series (name with labels) to value, from an exposition file."""
    with open(path) as f:
        text = f.read()
    samples = {}
    for line in text.splitlines():
        if line and not line.startswith("#"):
            series, value = line.rsplit(" ", 1)
            samples[series] = float(value)
    return text, samples


def with_metrics_dir(d):
    os.mkdir(os.path.join(d.root, "metrics"))


class MetricsDaemonCase(DaemonTestCase):
    """Runs daemons with a metrics file in their private tree."""

    def metrics_daemon(self, prepare=None, **kwargs):
        holder = {}

        def setup(d):
            with_metrics_dir(d)
            holder["path"] = os.path.join(d.root, "metrics", "korvat.prom")
            d.argv += ["--metrics", holder["path"]]
            if prepare:
                prepare(d)

        d = self.start(*ARGS, prepare=setup, **kwargs)
        d.metrics_path = holder["path"]
        return d


class MetricsTest(MetricsDaemonCase):

    def test_live_file_passes_promtool_and_agrees_with_the_state_file(self):
        promtool = shutil.which("promtool")
        if promtool is None:
            if _in_ci():
                self.fail("promtool (Debian package prometheus) is needed under CI")
            self.skipTest("promtool not installed (Debian package prometheus)")
        d = self.metrics_daemon()
        d.wait_tick(START_TICK + 3)
        with open(d.metrics_path, "rb") as live:
            r = subprocess.run([promtool, "check", "metrics"], stdin=live, capture_output=True,
                               timeout=60)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""),
                         "promtool on the live file")

        self.assertEqual(d.stop(), 0)
        step, writes = closing(d.lines[-1])
        s = d.read_state()
        text, m = read_samples(d.metrics_path)
        self.assertEqual(m["korvat_cycles_total"], writes)
        self.assertEqual(m["korvat_wave_steps_total"], step)
        self.assertEqual(m["korvat_lattice_steps"], step)
        self.assertEqual(m["korvat_tick"], s.tick)
        self.assertEqual(m["korvat_dbits_word"], s.hex("LATTICE_D_BITS"))
        self.assertAlmostEqual(m["korvat_kuramoto_r"], float(s["KURAMOTO_R"]), delta=5e-9)
        self.assertAlmostEqual(m["korvat_kuramoto_psi_radians"], float(s["KURAMOTO_PSI"]),
                               delta=5e-9)
        for lock in ("PLUCK", "SUSTAIN", "FINETUNE", "LOCK"):
            self.assertEqual(m['korvat_lock_state{state="%s"}' % lock],
                             1.0 if s["LOCK_STATE"] == lock else 0.0, lock)
        for strand, key in enumerate("ABCD"):
            for base in "ACGT":
                self.assertEqual(m['korvat_base{strand="%d",base="%s"}' % (strand, base)],
                                 1.0 if s["KURAMOTO_BASE_" + key] == base else 0.0)
        for target in ("slots", "state", "bits"):
            self.assertEqual(m['korvat_publication_failures_total{target="%s"}' % target], 0)
        for phase in ("wave_steps", "readout", "publication"):
            seconds = m['korvat_last_cycle_seconds{phase="%s"}' % phase]
            self.assertTrue(0 < seconds < 60, "%s took %r s" % (phase, seconds))
        self.assertRegex(text, r'\nkorvat_build_info\{version="\d+\.\d+\.\d+",'
                               r'maths="(libm|sleef)",cpu_level="x86-64(-v3|-v4)?"\} 1\n')
        self.assertEqual(d.temporaries(), [])
        self.assertEqual([n for n in os.listdir(os.path.dirname(d.metrics_path))],
                         ["korvat.prom"], "no temporary left beside the metrics file")

    def test_failed_publications_count_up_by_target(self):
        def read_only_slots(d):
            os.makedirs(d.slots_dir)
            d.mount("--bind", d.slots_dir, d.slots_dir)
            d.mount("-o", "remount,bind,ro", d.slots_dir)

        d = self.metrics_daemon(prepare=read_only_slots, sys_phi=False)
        d.wait_tick(START_TICK + 3)
        d.in_namespace("mount", "-o", "remount,bind,rw", d.slots_dir)
        s = d.wait_state(lambda s: s.tick >= START_TICK + 6)
        self.assertEqual(d.stop(), 0)
        _, writes = closing(d.lines[-1])
        _, m = read_samples(d.metrics_path)
        failed_slots = m['korvat_publication_failures_total{target="slots"}']
        self.assertGreaterEqual(failed_slots, 3, "cycles with a read-only slots directory")
        self.assertLessEqual(failed_slots, writes - 2, "cycles after it became writable")
        self.assertEqual(m['korvat_publication_failures_total{target="state"}'], 0)
        self.assertEqual(m['korvat_publication_failures_total{target="bits"}'], writes,
                         "no /sys/phi: every cycle")
        self.assertGreaterEqual(writes, s.tick - START_TICK + 1)

    def test_metrics_file_that_cannot_be_written_is_logged_once_and_on_recovery(self):
        def no_metrics_dir(d):
            os.rmdir(os.path.join(d.root, "metrics"))

        d = self.metrics_daemon(prepare=no_metrics_dir)
        d.wait_tick(START_TICK + 3)
        failed = "[korvat] metrics file %s not written: No such file or directory\n" % (
            d.metrics_path)
        self.assertEqual([l for l in d.lines if "metrics file" in l], [failed])
        os.mkdir(os.path.dirname(d.metrics_path))
        again = d.wait_line(r"\] metrics file .* written again")
        self.assertEqual(d.lines[again], "[korvat] metrics file %s written again\n"
                         % d.metrics_path)
        self.assertEqual(d.stop(), 0)
        self.assertEqual([l for l in d.lines if "metrics file" in l], [failed, d.lines[again]])
        self.assertTrue(os.path.exists(d.metrics_path))

    def test_metrics_change_no_state_file_and_no_banner_line(self):
        plain = self.start(*ARGS)
        measured = self.metrics_daemon()
        last = START_TICK + 4
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            runs = list(pool.map(lambda d: d.states_until(last), (plain, measured)))
        for d in (plain, measured):
            self.assertEqual(d.stop(), 0)
        first, second = ({s.tick: s.text for s in states} for states in runs)
        self.assertEqual(sorted(first), list(range(START_TICK, last + 1)))
        self.assertEqual(first, second)

        def log(d):  # line 16 names the slots directory, which differs
            return [line.replace(d.slots_dir, "<slots>") for line in d.lines]

        self.assertEqual(log(plain)[:16], log(measured)[:16])
        self.assertTrue(os.path.exists(measured.metrics_path))


class CountersAcrossRestartsTest(MetricsDaemonCase):
    """Counters count from 0 in each process whatever a checkpoint restores,
    and never go down within one; the lattice's step goes on as a gauge."""

    def sample_cycles(self, d, until):
        """(cycles_total, lattice steps, saves) of every cycle seen in the
        metrics file, polled until until(samples) holds."""
        seen = []
        deadline = time.monotonic() + TIMEOUT
        while not (seen and until(seen)):
            if d.proc.poll() is not None or time.monotonic() > deadline:
                self.fail("no such cycle; stderr:\n" + d.stderr_text())
            try:
                _, m = read_samples(d.metrics_path)
            except (FileNotFoundError, ValueError):
                m = None
            if m and (not seen or m["korvat_cycles_total"] != seen[-1][0]):
                seen.append((m["korvat_cycles_total"], m["korvat_lattice_steps"],
                             m.get("korvat_checkpoint_saves_total", 0)))
            time.sleep(0.002)
        return seen

    def test_counters_restart_from_zero_and_increase_counts_every_cycle(self):
        work = tempfile.mkdtemp(prefix="korvat-e2e-counters-")
        self.addCleanup(shutil.rmtree, work)
        ckpt = os.path.join(work, "lattice.ckpt")
        extra = ("--checkpoint", ckpt, "--checkpoint-every", 2)

        def run(until):
            d = self.start_metrics_daemon(extra)
            return d, self.sample_cycles(d, until)

        def corrupt():
            with open(ckpt, "r+b") as f:
                f.seek(5000000)
                byte = f.read(1)
                f.seek(5000000)
                f.write(bytes([byte[0] ^ 0x40]))

        # How the previous process ended, and what the next one restores.
        cases = (("clean stop", "stop", True), ("SIGKILL after a save", "kill", True),
                 ("rejected checkpoint", "corrupt", False))
        for name, end, resumes in cases:
            with self.subTest(name):
                if os.path.exists(ckpt):
                    os.unlink(ckpt)
                first, a = run(lambda s: s[-1][2] >= 1 and s[-1][0] >= 3)
                if end == "stop":
                    self.assertEqual(first.stop(), 0)
                else:
                    first.proc.kill()
                    first.proc.wait()
                if end == "corrupt":
                    corrupt()
                second, b = run(lambda s: s[-1][0] >= 3)
                self.assertEqual(second.stop(), 0)
                for samples in (a, b):
                    counts = [c for c, _, _ in samples]
                    self.assertEqual(counts, sorted(counts), "a counter went down")
                    steps = [s for _, s, _ in samples]
                    self.assertEqual(steps, sorted(steps))
                self.assertLessEqual(b[0][0], 2, "the new process counts from 0")
                if resumes:  # the lattice's own step goes on from the saved one
                    self.assertGreater(b[0][1], a[0][1])
                if end == "kill":
                    self.assert_increase_counts_every_cycle(a, b)

    def start_metrics_daemon(self, extra):
        def add(d):
            d.argv += [str(x) for x in extra]
        return self.metrics_daemon(prepare=add)

    def assert_increase_counts_every_cycle(self, a, b):
        """Prometheus's increase() over a window holding the SIGKILL and the
        resume gives the cycles both processes made, as promtool computes it."""
        promtool = shutil.which("promtool")
        if promtool is None:
            if _in_ci():
                self.fail("promtool (Debian package prometheus) is needed under CI")
            self.skipTest("promtool not installed (Debian package prometheus)")
        values = [c for c, _, _ in a] + [c for c, _, _ in b]
        made = (a[-1][0] - a[0][0]) + b[-1][0]  # the restart is a reset from 0
        span = len(values) - 1
        test = {
            "evaluation_interval": "1m",
            "tests": [{
                "interval": "1m",
                "input_series": [{"series": "korvat_cycles_total",
                                  "values": " ".join("%d" % v for v in values)}],
                "promql_expr_test": [{
                    "expr": "increase(korvat_cycles_total[%dm])" % span,
                    "eval_time": "%dm" % span,
                    "exp_samples": [{"labels": "{}", "value": made}],
                }],
            }],
        }
        path = os.path.join(tempfile.mkdtemp(prefix="korvat-e2e-promtool-"), "test.yml")
        self.addCleanup(shutil.rmtree, os.path.dirname(path))
        with open(path, "w") as f:
            json.dump(test, f)  # JSON is YAML
        r = subprocess.run([promtool, "test", "rules", path], capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
