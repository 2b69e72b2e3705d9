// Slot files and the bit word: values and text of the files, the blend of
// neighbouring slots with its offsets, the POSIX number format under any
// locale, paths too long for the buffer, and directories that do not exist.
#include "publish/slot_files.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "phi/phi_constants.h"
#include "support/comma_locale.h"
#include "support/temp_dir.h"
#include "support/test_lattice.h"
#include "support/worked_vector.h"

namespace korvat {
namespace {

namespace fs = std::filesystem;
using test::slots;
using test::worked_vector;

// Uses the same sixteen decimals and newline that the tests expect of a slot file, so a computed
// value can be compared as text.
std::string printed(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.16f\n", v);
  return buf;
}

// Each test gets a new fixture object and so its own directory, which lets the entry counts below
// be exact.
class SlotFiles : public ::testing::Test {
 protected:
  bool write(const slots& v) { return bool(write_slot_files(dir.path().c_str(), v)); }
  // A file that cannot be read gives "<missing>", which strtod in value() turns into 0.0; only a
  // comparison of text tells a missing file from a zero one.
  std::string text(int n) const {
    return test::read_file(dir.path() / std::to_string(n)).value_or("<missing>");
  }
  double value(int n) const { return std::strtod(text(n).c_str(), nullptr); }

  test::temp_dir dir;
};

TEST_F(SlotFiles, WorkedVectorFilesCarrySlotsAndBlends) {
  const slots v = worked_vector();
  write(v);
  EXPECT_EQ(text(1), "0.2500000000000000\n");
  EXPECT_EQ(text(4), "2.0000000000000000\n");
  EXPECT_EQ(text(8), "1.5000000000000000\n");
  EXPECT_EQ(text(11), "1.2500000000000000\n");
  for (int n = 1; n <= 32; ++n) EXPECT_EQ(value(n), v[n - 1]) << "file " << n;
  // Slots 3 and 4 blended, plus 0.01·φ^(−35), which shows from the tenth decimal.
  EXPECT_EQ(text(36), "1.1250000004846550\n");
  // Blends repeat every 32 files: 65 = 33 + 32.
  EXPECT_EQ(text(65), text(33));
}

TEST_F(SlotFiles, AllZeroVectorLeavesTheBareOffsets) {
  write(slots{});
  for (int n = 1; n <= 32; ++n) EXPECT_EQ(text(n), "0.0000000000000000\n") << "file " << n;
  // The offset is 0.01·φ^(−7e) with e = n mod 8 + 1, so file 40 has e = 1 and file 39 has e = 8.
  EXPECT_EQ(text(40), "0.0003444185374863\n");  // e = 1, the largest
  EXPECT_EQ(text(39), "0.0000000000000198\n");  // e = 8, the smallest
  double largest = 0.0, smallest = 1.0;
  for (int n = 33; n <= 64; ++n) {
    largest = std::max(largest, value(n));
    smallest = std::min(smallest, value(n));
  }
  EXPECT_EQ(largest, value(40));
  EXPECT_EQ(smallest, value(39));
  // These numbers also leave 7 modulo 8, so they share e = 8 with file 39.
  for (int n : {47, 55, 63}) EXPECT_EQ(text(n), text(39)) << "file " << n;
}

TEST_F(SlotFiles, BlendTakesTheSlotPairAndOffsetOfTheFileNumber) {
  slots v;
  for (int k = 0; k < 32; ++k) v[k] = (k + 1) / 64.0;  // all distinct
  write(v);
  const struct {
    // File n blends the zero-based slots (n − 1) mod 32 and n mod 32: file 1000 takes 7 and 8,
    // while file 64 wraps round to 31 and 0.
    int n, a, b, e;
  } cases[] = {{33, 0, 1, 2},  {36, 3, 4, 5}, {40, 7, 8, 1},   {63, 30, 31, 8},
               {64, 31, 0, 1}, {65, 0, 1, 2}, {1000, 7, 8, 1}, {4096, 31, 0, 1}};
  for (const auto& c : cases) {
    // The two halves are summed before the offset is added; another grouping could round
    // differently and change the last printed decimal.
    const double want = (0.5 * v[c.a] + 0.5 * v[c.b]) + 0.01 * std::pow(phi().PHI, c.e * -7.0);
    EXPECT_EQ(text(c.n), printed(want)) << "file " << c.n;
  }
}

TEST_F(SlotFiles, BlendThatIsNotAboveZeroReadsZero) {
  slots v;
  v.fill(0.5);
  v[0] = std::numeric_limits<double>::quiet_NaN();
  v[2] = v[3] = -1.0;
  write(v);
  // Files 33 and 64 both use the NaN in slot 0. File 34 blends 0.5 with −1 to about −0.25, and
  // file 35 blends −1 with −1.
  for (int n : {33, 64, 34, 35}) EXPECT_EQ(text(n), "0.0000000000000000\n") << "file " << n;
  // Slots 4 and 5 are both 0.5, so the excess over 0.5 is the offset alone, about 1.7e-11.
  EXPECT_GT(value(37), 0.5);
}

TEST_F(SlotFiles, WritesAll4096FilesOf19BytesRepeatingEvery32) {
  test::rng r(8);
  slots v;
  for (double& x : v) x = r.uniform(0.0, 2.0);
  EXPECT_TRUE(write(v)) << "reported as published";
  EXPECT_EQ(test::entries_in(dir.path()), 4096u);
  // One digit, the point, sixteen decimals and the newline make 19; slots no larger than 2 keep a
  // single digit before the point.
  for (int n = 1; n <= 4096; ++n) ASSERT_EQ(text(n).size(), 19u) << "file " << n;
  // Starts at 33 because files 1 to 32 hold plain slots rather than blends.
  for (int n = 33; n + 32 <= 4096; ++n) ASSERT_EQ(text(n), text(n + 32)) << "file " << n;
}

// Made ready, the next cycle's files change no slot file until the
// commit, which gives the same files as write_slot_files; dropped, they
// leave nothing behind.
TEST_F(SlotFiles, PreparedFilesLandOnlyWithTheCommit) {
  const slots old_values = worked_vector();
  write(old_values);
  std::vector<std::string> old_files, new_files;
  for (int n = 1; n <= 4096; ++n) old_files.push_back(text(n));
  slots v;
  v.fill(0.5);
  {
    // Leaves its scope without a commit, so its destructor has to remove what prepare() wrote.
    slot_publication dropped(dir.path().c_str(), v);
    dropped.prepare();
  }
  EXPECT_EQ(test::entries_in(dir.path()), 4096u) << "no temporary left";

  slot_publication next(dir.path().c_str(), v);
  next.prepare();
  for (int n = 1; n <= 4096; ++n) ASSERT_EQ(text(n), old_files[n - 1]) << "file " << n;
  EXPECT_TRUE(next.commit());
  EXPECT_EQ(test::entries_in(dir.path()), 4096u);
  for (int n = 1; n <= 4096; ++n) new_files.push_back(text(n));

  test::temp_dir at_once;
  ASSERT_TRUE(write_slot_files(at_once.path().c_str(), v));
  for (int n = 1; n <= 4096; ++n)
    ASSERT_EQ(new_files[n - 1], test::read_file(at_once.path() / std::to_string(n))) << n;
  // Without a difference between the two sets, the check that prepare() left the old files alone
  // would prove nothing.
  EXPECT_NE(new_files, old_files);
}

TEST_F(SlotFiles, NumbersUseTheFullStopWhateverTheLocale) {
  const auto comma = test::comma_locale();
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma is installed";
  {
    test::scoped_locale in(*comma);
    write(worked_vector());
  }
  EXPECT_EQ(text(1), "0.2500000000000000\n");
  EXPECT_EQ(text(36), "1.1250000004846550\n");
}

TEST_F(SlotFiles, PathTooLongForTheBufferIsSkippedNotCut) {
  // dir/1 .. dir/999 fit in 255 characters, dir/1000 would need 256; its
  // cut form dir/100 names another slot file.
  const std::string base = dir.path().string();
  // Pads the path to 251 characters: a base of 20 gets the slash and 230 letters. The count is
  // unsigned, so the base must be shorter than 250.
  const fs::path deep = base + "/" + std::string(251 - base.size() - 1, 'd');
  ASSERT_EQ(deep.string().size(), 251u);
  fs::create_directory(deep);
  const fs::path plain = dir.path() / "plain";
  fs::create_directory(plain);

  test::rng r(9);
  slots v;
  for (double& x : v) x = r.uniform(0.0, 2.0);
  // One skipped file is enough for a false result, although the 999 that fit are still written.
  EXPECT_FALSE(write_slot_files(deep.c_str(), v)) << "reported as failed";
  EXPECT_TRUE(write_slot_files(plain.c_str(), v));

  EXPECT_EQ(test::entries_in(deep), 999u);
  // A cut name would overwrite a file without changing the count, so contents are compared too:
  // file 1000 blends slots 7 and 8, file 100 slots 3 and 4.
  for (int n = 1; n <= 999; ++n)
    ASSERT_EQ(test::read_file(deep / std::to_string(n)), test::read_file(plain / std::to_string(n)))
        << "file " << n;
}

TEST_F(SlotFiles, MissingDirectoryWritesNothing) {
  const fs::path missing = dir.path() / "missing";
  EXPECT_FALSE(write_slot_files(missing.c_str(), worked_vector()));
  EXPECT_FALSE(fs::exists(missing));
  // The parent stays empty as well, so no temporary file was left beside the missing directory.
  EXPECT_EQ(test::entries_in(dir.path()), 0u);
}

TEST(BitWord, WordIsPrintedAsEightUpperCaseHexDigits) {
  test::temp_dir dir;
  const std::string path = dir.file("d_bits_in");
  const struct {
    std::uint32_t bits;
    const char* line;
  } cases[] = {{0u, "0x00000000\n"},
               {0xFFFFFFFFu, "0xFFFFFFFF\n"},
               {0x88u, "0x00000088\n"},
               {0xDEADBEEFu, "0xDEADBEEF\n"}};
  // All cases write to one path, so each export must replace the previous line rather than add to
  // it.
  for (const auto& c : cases) {
    EXPECT_TRUE(export_d_bits(c.bits, path.c_str()));
    EXPECT_EQ(test::read_file(path), c.line);
  }
}

TEST(BitWord, MissingAttributeDirectoryWritesNothing) {
  test::temp_dir dir;
  // The directory "phi" is never created here, and the export must fail without making it.
  const fs::path path = dir.path() / "phi" / "d_bits_in";
  EXPECT_FALSE(export_d_bits(0x88u, path.c_str()));
  EXPECT_FALSE(fs::exists(path.parent_path()));
}

}  // namespace
}  // namespace korvat
