"""The processor level, chosen for a whole process by KORVAT_CPU_LEVEL: every
level the processor runs publishes the same bytes (all of them use FMA
sine/cosine forms that give the same bits), the metrics' build info names
the level that ran, and a level the processor cannot run, or a name that is
no level, leaves the process at its best one, which the daemon says in one
line at start."""

import os
import re
import subprocess
import unittest
from unittest import mock

from harness import KORVAT_BIN, DaemonTestCase

LEVELS = ("x86-64", "x86-64-v3", "x86-64-v4")
ARGS = ("--settle", 8, "--update", 2, "--cycles", 3, "1F2E3D4C", "FFFFFFFE")


def version_level(env_level):
    """The level `korvat --version` reports with KORVAT_CPU_LEVEL=env_level."""
    env = dict(os.environ, KORVAT_CPU_LEVEL=env_level)
    out = subprocess.run([KORVAT_BIN, "--version"], capture_output=True, env=env, timeout=60,
                         check=True).stdout.decode()
    return re.search(r"level: ([\w-]+)\)", out)[1]


class CpuLevelTest(DaemonTestCase):

    def run_at(self, level):
        def metrics(d):
            d.argv += ["--metrics", os.path.join(d.root, "korvat.prom")]

        with mock.patch.dict(os.environ, {"KORVAT_CPU_LEVEL": level}):
            d = self.start(*ARGS, prepare=metrics)
        self.assertEqual(d.wait_exit(), 0, d.stderr_text())
        with open(os.path.join(d.root, "korvat.prom")) as f:
            info = re.search(r'korvat_build_info\{.*cpu_level="([\w-]+)"\} 1', f.read())
        return d.read_slots(), d.read_state().text, d.read_bit_word(), info[1]

    def test_every_level_publishes_the_same_bytes_and_names_itself(self):
        best = version_level("")
        runnable = LEVELS[:LEVELS.index(best) + 1]
        reference = None
        for level in runnable:
            with self.subTest(level):
                self.assertEqual(version_level(level), level)
                slots, state, bits, named = self.run_at(level)
                self.assertEqual(named, level, "the metrics name the level that ran")
                if reference is None:
                    reference = (slots, state, bits)
                self.assertEqual(state, reference[1], "state file")
                self.assertEqual(bits, reference[2], "bit word")
                self.assertEqual(slots, reference[0], "slot files")
        for beyond in LEVELS[len(runnable):] + ("v5", "avx2", ""):
            self.assertEqual(version_level(beyond), best, beyond)


    def test_a_level_not_honoured_is_said_once_with_the_level_used(self):
        best = version_level("")
        beyond = LEVELS[LEVELS.index(best) + 1:]
        cases = [("sse2", f"KORVAT_CPU_LEVEL=sse2 is not a level (x86-64, x86-64-v3 or "
                          f"x86-64-v4): running at {best}"),
                 ("v3\x1b[2J", f"KORVAT_CPU_LEVEL=v3\\x1B[2J is not a level (x86-64, x86-64-v3 "
                                f"or x86-64-v4): running at {best}")]
        cases += [(name, f"KORVAT_CPU_LEVEL={name}: this processor cannot run {level}: "
                         f"running at {best}")
                  for level in beyond for name in (level, level.replace("x86-64-", ""))]
        cases += [(level, None) for level in ("", "x86-64", best)]
        for value, line in cases:
            with self.subTest(value=value):
                with mock.patch.dict(os.environ, {"KORVAT_CPU_LEVEL": value}):
                    d = self.start("--settle", 2, "--update", 1, "--cycles", 1)
                self.assertEqual(d.wait_exit(), 0, d.stderr_text())
                said = [l for l in d.stderr_text().splitlines() if "KORVAT_CPU_LEVEL" in l]
                self.assertEqual(said, [f"[korvat] {line}"] if line else [])


if __name__ == "__main__":
    unittest.main()
