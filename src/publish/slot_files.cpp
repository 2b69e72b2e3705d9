#include "publish/slot_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "phi/phi_constants.h"
#include "publish/posix_numbers.h"
#include "publish/protocol.h"
#include "publish/publish_file.h"

namespace korvat {

static_assert(AMPLITUDE_SLOT_FILES == SLOTS, "files 1..32 are the slot amplitudes");

double slot_value(int n, const slot_vector& dslot_amps) {
  if (n <= SLOTS) return dslot_amps[static_cast<std::size_t>(n - 1)];
  const int a = (n - 1) % 32, b = n % 32;
  const double e = static_cast<double>(n % 8 + 1);
  const double v =
      (0.5 * dslot_amps[a] + 0.5 * dslot_amps[b]) + 0.01 * std::pow(phi().PHI, e * -7.0);
  return v > 0.0 ? v : 0.0;  // not above zero, NaN included, reads 0.0
}

std::size_t format_slot_line(double v, char* buf, std::size_t size) {
  const posix_numbers posix;
  const int n = std::snprintf(buf, size, SLOT_LINE_FORMAT, v);
  return n < 0 ? 0 : std::min(static_cast<std::size_t>(n), size - 1);
}

namespace {

// File names "1" .. "4096", made once.
struct slot_names {
  char text[SLOT_FILES + 1][8];
  slot_names() {
    for (int n = 1; n <= SLOT_FILES; ++n)
      std::snprintf(text[n], sizeof text[n], SLOT_NAME_FORMAT, n);
  }
};

// Files 1..32 have a content each; files 33..4096 depend on n mod 32 alone,
// so the block 33..64 gives the other 32 contents.
std::uint32_t content_of(int n) { return n <= 32 ? n - 1 : 32 + n % 32; }

}  // namespace

slot_publication::slot_publication(const char* slots_dir, const slot_vector& dslot_amps)
    // Slot paths are "<dir>/<n>": an empty directory name means the root.
    : dir_(*slots_dir != '\0' ? slots_dir : "/") {
  static_assert(CONTENTS <= MAX_SHARED_CONTENTS, "every slot content shares its temporary");
  static const slot_names names;
  for (int n = 1; n <= 64; ++n) {
    const std::uint32_t c = content_of(n);
    contents_[c] = {lines_[c],
                    format_slot_line(slot_value(n, dslot_amps), lines_[c], sizeof lines_[c])};
  }
  // A path that does not fit the 256-byte path buffer is skipped: cut, it
  // would name some other file.
  const std::size_t dir_len = std::strlen(slots_dir);
  for (int n = 1; n <= SLOT_FILES; ++n)
    if (dir_len + 1 + std::strlen(names.text[n]) < SLOT_PATH_MAX)
      items_[count_++] = {names.text[n], content_of(n)};
}

slot_publication::~slot_publication() {
  if (dir_fd_ < 0) return;
  if (prepared_ && !committed_) discard_batch_at(dir_fd_, count_, ready_);
  ::close(dir_fd_);
}

void slot_publication::prepare() {
  if (prepared_) return;
  prepared_ = true;
  dir_fd_ = ::open(dir_, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) {
    open_err_ = errno;
    return;
  }
  prepare_batch_at(dir_fd_, contents_, CONTENTS, items_, count_, ready_);
}

publish_outcome slot_publication::commit() {
  prepare();
  if (dir_fd_ < 0 || committed_) return {dir_fd_ < 0 ? open_err_ : EALREADY};
  committed_ = true;
  const publish_outcome published = commit_batch_at(dir_fd_, contents_, items_, count_, ready_);
  if (published && count_ != SLOT_FILES) return {ENAMETOOLONG};
  return published;
}

publish_outcome write_slot_files(const char* slots_dir, const slot_vector& dslot_amps) {
  slot_publication p(slots_dir, dslot_amps);
  return p.commit();
}

namespace {

// The type /proc/self/mountinfo gives the mount of device dev, or "".
std::string mount_type(dev_t dev) {
  std::ifstream table("/proc/self/mountinfo");
  const std::string device = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers, field;
    if (!(fields >> id >> parent >> numbers) || numbers != device) continue;
    while (fields >> field && field != "-") {
    }
    if (fields >> field) return field;
  }
  return {};
}

}  // namespace

bool on_persistent_file_system(const char* dir, char* type, std::size_t size) {
  constexpr decltype(statfs::f_type) TMPFS = 0x01021994, RAMFS = 0x858458f6;
  struct statfs fs;
  struct stat st;
  if (::statfs(dir, &fs) != 0 || ::stat(dir, &st) != 0) return false;
  if (fs.f_type == TMPFS || fs.f_type == RAMFS) return false;
  const std::string name = mount_type(st.st_dev);
  if (name.empty())
    std::snprintf(type, size, "type 0x%lx", static_cast<unsigned long>(fs.f_type));
  else
    std::snprintf(type, size, "%s", name.c_str());
  return true;
}

publish_outcome export_d_bits(std::uint32_t d_bits, const char* path) {
  char line[16];
  const int len = std::snprintf(line, sizeof line, BIT_WORD_LINE_FORMAT, d_bits);
  // A kernel attribute takes the whole line in one write(); no stdio buffer.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return {errno};
  // A write cut by a signal before anything was taken is repeated; any
  // other failure is left to the next cycle, which writes the word again.
  ssize_t taken;
  while ((taken = ::write(fd, line, static_cast<std::size_t>(len))) < 0 && errno == EINTR) {
  }
  int err = taken < 0 ? errno : taken != len ? EIO : 0;
  if (::close(fd) != 0 && err == 0) err = errno;
  return {err};
}

}  // namespace korvat
