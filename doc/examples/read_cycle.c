/* One consistent cycle, then the next ones, through libkorvat-read.
 * Build: cc read_cycle.c $(pkg-config --cflags --libs korvat-read)
 * Usage: read_cycle [CYCLES [STATE_FILE SLOTS_DIR]] */
#include <korvat/read.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? atoi(argv[1]) : 1;
  korvat_reader* r;
  int e = korvat_open(&r, argc > 3 ? argv[2] : NULL, argc > 3 ? argv[3] : NULL);
  if (e != KORVAT_OK) {
    fprintf(stderr, "read_cycle: %s\n", korvat_strerror(e));
    return 1;
  }
  /* Large (the state file's text is in it): not on a small stack. */
  static struct korvat_cycle c;
  for (int n = 0; n < cycles; ++n) {
    /* The cycle published now, then each next one as it is published. */
    e = n == 0 ? korvat_read(r, &c) : korvat_next(r, &c, 60000);
    if (e != KORVAT_OK) {
      fprintf(stderr, "read_cycle: %s\n", korvat_message(r));
      korvat_close(r);
      return e;
    }
    unsigned bits = 0;
    for (int k = 0; k < KORVAT_AMPLITUDES; ++k)
      if (c.slot[k].value > c.state.real[korvat_state_line("SQRT_PHI_THRESHOLD")]) bits |= 1u << k;
    printf("cycle %llu tick 0x%08X %s d_bits 0x%08X slots 0x%08X slot1 %s\n",
           (unsigned long long)c.marker.cycle, (unsigned)c.state.tick,
           korvat_state_value(&c.state, korvat_state_line("LOCK_STATE")),
           (unsigned)c.state.d_bits, bits, c.slot[0].text);
  }
  korvat_close(r);
  return 0;
}
