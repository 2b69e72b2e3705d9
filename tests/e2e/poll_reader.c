/* A consumer of libkorvat-read as a C program would be one: its own poll
 * loop over the reader's descriptor and a descriptor of its own, a timer
 * due every 10 ms, calling korvat_next(r, c, 0) after each wake-up of the
 * reader's. It uses nothing but the library's public header and shared
 * library, so the end-to-end tests see what any program linked with it
 * sees.
 *
 *   poll_reader --state FILE --slots DIR [--cycles N] [--seconds S]
 *               [--patience MS]
 *     One JSON line per cycle korvat_next returns (OK or SLOTS_STALE): the
 *     marker's run, cycle and ticks, LATTICE_TICK and LATTICE_D_BITS, the
 *     32 slot values (%.16f), STRAND_A_L0 .. STRAND_H_L7 as published, and
 *     next_us, what that call took. Any other result but KORVAT_TIMED_OUT
 *     gives a line with status and message. Ends after N cycles or S
 *     seconds (or SIGTERM/SIGINT) with a summary line: the maximum, median
 *     and 99th percentile of the korvat_next(..., 0) calls and of how late
 *     the timer was served after it was due.
 *   poll_reader --state FILE --slots DIR --call T[,T...] [--patience MS]
 *     One reader calls korvat_next(r, c, T) for each T in turn and prints
 *     a line per call: timeout_ms, status, elapsed_ms and message.
 *
 * Standard error gets "poll_reader: watching ..." once korvat_fd is taken
 * (a test may start the daemon after it), and any failure of the program
 * itself. Exit status 0, or 2 for a usage error, 1 for a failure.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <inttypes.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include "korvat/read.h"

#define TIMER_PERIOD_NS 10000000LL /* the second descriptor's period: 10 ms */

static volatile sig_atomic_t stop_requested; /* set by SIGTERM and SIGINT */

/* A growing list of durations in microseconds. */
struct samples {
  double* v;
  size_t n, cap;
};

static void on_stop(int sig) {
  (void)sig;
  stop_requested = 1;
}

static int64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void add(struct samples* s, double us) {
  if (s->n == s->cap) {
    size_t cap = s->cap ? 2 * s->cap : 1024;
    double* v = realloc(s->v, cap * sizeof *v);
    if (!v) {
      fprintf(stderr, "poll_reader: out of memory\n");
      exit(1);
    }
    s->v = v;
    s->cap = cap;
  }
  s->v[s->n++] = us;
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

/* The q-quantile (nearest rank below), 0 for no samples; sorts s. */
static double quantile(struct samples* s, double q) {
  if (s->n == 0) return 0.0;
  qsort(s->v, s->n, sizeof *s->v, by_value);
  return s->v[(size_t)(q * (double)(s->n - 1))];
}

/* text as a JSON string. */
static void put_json_string(const char* text) {
  const unsigned char* p;
  putchar('"');
  for (p = (const unsigned char*)text; *p; ++p) {
    if (*p == '"' || *p == '\\')
      printf("\\%c", *p);
    else if (*p < 0x20 || *p == 0x7f)
      printf("\\u%04x", *p);
    else
      putchar(*p);
  }
  putchar('"');
}

/* A state value as it was published: a JSON number when it is written as
 * one (the strand lines are fixed point), else a JSON string. */
static void put_published_number(const char* text) {
  const char* p = text;
  int digits = 0;
  if (*p == '-') ++p;
  for (; *p; ++p) {
    if (*p >= '0' && *p <= '9')
      ++digits;
    else if (*p != '.')
      break;
  }
  if (*p == '\0' && digits > 0 && text[0] != '.' && text[strlen(text) - 1] != '.')
    fputs(text, stdout);
  else
    put_json_string(text);
}

static void put_tick(int has, uint32_t tick) {
  if (has)
    printf("%" PRIu32, tick);
  else
    fputs("null", stdout);
}

static void put_cycle(int status, const struct korvat_cycle* c, double next_us) {
  static const char* const strands[8] = {"STRAND_A_L0", "STRAND_B_L1", "STRAND_C_L2",
                                         "STRAND_D_L3", "STRAND_E_L4", "STRAND_F_L5",
                                         "STRAND_G_L6", "STRAND_H_L7"};
  int k;
  printf("{\"status\": %d, \"run\": %" PRIu64 ", \"cycle\": %" PRIu64 ", \"tick\": %" PRIu32,
         status, c->marker.run, c->marker.cycle, c->marker.tick);
  fputs(", \"state_tick\": ", stdout);
  put_tick(c->marker.has_state_tick, c->marker.state_tick);
  fputs(", \"slots_tick\": ", stdout);
  put_tick(c->marker.has_slots_tick, c->marker.slots_tick);
  printf(", \"pid\": %ld, \"lattice_tick\": %" PRIu32 ", \"lattice_d_bits\": %" PRIu32
         ", \"slots_current\": %s, \"slots\": [",
         c->marker.pid, c->state.tick, c->state.d_bits, c->slots_current ? "true" : "false");
  for (k = 0; k < KORVAT_AMPLITUDES; ++k) printf("%s%.16f", k ? ", " : "", c->slot[k].value);
  putchar(']');
  for (k = 0; k < 8; ++k) {
    const char* value = korvat_state_value(&c->state, korvat_state_line(strands[k]));
    printf(", \"strand_%c_l%d\": ", 'a' + k, k);
    if (value)
      put_published_number(value);
    else
      fputs("null", stdout);
  }
  printf(", \"next_us\": %.1f}\n", next_us);
}

static void put_failure(int status, const korvat_reader* r, double next_us) {
  printf("{\"status\": %d, \"message\": ", status);
  put_json_string(korvat_message(r));
  printf(", \"next_us\": %.1f}\n", next_us);
}

static int usage(void) {
  fprintf(stderr,
          "usage: poll_reader --state FILE --slots DIR [--cycles N] [--seconds S] "
          "[--patience MS]\n"
          "       poll_reader --state FILE --slots DIR --call T[,T...] [--patience MS]\n");
  return 2;
}

/* The poll loop; see the top of the file. */
static int follow(korvat_reader* r, struct korvat_cycle* c, long cycles, double seconds) {
  struct samples calls = {0, 0, 0}, late = {0, 0, 0};
  struct itimerspec every = {{0, 0}, {0, 0}};
  struct pollfd fds[2];
  int64_t first_due, deadline = seconds > 0 ? now_ns() + (int64_t)(seconds * 1e9) : -1;
  uint64_t served = 0;
  long got = 0, wakeups = 0, timed_out = 0, failures = 0;
  double next_max, next_median, next_p99, late_max, late_median, late_p99;
  int tfd;

  fds[0].fd = korvat_fd(r);
  if (fds[0].fd < 0) {
    fprintf(stderr, "poll_reader: korvat_fd: %s\n", korvat_message(r));
    return 1;
  }
  tfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (tfd < 0) {
    fprintf(stderr, "poll_reader: timerfd_create: %s\n", strerror(errno));
    return 1;
  }
  first_due = now_ns() + TIMER_PERIOD_NS;
  every.it_value.tv_sec = (time_t)(first_due / 1000000000LL);
  every.it_value.tv_nsec = (long)(first_due % 1000000000LL);
  every.it_interval.tv_nsec = (long)TIMER_PERIOD_NS;
  if (timerfd_settime(tfd, TFD_TIMER_ABSTIME, &every, NULL) != 0) {
    fprintf(stderr, "poll_reader: timerfd_settime: %s\n", strerror(errno));
    return 1;
  }
  fds[0].events = fds[1].events = POLLIN;
  fds[1].fd = tfd;
  fprintf(stderr, "poll_reader: watching %d beside timer %d\n", fds[0].fd, tfd);

  while (!stop_requested && (cycles <= 0 || got < cycles)) {
    int wait_ms = -1, n;
    if (deadline >= 0) {
      int64_t left = deadline - now_ns();
      if (left <= 0) break;
      wait_ms = (int)(left / 1000000) + 1;
    }
    n = poll(fds, 2, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      fprintf(stderr, "poll_reader: poll: %s\n", strerror(errno));
      return 1;
    }
    /* The reader first: how late the timer is then served includes it. */
    if (fds[0].revents) {
      int64_t start = now_ns();
      int status = korvat_next(r, c, 0);
      double us = (double)(now_ns() - start) / 1e3;
      add(&calls, us);
      ++wakeups;
      if (status == KORVAT_OK || status == KORVAT_SLOTS_STALE) {
        put_cycle(status, c, us);
        ++got;
      } else if (status == KORVAT_TIMED_OUT) {
        ++timed_out;
      } else {
        put_failure(status, r, us);
        ++failures;
      }
    }
    if (fds[1].revents) {
      uint64_t expired = 0;
      if (read(tfd, &expired, sizeof expired) == (ssize_t)sizeof expired && expired > 0) {
        /* Late by the time since the earliest expiry not served yet. */
        int64_t due = first_due + (int64_t)served * TIMER_PERIOD_NS;
        add(&late, (double)(now_ns() - due) / 1e3);
        served += expired;
      }
    }
  }
  close(tfd);

  next_median = quantile(&calls, 0.5);
  next_p99 = quantile(&calls, 0.99);
  next_max = quantile(&calls, 1.0);
  late_median = quantile(&late, 0.5);
  late_p99 = quantile(&late, 0.99);
  late_max = quantile(&late, 1.0);
  printf(
      "{\"summary\": true, \"cycles\": %ld, \"wakeups\": %ld, \"timed_out\": %ld, "
      "\"failures\": %ld, \"next_median_us\": %.1f, \"next_p99_us\": %.1f, "
      "\"next_max_us\": %.1f, \"timer_served\": %zu, \"timer_late_median_us\": %.1f, "
      "\"timer_late_p99_us\": %.1f, \"timer_late_max_us\": %.1f}\n",
      got, wakeups, timed_out, failures, next_median, next_p99, next_max, late.n, late_median,
      late_p99, late_max);
  fprintf(stderr,
          "poll_reader: %ld cycles in %ld wake-ups; korvat_next(0) median %.1f us, p99 %.1f us, "
          "max %.1f us; timer late median %.1f us, p99 %.1f us, max %.1f us\n",
          got, wakeups, next_median, next_p99, next_max, late_median, late_p99, late_max);
  free(calls.v);
  free(late.v);
  return 0;
}

/* --call: one reader, one timed korvat_next per timeout. */
static int call_each(korvat_reader* r, struct korvat_cycle* c, const char* timeouts) {
  const char* p = timeouts;
  while (*p) {
    char* end;
    long t = strtol(p, &end, 10);
    int64_t start;
    int status;
    double ms;
    if (end == p || (*end != ',' && *end != '\0')) return usage();
    start = now_ns();
    status = korvat_next(r, c, (int)t);
    ms = (double)(now_ns() - start) / 1e6;
    printf("{\"timeout_ms\": %ld, \"status\": %d, \"elapsed_ms\": %.3f, \"message\": ", t, status,
           ms);
    put_json_string(korvat_message(r));
    if (status == KORVAT_OK || status == KORVAT_SLOTS_STALE)
      printf(", \"run\": %" PRIu64 ", \"cycle\": %" PRIu64, c->marker.run, c->marker.cycle);
    puts("}");
    p = *end ? end + 1 : end;
  }
  return 0;
}

int main(int argc, char** argv) {
  const char *state = NULL, *slots = NULL, *calls = NULL;
  long cycles = 0, patience = -1;
  double seconds = 0;
  struct sigaction sa;
  korvat_reader* r = NULL;
  struct korvat_cycle* c;
  int i, status = KORVAT_OK;

  for (i = 1; i < argc; ++i) {
    const char* opt = argv[i];
    if (i + 1 >= argc) return usage();
    if (strcmp(opt, "--state") == 0)
      state = argv[++i];
    else if (strcmp(opt, "--slots") == 0)
      slots = argv[++i];
    else if (strcmp(opt, "--cycles") == 0)
      cycles = strtol(argv[++i], NULL, 10);
    else if (strcmp(opt, "--seconds") == 0)
      seconds = strtod(argv[++i], NULL);
    else if (strcmp(opt, "--patience") == 0)
      patience = strtol(argv[++i], NULL, 10);
    else if (strcmp(opt, "--call") == 0)
      calls = argv[++i];
    else
      return usage();
  }
  if (!calls && cycles <= 0 && seconds <= 0) return usage();

  setvbuf(stdout, NULL, _IOLBF, 0);
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop;
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGINT, &sa, NULL);

  c = malloc(sizeof *c);
  if (!c || (status = korvat_open(&r, state, slots)) != KORVAT_OK) {
    fprintf(stderr, "poll_reader: korvat_open: %s\n", c ? korvat_strerror(status) : "no memory");
    return 1;
  }
  if (patience >= 0 && (status = korvat_set_patience(r, (int)patience)) != KORVAT_OK) {
    fprintf(stderr, "poll_reader: korvat_set_patience: %s\n", korvat_message(r));
    return 1;
  }
  status = calls ? call_each(r, c, calls) : follow(r, c, cycles, seconds);
  korvat_close(r);
  free(c);
  return status;
}
