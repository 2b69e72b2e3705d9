/*
 * Takes a checkpoint image apart in two stages. validate_checkpoint runs the header, checksum and
 * value checks in turn, stops at the first that fails and hands out the run record only at the
 * end. load_checkpoint_fields then copies the bulk data by position and checks nothing itself, so
 * it must come second. Each check answers with a report, and any verdict but valid ends the chain.
 */
#include "checkpoint/decode.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "checkpoint/bytes.h"
#include "checkpoint/checksum.h"

namespace korvat {

namespace {

using checkpoint_bytes::get;

checkpoint_report report(checkpoint_verdict v, std::uint64_t found = 0,
                         std::uint64_t expected = 0) {
  return {v, found, expected};
}

bool all_zero(const unsigned char* bytes, std::size_t n) {
  return std::all_of(bytes, bytes + n, [](unsigned char b) { return b == 0; });
}

// Magic word, as far as the image reaches, and the length of a header.
checkpoint_report check_identity(const unsigned char* h, std::size_t len) {
  if (len == 0) return report(checkpoint_verdict::empty);
  // A 3-byte image "KOR" matches as far as it goes and is reported truncated (3 of 64), while
  // "abc" is not_checkpoint.
  const std::size_t magic_len = std::min(len, sizeof CHECKPOINT_MAGIC);
  if (std::memcmp(h, CHECKPOINT_MAGIC, magic_len) != 0)
    return report(checkpoint_verdict::not_checkpoint);
  if (len < HEADER_BYTES) return report(checkpoint_verdict::truncated, len, HEADER_BYTES);
  return report(checkpoint_verdict::valid);
}

// Reads up to byte 63, so check_identity must have passed first. The version is compared before
// the other fields because their layout is fixed only within one version.
checkpoint_report check_sizes(const unsigned char* h) {
  const auto version = get<std::uint32_t>(h, header_at::version);
  if (version != CHECKPOINT_VERSION)
    return report(checkpoint_verdict::other_version, version, CHECKPOINT_VERSION);
  const auto edge = get<std::uint32_t>(h, header_at::grid_edge);
  if (edge != GRID) return report(checkpoint_verdict::other_grid, edge, GRID);
  const bool sizes_ok = get<std::uint32_t>(h, header_at::header_bytes) == HEADER_BYTES &&
                        get<std::uint32_t>(h, header_at::cells) == CELLS &&
                        get<std::uint64_t>(h, header_at::run_bytes) == RUN_RECORD_BYTES &&
                        get<std::uint64_t>(h, header_at::field_bytes) == FIELD_BYTES &&
                        get<std::uint64_t>(h, header_at::total_bytes) == CHECKPOINT_BYTES &&
                        all_zero(h + header_at::reserved, HEADER_BYTES - header_at::reserved);
  // The conditions share one flag, so the report cannot say which size was wrong and gives 0 as
  // found.
  if (!sizes_ok) return report(checkpoint_verdict::bad_sizes, 0, CHECKPOINT_VERSION);
  return report(checkpoint_verdict::valid);
}

// Copies the values without judging them. The trace maxima are left to load_checkpoint_fields,
// since they live with the lattice and not in checkpoint_run.
checkpoint_run read_run(const unsigned char* r) {
  checkpoint_run run;
  run.genome_fp = get<std::uint32_t>(r, run_at::genome_fp);
  run.tick = get<std::uint32_t>(r, run_at::tick);
  run.OMEGA0 = get<double>(r, run_at::omega0);
  run.update_steps = get<std::int32_t>(r, run_at::update_steps);
  run.settle_steps = get<std::int32_t>(r, run_at::settle_steps);
  run.threads = get<std::int32_t>(r, run_at::threads);
  run.d_bits = get<std::uint32_t>(r, run_at::d_bits);
  run.step = get<std::uint64_t>(r, run_at::step);
  run.writes = get<std::uint64_t>(r, run_at::writes);
  run.kuramoto.kur_R = get<double>(r, run_at::kur_R);
  run.kuramoto.kur_Psi = get<double>(r, run_at::kur_Psi);
  for (std::size_t s = 0; s < 4; ++s)
    run.kuramoto.kur_bases[s] = get<std::int32_t>(r, run_at::kur_bases + 4 * s);
  run.kuramoto.lock_state = get<std::int32_t>(r, run_at::lock_state);
  std::memcpy(run.dslot_amps.data(), r + run_at::dslot_amps, sizeof run.dslot_amps);
  return run;
}

bool in_table(std::int32_t v) { return v >= 0 && v <= 3; }

// Needs the raw record as well as run, because the reserved bytes 100..103 have no member in
// checkpoint_run.
bool values_in_range(const checkpoint_run& run, const unsigned char* r) {
  const kuramoto_state& k = run.kuramoto;
  return in_table(k.lock_state) && std::all_of(k.kur_bases, k.kur_bases + 4, in_table) &&
         run.threads >= 1 && all_zero(r + run_at::reserved, 4);
}

// Returns the position just after the field, so the step follows the element type: 2,097,152 bytes
// for a double field, 1,048,576 for a float one.
template <typename T>
const unsigned char* take_field(const unsigned char* at, owned_array<T>& field) {
  std::memcpy(field.get(), at, CELLS * sizeof(T));
  return at + CELLS * sizeof(T);
}

}  // namespace

void load_checkpoint_fields(const unsigned char* image, lattice_fields& f) {
  // The maxima are stored as spin, pace, bwd, fwd, the reverse of the order of the trace fields.
  const unsigned char* m = image + HEADER_BYTES + run_at::maxima;
  f.maxima.spin = get<float>(m, 0);
  f.maxima.pace = get<float>(m, 4);
  f.maxima.bwd = get<float>(m, 8);
  f.maxima.fwd = get<float>(m, 12);
  const unsigned char* at = image + HEADER_BYTES + RUN_RECORD_BYTES;
  // Nothing in the image names a field: theta starts at byte 424 and each next one where the last
  // ended. The visiting order of for_each_field is therefore part of the format.
  for_each_field(f, [&](auto& field) { at = take_field(at, field); });
}

checkpoint_report check_header(const unsigned char* image, std::size_t len) {
  const checkpoint_report identity = check_identity(image, len);
  if (identity.verdict != checkpoint_verdict::valid) return identity;
  const checkpoint_report sizes = check_sizes(image);
  if (sizes.verdict != checkpoint_verdict::valid) return sizes;
  // The length comes after the version and sizes, so a file of another version is named as such
  // and not as truncated. Past both tests len is exactly CHECKPOINT_BYTES, which checksum_matches
  // relies on for its subtraction.
  if (len < CHECKPOINT_BYTES) return report(checkpoint_verdict::truncated, len, CHECKPOINT_BYTES);
  if (len > CHECKPOINT_BYTES) return report(checkpoint_verdict::oversized, len, CHECKPOINT_BYTES);
  return report(checkpoint_verdict::valid);
}

checkpoint_report validate_checkpoint(const unsigned char* image, std::size_t len,
                                      checkpoint_run& run) {
  const checkpoint_report header = check_header(image, len);
  if (header.verdict != checkpoint_verdict::valid) return header;
  // Checked before the record is read, so bad_values means the image was sealed with those values,
  // not damaged afterwards.
  if (!checksum_matches(image, len)) return report(checkpoint_verdict::bad_checksum);
  const unsigned char* record = image + HEADER_BYTES;
  // Decoded into a local first, so that a rejected record leaves the caller's run as it was.
  const checkpoint_run read = read_run(record);
  if (!values_in_range(read, record)) return report(checkpoint_verdict::bad_values);
  run = read;
  return report(checkpoint_verdict::valid);
}

checkpoint_report match_run(const checkpoint_run& run, std::uint32_t genome_fp, double omega0) {
  if (run.genome_fp != genome_fp)
    return report(checkpoint_verdict::other_genome, run.genome_fp, genome_fp);
  // Bit comparison also tells 0.0 from -0.0, which == would not. The report carries the raw bits,
  // so 1.0 appears as 0x3FF0000000000000.
  const auto saved = std::bit_cast<std::uint64_t>(run.OMEGA0);
  const auto wanted = std::bit_cast<std::uint64_t>(omega0);
  if (saved != wanted) return report(checkpoint_verdict::other_omega, saved, wanted);
  return report(checkpoint_verdict::valid);
}

}  // namespace korvat
