#include "checkpoint/save_file.h"

#include "base/write_all.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvat {

namespace {

// The file holds exactly image[0, len): its size, and every byte read back
// through the page cache. errno is 0 for a mismatch, else that of the read.
bool reads_back(int fd, const unsigned char* image, std::size_t len) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  // Cleared so that a size mismatch, which sets no errno, is reported as 0.
  errno = 0;
  if (static_cast<std::size_t>(st.st_size) != len) return false;
  unsigned char chunk[1 << 14];
  for (std::size_t at = 0; at < len;) {
    // Compares in pieces of at most 16384 bytes: an image of 40000 takes 16384, 16384 and 7232
    // when no read falls short.
    const std::size_t want = len - at < sizeof chunk ? len - at : sizeof chunk;
    const ssize_t n = ::pread(fd, chunk, want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 bytes means the file ended early and counts as a mismatch; the order of the
    // tests keeps a negative n out of memcmp.
    if (n <= 0 || std::memcmp(chunk, image + at, static_cast<std::size_t>(n)) != 0) {
      if (n >= 0) errno = 0;
      return false;
    }
    at += static_cast<std::size_t>(n);
  }
  return true;
}

save_outcome fail(save_stage s, int err) { return {s, err}; }

// create, write, sync, verify, close; the temporary is removed on failure.
save_outcome write_temporary(int dir, const char* tmp, const unsigned char* image,
                             std::size_t len) {
  // A new file of our own: never one someone put in our way, nor a link.
  const int fd = ::openat(dir, tmp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(save_stage::create, errno);
  save_outcome out;
  struct stat st;
  if (::fstat(fd, &st) != 0)
    out = fail(save_stage::create, errno);
  else if (!S_ISREG(st.st_mode))
    out = fail(save_stage::create, EINVAL);
  else if (!write_all(fd, image, len))
    out = fail(save_stage::write, errno);
  else if (::fsync(fd) != 0)
    out = fail(save_stage::sync, errno);
  else if (!reads_back(fd, image, len))
    out = fail(save_stage::verify, errno);
  if (::close(fd) != 0 && out.failed == save_stage::none) out = fail(save_stage::write, errno);
  if (out.failed != save_stage::none) ::unlinkat(dir, tmp, 0);
  return out;
}

}  // namespace

save_outcome save_checkpoint_file(const checkpoint_paths& p, const unsigned char* image,
                                  std::size_t len) {
  if (!p.held.held()) return fail(save_stage::create, p.held_err);
  // The writes would land in the held directory whatever its path leads to
  // now; a path that leads elsewhere is a directory replaced, never used.
  if (const int err = p.held.check(); err != 0) return fail(save_stage::dir_replaced, err);
  const int dir = p.held.fd();
  const char* tmp = p.temporary_name.c_str();
  const save_outcome written = write_temporary(dir, tmp, image, len);
  if (written.failed != save_stage::none) return written;
  if (::renameat(dir, tmp, dir, p.base.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dir, tmp, 0);
    return fail(save_stage::rename, err);
  }
  return ::fsync(dir) == 0 ? save_outcome{} : fail(save_stage::sync_dir, errno);
}

const char* save_stage_name(save_stage s) {
  switch (s) {
    case save_stage::none: return "save";
    case save_stage::create: return "create the temporary";
    case save_stage::write: return "write the temporary";
    case save_stage::sync: return "sync the temporary";
    case save_stage::verify: return "read back the temporary";
    case save_stage::rename: return "rename the temporary over the checkpoint";
    case save_stage::sync_dir: return "sync the directory";
    case save_stage::refused: return "replace";
    case save_stage::dir_replaced: return "find the directory held since the start";
  }
  return "save";
}

}  // namespace korvat
