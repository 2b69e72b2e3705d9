// The checkpoint on disk: a save replaces the file whole or not at all,
// reports which step failed with which errno and leaves no temporary; the
// reader tells a missing file from an unreadable one and never blocks; a
// rejected file is set aside; killed saves' temporaries are removed at start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "checkpoint/failure_kinds.h"
#include "checkpoint/paths.h"
#include "checkpoint/read_file.h"
#include "checkpoint/save_file.h"
#include "support/temp_dir.h"

namespace korvat {
namespace {

using test::read_file;
using test::temp_dir;
namespace fs = std::filesystem;

// Any bytes will do: the file layer does not look at the content.
std::string bytes_of(char fill, std::size_t n = 1 << 20) {
  std::string s(n, fill);
  for (std::size_t i = 0; i < n; i += 4096) s[i] = static_cast<char>(i >> 12);
  return s;
}

save_outcome save(const checkpoint_paths& p, const std::string& s) {
  return save_checkpoint_file(p, reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

void write_text(const fs::path& p, const std::string& s) {
  std::ofstream(p, std::ios::binary) << s;
}

TEST(CheckpointSave, ReplacesTheFileWholeAndLeavesNoTemporary) {
  temp_dir d;
  const checkpoint_paths p = make_checkpoint_paths(d.file("lattice.ckpt"));
  const mode_t old_mask = ::umask(022);
  const save_outcome first = save(p, bytes_of('a'));
  const save_outcome second = save(p, bytes_of('b', 3 << 20));
  ::umask(old_mask);
  EXPECT_EQ(first.failed, save_stage::none);
  EXPECT_EQ(second.failed, save_stage::none);
  EXPECT_EQ(read_file(p.file), bytes_of('b', 3 << 20));
  EXPECT_EQ(names_in(d.path()), std::set<std::string>{"lattice.ckpt"});
  EXPECT_EQ(fs::status(p.file).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read);
}

TEST(CheckpointSave, FailureNamesItsStepAndKeepsThePreviousFile) {
  struct failing {
    const char* name;
    const char* file;  // inside the test's directory
    void (*arrange)(const checkpoint_paths&);
    save_stage stage;
    int err;
    const char* left;  // the checkpoint file's content after the failed save
  };
  const failing cases[] = {
      {"MissingDirectory", "gone/lattice.ckpt", [](const checkpoint_paths&) {}, save_stage::create,
       ENOENT, nullptr},
      {"TargetIsADirectory", "lattice.ckpt",
       [](const checkpoint_paths& p) {
         fs::create_directory(p.file);
         write_text(fs::path(p.file) / "keep", "x");
       },
       save_stage::rename, EISDIR, nullptr},
      {"TemporaryIsASymlink", "lattice.ckpt",
       [](const checkpoint_paths& p) {
         write_text(p.file, "previous");
         fs::create_symlink(p.file, p.temporary);
       },
       save_stage::create, EEXIST, "previous"},  // never followed, never replaced
  };
  for (const failing& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir d;
    const checkpoint_paths p = make_checkpoint_paths(d.file(c.file));
    c.arrange(p);
    const save_outcome o = save(p, bytes_of('n'));
    EXPECT_EQ(o.failed, c.stage);
    EXPECT_EQ(o.err, c.err) << std::strerror(o.err);
    if (c.left != nullptr) {
      EXPECT_EQ(read_file(p.file), c.left);
    }
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(p.temporary))) << "temporary left";
  }
}

// A full disk, as a file-size limit shows it: the write fails, the
// temporary goes, the previous checkpoint stays as it was.
TEST(CheckpointSave, WriteThatFailsKeepsThePreviousCheckpoint) {
  temp_dir d;
  const checkpoint_paths p = make_checkpoint_paths(d.file("lattice.ckpt"));
  ASSERT_EQ(save(p, "previous").failed, save_stage::none);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit tight = saved;
  tight.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  const save_outcome o = save(p, bytes_of('n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous_handler);

  EXPECT_EQ(o.failed, save_stage::write);
  EXPECT_EQ(o.err, EFBIG);
  EXPECT_EQ(read_file(p.file), "previous");
  EXPECT_EQ(names_in(d.path()), std::set<std::string>{"lattice.ckpt"});
}

TEST(CheckpointSaveFailures, EachKindIsReportedOnce) {
  failure_kinds kinds;
  const save_outcome full{save_stage::write, ENOSPC};
  const save_outcome read_only{save_stage::create, EROFS};
  const save_outcome missing{save_stage::create, ENOENT};
  EXPECT_TRUE(kinds.first_time(full));
  EXPECT_FALSE(kinds.first_time(full));
  EXPECT_TRUE(kinds.first_time(read_only));
  EXPECT_TRUE(kinds.first_time(missing));
  EXPECT_FALSE(kinds.first_time(read_only));
  EXPECT_TRUE(kinds.first_time({save_stage::sync, ENOSPC})) << "same errno, other step";
  kinds.forget();  // the file worked again: the same failure is news once more
  EXPECT_TRUE(kinds.first_time(full));
}

TEST(CheckpointRead, TellsMissingUnreadableAndOversizedApart) {
  temp_dir d;
  unsigned char buf[16];
  const read_outcome missing = read_checkpoint_file(d.file("none").c_str(), buf, sizeof buf);
  EXPECT_EQ(missing.what, read_outcome::missing);

  const read_outcome dir = read_checkpoint_file(d.path().c_str(), buf, sizeof buf);
  EXPECT_EQ(dir.what, read_outcome::unreadable);
  EXPECT_EQ(dir.err, EINVAL);

  ASSERT_EQ(::mkfifo(d.file("fifo").c_str(), 0644), 0);  // no writer: must not block
  const read_outcome fifo = read_checkpoint_file(d.file("fifo").c_str(), buf, sizeof buf);
  EXPECT_EQ(fifo.what, read_outcome::unreadable);

  write_text(d.path() / "long", std::string(100, 'x'));
  const read_outcome longer = read_checkpoint_file(d.file("long").c_str(), buf, sizeof buf);
  EXPECT_EQ(longer.what, read_outcome::read);
  EXPECT_EQ(longer.len, sizeof buf);

  write_text(d.path() / "short", "abc");
  const read_outcome shorter = read_checkpoint_file(d.file("short").c_str(), buf, sizeof buf);
  EXPECT_EQ(shorter.len, 3u);
}

// A read closes what it opened, whatever it found at the path: a leak per
// start is small, but the reader is also the fuzzed loader's way in.
TEST(CheckpointRead, LeavesNoDescriptorOpen) {
  temp_dir d;
  write_text(d.path() / "regular", std::string(100, 'x'));
  ASSERT_EQ(::mkfifo(d.file("fifo").c_str(), 0644), 0);
  const std::string paths[] = {d.file("regular"), d.file("fifo"), d.path().string(), "/dev/null",
                               d.file("none")};
  unsigned char buf[16];
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::size_t before = test::entries_in("/proc/self/fd");
    read_checkpoint_file(path.c_str(), buf, sizeof buf);
    EXPECT_EQ(test::entries_in("/proc/self/fd"), before);
  }
}

// A directory swapped after the start (for a link into /run/lattice, say)
// is never followed: the save fails, nothing is written in the place the
// path now leads to, nor in the directory that was moved away; once the
// path leads to the directory found at start again, saves work again.
TEST(CheckpointSave, DirectoryReplacedAfterStartIsNeverFollowed) {
  const struct {
    const char* name;
    void (*replace)(const fs::path& dir, const fs::path& other);
    int err;  // of the failed save; ESTALE: the path leads to another directory
  } cases[] = {
      {"SymlinkToAnotherDirectory",
       [](const fs::path& dir, const fs::path& other) { fs::create_directory_symlink(other, dir); },
       ESTALE},
      {"AnotherDirectory", [](const fs::path& dir, const fs::path&) { fs::create_directory(dir); },
       ESTALE},
      {"Gone", [](const fs::path&, const fs::path&) {}, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir d;
    const fs::path dir = d.path() / "ckpt", moved = d.path() / "moved", other = d.path() / "run";
    fs::create_directory(dir);
    fs::create_directory(other);
    write_text(other / "cycle", "PHASE=published\n");
    const checkpoint_paths p = make_checkpoint_paths((dir / "cycle").string());
    ASSERT_EQ(save(p, "before").failed, save_stage::none);

    fs::rename(dir, moved);
    c.replace(dir, other);
    const save_outcome o = save(p, "new");
    EXPECT_EQ(o.failed, save_stage::dir_replaced);
    EXPECT_EQ(o.err, c.err) << std::strerror(o.err);
    EXPECT_EQ(read_file(other / "cycle"), "PHASE=published\n");
    EXPECT_EQ(names_in(other), std::set<std::string>{"cycle"});
    EXPECT_EQ(read_file(moved / "cycle"), "before");
    EXPECT_EQ(names_in(moved), std::set<std::string>{"cycle"});

    fs::remove(dir);  // the link, the other directory, or nothing
    fs::rename(moved, dir);
    EXPECT_EQ(save(p, "after").failed, save_stage::none);
    EXPECT_EQ(read_file(dir / "cycle"), "after");
  }
}

// Saves go only to the directory found at start: one made later (a disk
// mounted late, say, that may hold a lattice the start never judged) is
// not used by this run.
TEST(CheckpointSave, DirectoryMadeAfterStartIsNotUsed) {
  temp_dir d;
  const checkpoint_paths p = make_checkpoint_paths(d.file("late/c.ckpt"));
  EXPECT_FALSE(p.held.held());
  EXPECT_EQ(p.held_err, ENOENT);
  fs::create_directory(d.path() / "late");
  write_text(d.path() / "late" / "c.ckpt", "another run's lattice");
  unsigned char buf[64];
  EXPECT_EQ(read_checkpoint_file(p, buf, sizeof buf).what, read_outcome::missing);
  const save_outcome o = save(p, "new");
  EXPECT_EQ(o.failed, save_stage::create);
  EXPECT_EQ(o.err, ENOENT);
  EXPECT_EQ(read_file(d.path() / "late" / "c.ckpt"), "another run's lattice");
  EXPECT_EQ(names_in(d.path() / "late"), std::set<std::string>{"c.ckpt"});
}

// A directory reached through a link at start is the one saves keep using.
TEST(CheckpointSave, DirectoryLinkedAtStartKeepsSaving) {
  temp_dir d;
  fs::create_directory(d.path() / "real");
  fs::create_directory_symlink(d.path() / "real", d.path() / "link");
  const checkpoint_paths p = make_checkpoint_paths(d.file("link/c.ckpt"));
  ASSERT_EQ(save(p, "one").failed, save_stage::none);
  ASSERT_EQ(save(p, "two").failed, save_stage::none);
  EXPECT_EQ(read_file(d.path() / "real" / "c.ckpt"), "two");
  EXPECT_TRUE(fs::is_symlink(d.path() / "link"));
}

// Files already set aside, earlier rejected lattices among them, are never
// replaced: each new one gets a name of its own beside them.
TEST(CheckpointRead, RejectedFileIsSetAsideWithoutReplacingEarlierOnes) {
  for (const int earlier : {0, 1, 3}) {
    SCOPED_TRACE(std::to_string(earlier) + " set aside before");
    temp_dir d;
    const checkpoint_paths p = make_checkpoint_paths(d.file("lattice.ckpt"));
    std::set<std::string> aside;
    for (int n = 0; n <= earlier; ++n) {
      const std::string content = "lattice " + std::to_string(n);
      write_text(p.file, content);
      std::string name;
      const aside_outcome o = set_checkpoint_aside(p, name);
      ASSERT_EQ(o.move_err, 0) << std::strerror(o.move_err);
      EXPECT_EQ(o.sync_err, 0) << std::strerror(o.sync_err);
      EXPECT_EQ(read_file(name), content);
      EXPECT_EQ(name.rfind(p.file + ".rejected.", 0), 0u) << name;
      EXPECT_TRUE(aside.insert(name).second) << "a name used twice: " << name;
    }
    EXPECT_FALSE(fs::exists(p.file));
    for (int n = 0; n <= earlier; ++n)  // every earlier one is still there, unchanged
      EXPECT_EQ(names_in(d.path()).count(base_name_of(*std::next(aside.begin(), n))), 1u);
    std::string name;
    EXPECT_EQ(set_checkpoint_aside(p, name).move_err, ENOENT);
  }
}

TEST(CheckpointPaths, NamesAroundTheFile) {
  const checkpoint_paths p = make_checkpoint_paths("/var/lib/korvat/lattice.ckpt");
  EXPECT_EQ(p.target, "/var/lib/korvat/lattice.ckpt");
  EXPECT_EQ(p.dir, "/var/lib/korvat");
  EXPECT_EQ(p.base, "lattice.ckpt");
  EXPECT_EQ(p.temporary, "/var/lib/korvat/lattice.ckpt.tmp." + std::to_string(::getpid()));
  EXPECT_EQ(make_checkpoint_paths("c").dir, ".");
  EXPECT_EQ(make_checkpoint_paths("/c").dir, "/");
}

// A symlinked checkpoint keeps its link: saves and set-asides act on the
// file it leads to, in that file's directory, through relative, absolute,
// chained and dangling links.
TEST(CheckpointPaths, SymlinkedCheckpointKeepsItsLink) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link -> text
    std::string target;                                      // inside the test's directory
  } cases[] = {
      {"Relative", {{"c.ckpt", "real/lattice.ckpt"}}, "real/lattice.ckpt"},
      {"Absolute", {{"c.ckpt", "@/real/lattice.ckpt"}}, "real/lattice.ckpt"},
      {"Chain",
       {{"c.ckpt", "l1"}, {"l1", "real/l2"}, {"real/l2", "lattice.ckpt"}},
       "real/lattice.ckpt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir d;
    fs::create_directory(d.path() / "real");
    for (const auto& [link, text] : c.links)
      fs::create_symlink(text[0] == '@' ? d.file(text.substr(2)) : text, d.path() / link);
    const checkpoint_paths p = make_checkpoint_paths(d.file("c.ckpt"));
    EXPECT_EQ(p.target, d.file(c.target));  // dangling until the first save
    EXPECT_EQ(p.dir, d.file("real"));
    ASSERT_EQ(save(p, "saved").failed, save_stage::none);
    ASSERT_EQ(save(p, "saved again").failed, save_stage::none);
    EXPECT_TRUE(fs::is_symlink(d.path() / "c.ckpt"));
    EXPECT_EQ(read_file(d.path() / "c.ckpt"), "saved again");
    std::string aside;
    ASSERT_EQ(set_checkpoint_aside(p, aside).move_err, 0);
    EXPECT_EQ(directory_of(aside), d.file("real"));
    EXPECT_TRUE(fs::is_symlink(d.path() / "c.ckpt"));
  }
}

// Temporaries of killed saves go at start; one whose process still runs
// (another daemon saving to the same file) stays, as do other names.
TEST(CheckpointPaths, StartUpRemovesOnlyDeadSavesTemporaries) {
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  temp_dir d;
  const std::string self = std::to_string(::getpid());
  const std::vector<std::string> removed = {"c.ckpt.tmp." + std::to_string(dead),
                                            "c.ckpt.tmp." + self, "c.ckpt.tmp.0"};
  const std::set<std::string> kept = {"c.ckpt",        "c.ckpt.rejected.x", "c.ckpt.tmp.",
                                      "c.ckpt.tmp.1",  "c.ckpt.tmp.12a",    "c.ckpt.tmp.1.x",
                                      "d.ckpt.tmp.99", "xc.ckpt.tmp.99",    "c.ckpt.tmp"};
  for (const std::string& n : removed) write_text(d.path() / n, "t");
  for (const std::string& n : kept) write_text(d.path() / n, "k");
  remove_checkpoint_temporaries(make_checkpoint_paths(d.file("c.ckpt")));
  EXPECT_EQ(names_in(d.path()), kept);
}

}  // namespace
}  // namespace korvat
