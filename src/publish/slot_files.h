// The SLOT_FILES slot files of the slots directory and the bit word
// exported to the kernel attribute (their names and lines are in
// publish/protocol.h). Files 1..32 carry the normalised slots; 33..4096
// blends of neighbouring slots plus a small golden-ratio offset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "publish/protocol.h"
#include "publish/publish_file.h"
#include "readout/slot_vector.h"

namespace korvat {

inline constexpr std::size_t SLOT_PATH_MAX = 256;  // path buffer, terminator included

// v(n) for file n in 1..4096 from the normalised slot amplitudes.
double slot_value(int n, const slot_vector& dslot_amps);

// SLOT_LINE_FORMAT of a value; returns the length written into buf.
std::size_t format_slot_line(double v, char* buf, std::size_t size);

// One cycle's slot files, published in two steps so that the slot files
// change only within a short window: prepare() writes their new contents
// under temporaries in slots_dir beside them (publish/publish_file.h),
// which changes no slot file, and may run before the cycle marker says
// "publishing"; commit() then renames them over files 1 .. 4096 in
// ascending order, one call per file. A file that cannot be written, or
// whose path does not fit the 256-byte buffer, is skipped silently and the
// others are still tried; the outcome is a success only when all 4096 were
// published. Temporaries that no commit took go with the object, and
// slots_dir must outlive prepare().
class slot_publication {
 public:
  slot_publication(const char* slots_dir, const slot_vector& dslot_amps);
  ~slot_publication();
  slot_publication(const slot_publication&) = delete;
  slot_publication& operator=(const slot_publication&) = delete;

  void prepare();
  // Prepares first when prepare() was not called.
  publish_outcome commit();

 private:
  static constexpr int CONTENTS = 64;
  char lines_[CONTENTS][SLOT_LINE_MAX];
  publish_content contents_[CONTENTS];
  publish_item items_[SLOT_FILES];
  bool ready_[SLOT_FILES];
  std::size_t count_ = 0;  // items whose paths fit the buffer
  const char* dir_;
  int dir_fd_ = -1;
  int open_err_ = 0;
  bool prepared_ = false, committed_ = false;
};

// prepare() and commit() in one go: files slots_dir/1 .. slots_dir/4096.
publish_outcome write_slot_files(const char* slots_dir, const slot_vector& dslot_amps);

// Whether dir is on a file system that keeps its files on a device (all
// but tmpfs and ramfs), where every cycle's 4096 files cost disk writes:
// then true, with the file system's type ("ext4", from the mount table;
// "type 0x…", its magic number, where the table names none) in type.
// False on memory and when dir cannot be examined.
bool on_persistent_file_system(const char* dir, char* type, std::size_t size);

// Writes BIT_WORD_LINE_FORMAT to the bit-word attribute in one write; skipped
// silently when the attribute cannot be opened. A success when the
// attribute took the whole line.
publish_outcome export_d_bits(std::uint32_t d_bits, const char* path = BIT_WORD_PATH);

}  // namespace korvat
