// korvat: a driven 64×64×64 lattice of coupled phase/amplitude oscillators
// that publishes its readout through the file system every cycle.
#include "driver/lifecycle.h"

int main(int argc, char** argv) { return korvat::run_daemon(argc, argv); }
