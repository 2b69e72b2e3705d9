#include "publish/publish_file.h"

#include "base/write_all.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "publish/protocol.h"

namespace korvat {

namespace {

struct temp_name {
  char text[64];
};

temp_name make_temp_name(const char* tag) {
  temp_name t{};
  std::snprintf(t.text, sizeof t.text, "%s%ld.%s", TEMPORARY_PREFIX, static_cast<long>(::getpid()),
                tag);
  return t;
}

enum class temp_result { written, refused, failed };

// Writes bytes to a new temporary; refused when the directory does not let
// us create files at all (the case for the in-place fallback). errno tells
// why when it was not written.
temp_result write_temp(int dfd, const char* name, const publish_content& c) {
  int fd = ::openat(dfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) {  // our own name: a leftover of this very pid
    ::unlinkat(dfd, name, 0);
    fd = ::openat(dfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  }
  if (fd < 0)
    return (errno == EACCES || errno == EPERM) ? temp_result::refused : temp_result::failed;
  int err = write_all(fd, c.bytes, c.len) ? 0 : errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0) return temp_result::written;
  ::unlinkat(dfd, name, 0);
  errno = err;
  return temp_result::failed;
}

// 0, or the errno of the failed step. Only for an existing writable
// target: nothing is created, a symlink is not followed (ELOOP), and what
// was opened must be a regular file with no other name (EINVAL, EMLINK),
// so that the bytes never land in a file of another directory that the
// name was pointed at. The new bytes are written over the old ones before
// the file is cut to their length: a reader may catch a mix, never an
// empty file.
int rewrite_in_place(int dfd, const char* name, const publish_content& c) {
  // O_NONBLOCK: a FIFO put in the target's place must not hang the cycle.
  const int fd = ::openat(dfd, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  int err = ::fstat(fd, &st) != 0  ? errno
            : !S_ISREG(st.st_mode) ? EINVAL
            : st.st_nlink != 1     ? EMLINK
                                   : 0;
  if (err == 0 && !write_all(fd, c.bytes, c.len)) err = errno;
  if (err == 0 && ::ftruncate(fd, static_cast<off_t>(c.len)) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

// Renames the temporary over the target. A directory may let us create
// files yet refuse to replace a target (a sticky directory whose files
// belong to another user but are writable by us): that target is then
// rewritten in place, as when creation itself is refused. 0 or an errno.
int rename_over(int dfd, const char* from, const char* to, const publish_content& c) {
  if (::renameat(dfd, from, dfd, to) == 0) return 0;
  const int err = errno;
  ::unlinkat(dfd, from, 0);
  return err == EACCES || err == EPERM ? rewrite_in_place(dfd, to, c) : err;
}

// Replaces one target with a temporary of its own; 0 or an errno.
int replace_one(int dfd, const char* target, const publish_content& c, const char* tag) {
  const temp_name tmp = make_temp_name(tag);
  switch (write_temp(dfd, tmp.text, c)) {
    case temp_result::written: return rename_over(dfd, tmp.text, target, c);
    case temp_result::refused: return rewrite_in_place(dfd, target, c);
    case temp_result::failed: break;
  }
  return errno;
}

// The first failure of a batch; 0 while every item got its content.
struct first_error {
  int err = 0;
  void operator&=(int e) {
    if (err == 0) err = e;
  }
};

// ".korvat-tmp.<pid>.p<item>": the temporary of one item of a prepared
// batch. The prefix is made once a batch, the number per call.
class item_temp_name {
 public:
  item_temp_name() {
    const int n = std::snprintf(text_, sizeof text_, "%s%ld.p", TEMPORARY_PREFIX,
                                static_cast<long>(::getpid()));
    prefix_len_ = n < 0 ? 0 : static_cast<std::size_t>(n);
  }
  const char* operator()(std::size_t item) {
    char* end = std::to_chars(text_ + prefix_len_, text_ + sizeof text_ - 1, item).ptr;
    *end = '\0';
    return text_;
  }

 private:
  char text_[64];
  std::size_t prefix_len_;
};

// A second name for a ready temporary; a leftover of this very pid under
// the new name is replaced. False when the directory has no hard links
// or refuses the name.
bool link_temp(int dfd, const char* from, const char* to) {
  if (::linkat(dfd, from, dfd, to, 0) == 0) return true;
  if (errno != EEXIST) return false;
  ::unlinkat(dfd, to, 0);
  return ::linkat(dfd, from, dfd, to, 0) == 0;
}

}  // namespace

publish_outcome publish_batch_at(int dfd, const publish_content* contents, std::size_t n_contents,
                                 const publish_item* items, std::size_t n_items) {
  first_error all;

  // Contents beyond the shared ones are published one temporary per item.
  const std::size_t shared = n_contents < MAX_SHARED_CONTENTS ? n_contents : MAX_SHARED_CONTENTS;

  // Last item of each content: it takes the shared temporary by rename.
  std::size_t last_user[MAX_SHARED_CONTENTS];
  for (std::size_t k = 0; k < shared; ++k) last_user[k] = n_items;
  for (std::size_t i = 0; i < n_items; ++i)
    if (items[i].content < shared) last_user[items[i].content] = i;

  // The shared temporaries, written when their content is first needed.
  enum class source_state : unsigned char { unwritten, ready, unavailable };
  source_state state[MAX_SHARED_CONTENTS];
  for (std::size_t k = 0; k < shared; ++k) state[k] = source_state::unwritten;
  temp_name source[MAX_SHARED_CONTENTS];
  const temp_name link = make_temp_name("link");

  for (std::size_t i = 0; i < n_items; ++i) {
    const publish_item& item = items[i];
    const publish_content& c = contents[item.content];
    if (item.content >= shared) {
      all &= replace_one(dfd, item.name, c, "one");
      continue;
    }
    const bool last = last_user[item.content] == i;

    if (state[item.content] == source_state::unwritten) {
      if (last) {  // a content used once needs no sharing
        all &= replace_one(dfd, item.name, c, "one");
        continue;
      }
      char tag[24];
      std::snprintf(tag, sizeof tag, "c%zu", static_cast<std::size_t>(item.content));
      source[item.content] = make_temp_name(tag);
      state[item.content] = write_temp(dfd, source[item.content].text, c) == temp_result::written
                                ? source_state::ready
                                : source_state::unavailable;
    }

    if (state[item.content] == source_state::unavailable) {
      all &= replace_one(dfd, item.name, c, "one");
    } else if (last) {
      all &= rename_over(dfd, source[item.content].text, item.name, c);
      state[item.content] = source_state::unwritten;
    } else if (::linkat(dfd, source[item.content].text, dfd, link.text, 0) == 0) {
      all &= rename_over(dfd, link.text, item.name, c);
    } else {  // no hard links here: a temporary of its own
      all &= replace_one(dfd, item.name, c, "one");
    }
  }
  return {all.err};
}

void prepare_batch_at(int dfd, const publish_content* contents, std::size_t n_contents,
                      const publish_item* items, std::size_t n_items, bool* ready) {
  const std::size_t shared = n_contents < MAX_SHARED_CONTENTS ? n_contents : MAX_SHARED_CONTENTS;
  // The item whose temporary holds each shared content (n_items: none yet),
  // and the contents whose temporary could not be written: their items are
  // left to the commit, as publish_batch_at leaves them to a temporary each.
  std::size_t source[MAX_SHARED_CONTENTS];
  bool unavailable[MAX_SHARED_CONTENTS];
  for (std::size_t k = 0; k < shared; ++k) source[k] = n_items, unavailable[k] = false;

  item_temp_name name, from;
  for (std::size_t i = 0; i < n_items; ++i) {
    const std::uint32_t k = items[i].content;
    ready[i] = false;
    if (k < shared && unavailable[k]) continue;
    if (k < shared && source[k] != n_items && link_temp(dfd, from(source[k]), name(i))) {
      ready[i] = true;
      continue;
    }
    // The content's first item, one beyond the shared ones, or no hard
    // links here: a temporary of its own.
    ready[i] = write_temp(dfd, name(i), contents[k]) == temp_result::written;
    if (k >= shared) continue;
    if (!ready[i] && source[k] == n_items) unavailable[k] = true;
    if (ready[i] && source[k] == n_items) source[k] = i;
  }
}

publish_outcome commit_batch_at(int dfd, const publish_content* contents, const publish_item* items,
                                std::size_t n_items, const bool* ready) {
  first_error all;
  item_temp_name name;
  for (std::size_t i = 0; i < n_items; ++i) {
    const publish_content& c = contents[items[i].content];
    all &= ready[i] ? rename_over(dfd, name(i), items[i].name, c)
                    : replace_one(dfd, items[i].name, c, "one");
  }
  return {all.err};
}

void discard_batch_at(int dfd, std::size_t n_items, const bool* ready) {
  item_temp_name name;
  for (std::size_t i = 0; i < n_items; ++i)
    if (ready[i]) ::unlinkat(dfd, name(i), 0);
}

publish_outcome publish_batch(const char* dir, const publish_content* contents,
                              std::size_t n_contents, const publish_item* items,
                              std::size_t n_items) {
  const int dfd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return {errno};
  const publish_outcome o = publish_batch_at(dfd, contents, n_contents, items, n_items);
  ::close(dfd);
  return o;
}

publish_outcome publish_file_at(int dir_fd, const char* name, const char* bytes, std::size_t len) {
  const publish_content content{bytes, len};
  const publish_item item{name, 0};
  return publish_batch_at(dir_fd, &content, 1, &item, 1);
}

publish_outcome publish_file(const char* path, const char* bytes, std::size_t len) {
  // Split on the stack, as this runs every cycle: "." for a bare name,
  // "/" for a name at the root.
  const char* slash = std::strrchr(path, '/');
  char dir[PATH_MAX];
  if (slash == nullptr) {
    std::strcpy(dir, ".");
  } else if (slash == path) {
    std::strcpy(dir, "/");
  } else {
    const auto dir_len = static_cast<std::size_t>(slash - path);
    if (dir_len >= sizeof dir) return {ENAMETOOLONG};  // no such directory can be opened
    std::memcpy(dir, path, dir_len);
    dir[dir_len] = '\0';
  }
  const char* name = slash == nullptr ? path : slash + 1;
  const publish_content content{bytes, len};
  const publish_item item{name, 0};
  return publish_batch(dir, &content, 1, &item, 1);
}

void remove_stale_temporaries(const char* dir) {
  DIR* d = ::opendir(dir);
  if (d == nullptr) return;
  const long self = static_cast<long>(::getpid());
  while (const dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, TEMPORARY_PREFIX, sizeof TEMPORARY_PREFIX - 1) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(e->d_name + sizeof TEMPORARY_PREFIX - 1, &end, 10);
    if (end == nullptr || *end != '.' || pid <= 0) continue;  // not our pattern
    const bool alive = pid != self && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
    if (!alive) ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace korvat
