// The 39-line state file: the full worked example byte for byte, with its
// Kuramoto lines checked against a derivation by hand; lock-state lines,
// glyph boundaries, tick lines, the spin maximum, a saturated vector, the
// POSIX format under any locale, and a directory that does not exist.
#include "publish/state_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "readout/dslot_readout.h"
#include "readout/kuramoto.h"
#include "support/comma_locale.h"
#include "support/temp_dir.h"
#include "support/worked_vector.h"

namespace korvat {
namespace {

namespace fs = std::filesystem;
using test::slots;
using test::worked_vector;

// Expected contents of the whole file for the snapshot the fixture builds. Tests that check single
// lines index them from zero, so LATTICE_TICK is l[7] and STRAND_A_L0 is l[31]; adding or removing
// a line here shifts those indices. The eight STRAND lines are not strand means: strand 0 averages
// 0.6875, yet its line reads 0.25.
const char* const WORKED_EXAMPLE =
    "LATTICE_VERSION=Kuramoto-Wave-ZQR\n"
    "REPRESENTATION=(theta,amp) per cell \xE2\x80\x94 S1 x R+\n"
    "ZQR_OPERATOR=L_n(z)=PHI_COEFF*sqrt(Fn*Pn*2^n)*Omega^n*1eff\n"
    "LATTICE_DIMS=64x64x64+T64\n"
    "EFFECTIVE_STATES=67108864\n"
    "LATTICE_STEPS=600\n"
    "LATTICE_GENOME_FP=0x88888888\n"
    "LATTICE_TICK=0x00000000\n"
    "LATTICE_D_BITS=0x00000088\n"
    "LATTICE_SUBSTRATE=kuramoto_wave_zqr\n"
    "PHI_COEFF=0.7427429446246816\n"
    "LAMBDA_PHI_TICK=0.44934924\n"
    "OMEGA_TICK=0.87809111\n"
    "Z_TICK=-0.12190889\n"
    "ONE_EFF_N0=1.10309377\n"
    "ONE_EFF_N7=1.09241884\n"
    "LOCK_STATE=SUSTAIN\n"
    "LOCK_K=3.0000\n"
    "LOCK_DAMP=0.0080\n"
    "T_SPIN_MAX=0.500000\n"
    "T_FWD_MAX=1.250000\n"
    "SQRT_PHI_THRESHOLD=1.2720196495140690\n"
    "OMEGA0=0.000000\n"
    "KURAMOTO_R=0.09110862\n"
    "KURAMOTO_PSI=1.03037683\n"
    "KURAMOTO_BASE_A=T\n"
    "KURAMOTO_BASE_B=A\n"
    "KURAMOTO_BASE_C=C\n"
    "KURAMOTO_BASE_D=G\n"
    "LATTICE_GLYPH_SYM=void\n"
    "LATTICE_ACTIVE_MODES=2\n"
    "STRAND_A_L0=0.25000000\n"
    "STRAND_B_L1=0.25000000\n"
    "STRAND_C_L2=0.25000000\n"
    "STRAND_D_L3=0.25000000\n"
    "STRAND_E_L4=0.25000000\n"
    "STRAND_F_L5=0.25000000\n"
    "STRAND_G_L6=0.25000000\n"
    "STRAND_H_L7=0.25000000\n";

// The worked cycle: step 600, default genome, tick 0, the worked vector with
// its Kuramoto state, t_spin_max 0.5, t_fwd_max 1.25, OMEGA0 0.
class StateFile : public ::testing::Test {
 protected:
  // kur is derived from amps once, here. A test that later changes amps keeps the old Kuramoto
  // state unless it updates kur itself.
  StateFile() : amps(worked_vector()) {
    update_kuramoto(kur, amps, 0, 0.5f);
    // The snapshot refers to amps and kur by address, so edits to either show up in the next
    // write. The D-bits word, tick and maxima are plain values and must be assigned through snap.
    snap = {600, 0x88888888u, 0, 0x88u, &amps, &kur, 0.5f, 1.25f, 0.0};
  }

  // Writes the file and returns its lines; every file has 39 lines, each
  // ending in a newline, with the em dash in line 2.
  std::vector<std::string> lines() {
    // The EXPECT checks in this helper record a failure and carry on, so a caller still gets its
    // lines to compare.
    EXPECT_TRUE(write_state_file(snap, path.c_str()));
    text = test::read_file(path).value_or("");
    std::vector<std::string> out;
    std::istringstream in(text);
    // getline drops the newline and gives the same lines whether or not the last one is
    // terminated, which is why the final newline needs a check on the raw text.
    for (std::string l; std::getline(in, l);) out.push_back(l);
    EXPECT_EQ(out.size(), 39u);
    EXPECT_EQ(text.back(), '\n');
    if (out.size() > 1) {
      EXPECT_NE(out[1].find("\xE2\x80\x94"), std::string::npos);
    }
    // Pads a short file with empty strings, so that callers can index up to l[38] and see a
    // mismatch instead of reading out of range.
    out.resize(39);
    return out;
  }

  // dir has to be declared before path, whose initialiser calls it; members are built in
  // declaration order.
  test::temp_dir dir;
  const std::string path = dir.file("state");
  slots amps;
  kuramoto_state kur;
  state_snapshot snap{};
  std::string text;
};

TEST_F(StateFile, WorkedKuramotoValuesMatchTheDerivationByHand) {
  // Strand means 0.6875, 0.5625, 0.5, 0.25 at phases 0, π/2, π, 3π/2:
  // X = (0.6875 − 0.5)/4 = 0.046875, Y = (0.5625 − 0.25)/4 = 0.078125.
  EXPECT_NEAR(kur.kur_R, std::sqrt(0.046875 * 0.046875 + 0.078125 * 0.078125), 1e-16);
  // atan2 takes Y first. Both parts are positive, so the mean phase lies in the first quadrant, at
  // about 1.0304 rad.
  EXPECT_NEAR(kur.kur_Psi, std::atan2(0.078125, 0.046875), 1e-15);
  // Strand k lies φk − Ψ past the mean: 5.25, 0.54, 2.11, 3.68 rad.
  const std::int32_t bases[4] = {3, 0, 1, 2};
  // The base is the offset divided by π/2 and truncated: 5.25 gives 3.34 and so 3, 0.54 gives 0,
  // 2.11 gives 1 and 3.68 gives 2. The file prints 0 to 3 as A, C, G, T, hence T, A, C, G in the
  // worked example.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(kur.kur_bases[k], bases[k]) << "strand " << k;
  EXPECT_EQ(kur.lock_state, 1);
}

TEST_F(StateFile, WorkedCycleIsWrittenByteForByte) {
  // Called for its side effect: it writes the file and leaves the raw bytes in text.
  lines();
  EXPECT_EQ(text, WORKED_EXAMPLE);
}

TEST_F(StateFile, NumbersUseTheFullStopWhateverTheLocale) {
  const auto comma = test::comma_locale();
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma is installed";
  // The guard needs a name so that it lives until the file has been written; an unnamed temporary
  // would end with this statement.
  test::scoped_locale in(*comma);
  lines();
  EXPECT_EQ(text, WORKED_EXAMPLE);
}

// State 1, SUSTAIN, is left out because the worked example already covers its three lines.
TEST_F(StateFile, LockStateLinesFollowTheTables) {
  const struct {
    std::int32_t state;
    const char *name, *k, *damp;
  } cases[] = {{0, "LOCK_STATE=PLUCK", "LOCK_K=5.0000", "LOCK_DAMP=0.0050"},
               {2, "LOCK_STATE=FINETUNE", "LOCK_K=2.0000", "LOCK_DAMP=0.0100"},
               {3, "LOCK_STATE=LOCK", "LOCK_K=1.8000", "LOCK_DAMP=0.0120"}};
  for (const auto& c : cases) {
    // The spin maximum stays at 0.5, which on its own would select SUSTAIN, so these lines show
    // that the writer takes the stored state and does not derive it again.
    kur.lock_state = c.state;
    const auto l = lines();
    EXPECT_EQ(l[16], c.name);
    EXPECT_EQ(l[17], c.k);
    EXPECT_EQ(l[18], c.damp);
  }
}

// The cases sit at both ends of each band: 0 to 2 modes, 3 to 7, 8 to 13, 14 to 19, 20 to 25 and
// 26 to 32. snap.d_bits keeps its old value 0x88 throughout, so the count has to come from the
// amplitudes and not from that word.
TEST_F(StateFile, GlyphFollowsTheActiveModeCount) {
  const struct {
    int modes;
    const char* glyph;
  } cases[] = {{0, "void"},    {2, "void"},    {3, "2-fold"},  {7, "2-fold"},
               {8, "3-fold"},  {13, "3-fold"}, {14, "4-fold"}, {19, "4-fold"},
               {20, "6-fold"}, {25, "6-fold"}, {26, "8-fold"}, {32, "8-fold"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modes);
    amps.fill(0.25);
    // A slot at 2.0 counts as active and one at 0.25 does not. Filling from slot 31 downwards puts
    // the small counts in the last slots, so a count that stopped early would miss them.
    for (int k = 0; k < c.modes; ++k) amps[31 - k] = 2.0;
    const auto l = lines();
    EXPECT_EQ(l[29], std::string("LATTICE_GLYPH_SYM=") + c.glyph);
    EXPECT_EQ(l[30], "LATTICE_ACTIVE_MODES=" + std::to_string(c.modes));
  }
}

TEST_F(StateFile, TickZeroAndOneShareTheTickValues) {
  for (std::uint32_t tick : {0u, 1u}) {
    snap.tick = tick;
    const auto l = lines();
    EXPECT_EQ(l[7], tick == 0 ? "LATTICE_TICK=0x00000000" : "LATTICE_TICK=0x00000001");
    EXPECT_EQ(l[11], "LAMBDA_PHI_TICK=0.44934924");
    EXPECT_EQ(l[12], "OMEGA_TICK=0.87809111");
    EXPECT_EQ(l[13], "Z_TICK=-0.12190889");
  }
}

// The float nearest to 0.1 is about 0.1000000015; six decimals hide the excess, which nine would
// show.
TEST_F(StateFile, SpinMaximumOfSinglePrecisionTenthPrintsAsTenth) {
  snap.t_spin_max = 0.1f;
  EXPECT_EQ(lines()[19], "T_SPIN_MAX=0.100000");
}

TEST_F(StateFile, EqualSlotsSaturateEveryBitAndStrand) {
  amps.fill(0.3);
  // Normalising rescales amps in place, from 0.3 to 2.0 in each slot, and returns the D-bits word.
  // It has to run before the write, and its result must be stored because the snapshot does not
  // follow amps.
  snap.d_bits = normalise_dslots(amps);
  const auto l = lines();
  EXPECT_EQ(l[8], "LATTICE_D_BITS=0xFFFFFFFF");
  EXPECT_EQ(l[29], "LATTICE_GLYPH_SYM=8-fold");
  EXPECT_EQ(l[30], "LATTICE_ACTIVE_MODES=32");
  for (int i = 0; i < 8; ++i) {
    // Letter and level advance together, so i = 2 gives STRAND_C_L2=. The cast is needed because
    // 'A' + i is an int, which cannot be appended to a string.
    const std::string key =
        std::string("STRAND_") + static_cast<char>('A' + i) + "_L" + std::to_string(i) + "=";
    EXPECT_EQ(l[31 + i], key + "2.00000000");
  }
}

TEST_F(StateFile, MissingDirectoryWritesNothing) {
  const fs::path missing = dir.path() / "lattice" / "state";
  EXPECT_FALSE(write_state_file(snap, missing.c_str()));
  // The parent is checked, not just the file: a failed write must not create the directory either.
  EXPECT_FALSE(fs::exists(missing.parent_path()));
}

}  // namespace
}  // namespace korvat
