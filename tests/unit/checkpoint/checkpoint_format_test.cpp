// The checkpoint image: a saved lattice and run come back bit for bit, the
// cell fields lie where the format puts them, and every kind of bad image
// gets its own verdict and reason without a byte of it reaching the run.
// NaNs and infinities are values like any other.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "checkpoint/bytes.h"
#include "checkpoint/checksum.h"
#include "checkpoint/decode.h"
#include "checkpoint/encode.h"
#include "support/test_lattice.h"

namespace korvat {
namespace {

using checkpoint_bytes::get;
using checkpoint_bytes::put;
using image = std::vector<unsigned char>;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Values are picked so that a lossy save shows: step needs all 64 bits, settle_steps is negative,
// and tick and d_bits have their top bit set. They must also pass the validator, so threads stays
// above 0. The match cases below repeat this genome word and OMEGA0 as literals and have to change
// together with them.
checkpoint_run sample_run() {
  checkpoint_run run;
  run.genome_fp = 0x1234ABCDu;
  run.tick = 0xFFFFFFFEu;
  run.OMEGA0 = -0.25;
  run.update_steps = 200;
  run.settle_steps = -3;
  run.threads = 2;
  run.d_bits = 0x80000088u;
  run.step = 0x0123456789ABCDEFull;
  run.writes = 4242;
  // The four bases and the lock state go through the validator's range check; a base of -1 or a
  // lock state of 4 here would turn every valid image in these tests into bad_values.
  run.kuramoto = {0.375, -3.0, {3, 0, 2, 1}, 2};
  // Multiples of 1/16 are exact in binary and differ for each slot, so two swapped slots would
  // show: slot 3 holds 0.1875, slot 31 holds 1.9375.
  for (int k = 0; k < 32; ++k) run.dslot_amps[k] = 0.0625 * k;
  return run;
}

// One lattice and its image, made once: the images are 10 MiB each.
struct saved {
  test::lattice lat;
  checkpoint_run run = sample_run();
  // Parentheses give a vector of CHECKPOINT_BYTES zero bytes. The full size must be there before
  // the constructor body runs, because encode_checkpoint gets a bare pointer and no length.
  image bytes = image(CHECKPOINT_BYTES);
  saved() {
    test::fill_random(lat.f, 11);
    encode_checkpoint(lat.f, run, bytes.data());
  }
};

// Built on the first call and shared as const from then on; a test that needs a damaged image
// changes its own copy, so the order of the tests does not matter.
const saved& pristine() {
  static const saved s;
  return s;
}

// OMEGA0 and the slot amplitudes are compared by their bits, because with == a NaN would differ
// from itself and 0.0 would equal -0.0. The NaN test relies on this.
void expect_same_run(const checkpoint_run& a, const checkpoint_run& b) {
  EXPECT_EQ(a.genome_fp, b.genome_fp);
  EXPECT_EQ(a.tick, b.tick);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(a.OMEGA0), std::bit_cast<std::uint64_t>(b.OMEGA0));
  EXPECT_EQ(a.update_steps, b.update_steps);
  EXPECT_EQ(a.settle_steps, b.settle_steps);
  EXPECT_EQ(a.threads, b.threads);
  EXPECT_EQ(a.d_bits, b.d_bits);
  EXPECT_EQ(a.step, b.step);
  EXPECT_EQ(a.writes, b.writes);
  EXPECT_EQ(std::memcmp(&a.kuramoto, &b.kuramoto, sizeof a.kuramoto), 0);
  EXPECT_EQ(std::memcmp(a.dslot_amps.data(), b.dslot_amps.data(), sizeof a.dslot_amps), 0);
}

// The four maxima belong to the lattice but lie outside the seven per-cell arrays, so they get a
// check of their own. It has to accept a NaN that came back with the same bits.
void expect_same_maxima(const lattice_fields& a, const lattice_fields& b) {
  EXPECT_TRUE(test::same_bits(a.maxima.spin, b.maxima.spin));
  EXPECT_TRUE(test::same_bits(a.maxima.pace, b.maxima.pace));
  EXPECT_TRUE(test::same_bits(a.maxima.bwd, b.maxima.bwd));
  EXPECT_TRUE(test::same_bits(a.maxima.fwd, b.maxima.fwd));
}

TEST(CheckpointRoundTrip, LatticeAndRunComeBackBitForBit) {
  const saved& s = pristine();
  // The size adds up as 424 bytes before the cell fields, 262,144 cells of 3 * 8 + 4 * 4 = 40
  // bytes, which is 10,485,760, and 16 bytes after them.
  EXPECT_EQ(s.bytes.size(), 10486200u);
  checkpoint_run run;
  const checkpoint_report r = validate_checkpoint(s.bytes.data(), s.bytes.size(), run);
  // The assertion must end the test here on any other verdict: load_checkpoint_fields takes no
  // length and returns no result, so it depends on the image having been validated first.
  ASSERT_EQ(r.verdict, checkpoint_verdict::valid);
  test::lattice back;
  load_checkpoint_fields(s.bytes.data(), back.f);
  EXPECT_EQ(test::first_difference(s.lat.f, back.f), "");
  expect_same_maxima(s.lat.f, back.f);
  expect_same_run(s.run, run);
}

TEST(CheckpointRoundTrip, NaNsAndInfinitiesAreValidAndKept) {
  test::lattice lat;
  test::fill_random(lat.f, 5);
  lat.f.theta[0] = NaN;
  lat.f.amp[CENTRE_CELL] = Inf;
  lat.f.drive_map[7] = -Inf;
  lat.f.t_spin[9] = std::numeric_limits<float>::quiet_NaN();
  lat.f.maxima.spin = std::numeric_limits<float>::infinity();
  // The minus sets the NaN's sign bit, so the round trip must keep the sign of a NaN as well as
  // the fact that it is one.
  lat.f.maxima.fwd = -std::numeric_limits<float>::quiet_NaN();
  checkpoint_run run = sample_run();
  // The run record carries NaN and infinity too: the validator's range check concerns its integers
  // and must let floating-point values through.
  run.OMEGA0 = NaN;
  run.kuramoto.kur_R = NaN;
  run.kuramoto.kur_Psi = -Inf;
  run.dslot_amps[3] = Inf;
  image bytes(CHECKPOINT_BYTES);
  encode_checkpoint(lat.f, run, bytes.data());

  checkpoint_run got;
  ASSERT_EQ(validate_checkpoint(bytes.data(), bytes.size(), got).verdict,
            checkpoint_verdict::valid);
  test::lattice back;
  load_checkpoint_fields(bytes.data(), back.f);
  EXPECT_EQ(test::first_difference(lat.f, back.f), "");
  expect_same_maxima(lat.f, back.f);
  expect_same_run(run, got);
}

// A round trip cannot see the order of the fields (save and load share it);
// the file format fixes it: from offset 424, theta, amp and drive_map as
// f64, then t_fwd, t_bwd, t_pace and t_spin as f32, 262,144 cells each.
TEST(CheckpointLayout, CellFieldsLieInTheFormatsOrder) {
  test::lattice lat;
  // A cell well inside the arrays, so that a wrong element size or field length moves the expected
  // offset. In a 64-edge grid 70001 = 17 * 4096 + 5 * 64 + 49, three different coordinates.
  const std::size_t cell = 70001;
  lat.f.theta[cell] = 1.5;
  lat.f.amp[cell] = 2.5;
  lat.f.drive_map[cell] = 3.5;
  lat.f.t_fwd[cell] = 4.5f;
  lat.f.t_bwd[cell] = 5.5f;
  lat.f.t_pace[cell] = 6.5f;
  lat.f.t_spin[cell] = 7.5f;
  image bytes(CHECKPOINT_BYTES);
  encode_checkpoint(lat.f, sample_run(), bytes.data());

  // Plain numbers instead of the format's constants, so that a changed constant cannot move the
  // expectation along with the encoder. The floats start at 424 + 6,291,456 = 6,291,880; t_spin of
  // the chosen cell is then at 6,291,880 + 4 * (786,432 + 70,001) = 9,717,612.
  const std::size_t cells = 262144, doubles = 424, floats = doubles + 3 * 8 * cells;
  const unsigned char* b = bytes.data();
  EXPECT_EQ(get<double>(b, doubles + 8 * (0 * cells + cell)), 1.5);
  EXPECT_EQ(get<double>(b, doubles + 8 * (1 * cells + cell)), 2.5);
  EXPECT_EQ(get<double>(b, doubles + 8 * (2 * cells + cell)), 3.5);
  EXPECT_EQ(get<float>(b, floats + 4 * (0 * cells + cell)), 4.5f);
  EXPECT_EQ(get<float>(b, floats + 4 * (1 * cells + cell)), 5.5f);
  EXPECT_EQ(get<float>(b, floats + 4 * (2 * cells + cell)), 6.5f);
  EXPECT_EQ(get<float>(b, floats + 4 * (3 * cells + cell)), 7.5f);
}

// A bad image: how it is made from a valid one, and what the loader says.
struct bad_case {
  const char* name;
  // A function instead of a finished image: the table stays small, copying a case is cheap, and
  // the shared 10 MiB image is first built when a test runs, not during static initialisation.
  image (*make)();
  checkpoint_verdict verdict;
  const char* reason;  // a part of the logged reason
};

image copy() { return pristine().bytes; }
// Meant for n up to the full size; a larger n would pad with zeros. The checksum is not renewed,
// so a cut image must be recognised by its length.
image take(std::size_t n) {
  image b = copy();
  b.resize(n);
  return b;
}
// Overwrites one value at an offset from the start of the image, then renews the checksum. Without
// the new seal the checksum would be wrong as well, and the case could no longer show that the
// value itself is what gets refused.
template <typename T>
image set_resealed(std::size_t at, T value) {
  image b = copy();
  put(b.data(), at, value);
  seal_checksum(b.data(), b.size());
  return b;
}
// Offsets in run_at count from the start of the run record, those in header_at from the start of
// the image, hence the added HEADER_BYTES.
template <typename T>
image set_run(std::size_t at, T value) {
  return set_resealed(HEADER_BYTES + at, value);
}

// Short images are judged by what they hold: 5 bytes of the magic word count as truncated against
// the 64-byte header, and once the header is whole, against the full size. In BaseOutOfRange, the
// 8 added to kur_bases skips two 32-bit entries and so hits the third base.
const bad_case kBadImages[] = {
    {"Empty", [] { return image{}; }, checkpoint_verdict::empty, "empty file"},
    {"MagicPrefixOnly", [] { return take(5); }, checkpoint_verdict::truncated,
     "truncated: 5 of 64 bytes"},
    {"Text",
     [] {
       // Also 5 bytes, as in MagicPrefixOnly, but not the start of the magic word: the content,
       // not the length, must separate the two verdicts.
       return image{'h', 'e', 'l', 'l', 'o'};
     },
     checkpoint_verdict::not_checkpoint, "not a korvat checkpoint"},
    {"HeaderAlone", [] { return take(HEADER_BYTES); }, checkpoint_verdict::truncated,
     "truncated: 64 of 10486200 bytes"},
    {"LastByteMissing", [] { return take(CHECKPOINT_BYTES - 1); }, checkpoint_verdict::truncated,
     "truncated: 10486199 of 10486200"},
    {"WrongMagic", [] { return set_resealed<char>(7, 'X'); }, checkpoint_verdict::not_checkpoint,
     "no magic word"},
    {"WrongVersion", [] { return set_resealed<std::uint32_t>(header_at::version, 2); },
     checkpoint_verdict::other_version, "format version 2, this daemon reads version 1"},
    {"OtherGrid", [] { return set_resealed<std::uint32_t>(header_at::grid_edge, 128); },
     checkpoint_verdict::other_grid, "grid of edge 128, this lattice has edge 64"},
    {"WrongHeaderSize", [] { return set_resealed<std::uint32_t>(header_at::header_bytes, 80); },
     checkpoint_verdict::bad_sizes, "header sizes"},
    {"WrongCellCount", [] { return set_resealed<std::uint32_t>(header_at::cells, 262143); },
     checkpoint_verdict::bad_sizes, "header sizes"},
    {"WrongRunRecordSize",
     [] { return set_resealed<std::uint64_t>(header_at::run_bytes, RUN_RECORD_BYTES + 8); },
     checkpoint_verdict::bad_sizes, "header sizes"},
    {"WrongFieldSize",
     [] { return set_resealed<std::uint64_t>(header_at::field_bytes, FIELD_BYTES / 2); },
     checkpoint_verdict::bad_sizes, "header sizes"},
    {"WrongTotalSize",
     [] { return set_resealed<std::uint64_t>(header_at::total_bytes, CHECKPOINT_BYTES + 8); },
     checkpoint_verdict::bad_sizes, "header sizes"},
    {"HeaderReservedNotZero", [] { return set_resealed<std::uint8_t>(header_at::reserved + 3, 1); },
     checkpoint_verdict::bad_sizes, "header sizes"},
    {"TrailingByte",
     [] {
       image b = copy();
       // Everything before the added byte is still a complete valid image, so the length of
       // 10,486,201 is the only thing wrong.
       b.push_back(0);
       return b;
     },
     checkpoint_verdict::oversized, "longer than the 10486200 bytes"},
    {"FlippedFieldBit",
     [] {
       image b = copy();
       // Lands at offset 64 + 360 + 123457 = 123881, inside theta. Any bit pattern is a valid
       // double, so only the checksum can notice the change, and it is deliberately not renewed.
       b[HEADER_BYTES + RUN_RECORD_BYTES + 123457] ^= 0x10;
       return b;
     },
     checkpoint_verdict::bad_checksum, "checksum mismatch"},
    {"FlippedChecksumBit",
     [] {
       image b = copy();
       b[CHECKPOINT_BYTES - 1] ^= 0x01;
       return b;
     },
     checkpoint_verdict::bad_checksum, "checksum mismatch"},
    // Past the checksum: values a crafted file could carry with a checksum
    // that holds, each of which would index a table out of bounds.
    {"LockStateOutOfRange", [] { return set_run<std::int32_t>(run_at::lock_state, 4); },
     checkpoint_verdict::bad_values, "out of range"},
    {"BaseOutOfRange", [] { return set_run<std::int32_t>(run_at::kur_bases + 8, -1); },
     checkpoint_verdict::bad_values, "out of range"},
    {"NoThreads", [] { return set_run<std::int32_t>(run_at::threads, 0); },
     checkpoint_verdict::bad_values, "out of range"},
    {"RunReservedNotZero", [] { return set_run<std::uint8_t>(run_at::reserved, 9); },
     checkpoint_verdict::bad_values, "out of range"},
};

void PrintTo(const bad_case& c, std::ostream* os) { *os << c.name; }

class CheckpointBadImage : public testing::TestWithParam<bad_case> {};

TEST_P(CheckpointBadImage, GetsItsVerdictAndLeavesTheRunAlone) {
  const bad_case& c = GetParam();
  const image bytes = c.make();
  checkpoint_run run;
  // A marker that differs from the 4242 in the sample run: if the validator copied the record
  // before refusing the image, writes would no longer be 77.
  run.writes = 77;
  const checkpoint_report r = validate_checkpoint(bytes.data(), bytes.size(), run);
  EXPECT_EQ(r.verdict, c.verdict);
  EXPECT_EQ(run.writes, 77u) << "a rejected image must not reach the run";
  char why[256];
  describe_verdict(r, why, sizeof why);
  EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << why;
}

// The case name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CheckpointBadImage, testing::ValuesIn(kBadImages),
                         [](const testing::TestParamInfo<bad_case>& p) {
                           return std::string(p.param.name);
                         });

// Here genome and omega are those of the run being started; the checkpoint's side is always
// sample_run().
struct match_case {
  const char* name;
  std::uint32_t genome;
  double omega;
  checkpoint_verdict verdict;
  const char* reason;
};

const match_case kMatches[] = {
    {"SameGenomeAndOmega", 0x1234ABCDu, -0.25, checkpoint_verdict::valid, "valid"},
    {"OtherGenome", 0x88888888u, -0.25, checkpoint_verdict::other_genome,
     "genome word 0x1234ABCD, this run has 0x88888888"},
    {"OtherOmega", 0x1234ABCDu, 0.5, checkpoint_verdict::other_omega,
     "ω₀=-0.25, this run has ω₀=0.5"},
    {"NaNOmegaDiffersFromANumber", 0x1234ABCDu, NaN, checkpoint_verdict::other_omega, "ω₀=nan"},
};

void PrintTo(const match_case& c, std::ostream* os) { *os << c.name; }

class CheckpointMatch : public testing::TestWithParam<match_case> {};

TEST_P(CheckpointMatch, BelongsOnlyToTheSameGenomeAndOmega) {
  const match_case& c = GetParam();
  const checkpoint_report r = match_run(sample_run(), c.genome, c.omega);
  EXPECT_EQ(r.verdict, c.verdict);
  char why[256];
  describe_verdict(r, why, sizeof why);
  EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckpointMatch, testing::ValuesIn(kMatches),
                         [](const testing::TestParamInfo<match_case>& p) {
                           return std::string(p.param.name);
                         });

TEST(CheckpointMatchBits, OmegaComparesBitForBit) {
  checkpoint_run run = sample_run();
  run.OMEGA0 = NaN;
  EXPECT_EQ(match_run(run, run.genome_fp, NaN).verdict, checkpoint_verdict::valid);
  run.OMEGA0 = 0.0;
  EXPECT_EQ(match_run(run, run.genome_fp, -0.0).verdict, checkpoint_verdict::other_omega);
}

}  // namespace
}  // namespace korvat
