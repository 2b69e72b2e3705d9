"""The korvat Python module against files published into a temporary
directory as the daemon publishes them (marker "publishing", slot files,
state file, marker "published", each by a temporary renamed over it):
typed values copied out of the library's buffers, next() and follow()
giving each new cycle once, the descriptor waking a caller's select, every
refusal as an Error with the library's code and message, and a library
whose structs or version do not match refused at import.

Run with KORVAT_READ_LIBRARY naming the built libkorvat-read.so.0 and
PYTHONPATH holding python/ (CTest's python.module does both)."""

import asyncio
import ctypes
import os
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import korvat
from korvat import _abi

SLOT_FILES = 4096
# A tmpfs where there is one, as the daemon's files have: ext4 flushes a
# file renamed over another, which makes 4096 of them take seconds.
SCRATCH = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
LONG = 30.0  # seconds: a bound no loaded machine reaches, for calls that must return

# A state file of the daemon's (--settle 1 --update 1, tick 0x12), with the
# values that change from cycle to cycle made fields.
STATE = """\
LATTICE_VERSION=Kuramoto-Wave-ZQR
REPRESENTATION=(theta,amp) per cell — S1 x R+
ZQR_OPERATOR=L_n(z)=PHI_COEFF*sqrt(Fn*Pn*2^n)*Omega^n*1eff
LATTICE_DIMS=64x64x64+T64
EFFECTIVE_STATES=67108864
LATTICE_STEPS={steps}
LATTICE_GENOME_FP=0x88888888
LATTICE_TICK=0x{tick:08X}
LATTICE_D_BITS=0x{bits:08X}
LATTICE_SUBSTRATE=kuramoto_wave_zqr
PHI_COEFF=0.7427429446246816
LAMBDA_PHI_TICK=6.45579299
OMEGA_TICK=0.86717346
Z_TICK=-0.13282654
ONE_EFF_N0=1.10309377
ONE_EFF_N7=1.09241884
LOCK_STATE=PLUCK
LOCK_K=5.0000
LOCK_DAMP=0.0050
T_SPIN_MAX=11710553.000000
T_FWD_MAX=0.934265
SQRT_PHI_THRESHOLD=1.2720196495140690
OMEGA0=0.000000
KURAMOTO_R=0.03281383
KURAMOTO_PSI=0.56161554
KURAMOTO_BASE_A=T
KURAMOTO_BASE_B=A
KURAMOTO_BASE_C=C
KURAMOTO_BASE_D=G
LATTICE_GLYPH_SYM=2-fold
LATTICE_ACTIVE_MODES={modes}
STRAND_A_L0=0.00000001
STRAND_B_L1=0.00000000
STRAND_C_L2=0.00000000
STRAND_D_L3=0.00000000
STRAND_E_L4=0.00000000
STRAND_F_L5=0.00000000
STRAND_G_L6=0.00000000
STRAND_H_L7=0.00000000
"""


def slot_text(tick, n):
    """Slot file n of the cycle of tick: its own value in every file and cycle."""
    return "%.16f" % (tick + n / 8192.0)


class Publisher:
    """A state directory (run/, holding the marker) and a slots directory
    that cycles are published into as the daemon does."""

    def __init__(self, make=True):
        self.root = tempfile.mkdtemp(prefix="korvat-py-", dir=SCRATCH)
        self.state = os.path.join(self.root, "run", "state")
        self.marker = os.path.join(self.root, "run", "cycle")
        self.slots = os.path.join(self.root, "slots")
        self.run, self.cycle = 1765900000123456789, 0
        self.slots_tick = self.state_tick = None  # the last of this run to publish them
        if make:
            self.make()

    def make(self):
        os.makedirs(os.path.dirname(self.state), exist_ok=True)
        os.makedirs(self.slots, exist_ok=True)

    def close(self):
        shutil.rmtree(self.root)

    def replace(self, path, text):
        tmp = os.path.join(os.path.dirname(path), ".korvat-tmp.%d.test" % os.getpid())
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(text)
        os.rename(tmp, path)

    def marker_text(self, tick, phase, state_tick):
        word = lambda t: "none" if t is None else "0x%08X" % t
        return ("RUN=%d\nCYCLE=%d\nPHASE=%s\nTICK=0x%08X\nSLOTS_TICK=%s\nSTATE_TICK=%s\n"
                "BITS_TICK=none\nPID=4242\n" % (self.run, self.cycle, phase, tick,
                                                word(self.slots_tick), word(state_tick)))

    def state_text(self, tick):
        bits = tick * 0x9E3779B1 & 0xFFFFFFFF
        return STATE.format(steps=20 * tick, tick=tick, bits=bits, modes=bin(bits).count("1"))

    def begin(self, tick):
        """Step 1 of a cycle: the marker says "publishing" until finish()."""
        self.cycle += 1
        self.replace(self.marker, self.marker_text(tick, "publishing", self.state_tick))

    def finish(self, tick, slots=True):
        if slots:
            for n in range(1, SLOT_FILES + 1):
                self.replace(os.path.join(self.slots, str(n)), slot_text(tick, n) + "\n")
            self.slots_tick = tick
        self.replace(self.state, self.state_text(tick))
        self.state_tick = tick
        self.replace(self.marker, self.marker_text(tick, "published", tick))

    def publish(self, tick, slots=True):
        self.begin(tick)
        self.finish(tick, slots)


class PublisherCase(unittest.TestCase):
    def setUp(self):
        self.p = Publisher()
        self.addCleanup(self.p.close)

    def reader(self, p=None, patience=LONG):
        """A reader of p's files; patient, as a publication here takes a while."""
        p = p or self.p
        r = korvat.Reader(p.state, p.slots, patience=patience)
        self.addCleanup(r.close)
        return r

    def later(self, seconds, action):
        """Runs action on a thread after seconds; joined at the test's end."""
        t = threading.Timer(seconds, action)
        t.start()
        self.addCleanup(t.join)


class ReadTest(PublisherCase):
    def test_read_gives_the_cycle_typed_and_as_published(self):
        self.p.publish(0x2A)
        r = self.reader()
        c = r.read(all_slots=True)
        self.assertEqual((c.run, c.cycle, c.tick), (self.p.run, 1, 0x2A))
        self.assertEqual((c.slots_tick, c.state_tick, c.bits_tick, c.pid), (0x2A, 0x2A, None, 4242))
        self.assertEqual((c.slots_current, c.stale_reason, c.skipped), (True, None, 0))
        self.assertAlmostEqual(c.marker_mtime, os.stat(self.p.marker).st_mtime, delta=1e-6)
        self.assertAlmostEqual(c.state_mtime, os.stat(self.p.state).st_mtime, delta=1e-6)

        lines = self.p.state_text(0x2A).splitlines()
        self.assertEqual(list(c.state), [line.split("=", 1)[0] for line in lines])
        self.assertEqual(list(c.state), list(korvat.STATE_KEYS))
        for line in lines:
            key, text = line.split("=", 1)
            with self.subTest(key):
                self.assertEqual(c.state_text[key], text)
                value = c.state[key]
                if text.startswith("0x"):
                    self.assertEqual((type(value), value), (int, int(text, 16)))
                elif text.isdigit():
                    self.assertEqual((type(value), value), (int, int(text)))
                elif text.lstrip("-").replace(".", "", 1).isdigit():
                    self.assertEqual((type(value), value), (float, float(text)))
                else:
                    self.assertEqual(value, text)
        self.assertEqual(c.state["LATTICE_TICK"], 0x2A)
        self.assertEqual(c.state["LATTICE_D_BITS"], 0x2A * 0x9E3779B1 & 0xFFFFFFFF)

        texts = [slot_text(0x2A, n) for n in range(1, SLOT_FILES + 1)]
        self.assertEqual(list(c.amplitude_texts), texts[:32])
        self.assertEqual(list(c.amplitudes), [float(t) for t in texts[:32]])
        self.assertEqual(list(c.slot_texts), texts)
        self.assertEqual(list(c.slots), [float(t) for t in texts])
        self.assertIsNone(r.read().slots, "slots only when asked for")

    def test_a_cycle_is_a_copy_that_later_reads_leave_alone(self):
        self.p.publish(1)
        r = self.reader()
        first = r.read(all_slots=True)
        self.p.publish(2)
        second = r.next(0, all_slots=True)
        self.assertEqual((first.tick, second.tick), (1, 2))
        self.assertEqual(first.state["LATTICE_TICK"], 1)
        self.assertEqual(first.state_text["LATTICE_TICK"], "0x00000001")
        self.assertEqual(first.amplitudes[0], float(slot_text(1, 1)))
        self.assertEqual(first.slots[4095], float(slot_text(1, 4096)))
        self.assertNotEqual(first, second)
        with self.assertRaises(TypeError):
            first.state["LATTICE_TICK"] = 2  # read-only

    def test_slots_of_another_cycle_give_the_cycle_marked_stale(self):
        self.p.publish(5)
        self.p.publish(6, slots=False)  # SLOTS_TICK stays 5
        c = self.reader().read()
        self.assertEqual((c.tick, c.state_tick, c.slots_tick), (6, 6, 5))
        self.assertFalse(c.slots_current)
        self.assertIn("the slot files are not the state file's cycle", c.stale_reason)
        self.assertIn("0x00000005", c.stale_reason)

    def test_each_refusal_raises_its_error_with_code_and_message(self):
        def unpublished(p):
            os.unlink(p.marker)

        def malformed(p):
            with open(p.state) as f:
                text = f.read()
            p.replace(p.state, text.replace("LOCK_STATE=", "LOCK="))

        def no_slots(p):
            shutil.rmtree(p.slots)

        def stuck(p):
            p.begin(2)  # and never finish

        cases = [
            # name, change after a first cycle, error, code, part of the message
            ("nothing published", unpublished, korvat.NotPublished, korvat.Status.NOT_PUBLISHED,
             "(nothing published yet)"),
            ("malformed state file", malformed, korvat.Malformed, korvat.Status.MALFORMED,
             "line 17"),
            ("slots directory gone", no_slots, korvat.NotPublished, korvat.Status.NOT_PUBLISHED,
             "slots directory"),
            ("publishing past the patience", stuck, korvat.Publishing, korvat.Status.PUBLISHING,
             "the daemon has been publishing a cycle for"),
        ]
        for name, change, error, code, message in cases:
            with self.subTest(name):
                p = Publisher()
                self.addCleanup(p.close)
                p.publish(1)
                change(p)
                r = self.reader(p, patience=0.05)
                with self.assertRaises(error) as caught:
                    r.read()
                e = caught.exception
                self.assertIsInstance(e, korvat.Error)
                self.assertEqual(e.code, code)
                self.assertIn(message, e.message)
                self.assertEqual(str(e), e.message)
                self.assertNotIn("\n", e.message)

        with self.assertRaises(korvat.BadArgument) as caught:
            korvat.Reader("/" + "x" * 5000, self.p.slots)
        self.assertEqual(caught.exception.code, korvat.Status.BAD_ARGUMENT)
        self.assertIn("bad argument", caught.exception.message)

    def test_a_closed_reader_refuses_every_call(self):
        self.p.publish(1)
        with self.reader() as r:
            r.read()
        for call in (r.read, lambda: r.next(0), r.fileno, lambda: next(r.follow())):
            with self.assertRaises(ValueError):
                call()
        r.close()  # again: nothing


class NextTest(PublisherCase):
    def test_next_with_nothing_new_returns_none_in_its_time(self):
        self.p.publish(1)
        r = self.reader()
        r.read()
        for timeout in (0, 0.3):
            with self.subTest(timeout=timeout):
                start = time.monotonic()
                self.assertIsNone(r.next(timeout))
                took = time.monotonic() - start
                self.assertGreaterEqual(took, timeout)
                self.assertLess(took, timeout + 2.0)

    def test_next_returns_a_cycle_published_while_it_waits(self):
        r = self.reader()
        # None waits without end; a timeout beyond a C int of milliseconds
        # must not wrap: 2^32 + 50 ms passed as an int would be 50 ms.
        for tick, timeout in ((1, None), (2, (2**32 + 50) / 1e3), (3, LONG)):
            with self.subTest(timeout=timeout):
                self.later(0.2, lambda: self.p.publish(tick))
                c = r.next(timeout)
                self.assertIsNotNone(c)
                self.assertEqual((c.tick, c.skipped), (tick, 0))

    def test_next_gives_the_latest_and_says_how_many_were_passed_over(self):
        self.p.publish(1)
        r = self.reader()
        self.assertEqual(r.read().tick, 1)
        for tick in (2, 3, 4):
            self.p.publish(tick)
        c = r.next(0)
        self.assertEqual((c.tick, c.cycle, c.skipped), (4, 4, 2))
        self.assertIsNone(r.next(0), "the same cycle is never returned twice")
        # A new run counts nothing as passed over.
        self.p.run += 1
        self.p.cycle = 9
        self.p.publish(0)
        self.assertEqual(r.next(0).skipped, 0)

    def test_follow_yields_the_current_cycle_then_each_new_one_once(self):
        self.p.publish(1)
        r = self.reader()
        got = []
        for c in r.follow(timeout=LONG):
            got.append(c)
            if c.tick == 12:
                break
            self.later(0.01, lambda t=c.tick + 1: self.p.publish(t))
        self.assertEqual([c.tick for c in got], list(range(1, 13)))
        self.assertEqual([c.cycle for c in got], list(range(1, 13)))
        self.assertEqual([c.skipped for c in got], [0] * 12)

    def test_follow_waits_for_a_first_cycle_and_ends_when_its_timeout_passes(self):
        p = Publisher(make=False)  # no directory yet
        self.addCleanup(p.close)
        r = self.reader(p)

        def daemon():
            p.make()
            p.publish(7)

        # The timeout is generous beside the 0.3 s so that a loaded machine
        # (the sanitizer builds, a parallel ctest) still publishes within it.
        self.later(0.3, daemon)
        start = time.monotonic()
        got = [c.tick for c in r.follow(timeout=3.0)]
        took = time.monotonic() - start
        self.assertEqual(got, [7])
        self.assertGreaterEqual(took, 3.3)
        self.assertLess(took, 3.3 + LONG)
        # A reader that has returned a cycle goes on from it.
        p.publish(8)
        self.assertEqual([c.tick for c in r.follow(timeout=0.1)], [8])

    def test_descriptor_wakes_select_when_a_cycle_is_published(self):
        self.p.publish(1)
        r = self.reader()
        r.read()
        with selectors.DefaultSelector() as sel:
            sel.register(r.fileno(), selectors.EVENT_READ)
            if sel.select(0):  # a new descriptor may wake once, for what came before it
                self.assertIsNone(r.next(0), "a wake-up without a new cycle")
            self.assertEqual(sel.select(0.05), [], "quiet while nothing is published")
            self.later(0.1, lambda: self.p.publish(2))
            self.assertEqual(len(sel.select(LONG)), 1)
            c = None
            while c is None:  # the marker's two renames may wake it twice
                c = r.next(0)
                if c is None:
                    self.assertEqual(len(sel.select(LONG)), 1)
            self.assertEqual(c.tick, 2)

    def test_descriptor_serves_an_asyncio_loop(self):
        self.p.publish(1)
        r = self.reader()
        r.read()

        async def first_new_cycle():
            loop = asyncio.get_running_loop()
            got = loop.create_future()

            def on_cycle():
                c = r.next(0)
                if c is not None and not got.done():
                    got.set_result(c)

            loop.add_reader(r.fileno(), on_cycle)
            try:
                self.later(0.1, lambda: self.p.publish(2))
                return await asyncio.wait_for(got, LONG)
            finally:
                loop.remove_reader(r.fileno())

        self.assertEqual(asyncio.run(first_new_cycle()).tick, 2)

    def test_ctrl_c_ends_a_wait_without_end(self):
        self.p.publish(1)
        script = ("import korvat, sys; r = korvat.Reader(*sys.argv[1:]); r.read(); "
                  "print('waiting', flush=True); r.next()")
        proc = subprocess.Popen([sys.executable, "-c", script, self.p.state, self.p.slots],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for end in (proc.stderr.close, proc.stdout.close, proc.wait, proc.kill):
            self.addCleanup(end)
        self.assertEqual(proc.stdout.readline(), b"waiting\n")
        time.sleep(0.3)
        proc.send_signal(signal.SIGINT)
        _, err = proc.communicate(timeout=LONG)
        self.assertIn(b"KeyboardInterrupt", err)

    def test_close_from_another_thread_ends_a_wait(self):
        self.p.publish(1)
        r = self.reader()
        self.later(0.2, r.close)
        start = time.monotonic()
        with self.assertRaises(ValueError):
            r.next()
        self.assertLess(time.monotonic() - start, LONG)


class ShortState(ctypes.Structure):
    """korvat_state with one value of real[] (8 bytes) missing."""
    _fields_ = [(n, t) for n, t in _abi.State._fields_ if n != "real"] + [
        ("real", ctypes.c_double * (_abi.STATE_LINES - 1))]


class LibraryCheckTest(unittest.TestCase):
    def test_a_mirror_of_another_size_is_refused(self):
        _abi.check_struct_sizes(korvat._lib)  # the module's own mirrors pass
        self.assertEqual(ctypes.sizeof(ShortState), ctypes.sizeof(_abi.State) - 8)
        mirrors = dict(_abi.MIRRORS)
        mirrors[2] = ("struct korvat_state", ShortState)
        with self.assertRaises(ImportError) as caught:
            _abi.check_struct_sizes(korvat._lib, mirrors)
        self.assertIsInstance(caught.exception, korvat.LibraryMismatch)
        size = korvat._lib.korvat_struct_size(2)
        self.assertIn("struct korvat_state is %d bytes" % size, str(caught.exception))
        self.assertIn("mirror of it %d" % (size - 8), str(caught.exception))

    def test_a_library_older_than_0_2_0_is_refused(self):
        class Fake:
            def __init__(self, version):
                self.korvat_version = lambda: version

        for version, ok in ((b"0.2.0", True), (b"0.10.0", True), (b"1.0.0", True),
                            (b"0.1.9", False), (b"0.1", False), (b"", False)):
            with self.subTest(version=version):
                if ok:
                    _abi.check_version(Fake(version))
                else:
                    with self.assertRaises(korvat.LibraryMismatch):
                        _abi.check_version(Fake(version))

    def test_import_fails_with_importerror_on_a_library_it_cannot_use(self):
        for library, message in (("/nonexistent/libkorvat-read.so.0", "cannot use"),
                                 ("libc.so.6", "korvat_open")):
            with self.subTest(library=library):
                r = subprocess.run(
                    [sys.executable, "-c", "import korvat"], capture_output=True, timeout=60,
                    env=dict(os.environ, KORVAT_READ_LIBRARY=library))
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(b"ImportError: korvat: cannot use " + library.encode(), r.stderr)
                self.assertIn(message.encode(), r.stderr)


if __name__ == "__main__":
    unittest.main()
