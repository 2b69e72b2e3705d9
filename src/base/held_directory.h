// A directory that a file of the daemon lives in, held open from the time
// it was checked so that a path pointed elsewhere later can never redirect
// a write: files are made and replaced through the descriptor (openat,
// renameat), and check() sees, with one stat, when the path no longer leads
// to the held directory (renamed or removed and made again, replaced by a
// symlink, mounted over). Depends on nothing of ours.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace korvat {

class held_directory {
 public:
  held_directory() = default;
  held_directory(const held_directory&) = delete;
  held_directory& operator=(const held_directory&) = delete;
  held_directory(held_directory&& other) noexcept { *this = std::move(other); }
  held_directory& operator=(held_directory&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
      dev_ = other.dev_;
      ino_ = other.ino_;
      path_ = std::move(other.path_);
    }
    return *this;
  }
  ~held_directory() { close(); }

  // Holds the directory path leads to now (through symlinks, as the kernel
  // resolves it); 0, or the errno of the open, and nothing is held then.
  // Opened for reading so that fsync(fd()) can make a rename durable; a
  // directory we may search but not read is held all the same (O_PATH),
  // and fsync(fd()) then fails with EBADF.
  int open(const std::string& path) {
    close();
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      ::close(fd);
      return err;
    }
    fd_ = fd;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    path_ = path;
    return 0;
  }

  // 0 while path() still leads to the held directory. Else an errno: the
  // stat's when the path leads nowhere (ENOENT, ENOTDIR, EACCES, ...),
  // ESTALE when it leads to anything else than the held directory, EBADF
  // when nothing is held. Cheap enough for every cycle: one stat, no
  // allocation.
  int check() const {
    if (fd_ < 0) return EBADF;
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) return errno;
    return st.st_dev == dev_ && st.st_ino == ino_ ? 0 : ESTALE;
  }

  bool held() const { return fd_ >= 0; }
  int fd() const { return fd_; }  // -1 when nothing is held
  dev_t dev() const { return dev_; }
  ino_t ino() const { return ino_; }
  const std::string& path() const { return path_; }  // as given to open()

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::string path_;
};

}  // namespace korvat
