"""Runs the real korvat binary for the end-to-end tests.

Each daemon runs in a private mount namespace with its own /run and /sys,
bind-mounted from fresh temporary directories, so the machine's /run/lattice
and /sys/phi are never touched while the test reads the same files from
outside. Standard error is read line by line on a thread; the tests wait for
lines or for the state file to reach a tick, never for a fixed time.
"""

import collections
import math
import os
import re
import signal
import subprocess
import tempfile
import threading
import time
import unittest

KORVAT_BIN = os.environ.get("KORVAT_BIN", "")
TIMEOUT = 120.0  # seconds; generous, the machine is shared
POLL = 0.005     # seconds between two reads of a polled file

SLOT_FILES = 4096
STATE_LINES = 39
TMP_PREFIX = ".korvat-tmp."  # the daemon's temporaries: TMP_PREFIX + "<pid>.<tag>"
SQRT_PHI = 1.2720196495140690
# The daemons' trees, slots directory included, go on a tmpfs as a
# packaged daemon's do; on a disk the daemon says so at start.
TREE_PARENT = "/dev/shm" if os.path.isdir("/dev/shm") else None

# The daemon becomes this sh by exec, so the child's pid is the daemon's.
_NS_SCRIPT = 'mount --bind "$1" /run && mount --bind "$2" /sys && shift 2 && exec "$@"'
# Runs the daemon as an unprivileged user (after the mounts, which need root).
_SETPRIV = ["setpriv", "--reuid={0}", "--regid={0}", "--clear-groups", "--"]
_UNSHARE = ["unshare", "-m", "--propagation", "private", "sh", "-c"]
# As _NS_SCRIPT, and a third directory over /lattice where the machine has
# one, so that a run without --slots cannot reach the real /lattice/slots;
# -n keeps mount(8) from recording the mounts in the new /run.
_NS_SCRIPT_LATTICE = ('mount -n --bind "$1" /run && mount -n --bind "$2" /sys && '
                      '{ [ ! -d /lattice ] || mount -n --bind "$3" /lattice; } && '
                      'shift 3 && exec "$@"')


def _in_ci():
    return os.environ.get("CI", "").strip().lower() not in ("", "0", "false", "no")


_namespace_verdict = None


def _namespace_problem():
    """None when a private mount namespace with our own /run can be made."""
    global _namespace_verdict
    if _namespace_verdict is None:
        with tempfile.TemporaryDirectory() as d:
            try:
                r = subprocess.run(_UNSHARE + ['mount --bind "$1" /run', "probe", d],
                                   capture_output=True, timeout=60)
                _namespace_verdict = (r.stderr.decode(errors="replace").strip()
                                      or "exit status %d" % r.returncode) if r.returncode else ""
            except (OSError, subprocess.TimeoutExpired) as e:
                _namespace_verdict = str(e)
    return _namespace_verdict or None


def runs_executable(pid, path):
    """Whether process pid runs the file at path: the same device and inode.
    The text of /proc/PID/exe is no proof, as it differs in a chroot (where
    it names the file as the host sees it) and after a bind mount."""
    try:
        running = os.stat("/proc/%d/exe" % pid)
    except OSError:
        return False
    wanted = os.stat(path)
    return (running.st_dev, running.st_ino) == (wanted.st_dev, wanted.st_ino)


def _exe_text(pid):
    try:
        return os.readlink("/proc/%d/exe" % pid)
    except OSError as e:
        return "(%s)" % e.strerror


class DaemonTestCase(unittest.TestCase):
    """Base class: skips (outside CI) or fails (under CI) without namespaces."""

    @classmethod
    def setUpClass(cls):
        if not KORVAT_BIN or not os.access(KORVAT_BIN, os.X_OK):
            raise RuntimeError("KORVAT_BIN must name the korvat binary, got %r" % KORVAT_BIN)
        problem = _namespace_problem()
        if problem:
            if _in_ci():
                raise RuntimeError("CI is set but no private mount namespace can be made: "
                                   + problem)
            raise unittest.SkipTest("private mount namespaces unavailable (unshare -m: %s); "
                                    "the daemon is never run against the real /run and /sys"
                                    % problem)

    def start(self, *args, **kwargs):
        d = Daemon(*args, **kwargs)
        self.addCleanup(d.close)
        return d


class State:
    """One complete state file: its 39 lines in order, and by key."""

    def __init__(self, text):
        self.text = text
        self.lines = text.split("\n")[:-1]
        self.pairs = [line.split("=", 1) for line in self.lines]
        self.by_key = dict(self.pairs)

    def __getitem__(self, key):
        return self.by_key[key]

    def hex(self, key):
        return int(self[key], 16)

    @property
    def tick(self):
        return self.hex("LATTICE_TICK")


def parse_state(data):
    """A State for complete file contents, None for a file caught mid-rewrite."""
    if not data.endswith(b"\n"):
        return None
    text = data.decode("utf-8", errors="replace")
    if text.count("\n") != STATE_LINES:
        return None
    return State(text)


class Daemon:
    """One korvat process with private /run, /sys and slots directory.

    prepare(daemon), if given, runs once the temporary tree exists and before
    the daemon starts: it may fill, chown or mount over run_dir, sys_dir and
    slots_dir (mounts through daemon.mount, so close() undoes them). user runs
    the daemon under that uid and gid. close_log_after closes the read end of
    the daemon's standard error after the first line that matches it.
    launcher, if given, is the command that starts the daemon in its place
    (it gets the daemon's arguments, e.g. through make); the daemon is then
    a child of self.proc, not self.proc itself. tree, another Daemon whose
    process has ended, makes this one a restart on that one's tree (its
    /run, /sys and slots directory as they were left); the tree stays
    that one's, removed by its close()."""

    def __init__(self, *args, sys_phi=True, slots=None, threads=2, prepare=None, user=None,
                 close_log_after=None, launcher=None, tree=None):
        self._tmp = None if tree else tempfile.TemporaryDirectory(prefix="korvat-e2e-",
                                                                  dir=TREE_PARENT)
        self._mounted = []
        root = tree.root if tree else self._tmp.name
        self.root = root
        self.run_dir = os.path.join(root, "run")
        self.sys_dir = os.path.join(root, "sys")
        if not tree:
            os.mkdir(self.run_dir)
            os.mkdir(self.sys_dir)
            if sys_phi:
                os.mkdir(os.path.join(self.sys_dir, "phi"))
        if slots is None:
            slots = tree.slots_dir if tree else os.path.join(root, "slots")
        self.slots_dir = slots
        self.state_path = os.path.join(self.run_dir, "lattice", "state")
        self.bit_word_path = os.path.join(self.sys_dir, "phi", "d_bits_in")
        self.argv = ["--slots", self.slots_dir] + [str(a) for a in args]

        run_as = [a.format(user) for a in _SETPRIV] if user is not None else []
        env = dict(os.environ, OMP_NUM_THREADS=str(threads))
        try:
            if prepare is not None:
                prepare(self)
            self.proc = subprocess.Popen(
                _UNSHARE + [_NS_SCRIPT, "korvat-ns", self.run_dir, self.sys_dir]
                + run_as + (launcher(self) if launcher else [KORVAT_BIN] + self.argv),
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                env=env)
        except BaseException:
            self._release_tree()
            raise
        self._close_log_after = re.compile(close_log_after) if close_log_after else None
        self._lines = []
        self._eof = False
        self._cond = threading.Condition()
        self._reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._reader.start()

    # --- standard error -------------------------------------------------

    def _read_stderr(self):
        for raw in self.proc.stderr:
            line = raw.decode("utf-8", errors="replace")
            with self._cond:
                self._lines.append(line)
                self._cond.notify_all()
            if self._close_log_after and self._close_log_after.search(line):
                self.proc.stderr.close()  # the daemon's next log write meets a closed pipe
                break
        with self._cond:
            self._eof = True
            self._cond.notify_all()

    def wait_log_closed(self, timeout=TIMEOUT):
        """Waits until stderr is read to its end or closed on our side."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while not self._eof:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("stderr still open; so far:\n" + "".join(self._lines))
                self._cond.wait(left)

    @property
    def lines(self):
        """Every stderr line so far, each with its newline."""
        with self._cond:
            return list(self._lines)

    def stderr_text(self):
        return "".join(self.lines)

    def wait_line(self, pattern, start=0, timeout=TIMEOUT):
        """Index of the first stderr line at or after start matching pattern."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            i = start
            while True:
                while i < len(self._lines):
                    if rx.search(self._lines[i]):
                        return i
                    i += 1
                left = deadline - time.monotonic()
                if self._eof or left <= 0:
                    raise AssertionError("no stderr line matching %r (%s); stderr so far:\n%s"
                                         % (pattern, "daemon ended" if self._eof else "timeout",
                                            "".join(self._lines)))
                self._cond.wait(left)

    def cpu_seconds(self):
        """Time the daemon's main thread has spent on a CPU so far."""
        task = "/proc/%d/task/%d/" % (self.proc.pid, self.proc.pid)
        try:
            with open(task + "schedstat") as f:
                return int(f.read().split()[0]) / 1e9
        except FileNotFoundError:  # a kernel without scheduler statistics
            with open(task + "stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def wait_busy(self, seconds, timeout=TIMEOUT):
        """Waits until the main thread has run `seconds` more on a CPU. After a
        log line, that shows it has moved on to work that takes that long;
        seeing the line alone does not, the line is written just before."""
        start = self.cpu_seconds()
        deadline = time.monotonic() + timeout
        while self.cpu_seconds() - start < seconds:
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("daemon not busy for %.2f s; stderr:\n%s"
                                     % (seconds, self.stderr_text()))
            time.sleep(POLL)

    # --- signals and exit -----------------------------------------------

    def send(self, sig):
        """Sends sig to the daemon itself, after checking the pid is korvat's."""
        if not runs_executable(self.proc.pid, KORVAT_BIN):
            raise AssertionError("pid %d runs %s, not %s"
                                 % (self.proc.pid, _exe_text(self.proc.pid), KORVAT_BIN))
        os.kill(self.proc.pid, sig)

    def stop(self, *sigs, timeout=TIMEOUT):
        """Sends the signals (SIGTERM if none) in turn and returns the exit status."""
        for sig in sigs or (signal.SIGTERM,):
            self.send(sig)
        return self.wait_exit(timeout)

    def wait_exit(self, timeout=TIMEOUT):
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("daemon did not exit within %.0f s; stderr:\n%s"
                                 % (timeout, self.stderr_text()))
        self._reader.join(timeout)
        return status

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._reader.join(10)
        self.proc.stderr.close()
        self._release_tree()

    def _release_tree(self):
        for target in reversed(self._mounted):
            subprocess.run(["umount", "--lazy", target], capture_output=True)
        self._mounted.clear()
        if self._tmp:
            self._tmp.cleanup()

    # --- mounts -----------------------------------------------------------

    def mount(self, *args):
        """Runs mount(8) outside the daemon's namespace; the last argument is
        the mount point, which close() unmounts. A daemon started after it
        sees a copy of the mount; a tmpfs's size is shared with that copy."""
        subprocess.run(["mount"] + list(args), check=True, capture_output=True)
        if args[-1] not in self._mounted:  # a remount adds no mount
            self._mounted.append(args[-1])

    def in_namespace(self, *cmd):
        """Runs cmd inside the daemon's mount namespace, e.g. to change a mount
        the daemon sees without touching the copy outside."""
        subprocess.run(["nsenter", "--target", str(self.proc.pid), "--mount", "--"] + list(cmd),
                       check=True, capture_output=True)

    # --- published files ------------------------------------------------

    def read_state(self):
        """The state file if present and complete, else None."""
        try:
            with open(self.state_path, "rb") as f:
                return parse_state(f.read())
        except FileNotFoundError:
            return None

    def wait_state(self, accept, timeout=TIMEOUT):
        """Polls the state file until accept(state) holds and returns that state."""
        deadline = time.monotonic() + timeout
        while True:
            s = self.read_state()
            if s is not None and accept(s):
                return s
            if self.proc.poll() is not None:
                raise AssertionError("daemon exited (status %d) before the state file got "
                                     "there; stderr:\n%s" % (self.proc.returncode,
                                                             self.stderr_text()))
            if time.monotonic() > deadline:
                raise AssertionError("state file did not get there within %.0f s; last:\n%s"
                                     % (timeout, s.text if s else None))
            time.sleep(POLL)

    def wait_tick(self, tick, timeout=TIMEOUT):
        return self.wait_state(lambda s: s.tick == tick & 0xFFFFFFFF, timeout)

    def states_until(self, last_tick, timeout=TIMEOUT):
        """Every distinct state file seen, polled until one shows last_tick."""
        seen = []
        deadline = time.monotonic() + timeout

        def accept(s):
            if not seen or seen[-1].text != s.text:
                seen.append(s)
            return s.tick == last_tick

        self.wait_state(accept, max(0.0, deadline - time.monotonic()))
        return seen

    def read_slot(self, n):
        with open(os.path.join(self.slots_dir, str(n)), "rb") as f:
            return f.read()

    def read_slots(self):
        """Slot files 1..4096 as bytes; call it while nothing rewrites them."""
        return [self.read_slot(n) for n in range(1, SLOT_FILES + 1)]

    def read_bit_word(self):
        with open(self.bit_word_path, "rb") as f:
            return f.read()

    def temporaries(self):
        """Publishing temporaries in the slots directory and /run/lattice."""
        found = []
        for d in (self.slots_dir, os.path.dirname(self.state_path)):
            if os.path.isdir(d):
                found += [os.path.join(d, n) for n in os.listdir(d) if n.startswith(TMP_PREFIX)]
        return found


Run = collections.namedtuple("Run", "status stdout stderr created")


def stopped_daemon(tick, *args):
    """A daemon run with args until its state file shows tick, then stopped
    in order; its files stay to be read until close(). Closed again if any
    of that fails."""
    daemon = Daemon(*args)
    try:
        daemon.wait_tick(tick)
        if daemon.stop() != 0:
            raise RuntimeError("daemon failed:\n" + daemon.stderr_text())
    except BaseException:
        daemon.close()
        raise
    return daemon


def run_to_exit(*args, stdout=subprocess.PIPE, timeout=30.0):
    """Runs korvat with exactly these arguments (no --slots is added; "{root}"
    in one names the temporary tree, also its working directory) with private
    /run, /sys (with /sys/phi) and, where the machine has one, /lattice, and
    waits for it to exit. Returns its exit status, standard output and error
    (bytes; stdout is None when redirected) and the paths that appeared in the
    tree, relative to it and sorted. A run still going at the timeout is
    killed and fails the test."""
    with tempfile.TemporaryDirectory(prefix="korvat-e2e-") as root:
        dirs = [os.path.join(root, name) for name in ("run", "sys", "lattice")]
        for d in dirs + [os.path.join(root, "sys", "phi")]:
            os.mkdir(d)

        def tree():
            return {os.path.relpath(os.path.join(top, name), root)
                    for top, subdirs, files in os.walk(root) for name in subdirs + files}

        before = tree()
        cmd = (_UNSHARE + [_NS_SCRIPT_LATTICE, "korvat-ns"] + dirs
               + [KORVAT_BIN] + [str(a).format(root=root) for a in args])
        try:
            r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=stdout,
                               stderr=subprocess.PIPE, cwd=root, timeout=timeout)
        except subprocess.TimeoutExpired as e:
            raise AssertionError("korvat %s still ran after %.0f s; created %s; stderr:\n%s"
                                 % (" ".join(map(str, args)), timeout, sorted(tree() - before),
                                    (e.stderr or b"").decode(errors="replace")))
        return Run(r.returncode, r.stdout, r.stderr, sorted(tree() - before))


# --- expected texts -------------------------------------------------------

PHI = 1.618033988749895
PHI_INV = 0.6180339887498949
LN_PHI = math.log(PHI)
LN2 = 0.6931471805599453

LOCK_K = {"PLUCK": "5.0", "SUSTAIN": "3.0", "FINETUNE": "2.0", "LOCK": "1.8"}
LOCK_DAMP = {"PLUCK": "0.0050", "SUSTAIN": "0.0080", "FINETUNE": "0.0100", "LOCK": "0.0120"}


def tick_arg(tick):
    return float(tick) if tick else 1.0


def lambda_phi(x):
    return math.log((x * LN2) / LN_PHI) / LN_PHI - 0.5 * PHI_INV


def omega_phi(x):
    if x <= 0:
        return 0.5
    lam = lambda_phi(x)
    f = lam - math.floor(lam)
    return (math.sin((f * math.pi) * PHI) + 1.0) * 0.5


def lock_from_spin(spin):
    """The lock state name for a spin maximum printed at 4 or 6 decimals, or
    None when the printed value sits on a threshold and cannot tell."""
    if spin.lstrip("-") == "nan":
        return "LOCK"  # a maximum that is not a number passes no threshold
    v = float(spin)
    half = 0.5 * 10.0 ** -(len(spin) - spin.index(".") - 1)
    for limit, above in ((1.0, "PLUCK"), (0.1, "SUSTAIN"), (0.01, "FINETUNE")):
        if abs(v - limit) <= half:
            return None
        if v > limit:
            return above
    return "LOCK"


def real(decimals, sign=False, nan=False):
    """Pattern of printf's %.<decimals>f of a double, with an optional minus
    sign; with nan, also the text printf gives a NaN ("nan" or "-nan")."""
    rx = ("-?" if sign else "") + r"\d+\.\d{%d}" % decimals
    return "(?:%s|-?nan)" % rx if nan else rx


def banner(genome, tick, omega0, settle, slots, nan=False):
    """Expected stderr lines 1..16 by number; 14 is a pattern, the rest text.
    With nan, the Kuramoto figure of line 14 may be a NaN."""
    return {
        1: "[korvat] Kuramoto-wave substrate — ZQR-grounded\n",
        2: "[korvat] 𝓛ₙ(z) = φ^(-1/φ)·√(Fₙ·Pₙ·2ⁿ)·Ωⁿ·1_eff   z=Ω(tick)-1\n",
        3: "[korvat] PHI_COEFF=φ^(-1/φ)=0.7427429446  (≠ √φ=1.2720196495)\n",
        4: "[korvat] Λ_φ(x)=ln(x·ln2/lnφ)/lnφ-1/2φ  Ω(x)=(1+sin(π·{Λ}·φ))/2\n",
        5: "[korvat] 1_eff(i)=1+δ  δ=|cos(π·β·φ)|·ln(Pₙ)/φ^(n+β)\n",
        6: "[korvat] Adaptive lock: PLUCK→SUSTAIN→FINETUNE→LOCK via T_SPIN\n",
        7: "[korvat] 64³=262144 cells  R=30.000  T=64  States=67108864\n",
        8: "[korvat] Memory: 10.0 MB\n",
        9: "[korvat] genome_fp=0x%08X  tick=0x%08X  ω₀=%.4f\n" % (genome, tick, omega0),
        10: "[korvat] OpenMP: 2 threads\n",
        11: "[korvat] Precomputing geometry shells...\n",
        12: "[korvat] shells: drive=55184 (21.1%), dslot=499736\n",
        13: "[korvat] Settling (%d steps — PLUCK phase)...\n" % settle,
        14: re.compile(r"\[korvat\] Post-settle: state=(PLUCK|SUSTAIN|FINETUNE|LOCK) "
                       r"kur_R=(%s) bases: E=[ACGT] F=[ACGT] G=[ACGT] H=[ACGT]\n"
                       % real(4, nan=nan)),
        15: "[korvat] Ω(tick=0)=0.878091  1_eff(n=0)=1.103094  1_eff(n=7)=1.092419\n",
        16: "[korvat] Running — %s\n" % slots,
    }


def status_re(nan=False):
    """A status line; with nan, the figures read from the lattice may be NaNs."""
    return re.compile(
        r"\[korvat\] step=(?P<step>\d+) bits=0x(?P<bits>[0-9A-F]{8}) "
        r"Ω=(?P<omega>-?\d+\.\d{4}) z=(?P<z>-?\d+\.\d{4}) (?P<lock>PLUCK|SUSTAIN|FINETUNE|LOCK) "
        r"K=(?P<k>\d+\.\d) \[E=[ACGT] F=[ACGT] G=[ACGT] H=[ACGT]\] "
        r"spin=(?P<spin>%s) D1=(?P<d1>%s)\|D17=(?P<d17>%s)\n"
        % (real(4, nan=nan), real(3, nan=nan), real(3, nan=nan)))


STATUS_RE = status_re()

CLOSING_RE = re.compile(r"\[korvat\] stopped step=(?P<step>\d+) writes=(?P<writes>\d+)\n")


def closing(line):
    """(step, writes) of a closing line; fails on any other line."""
    m = CLOSING_RE.fullmatch(line)
    if not m:
        raise AssertionError("not a closing line: %r" % line)
    return int(m["step"]), int(m["writes"])


def assert_full(test, rx, line, msg=None):
    """Fails unless the compiled pattern matches the whole line."""
    if not rx.fullmatch(line):
        test.fail("%r does not match %r%s" % (line, rx.pattern, " (%s)" % msg if msg else ""))


def check_log(test, daemon, genome, tick, omega0, settle, nan=False, also=None):
    """Checks the whole stderr of a stopped daemon: the banner, only status
    lines after it, and the closing line last. Returns (step, writes). With
    nan, figures read from the lattice may be NaNs; lines after the banner
    that match the pattern also (the daemon's own lines about a fault the
    test made) are left out."""
    lines = daemon.lines
    if also is not None:
        rx = re.compile(also)
        lines = lines[:16] + [l for l in lines[16:-1] if not rx.search(l)] + lines[-1:]
    test.assertGreaterEqual(len(lines), 17, daemon.stderr_text())
    status = status_re(nan)
    for n, want in banner(genome, tick, omega0, settle, daemon.slots_dir, nan).items():
        if isinstance(want, str):
            test.assertEqual(lines[n - 1], want, "stderr line %d" % n)
        else:
            assert_full(test, want, lines[n - 1], "stderr line %d" % n)
    for line in lines[16:-1]:
        assert_full(test, status, line)
    step, writes = closing(lines[-1])
    test.assertEqual(len(lines) - 17, writes // 10, "one status line per ten cycles")
    return step, writes


def _state_format(genome, omega0, nan=False):
    fixed = lambda text: re.escape(text)
    num = lambda decimals: r"\d+\.\d{%d}" % decimals
    # Figures read from the lattice, which may be NaNs.
    lattice = lambda decimals, sign=False: real(decimals, sign, nan)
    return [
        fixed("LATTICE_VERSION=Kuramoto-Wave-ZQR"),
        fixed("REPRESENTATION=(theta,amp) per cell — S1 x R+"),
        fixed("ZQR_OPERATOR=L_n(z)=PHI_COEFF*sqrt(Fn*Pn*2^n)*Omega^n*1eff"),
        fixed("LATTICE_DIMS=64x64x64+T64"),
        fixed("EFFECTIVE_STATES=67108864"),
        r"LATTICE_STEPS=(0|[1-9]\d*)",
        fixed("LATTICE_GENOME_FP=0x%08X" % genome),
        r"LATTICE_TICK=0x[0-9A-F]{8}",
        r"LATTICE_D_BITS=0x[0-9A-F]{8}",
        fixed("LATTICE_SUBSTRATE=kuramoto_wave_zqr"),
        fixed("PHI_COEFF=0.7427429446246816"),
        r"LAMBDA_PHI_TICK=-?" + num(8),
        r"OMEGA_TICK=" + num(8),
        r"Z_TICK=-?" + num(8),
        fixed("ONE_EFF_N0=1.10309377"),
        fixed("ONE_EFF_N7=1.09241884"),
        r"LOCK_STATE=(PLUCK|SUSTAIN|FINETUNE|LOCK)",
        r"LOCK_K=" + num(4),
        r"LOCK_DAMP=" + num(4),
        r"T_SPIN_MAX=" + lattice(6),
        r"T_FWD_MAX=" + lattice(6),
        fixed("SQRT_PHI_THRESHOLD=1.2720196495140690"),
        fixed("OMEGA0=%.6f" % omega0),
        r"KURAMOTO_R=" + lattice(8),
        r"KURAMOTO_PSI=" + lattice(8, sign=True),
    ] + ["KURAMOTO_BASE_%s=[ACGT]" % c for c in "ABCD"] + [
        r"LATTICE_GLYPH_SYM=(void|2-fold|3-fold|4-fold|6-fold|8-fold)",
        r"LATTICE_ACTIVE_MODES=(\d|[12]\d|3[0-2])",
    ] + ["STRAND_%s_L%d=%s" % (c, i, lattice(8)) for i, c in enumerate("ABCDEFGH")]


def glyph(modes):
    for top, name in ((2, "void"), (7, "2-fold"), (13, "3-fold"), (19, "4-fold"),
                      (25, "6-fold")):
        if modes <= top:
            return name
    return "8-fold"


def check_state(test, s, genome, omega0, nan=False):
    """Checks one state file on its own: every line in its place and format,
    and the values that follow from others in the same file. With nan,
    figures read from the lattice may be NaNs."""
    formats = _state_format(genome, omega0, nan)
    test.assertEqual(len(s.lines), len(formats), s.text)
    for n, (line, fmt) in enumerate(zip(s.lines, formats), 1):
        test.assertRegex(line, "^" + fmt + "$", "state line %d" % n)

    x = tick_arg(s.tick)
    test.assertEqual(s["LAMBDA_PHI_TICK"], "%.8f" % lambda_phi(x))
    test.assertEqual(s["OMEGA_TICK"], "%.8f" % omega_phi(x))
    test.assertEqual(s["Z_TICK"], "%.8f" % (omega_phi(x) - 1.0))

    lock = s["LOCK_STATE"]
    test.assertEqual(s["LOCK_K"], LOCK_K[lock] + "000")
    test.assertEqual(s["LOCK_DAMP"], LOCK_DAMP[lock])
    test.assertIn(lock_from_spin(s["T_SPIN_MAX"]), (None, lock), "lock state follows T_SPIN_MAX")

    modes = int(s["LATTICE_ACTIVE_MODES"])
    test.assertEqual(modes, bin(s.hex("LATTICE_D_BITS")).count("1"))
    test.assertEqual(s["LATTICE_GLYPH_SYM"], glyph(modes))
