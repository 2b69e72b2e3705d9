"""Read what the korvat daemon publishes: one consistent cycle at a time.

korvat rewrites its slot files, its state file and its cycle marker every
cycle while other processes read them. This module reads them through
libkorvat-read, the same library korvatctl uses, so each Cycle it returns
holds the marker, the state file and the slot files of one and the same
cycle (korvat_read(3) and reading.md, in the korvat-dev package, are that
contract).

    import korvat

    with korvat.Reader() as r:                  # the daemon's default paths
        c = r.read()                            # the cycle published now
        print(c.tick, c.state["LOCK_STATE"], c.amplitudes[0])
        for c in r.follow():                    # this one, then each new one
            print(c.cycle, c.state["LATTICE_D_BITS"], c.skipped)

Reader.next(timeout) waits for the next new cycle (None when none came in
time); Reader.fileno() is a descriptor for a caller's own select, selectors
or asyncio loop, after whose wake-up next(0) takes the cycle without
sleeping. Failures raise Error (or one of its subclasses) with the
library's status in .code and its one-line message, naming the file, in
.message.

The library is libkorvat-read.so.0, or the file the environment variable
KORVAT_READ_LIBRARY names. Importing this module raises ImportError
(LibraryMismatch) when that library's structs are not the size this module
mirrors them at, or its version is older than 0.2.0.
"""

import ctypes
import dataclasses
import enum
import math
import os
import threading
import time
import types
import weakref
from typing import Mapping, Optional, Tuple, Union

from . import _abi
from ._abi import LibraryMismatch

__all__ = ["Reader", "Cycle", "Status", "Error", "NotPublished", "BadArgument", "Publishing",
           "Malformed", "SystemFailure", "LibraryMismatch", "STATE_KEYS", "STATE_PATH",
           "SLOTS_DIR", "library_version"]

LibraryMismatch.__module__ = __name__
_lib = _abi.load()

STATE_PATH = "/run/lattice/state"  # where the daemon publishes unless told otherwise
SLOTS_DIR = "/lattice/slots"
STATE_KEYS = tuple(_lib.korvat_state_key(i).decode("ascii") for i in range(_abi.STATE_LINES))
"""The state file's 39 keys, in the file's order."""
_KINDS = tuple(_lib.korvat_state_kind(i) for i in range(_abi.STATE_LINES))

# The longest single wait handed to the library. A wait inside a C call
# holds back Python's signal handlers (Ctrl-C) until it returns, and a
# C int of milliseconds ends at 24.8 days: longer waits go in slices.
_SLICE_MS = 250


def library_version():
    """The version of the libkorvat-read in use, as "0.2.0"."""
    return _lib.korvat_version().decode("ascii", "replace")


class Status(enum.IntEnum):
    """The library's results (enum korvat_status); an Error's .code."""
    OK = _abi.OK
    NOT_PUBLISHED = _abi.NOT_PUBLISHED
    BAD_ARGUMENT = _abi.BAD_ARGUMENT
    SLOTS_STALE = _abi.SLOTS_STALE
    PUBLISHING = _abi.PUBLISHING
    MALFORMED = _abi.MALFORMED
    TIMED_OUT = _abi.TIMED_OUT
    SYSTEM = _abi.SYSTEM


class Error(Exception):
    """A read that gave no cycle. .code is the library's Status, .message
    its one line about it (it names the file at fault)."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = Status(code) if code in Status._value2member_map_ else code
        self.message = message


class NotPublished(Error):
    """Nothing published yet (the message ends "(nothing published yet)"),
    or a file or the slots directory missing or unreadable."""


class BadArgument(Error):
    """A path the library refuses (too long)."""


class Publishing(Error):
    """The daemon has been in the middle of publishing a cycle for longer
    than the reader's patience: stopped or stuck (the message says for how
    long, and whether its PID runs)."""


class Malformed(Error):
    """A file is not in the form the daemon writes (the message says which
    line or value)."""


class SystemFailure(Error):
    """The system refused something else: inotify, memory."""


_ERRORS = {Status.NOT_PUBLISHED: NotPublished, Status.BAD_ARGUMENT: BadArgument,
           Status.PUBLISHING: Publishing, Status.MALFORMED: Malformed,
           Status.SYSTEM: SystemFailure}


def _error(code, message):
    if not message:
        message = _lib.korvat_strerror(code).decode("utf-8", "replace")
    return _ERRORS.get(code, Error)(code, message)


@dataclasses.dataclass(frozen=True, repr=False)
class Cycle:
    """One cycle's marker, state file and slot files, copied out of the
    library's buffers into plain Python values.

    From the cycle marker:
      run           the daemon's start, ns since the epoch: new with every start
      cycle         how many cycles that daemon had begun to publish
      tick          this cycle's tick
      slots_tick, state_tick, bits_tick
                    the last tick of this run that published all the slot
                    files, the state file, the bit word; None ("none") while
                    the run has not
      pid           the daemon's process ID (None from a daemon that omits it)
      marker_mtime  when the marker was replaced, seconds since the epoch
    From the state file:
      state         each of the 39 keys (STATE_KEYS) to its value: int for
                    counts and "0x..." words, float for fixed-point numbers,
                    str for the rest
      state_text    each key to its text as published
      state_mtime   when the state file was replaced
    From the slot files (slot k is in file k + 1):
      amplitudes, amplitude_texts
                    files 1..32 as floats and as published
      slots, slot_texts
                    files 1..4096 when the read asked for all of them, else None
      slots_current False when the slot files are not this state file's
                    cycle (and must not be shown as its own); stale_reason
                    then says why, else it is None
    From the reader:
      skipped       cycles of this run published since the last one this
                    reader returned and passed over: 0 when it kept up
    """

    run: int
    cycle: int
    tick: int
    slots_tick: Optional[int]
    state_tick: Optional[int]
    bits_tick: Optional[int]
    pid: Optional[int]
    marker_mtime: float
    state: Mapping[str, Union[int, float, str]] = dataclasses.field(hash=False, compare=False)
    state_text: Mapping[str, str] = dataclasses.field(hash=False)
    state_mtime: float
    amplitudes: Tuple[float, ...]
    amplitude_texts: Tuple[str, ...]
    slots_current: bool
    stale_reason: Optional[str]
    skipped: int
    slots: Optional[Tuple[float, ...]] = None
    slot_texts: Optional[Tuple[str, ...]] = None

    def __repr__(self):
        return ("Cycle(run=%d, cycle=%d, tick=0x%08X, slots_current=%s, skipped=%d)"
                % (self.run, self.cycle, self.tick, self.slots_current, self.skipped))


def _tick(has, tick):
    return tick if has else None


def _typed(kind, text, real):
    if kind == _abi.COUNT:
        return int(text)
    if kind == _abi.WORD:
        return int(text, 16)
    if kind == _abi.REAL:
        return real
    return text


def _path(p, default):
    if p is None:
        p = default
    b = os.fsencode(p)
    if b"\0" in b:
        raise ValueError("a path with a NUL byte: %r" % (p,))
    return b


def _milliseconds(seconds, what):
    if seconds < 0 or math.isnan(seconds):
        raise ValueError("%s must be 0 or more seconds, got %r" % (what, seconds))
    return seconds * 1e3


class Reader:
    """A reader of the files the daemon publishes at state_path (its
    directory holds the cycle marker) and slots_dir; None for either is
    the daemon's default (STATE_PATH, SLOTS_DIR). patience is how long, in
    seconds, read() waits for a cycle the daemon is in the middle of
    publishing before it raises Publishing (2 s unless given).

    Opens nothing until the first call. Use it as a context manager, or
    call close(). Its methods may be called from any thread, one call at a
    time (a second waits for the first). Waits go to the library a quarter
    of a second at a time, so a signal (Ctrl-C's KeyboardInterrupt) ends
    them, and so does close() from another thread: the wait in next() or
    follow() then raises ValueError."""

    def __init__(self, state_path=None, slots_dir=None, patience=None):
        state, slots = _path(state_path, STATE_PATH), _path(slots_dir, SLOTS_DIR)
        patience_ms = None if patience is None else _milliseconds(patience, "patience")
        handle = ctypes.c_void_p()
        e = _lib.korvat_open(ctypes.byref(handle), state, slots)
        if e != _abi.OK:
            raise _error(e, "%s: %s, %s" % (_lib.korvat_strerror(e).decode(),
                                            os.fsdecode(state), os.fsdecode(slots)))
        self._handle = handle
        self._close = weakref.finalize(self, _lib.korvat_close, handle)
        self._lock = threading.Lock()   # one library call at a time; close() waits for it
        self._closing = False
        self._buf = _abi.Cycle()
        self._all = None                 # slot files 1..4096, made on first use
        self._last = None                # (run, cycle) of the last cycle returned
        if patience_ms is not None:
            _lib.korvat_set_patience(handle, round(min(patience_ms, 2**31 - 1)))

    def close(self):
        """Frees the reader and its descriptor. Calling it again does nothing."""
        self._closing = True
        with self._lock:
            self._close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def read(self, all_slots=False):
        """The cycle published now. With all_slots, slot files 1..4096 too
        (Cycle.slots). A cycle whose slot files are not its state file's
        is returned with slots_current False, not raised. Raises Error when
        no consistent cycle could be read: NotPublished, Publishing (after
        the patience), Malformed."""
        with self._lock:
            h = self._live()
            if all_slots:
                e = _lib.korvat_read_slots(h, self._buf, self._slots(), _abi.SLOT_FILES)
            else:
                e = _lib.korvat_read(h, self._buf)
            return self._take(h, e, all_slots)

    def next(self, timeout=None, all_slots=False):
        """The next cycle newer than the last this reader returned (for a
        reader that has returned none: than the one published now); the
        latest when several came, with Cycle.skipped saying how many of
        its run were passed over. Never the same cycle twice.

        timeout is in seconds: None waits without end, 0 only looks and
        never sleeps. Returns None when no new cycle was published within
        it. While the daemon is absent or restarting it waits; a daemon
        stopped in the middle of a cycle for longer than the patience
        raises Publishing once, and a later call waits on. Files at fault
        under a published marker raise NotPublished or Malformed, and that
        cycle then counts as returned."""
        deadline = None
        if timeout is not None and not math.isinf(_milliseconds(timeout, "timeout")):
            deadline = time.monotonic() + timeout
        count = _abi.SLOT_FILES if all_slots else 0
        with self._lock:
            h = self._live()
            slots = self._slots() if all_slots else None
            while True:
                ms = _SLICE_MS
                if deadline is not None:
                    left = deadline - time.monotonic()
                    ms = 0 if left <= 0 else min(_SLICE_MS, math.ceil(left * 1e3))
                e = _lib.korvat_next_slots(h, self._buf, slots, count, ms)
                if e != _abi.TIMED_OUT:
                    return self._take(h, e, all_slots)
                if deadline is not None and time.monotonic() >= deadline:
                    return None
                if self._closing:
                    raise ValueError("the reader was closed while it waited")

    def follow(self, timeout=None, all_slots=False):
        """Yields the cycle published now, then each new one as it comes
        (as korvatctl read --follow prints them). A cycle the caller did
        not keep up with is passed over, never mixed: the next one's
        skipped says how many were. A reader that has already returned a
        cycle starts with the next new one instead, so a loop that caught
        an Error can go on with follow() again.

        When nothing is published yet it waits for the first cycle. timeout
        bounds the wait for each cycle in seconds (None: without end); the
        generator ends when it passes. Errors are raised as by next()."""
        if self._last is None:
            try:
                yield self.read(all_slots)
            except NotPublished as e:
                if not e.message.endswith("(nothing published yet)"):
                    raise
        while True:
            c = self.next(timeout, all_slots)
            if c is None:
                return
            yield c

    def fileno(self):
        """A descriptor for the caller's own select, selectors or asyncio
        loop: readable when a new cycle may have been published (or the
        marker's directory appeared, went or moved). Then call next(0),
        which never sleeps and returns None for a wake-up that brought no
        new cycle (a new descriptor may wake once at first, for what came
        before it). The reader owns the descriptor: never read or close it."""
        with self._lock:
            h = self._live()
            fd = _lib.korvat_fd(h)
            if fd < 0:
                raise _error(_abi.SYSTEM, _lib.korvat_message(h).decode("utf-8", "replace"))
            return fd

    # --- the library's buffers to Python values ----------------------------

    def _live(self):
        if not self._close.alive:
            raise ValueError("the reader is closed")
        return self._handle

    def _slots(self):
        if self._all is None:
            self._all = (_abi.Slot * _abi.SLOT_FILES)()
        return self._all

    def _take(self, h, e, all_slots):
        """The Cycle for result e of a read into the buffers, or its Error."""
        if e not in (_abi.OK, _abi.SLOTS_STALE):
            raise _error(e, _lib.korvat_message(h).decode("utf-8", "replace"))
        b = self._buf
        m, s = b.marker, b.state
        texts = [_lib.korvat_state_value(ctypes.byref(s), i).decode("utf-8")
                 for i in range(_abi.STATE_LINES)]
        real = s.real
        state = {key: _typed(kind, text, real[i])
                 for i, (key, kind, text) in enumerate(zip(STATE_KEYS, _KINDS, texts))}
        skipped = 0
        if self._last is not None and self._last[0] == m.run and m.cycle > self._last[1]:
            skipped = m.cycle - self._last[1] - 1
        self._last = (m.run, m.cycle)
        slots = slot_texts = None
        if all_slots:
            slots = tuple(x.value for x in self._all)
            slot_texts = tuple(x.text.decode("ascii") for x in self._all)
        return Cycle(
            run=m.run, cycle=m.cycle, tick=m.tick,
            slots_tick=_tick(m.has_slots_tick, m.slots_tick),
            state_tick=_tick(m.has_state_tick, m.state_tick),
            bits_tick=_tick(m.has_bits_tick, m.bits_tick),
            pid=m.pid or None, marker_mtime=b.marker_mtime,
            state=types.MappingProxyType(state),
            state_text=types.MappingProxyType(dict(zip(STATE_KEYS, texts))),
            state_mtime=s.mtime,
            amplitudes=tuple(x.value for x in b.slot),
            amplitude_texts=tuple(x.text.decode("ascii") for x in b.slot),
            slots_current=bool(b.slots_current),
            stale_reason=(None if e == _abi.OK
                          else _lib.korvat_message(h).decode("utf-8", "replace")),
            skipped=skipped, slots=slots, slot_texts=slot_texts)
