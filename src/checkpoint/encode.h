// Serialises the lattice and the run into one checkpoint image in memory,
// checksum included, ready to be written to a file as it stands.
#pragma once

#include "checkpoint/format.h"
#include "lattice/fields.h"

namespace korvat {

// Fills image[0, CHECKPOINT_BYTES) from the seven fields, the four trace
// maxima and the run record. Allocates nothing.
void encode_checkpoint(const lattice_fields& f, const checkpoint_run& run, unsigned char* image);

}  // namespace korvat
