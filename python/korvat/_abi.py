"""The C side of the korvat module: libkorvat-read loaded through ctypes,
its structs mirrored as the header korvat/read.h lays them out, and the
checks that the library loaded is one this binding can call.

A mirror shorter than the library's struct would let the library write past
the buffer handed to it, so the library is refused at import unless every
mirror's size equals what korvat_struct_size says, and unless its version
is at least MIN_VERSION (the first with the calls used here).
"""

import ctypes
import os
import re

LIBRARY = "libkorvat-read.so.0"  # the soname; KORVAT_READ_LIBRARY may name another file
MIN_VERSION = (0, 2, 0)

STATE_LINES = 39
AMPLITUDES = 32
SLOT_FILES = 4096
STATE_TEXT_MAX = 16384
SLOT_TEXT_MAX = 32

# enum korvat_status
OK, NOT_PUBLISHED, BAD_ARGUMENT, SLOTS_STALE, PUBLISHING, MALFORMED, TIMED_OUT, SYSTEM = range(8)
# enum korvat_value_kind
TEXT, DIMS, COUNT, WORD, REAL, LOCK, BASE, GLYPH = range(8)


class LibraryMismatch(ImportError):
    """libkorvat-read is not one this module can use: a struct of another
    size than the module's mirror of it, or a version older than 0.2.0."""


class Marker(ctypes.Structure):
    """struct korvat_marker"""
    _fields_ = [("run", ctypes.c_uint64), ("cycle", ctypes.c_uint64),
                ("tick", ctypes.c_uint32), ("slots_tick", ctypes.c_uint32),
                ("state_tick", ctypes.c_uint32), ("bits_tick", ctypes.c_uint32),
                ("has_slots_tick", ctypes.c_int), ("has_state_tick", ctypes.c_int),
                ("has_bits_tick", ctypes.c_int), ("pid", ctypes.c_long)]


class State(ctypes.Structure):
    """struct korvat_state; text as bytes, since each newline is made a NUL."""
    _fields_ = [("effective_states", ctypes.c_uint64), ("steps", ctypes.c_uint64),
                ("genome_fp", ctypes.c_uint32), ("tick", ctypes.c_uint32),
                ("d_bits", ctypes.c_uint32), ("lock_state", ctypes.c_int),
                ("bases", ctypes.c_int * 4), ("glyph", ctypes.c_int),
                ("active_modes", ctypes.c_int), ("real", ctypes.c_double * STATE_LINES),
                ("mtime", ctypes.c_double), ("value_at", ctypes.c_uint16 * STATE_LINES),
                ("text", ctypes.c_ubyte * STATE_TEXT_MAX)]


class Slot(ctypes.Structure):
    """struct korvat_slot"""
    _fields_ = [("value", ctypes.c_double), ("text", ctypes.c_char * SLOT_TEXT_MAX)]


class Cycle(ctypes.Structure):
    """struct korvat_cycle"""
    _fields_ = [("marker", Marker), ("marker_mtime", ctypes.c_double), ("state", State),
                ("slots_current", ctypes.c_int), ("slot", Slot * AMPLITUDES)]


# korvat_struct_size's kind for each mirror, with the C name for messages.
MIRRORS = {1: ("struct korvat_marker", Marker), 2: ("struct korvat_state", State),
           3: ("struct korvat_slot", Slot), 4: ("struct korvat_cycle", Cycle)}

_handle = ctypes.c_void_p
_cycle_p = ctypes.POINTER(Cycle)
_slot_p = ctypes.POINTER(Slot)
_int, _str = ctypes.c_int, ctypes.c_char_p
# Every call the module makes: name, result, arguments.
PROTOTYPES = [
    ("korvat_open", _int, [ctypes.POINTER(_handle), _str, _str]),
    ("korvat_close", None, [_handle]),
    ("korvat_set_patience", _int, [_handle, _int]),
    ("korvat_read", _int, [_handle, _cycle_p]),
    ("korvat_read_slots", _int, [_handle, _cycle_p, _slot_p, _int]),
    ("korvat_next", _int, [_handle, _cycle_p, _int]),
    ("korvat_next_slots", _int, [_handle, _cycle_p, _slot_p, _int, _int]),
    ("korvat_fd", _int, [_handle]),
    ("korvat_message", _str, [_handle]),
    ("korvat_strerror", _str, [_int]),
    ("korvat_struct_size", ctypes.c_size_t, [_int]),
    ("korvat_version", _str, []),
    ("korvat_state_key", _str, [_int]),
    ("korvat_state_kind", _int, [_int]),
    ("korvat_state_value", _str, [ctypes.POINTER(State), _int]),
]


def check_version(lib):
    """Raises LibraryMismatch unless lib's korvat_version() is MIN_VERSION or later."""
    text = (lib.korvat_version() or b"").decode("ascii", "replace")
    m = re.match(r"(\d+)\.(\d+)\.(\d+)", text)
    if not m or tuple(map(int, m.groups())) < MIN_VERSION:
        raise LibraryMismatch("libkorvat-read %r is older than %s, which this korvat module needs"
                              % (text, ".".join(map(str, MIN_VERSION))))


def check_struct_sizes(lib, mirrors=MIRRORS):
    """Raises LibraryMismatch unless each mirror (kind: (C name, Structure))
    has the size lib's korvat_struct_size gives for its kind."""
    for kind, (name, mirror) in mirrors.items():
        theirs, ours = lib.korvat_struct_size(kind), ctypes.sizeof(mirror)
        if theirs != ours:
            raise LibraryMismatch("libkorvat-read's %s is %d bytes, this korvat module's mirror "
                                  "of it %d: the library and the module do not match"
                                  % (name, theirs, ours))


def load():
    """libkorvat-read (KORVAT_READ_LIBRARY, else the soname) with every call
    declared and checked; ImportError when it cannot be used."""
    path = os.environ.get("KORVAT_READ_LIBRARY") or LIBRARY
    try:
        lib = ctypes.CDLL(path)
        for name, restype, argtypes in PROTOTYPES:
            f = getattr(lib, name)
            f.restype, f.argtypes = restype, argtypes
    except (OSError, AttributeError) as e:
        raise ImportError("korvat: cannot use %s: %s" % (path, e)) from e
    check_version(lib)
    check_struct_sizes(lib)
    return lib
