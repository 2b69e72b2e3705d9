"""--help, -h and --version, end to end: wherever such a word stands as an
argument of its own, the real binary prints the usage or one version line on
standard output and exits 0 without starting, so nothing appears under its
private /run and /sys or in its slots directory. Help wins over version."""

import os
import re
import unittest

from harness import DaemonTestCase, run_to_exit

SLOTS = "{root}/slots"  # a slots directory inside the run's temporary tree
# Were the word ignored, these would run one quick cycle and publish it.
QUICK = ("--slots", SLOTS, "--settle", "0", "--update", "0", "--cycles", "1")

# The first words of the usage's lines, one for each option and positional word.
USAGE_ENTRIES = ("--slots DIR", "--settle N", "--update N", "--omega W", "--checkpoint FILE",
                 "--checkpoint-every N", "--cycles N", "--metrics FILE", "-h, --help",
                 "--version", "GENOME", "TICK")

USAGE, VERSION = "usage", "version"
CASES = (
    ("--help alone", ("--help",), USAGE),
    ("-h alone", ("-h",), USAGE),
    ("--version alone", ("--version",), VERSION),
    ("--help first", ("--help",) + QUICK + ("1f", "2"), USAGE),
    ("-h last", QUICK + ("1f", "2", "-h"), USAGE),
    ("--help among options and words",
     QUICK[:4] + ("1f", "--help", "--checkpoint", "{root}/k.ckpt") + QUICK[4:], USAGE),
    ("-h after an option whose value is --help", ("--slots", "--help", "-h") + QUICK[2:], USAGE),
    ("--version first", ("--version",) + QUICK + ("--metrics", "{root}/k.prom"), VERSION),
    ("--version last", QUICK + ("--omega", "0.5", "--version"), VERSION),
    ("--version and -h: help wins", ("--version",) + QUICK + ("-h",), USAGE),
    ("--help and --version: help wins", ("--help", "--version") + QUICK, USAGE),
)


def project_version():
    """The version that CMakeLists.txt gives the project, and so the build."""
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")) as f:
        return re.search(r"project\(korvat VERSION (\S+)", f.read())[1]


def best_level():
    """The x86-64 level this processor runs, from its flags."""
    with open("/proc/cpuinfo") as f:
        flags = set(re.search(r"^flags\s*:(.*)$", f.read(), re.M)[1].split())
    v3 = {"avx", "avx2", "bmi1", "bmi2", "f16c", "fma", "movbe", "xsave"} <= flags
    v4 = v3 and {"avx512f", "avx512bw", "avx512cd", "avx512dq", "avx512vl"} <= flags
    return "x86-64-v4" if v4 else "x86-64-v3" if v3 else "x86-64"


class HelpAndVersionTest(DaemonTestCase):

    def test_help_and_version_print_and_exit_without_starting(self):
        version_line = re.compile(r"korvat %s \(sine/cosine: (sleef|libm), level: %s\)\n"
                                  % (re.escape(project_version()), best_level()))
        usages = set()
        for name, args, want in CASES:
            with self.subTest(name):
                r = run_to_exit(*args)
                self.assertEqual(r.created, [], "files and directories created")
                self.assertEqual(r.stderr.decode(errors="replace"), "")
                self.assertEqual(r.status, 0)
                out = r.stdout.decode()
                if want == VERSION:
                    self.assertRegex(out, "^" + version_line.pattern + "$")
                    continue
                usages.add(out)
                lines = out.split("\n")
                self.assertEqual(lines[0], "usage: korvat [OPTION]... [GENOME [TICK]]")
                self.assertEqual(lines[-2:], ["Manual: man 8 korvat", ""])
                for entry in USAGE_ENTRIES:
                    self.assertEqual(
                        len([ln for ln in lines if re.match(r"  %s  +\S" % re.escape(entry), ln)]),
                        1, "one usage line for %s" % entry)
                self.assertIn("--version", next(ln for ln in lines if ln.startswith("  -h,")),
                              "the usage says help wins over version")
                self.assertLessEqual(max(map(len, lines)), 80, "fits an 80-column terminal")
        self.assertLessEqual(len(usages), 1, "the same usage whatever else is given")

    def test_unwritable_standard_output_fails_with_one_line(self):
        for args, what in ((("--help",), "usage"), (("--version",), "version")):
            with self.subTest(args[0]), open("/dev/full", "wb") as full:
                r = run_to_exit(*args + QUICK, stdout=full)
                self.assertEqual(
                    (r.status, r.stderr.decode(errors="replace"), r.created),
                    (1, "[korvat] cannot write the %s to standard output (No space left on "
                        "device)\n" % what, []))


if __name__ == "__main__":
    unittest.main()
