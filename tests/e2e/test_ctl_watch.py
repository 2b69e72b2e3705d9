"""korvatctl watch as a person uses it: in a real terminal under tmux, read
with capture-pane, typed at with send-keys, against a real daemon. The
daemon runs in its private mount namespace; korvatctl reads the same files
through the directories the namespace's /run and slots are bound from, so
it needs no namespace of its own.

The view waits for a daemon that has not published yet, then follows the
published state as cycles pass (tick, step, D-bits grid and R taken from the
state file of the very tick on screen), redraws on resize, says when the
state file goes stale or away, and leaves the terminal as it found it on q
and on Ctrl-C."""

import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from harness import POLL, TIMEOUT, DaemonTestCase, _in_ci

KORVATCTL_BIN = os.environ.get("KORVATCTL_BIN", "")
GENOME = 0x2BADF00D
START_TICK = 0x00000100
ARGS = ("--settle", 4, "--update", 6, "%08X" % GENOME, "%08X" % START_TICK)
SET, CLEAR = "■", "·"
TITLE_RE = re.compile(r"tick 0x([0-9A-F]{8}) \((\d+)\)   step (\d+)")
ROW_RE = re.compile(r"^ strand (\d)   (\S)  (\S)  (\S)  (\S)")
DONE = "watch exited "


class Terminal:
    """A tmux session of one shell, on a private server socket."""

    def __init__(self, cols=80, rows=24):
        self._dir = tempfile.mkdtemp(prefix="korvat-tmux-")
        self.socket = os.path.join(self._dir, "socket")
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        env.pop("TMUX", None)
        self.env = env
        self.tmux("new-session", "-d", "-s", "t", "-x", str(cols), "-y", str(rows), "sh")

    def tmux(self, *args):
        r = subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null"] + list(args),
                           capture_output=True, env=self.env, timeout=60)
        if r.returncode != 0:
            raise AssertionError("tmux %s: %s" % (" ".join(args), r.stderr.decode()))
        return r.stdout.decode()

    def type(self, text):
        self.tmux("send-keys", "-t", "t", "-l", text)
        self.tmux("send-keys", "-t", "t", "Enter")

    def key(self, key):
        self.tmux("send-keys", "-t", "t", key)

    def screen(self):
        """The visible pane, one string per row."""
        return self.tmux("capture-pane", "-p", "-t", "t").split("\n")[:-1]

    def flag(self, name):
        return self.tmux("display-message", "-p", "-t", "t", "#{%s}" % name).strip()

    def resize(self, cols, rows):
        self.tmux("resize-window", "-t", "t", "-x", str(cols), "-y", str(rows))

    def wait(self, accept, what, timeout=TIMEOUT):
        """Captures the screen until accept(lines) is true; returns its result."""
        deadline = time.monotonic() + timeout
        while True:
            lines = self.screen()
            got = accept(lines)
            if got:
                return got
            if time.monotonic() > deadline:
                raise AssertionError("screen never showed %s; last screen:\n%s"
                                     % (what, "\n".join(lines)))
            time.sleep(0.05)

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True)
        shutil.rmtree(self._dir, ignore_errors=True)


def shows(text):
    return lambda lines: any(text in line for line in lines)


class StateRecorder(threading.Thread):
    """Keeps every distinct state file the daemon publishes, by tick."""

    def __init__(self, daemon):
        super().__init__(daemon=True)
        self.daemon_ = daemon
        self.by_tick = {}
        self.done = threading.Event()
        self.start()

    def run(self):
        while not self.done.is_set():
            s = self.daemon_.read_state()
            if s is not None:
                self.by_tick.setdefault(s.tick, s)
            time.sleep(POLL)


class WatchTest(DaemonTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not KORVATCTL_BIN or not os.access(KORVATCTL_BIN, os.X_OK):
            raise RuntimeError("KORVATCTL_BIN must name korvatctl, got %r" % KORVATCTL_BIN)
        if shutil.which("tmux") is None:
            if _in_ci():
                raise RuntimeError("tmux is needed under CI")
            raise unittest.SkipTest("tmux not installed")

    def open_watch(self, d, *options):
        """A terminal whose shell notes its settings, then runs the view."""
        term = Terminal()
        self.addCleanup(term.close)
        term.wait(lambda lines: any(line.strip() for line in lines), "the shell prompt")
        term.type("stty -g > %s/stty.before; echo ready" % d.root)
        term.wait(shows("ready"), "the shell's echo")
        self.assertEqual(term.flag("alternate_on"), "0")
        term.type("%s --state %s --slots %s %s watch; s=$?; stty -g > %s/stty.after; echo %s$s"
                  % (KORVATCTL_BIN, d.state_path, d.slots_dir, " ".join(options), d.root, DONE))
        return term

    def assert_restored(self, term, d):
        """The view has ended with status 0 and the terminal is as before."""
        term.wait(shows(DONE + "0"), "the view's exit status 0")
        lines = term.screen()
        self.assertEqual(term.flag("alternate_on"), "0", "back from the alternate screen")
        self.assertEqual(term.flag("cursor_flag"), "1", "cursor visible again")
        self.assertTrue(any(line.endswith("ready") for line in lines), "\n".join(lines))
        self.assertFalse(any("strand" in line for line in lines), "\n".join(lines))
        with open(os.path.join(d.root, "stty.before")) as a, \
                open(os.path.join(d.root, "stty.after")) as b:
            self.assertEqual(a.read(), b.read(), "terminal settings restored")

    def test_view_follows_the_daemon_redraws_on_resize_and_q_restores(self):
        terms = []

        def watch_before_the_daemon_starts(d):
            terms.append(self.open_watch(d))
            terms[0].wait(shows("waiting for the daemon"), "the waiting screen")
            terms[0].wait(shows("No such file or directory"), "why it waits")

        d = self.start(*ARGS, prepare=watch_before_the_daemon_starts)
        term = terms[0]
        recorder = StateRecorder(d)
        self.addCleanup(recorder.done.set)

        def consistent(lines):
            """The tick on screen, if the whole screen is that tick's state."""
            m = TITLE_RE.search(lines[0]) if lines else None
            s = m and recorder.by_tick.get(int(m.group(1), 16))
            if not s or int(m.group(2)) != s.tick or m.group(3) != s["LATTICE_STEPS"]:
                return None
            bits = s.hex("LATTICE_D_BITS")
            if not any("D-bits 0x%08X" % bits in line for line in lines):
                return None
            rows = [ROW_RE.match(line) for line in lines]
            rows = [r for r in rows if r]
            if len(rows) != 8:
                return None
            for r in rows:
                strand = int(r.group(1))
                want = [SET if bits >> (4 * strand + level) & 1 else CLEAR for level in range(4)]
                if list(r.groups()[1:]) != want:
                    return None
            if not any(line.startswith(" R    " + s["KURAMOTO_R"]) for line in lines):
                return None
            return s.tick

        seen = []
        while len(seen) < 3:
            tick = term.wait(lambda lines: (lambda t: t if t and t not in seen else None)(
                consistent(lines)), "a screen agreeing with a newer published state")
            if seen:
                self.assertGreater(tick, seen[-1], "the view goes forward")
            seen.append(tick)
        # A capture can land while a screen is drawn: each check waits for
        # the whole screen to show it, never trusts a single capture.
        lines = term.wait(lambda l: l if any(line.startswith(" rate ") and "cycles/s" in line
                                             for line in l) else None, "the cycle rate")
        self.assertEqual(len(lines), 24)
        self.assertTrue(all(len(line) <= 80 for line in lines))

        term.resize(100, 30)
        lines = term.wait(lambda l: l if len(l) == 30 and l[1] == "─" * 100
                          and l[-1] == " q quit" else None,
                          "the view redrawn at 100x30, down to its last line")
        self.assertTrue(all(len(line) <= 100 for line in lines))
        term.resize(60, 20)
        term.wait(shows("korvatctl watch needs 80x24, this terminal is 60x20"),
                  "the too-small message")
        term.resize(80, 24)
        term.wait(lambda l: len(l) == 24 and l[1] == "─" * 80 and consistent(l),
                  "the view redrawn at 80x24")

        term.key("q")
        self.assert_restored(term, d)
        self.assertEqual(d.stop(), 0)

    def test_view_says_stale_and_gone_and_ctrl_c_restores(self):
        d = self.start(*ARGS)
        d.wait_tick(START_TICK + 1)
        term = self.open_watch(d, "--max-age", "1.5")
        term.wait(lambda lines: TITLE_RE.search(lines[0]) if lines else None, "the lattice")
        self.assertEqual(d.stop(), 0)
        term.wait(lambda l: shows("STALE: no new cycle for")(l)
                  and shows("waiting for the daemon")(l), "the stale warning")

        os.unlink(d.state_path)
        term.wait(lambda l: shows("No such file or directory")(l)
                  and not any("strand" in line for line in l),
                  "the waiting screen for a missing file, the lattice gone from it")

        term.key("C-c")
        self.assert_restored(term, d)

    def test_view_follows_a_renamed_ancestor_of_the_state_directory(self):
        d = self.start(*ARGS)
        d.wait_tick(START_TICK + 1)
        self.assertEqual(d.stop(), 0)
        term = self.open_watch(d, "--max-age", "3600")
        term.wait(lambda lines: TITLE_RE.search(lines[0]) if lines else None, "the lattice")

        # The state file's grandparent moves away: no event reaches a watch
        # on the state directory, yet the path now leads nowhere.
        old = d.run_dir + ".old"
        os.rename(d.run_dir, old)
        term.wait(shows("No such file or directory"), "the waiting screen after the move")
        # A new tree at the old path, as a daemon started anew would make it.
        shutil.copytree(old, d.run_dir)
        term.wait(lambda lines: TITLE_RE.search(lines[0]) if lines else None,
                  "the lattice from the new directory")
        term.key("q")
        self.assert_restored(term, d)


if __name__ == "__main__":
    unittest.main()
