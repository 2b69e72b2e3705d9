"""--metrics on a real daemon: the live file passes `promtool check metrics`
and agrees with the state file and the closing line; a read-only slots
directory and a missing bit-word attribute show as rising failure counters;
and asking for metrics changes no state file and no banner line."""

import concurrent.futures
import os
import shutil
import subprocess
import unittest

from harness import DaemonTestCase, _in_ci, closing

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


class MetricsTest(DaemonTestCase):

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
                               r'maths="(libm|sleef)"\} 1\n')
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


if __name__ == "__main__":
    unittest.main()
