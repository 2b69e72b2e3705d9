/* libkorvat-read: one consistent cycle of what korvat publishes, in one call. */
/*
 * korvat rewrites its slot files, its state file and its cycle marker once
 * per run cycle while other processes read them. This library reads them
 * as the readers' contract says a reader must (korvat_read(3), and
 * reading.md in /usr/share/doc/korvat-dev): the state file and
 * slot files between two reads of the same "published" cycle marker, again
 * when a cycle overlapped the read, each file whole and checked against the
 * form the daemon prints it in. What it returns is therefore always the
 * files of one and the same cycle, or an error code that says why not.
 *
 * Threads: a reader holds no global state and allocates nothing after
 * korvat_open; calls on different readers may run at the same time in any
 * threads. One reader is used by one thread at a time (give each thread
 * its own, or serialise the calls): its error message and the cycle it last
 * returned belong to it.
 *
 * Link with `pkg-config --cflags --libs korvat-read`. The structs below are
 * part of the ABI of libkorvat-read.so.0: a change to them comes with a new
 * soname.
 */
#ifndef KORVAT_READ_H
#define KORVAT_READ_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#if __cplusplus >= 201103L
#define KORVAT_READ_NOEXCEPT noexcept
#else
#define KORVAT_READ_NOEXCEPT throw()
#endif
#else
#define KORVAT_READ_NOEXCEPT
#endif
#define KORVAT_READ_API __attribute__((visibility("default")))

/* Where the daemon publishes unless told otherwise. */
#define KORVAT_STATE_PATH "/run/lattice/state"
#define KORVAT_SLOTS_DIR "/lattice/slots"

#define KORVAT_STATE_LINES 39  /* lines of the state file */
#define KORVAT_AMPLITUDES 32   /* slot files 1..32: slot k in file k + 1 */
#define KORVAT_SLOT_FILES 4096 /* slot files 1..4096 */
/* Room for the state file's text, and for one slot value's text. */
#define KORVAT_STATE_TEXT_MAX 16384
#define KORVAT_SLOT_TEXT_MAX 32

/* Results. 1 to 5 are also korvatctl's exit statuses for the same cause. */
enum korvat_status {
  KORVAT_OK = 0,
  KORVAT_NOT_PUBLISHED = 1, /* nothing published yet, or a file missing or unreadable */
  KORVAT_BAD_ARGUMENT = 2,  /* a null pointer, a count out of range, a path too long */
  KORVAT_SLOTS_STALE = 3,   /* read, but the slot files are not the state file's cycle */
  KORVAT_PUBLISHING = 4,    /* the daemon was publishing for longer than the patience */
  KORVAT_MALFORMED = 5,     /* a file is not in the form the daemon writes */
  KORVAT_TIMED_OUT = 6,     /* korvat_next: no new cycle within the timeout */
  KORVAT_SYSTEM = 7         /* the system refused something else (inotify, memory) */
};

/* The cycle marker, /run/lattice/cycle beside the state file. */
struct korvat_marker {
  uint64_t run;   /* the daemon's start, ns since the epoch: new with every start */
  uint64_t cycle; /* cycles this daemon has begun to publish */
  uint32_t tick;  /* the latest cycle's tick */
  /* For each kind of file, the tick of the last cycle of this run that
   * published all of it; has_... is 0 while this run has not ("none"). */
  uint32_t slots_tick, state_tick, bits_tick;
  int has_slots_tick, has_state_tick, has_bits_tick;
  long pid; /* the daemon's process ID; 0 from a daemon that does not write it */
};

/* How a state line's value is written. */
enum korvat_value_kind {
  KORVAT_TEXT,  /* printable UTF-8 */
  KORVAT_DIMS,  /* "64x64x64+T64" */
  KORVAT_COUNT, /* an unsigned decimal */
  KORVAT_WORD,  /* "0x" and eight upper-case hexadecimal digits */
  KORVAT_REAL,  /* fixed point, "%.Nf" */
  KORVAT_LOCK,  /* PLUCK, SUSTAIN, FINETUNE or LOCK */
  KORVAT_BASE,  /* A, C, G or T */
  KORVAT_GLYPH  /* void, 2-fold, 3-fold, 4-fold, 6-fold or 8-fold */
};

/* The state file, checked and typed. Lines are numbered from 0 in the
 * file's order (korvat_state_key); korvat_state_value gives any line's
 * value as published. */
struct korvat_state {
  uint64_t effective_states, steps;
  uint32_t genome_fp, tick, d_bits;
  int lock_state;                        /* 0 PLUCK, 1 SUSTAIN, 2 FINETUNE, 3 LOCK */
  int bases[4];                          /* KURAMOTO_BASE_A.._D: 0 A, 1 C, 2 G, 3 T */
  int glyph;                             /* 0 void, 1 2-fold, ... 5 8-fold */
  int active_modes;                      /* equals the bits set in d_bits */
  double real[KORVAT_STATE_LINES];       /* the value of each line of kind KORVAT_REAL, else 0 */
  double mtime;                          /* when the file was replaced, seconds since the epoch */
  uint16_t value_at[KORVAT_STATE_LINES]; /* where each value starts in text */
  char text[KORVAT_STATE_TEXT_MAX];      /* the file, each newline made a NUL */
};

struct korvat_slot {
  double value;
  char text[KORVAT_SLOT_TEXT_MAX]; /* as published, without the newline */
};

/* One cycle. */
struct korvat_cycle {
  struct korvat_marker marker;
  double marker_mtime; /* when the marker was replaced, seconds since the epoch */
  struct korvat_state state;
  /* 1 when the slot files are the state file's cycle (SLOTS_TICK equals
   * STATE_TICK); 0 when they are older or a mix, and must not be shown as
   * its own: the call then returned KORVAT_SLOTS_STALE. */
  int slots_current;
  struct korvat_slot slot[KORVAT_AMPLITUDES]; /* files 1..32 */
};

typedef struct korvat_reader korvat_reader;

/* A reader of the files at state_path (its directory holds the cycle
 * marker) and slots_dir; NULL for either is the daemon's default. Opens
 * nothing yet. KORVAT_OK with *out set, or KORVAT_BAD_ARGUMENT (a path of
 * PATH_MAX bytes or more) or KORVAT_SYSTEM (no memory), *out then NULL. */
KORVAT_READ_API int korvat_open(korvat_reader** out, const char* state_path,
                                const char* slots_dir) KORVAT_READ_NOEXCEPT;

/* Frees the reader and closes its descriptor. NULL is allowed. */
KORVAT_READ_API void korvat_close(korvat_reader* r) KORVAT_READ_NOEXCEPT;

/* How long korvat_read keeps trying while the marker says "publishing",
 * or is empty or cut short, before it returns KORVAT_PUBLISHING; 2000 ms
 * unless set. A cycle publishes in milliseconds: only a daemon stopped or
 * stuck in the middle of one outlasts it. korvat_next never waits on it:
 * its timeout alone bounds it (below). */
KORVAT_READ_API int korvat_set_patience(korvat_reader* r, int milliseconds) KORVAT_READ_NOEXCEPT;

/* The cycle published now: the marker, the state file and slot files 1..32,
 * of one cycle. While the daemon is in the middle of publishing one, it
 * waits for it up to the patience. KORVAT_OK or KORVAT_SLOTS_STALE with
 * *out filled; any other result leaves *out unspecified. */
KORVAT_READ_API int korvat_read(korvat_reader* r, struct korvat_cycle* out) KORVAT_READ_NOEXCEPT;

/* As korvat_read, and slot files 1..count of the same cycle into
 * slots[0..count-1] (count from 0 to KORVAT_SLOT_FILES). */
KORVAT_READ_API int korvat_read_slots(korvat_reader* r, struct korvat_cycle* out,
                                      struct korvat_slot* slots, int count) KORVAT_READ_NOEXCEPT;

/* Waits for a cycle newer than the last one this reader returned (for a
 * reader that has returned none: than the one published at the call) and
 * reads it as korvat_read does. A cycle is new when its marker's RUN or
 * CYCLE is: the same cycle is never returned twice. When several were
 * published since, it is the latest: compare marker.cycle to tell how many
 * were passed over.
 *
 * It waits on inotify, never by polling the files, and rides out the
 * daemon's absence: a marker or directory that is missing (not yet made,
 * removed, or replaced by a restarting daemon), a cycle still being
 * published and a read that a publication overlapped all mean "not yet".
 * The watch follows the marker's directory when it is made, removed and
 * made again, mounted over or re-pointed as a symbolic link.
 *
 * timeout_ms bounds the whole call: 0 only looks and never sleeps; T > 0
 * returns within T ms (and a little); < 0 waits without end.
 * KORVAT_TIMED_OUT when no new cycle was complete in time. A publication
 * that stays unfinished for longer than the patience (the daemon stopped
 * or stuck in the middle of a cycle) ends one call with KORVAT_PUBLISHING,
 * its message saying for how long and whether the daemon runs; later calls
 * wait on. */
KORVAT_READ_API int korvat_next(korvat_reader* r, struct korvat_cycle* out,
                                int timeout_ms) KORVAT_READ_NOEXCEPT;

/* As korvat_next, with slot files 1..count as korvat_read_slots. */
KORVAT_READ_API int korvat_next_slots(korvat_reader* r, struct korvat_cycle* out,
                                      struct korvat_slot* slots, int count,
                                      int timeout_ms) KORVAT_READ_NOEXCEPT;

/* A descriptor for a caller's own poll loop (POLLIN): readable when the
 * marker may have changed, or the marker's directory may have appeared,
 * gone or moved (a mount included); then call korvat_next with timeout 0,
 * which takes the events, follows the directory and never sleeps. A
 * wake-up that brings no new cycle gives KORVAT_TIMED_OUT: poll again. It
 * may be taken before the marker's directory exists. -1 (with the reason
 * in korvat_message) when inotify is unavailable. The reader owns it;
 * never read from or close it. */
KORVAT_READ_API int korvat_fd(korvat_reader* r) KORVAT_READ_NOEXCEPT;

/* The last failure of this reader in one line, naming the file; "" after
 * every call that succeeded (KORVAT_SLOTS_STALE gives the cycle and says
 * why its slots are stale). Valid until the reader's next call. No call
 * of this library changes errno. */
KORVAT_READ_API const char* korvat_message(const korvat_reader* r) KORVAT_READ_NOEXCEPT;

/* A result code in a few words. */
KORVAT_READ_API const char* korvat_strerror(int status) KORVAT_READ_NOEXCEPT;

/* For bindings that mirror the structs above (Python's ctypes, say): the
 * size in bytes of each as this library was built, to compare with their
 * own before any call that fills one; 0 for an unknown kind. */
enum korvat_struct_kind {
  KORVAT_MARKER_STRUCT = 1, /* struct korvat_marker */
  KORVAT_STATE_STRUCT = 2,  /* struct korvat_state */
  KORVAT_SLOT_STRUCT = 3,   /* struct korvat_slot */
  KORVAT_CYCLE_STRUCT = 4   /* struct korvat_cycle */
};
KORVAT_READ_API size_t korvat_struct_size(int kind) KORVAT_READ_NOEXCEPT;

/* The library's version, as "0.2.0". */
KORVAT_READ_API const char* korvat_version(void) KORVAT_READ_NOEXCEPT;

/* The state file's keys and value forms by line (0..38); NULL or -1 out of
 * range. korvat_state_line finds a key's line, -1 for no such key. */
KORVAT_READ_API const char* korvat_state_key(int line) KORVAT_READ_NOEXCEPT;
KORVAT_READ_API int korvat_state_kind(int line) KORVAT_READ_NOEXCEPT;
KORVAT_READ_API int korvat_state_line(const char* key) KORVAT_READ_NOEXCEPT;
/* The line's value as published, NUL-terminated; NULL out of range. */
KORVAT_READ_API const char* korvat_state_value(const struct korvat_state* s,
                                               int line) KORVAT_READ_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KORVAT_READ_H */
