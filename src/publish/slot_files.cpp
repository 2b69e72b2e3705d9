#include "publish/slot_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "phi/phi_constants.h"
#include "publish/publish_file.h"

namespace korvat {

double slot_value(int n, const double dslot_amps[32]) {
  if (n <= 32) return dslot_amps[n - 1];
  const int a = (n - 1) % 32, b = n % 32;
  const double e = static_cast<double>(n % 8 + 1);
  const double v = (0.5 * dslot_amps[a] + 0.5 * dslot_amps[b]) +
                   0.01 * std::pow(phi().PHI, e * -7.0);
  return v > 0.0 ? v : 0.0;  // not above zero, NaN included, reads 0.0
}

std::size_t format_slot_line(double v, char* buf, std::size_t size) {
  const int n = std::snprintf(buf, size, "%.16f\n", v);
  return n < 0 ? 0 : std::min(static_cast<std::size_t>(n), size - 1);
}

void write_slot_files(const char* slots_dir, const double dslot_amps[32]) {
  char path[SLOT_PATH_MAX];
  char line[400];  // "%.16f" of the largest double is 326 characters
  for (int n = 1; n <= SLOT_FILES; ++n) {
    const std::size_t len = format_slot_line(slot_value(n, dslot_amps), line, sizeof line);
    const int path_len = std::snprintf(path, sizeof path, "%s/%d", slots_dir, n);
    // A cut path would name some other file: skip it rather than write there.
    if (path_len < 0 || static_cast<std::size_t>(path_len) >= sizeof path) continue;
    publish_file(path, line, len);
  }
}

void export_d_bits(std::uint32_t d_bits, const char* path) {
  char line[16];
  const int len = std::snprintf(line, sizeof line, "0x%08X\n", d_bits);
  // A kernel attribute takes the whole line in one write(); no stdio buffer.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const ssize_t ignored = ::write(fd, line, static_cast<std::size_t>(len));
  (void)ignored;
  ::close(fd);
}

}  // namespace korvat
