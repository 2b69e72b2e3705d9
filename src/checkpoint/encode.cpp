/*
 * Fills the image front to back: header, run record, fields, then the checksum, which has to come
 * last because it covers all the rest. Offsets come from format.h and the field order from
 * for_each_field, both shared with the decoder.
 */
#include "checkpoint/encode.h"

#include <cstring>

#include "checkpoint/bytes.h"
#include "checkpoint/checksum.h"

namespace korvat {

namespace {

using checkpoint_bytes::put;

void encode_header(unsigned char* h) {
  // Also sets the reserved bytes 48..63, which the decoder requires to be zero.
  std::memset(h, 0, HEADER_BYTES);
  std::memcpy(h + header_at::magic, CHECKPOINT_MAGIC, sizeof CHECKPOINT_MAGIC);
  put<std::uint32_t>(h, header_at::version, CHECKPOINT_VERSION);
  // The explicit type sets the width written. HEADER_BYTES is a size_t, so a deduced type would
  // write 8 bytes at offset 12 and run into grid_edge at 16.
  put<std::uint32_t>(h, header_at::header_bytes, HEADER_BYTES);
  put<std::uint32_t>(h, header_at::grid_edge, GRID);
  put<std::uint32_t>(h, header_at::cells, CELLS);
  put<std::uint64_t>(h, header_at::run_bytes, RUN_RECORD_BYTES);
  put<std::uint64_t>(h, header_at::field_bytes, FIELD_BYTES);
  put<std::uint64_t>(h, header_at::total_bytes, CHECKPOINT_BYTES);
}

// Here each width is deduced from the member, so changing a member's type in checkpoint_run
// changes the bytes written.
void encode_run(const lattice_fields& f, const checkpoint_run& run, unsigned char* r) {
  std::memset(r, 0, RUN_RECORD_BYTES);
  put(r, run_at::genome_fp, run.genome_fp);
  put(r, run_at::tick, run.tick);
  put(r, run_at::omega0, run.OMEGA0);
  put(r, run_at::update_steps, run.update_steps);
  put(r, run_at::settle_steps, run.settle_steps);
  put(r, run_at::threads, run.threads);
  put(r, run_at::d_bits, run.d_bits);
  put(r, run_at::step, run.step);
  put(r, run_at::writes, run.writes);
  put(r, run_at::kur_R, run.kuramoto.kur_R);
  put(r, run_at::kur_Psi, run.kuramoto.kur_Psi);
  for (std::size_t s = 0; s < 4; ++s) put(r, run_at::kur_bases + 4 * s, run.kuramoto.kur_bases[s]);
  put(r, run_at::lock_state, run.kuramoto.lock_state);
  const float maxima[4] = {f.maxima.spin, f.maxima.pace, f.maxima.bwd, f.maxima.fwd};
  for (std::size_t m = 0; m < 4; ++m) put(r, run_at::maxima + 4 * m, maxima[m]);
  std::memcpy(r + run_at::dslot_amps, run.dslot_amps.data(), sizeof run.dslot_amps);
}

template <typename T>
unsigned char* append_field(unsigned char* at, const owned_array<T>& field) {
  std::memcpy(at, field.get(), CELLS * sizeof(T));
  return at + CELLS * sizeof(T);
}

}  // namespace

void encode_checkpoint(const lattice_fields& f, const checkpoint_run& run, unsigned char* image) {
  encode_header(image);
  encode_run(f, run, image + HEADER_BYTES);
  unsigned char* at = image + HEADER_BYTES + RUN_RECORD_BYTES;
  for_each_field(f, [&](const auto& field) { at = append_field(at, field); });
  // The last field ends at byte 10,486,184, leaving exactly the 16 bytes filled here.
  seal_checksum(image, CHECKPOINT_BYTES);
}

}  // namespace korvat
