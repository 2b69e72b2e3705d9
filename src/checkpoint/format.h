// The checkpoint file: everything the next run cycle reads, so that a
// resumed daemon continues exactly where the saved one stopped. The layout
// is fixed for a format version; all numbers are little-endian, floats in
// their IEEE-754 bits (NaNs and infinities are kept as they are).
//
//   header (64 bytes)       identity and sizes, checked before anything else
//   run record (360 bytes)  counters, run configuration, Kuramoto/lock state,
//                           trace maxima, slot amplitudes
//   fields (10 MiB)         theta, amp, drive_map (double), then t_fwd,
//                           t_bwd, t_pace, t_spin (float), 262144 cells each
//   checksum (16 bytes)     XXH3-128 of every byte before it, canonical form
//
// doc/checkpoint-format.md gives the byte offsets for operators.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "lattice/grid.h"
#include "readout/kuramoto.h"
#include "readout/slot_vector.h"

namespace korvat {

static_assert(std::endian::native == std::endian::little,
              "the checkpoint layout is little-endian and copied as is");

inline constexpr char CHECKPOINT_MAGIC[8] = {'K', 'O', 'R', 'V', 'A', 'T', 'C', 'K'};
inline constexpr std::uint32_t CHECKPOINT_VERSION = 1;

inline constexpr std::size_t HEADER_BYTES = 64;
inline constexpr std::size_t RUN_RECORD_BYTES = 360;
inline constexpr std::size_t FIELD_BYTES =
    std::size_t{CELLS} * (3 * sizeof(double) + 4 * sizeof(float));
inline constexpr std::size_t CHECKSUM_BYTES = 16;
inline constexpr std::size_t CHECKPOINT_BYTES =
    HEADER_BYTES + RUN_RECORD_BYTES + FIELD_BYTES + CHECKSUM_BYTES;

// Header offsets. Bytes 48..63 are reserved and zero.
namespace header_at {
inline constexpr std::size_t magic = 0;          // 8 bytes
inline constexpr std::size_t version = 8;        // u32
inline constexpr std::size_t header_bytes = 12;  // u32
inline constexpr std::size_t grid_edge = 16;     // u32
inline constexpr std::size_t cells = 20;         // u32
inline constexpr std::size_t run_bytes = 24;     // u64
inline constexpr std::size_t field_bytes = 32;   // u64
inline constexpr std::size_t total_bytes = 40;   // u64, checksum included
inline constexpr std::size_t reserved = 48;      // 16 bytes
}  // namespace header_at

// Run-record offsets, from the start of the record. Bytes 100..103 are
// reserved and zero.
namespace run_at {
inline constexpr std::size_t genome_fp = 0;      // u32
inline constexpr std::size_t tick = 4;           // u32, the next cycle's
inline constexpr std::size_t omega0 = 8;         // f64
inline constexpr std::size_t update_steps = 16;  // i32
inline constexpr std::size_t settle_steps = 20;  // i32
inline constexpr std::size_t threads = 24;       // i32, OpenMP team size
inline constexpr std::size_t d_bits = 28;        // u32
inline constexpr std::size_t step = 32;          // u64
inline constexpr std::size_t writes = 40;        // u64
inline constexpr std::size_t kur_R = 48;         // f64
inline constexpr std::size_t kur_Psi = 56;       // f64
inline constexpr std::size_t kur_bases = 64;     // 4 × i32, each 0..3
inline constexpr std::size_t lock_state = 80;    // i32, 0..3
inline constexpr std::size_t maxima = 84;        // 4 × f32: spin, pace, bwd, fwd
inline constexpr std::size_t reserved = 100;     // 4 bytes
inline constexpr std::size_t dslot_amps = 104;   // 32 × f64
}  // namespace run_at
static_assert(run_at::dslot_amps + 32 * sizeof(double) == RUN_RECORD_BYTES);

// The counters and configuration a checkpoint carries besides the fields
// (the four trace maxima travel with the fields).
struct checkpoint_run {
  std::uint32_t genome_fp = 0;
  std::uint32_t tick = 0;
  double OMEGA0 = 0.0;
  std::int32_t update_steps = 0;
  std::int32_t settle_steps = 0;
  std::int32_t threads = 1;
  std::uint32_t d_bits = 0;
  std::uint64_t step = 0;
  std::uint64_t writes = 0;
  kuramoto_state kuramoto;
  slot_vector dslot_amps{};
};

}  // namespace korvat
