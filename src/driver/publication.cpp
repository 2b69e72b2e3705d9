#include "driver/publication.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/text_builder.h"
#include "driver/daemon_state.h"
#include "driver/log.h"
#include "driver/service_notify.h"
#include "publish/cycle_marker.h"
#include "publish/slot_files.h"
#include "publish/state_file.h"
#include "readout/lock_tables.h"

namespace korvat {

namespace {

// A failure changes only err and held_back: tick and published_once keep the last success, which
// the status reports as "since".
void note(target_history& t, const publish_outcome& o, std::uint32_t tick) {
  t.held_back = false;
  t.err = o.err;
  if (o.err != 0) return;
  t.published_once = true;
  t.tick = tick;
}

bool failing(const target_history& t) { return t.err != 0 || t.held_back; }

// "EROFS" for a reader of the status; the number where no name is known.
const char* errno_name(int err, char (&spare)[16]) {
  if (const char* name = strerrorname_np(err)) return name;
  std::snprintf(spare, sizeof spare, "errno %d", err);
  return spare;
}

// The last component of a path in the state directory: its name there.
const char* name_in_dir(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

// The state directory of one cycle: the one whose lock the daemon has just
// confirmed, held since, so that a path re-pointed after the check cannot
// split the cycle's marker and state file over two directories. Without a
// lock (a publication in a test) it is opened by path, once for the cycle.
struct cycle_directory {
  int fd = -1;
  int err = 0;  // why there is no fd
  bool opened = false;
  explicit cycle_directory(const daemon_state& d) : fd(d.instance.dir_fd) {
    if (fd >= 0) return;
    fd = ::open(d.paths.state_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    err = fd < 0 ? errno : 0;
    opened = fd >= 0;
  }
  cycle_directory(const cycle_directory&) = delete;
  cycle_directory& operator=(const cycle_directory&) = delete;
  ~cycle_directory() {
    if (opened) ::close(fd);
  }
};

publish_outcome write_marker(const daemon_state& d, const cycle_directory& dir) {
  if (dir.fd < 0) return {dir.err};
  return write_cycle_marker_at(d.marker, dir.fd, name_in_dir(d.paths.cycle_marker));
}

publish_outcome write_state(const daemon_state& d, const cycle_directory& dir) {
  if (dir.fd < 0) return {dir.err};
  return write_state_file_at(
      {d.step, d.config.genome_fp, d.tick, d.d_bits, &d.dslot_amps, &d.kuramoto,
       d.fields.maxima.spin, d.fields.maxima.fwd, d.config.OMEGA0},
      dir.fd, name_in_dir(d.paths.state_file));
}

// No marker at all, not even its directory: a reader finds nothing to take.
bool no_marker(const daemon_state& d, const cycle_directory& dir) {
  int err = dir.err;
  struct stat st;
  if (dir.fd >= 0)
    err = ::fstatat(dir.fd, name_in_dir(d.paths.cycle_marker), &st, AT_SYMLINK_NOFOLLOW) == 0
              ? 0
              : errno;
  return err == ENOENT || err == ENOTDIR;
}

// When this cycle's marker goes to another directory than the last one's,
// the last one gets this cycle's "publishing" marker first, then this
// cycle's directory is held in its place. A failure is logged (once per
// errno) and keeps nothing back here; a directory removed since (ENOENT)
// is out of every reader's reach.
void leave_marker_directory(daemon_state& d, const cycle_directory& dir) {
  marker_directory& last = d.marker_dir;
  struct stat st;
  if (dir.fd < 0 || ::fstat(dir.fd, &st) != 0) return;
  const auto dev = static_cast<unsigned long long>(st.st_dev);
  const auto ino = static_cast<unsigned long long>(st.st_ino);
  if (last.fd >= 0 && last.dev == dev && last.ino == ino) return;
  if (last.fd >= 0) {
    const publish_outcome o =
        write_cycle_marker_at(d.marker, last.fd, name_in_dir(d.paths.cycle_marker));
    if (!o && o.err != ENOENT && o.err != last.reported) {
      last.reported = o.err;
      log_warning(
          "cycle marker %s: the directory it led to before could not be marked publishing (%s): "
          "a reader still there may take mixed cycles",
          d.paths.cycle_marker, std::strerror(o.err));
    }
    ::close(last.fd);
  }
  last.fd = ::fcntl(dir.fd, F_DUPFD_CLOEXEC, 0);
  last.dev = dev;
  last.ino = ino;
}

// The marker's failures, logged once per kind (what failed, and whether it
// held files back) and once more when it works again.
void log_marker(daemon_state& d, const cycle_publication& p) {
  const char* path = d.paths.cycle_marker;
  if (p.marker) {
    if (d.marker_reported.any()) {
      d.marker_reported.forget();
      log_line("cycle marker %s written again", path);
    }
    return;
  }
  if (!d.marker_reported.first_time(p.held_back ? 1 : 0, p.marker.err)) return;
  if (p.held_back)
    log_warning("cycle marker %s not written (%s): slot files and state file held back until it is",
                path, std::strerror(p.marker.err));
  else
    log_warning("cycle marker %s not written: %s", path, std::strerror(p.marker.err));
}

}  // namespace

marker_directory::~marker_directory() {
  if (fd >= 0) ::close(fd);
}

cycle_publication publish_cycle(daemon_state& d) {
  cycle_marker& m = d.marker;
  const target_history* all[] = {&m.slots, &m.state, &m.bits, &m.file};
  bool failing_before[4];
  for (int i = 0; i < 4; ++i) failing_before[i] = failing(*all[i]);
  ++m.cycle;
  m.tick = d.tick;
  m.published = false;

  cycle_publication out;
  // The slot files' new contents wait under temporaries before the marker
  // says publishing, so that only their renames fall within the window;
  // after a cycle held back they are made only once the marker is back.
  slot_publication slots(d.config.slots_dir.c_str(), d.dslot_amps);
  if (!m.slots.held_back) slots.prepare();
  const cycle_directory dir(d);
  leave_marker_directory(d, dir);
  const publish_outcome opened = write_marker(d, dir);
  out.held_back = !opened && !no_marker(d, dir);
  if (out.held_back) {
    m.slots.held_back = m.state.held_back = true;
    out.slots = out.state = {opened.err};
  } else {
    out.slots = slots.commit();
    out.state = write_state(d, dir);
    note(m.slots, out.slots, d.tick);
    note(m.state, out.state, d.tick);
  }
  out.bits = export_d_bits(d.d_bits, d.paths.bit_word);
  note(m.bits, out.bits, d.tick);

  m.published = true;
  const publish_outcome closed = write_marker(d, dir);
  out.marker = opened ? closed : opened;
  note(m.file, out.marker, d.tick);
  log_marker(d, out);

  for (int i = 0; i < 4; ++i)
    if (failing_before[i] != failing(*all[i])) {
      report_service_status(d);
      break;
    }
  return out;
}

std::size_t format_service_status(const daemon_state& d, char* buf, std::size_t size) {
  if (size == 0) return 0;
  text_builder out(buf, size);
  out.printf("step %llu, bits 0x%08X, lock %s", static_cast<unsigned long long>(d.step), d.d_bits,
             lock_state_name(d.kuramoto.lock_state));
  const struct {
    const char* name;
    const target_history& t;
  } targets[] = {{"slots", d.marker.slots},
                 {"state", d.marker.state},
                 {"bits", d.marker.bits},
                 {"marker", d.marker.file}};
  for (const auto& [name, t] : targets) {
    if (t.err == 0 || t.held_back) continue;  // a target held back is told with the marker
    char since[24] = "start", spare[16];
    if (t.published_once) std::snprintf(since, sizeof since, "tick 0x%08X", t.tick);
    out.printf("; %s: not written since %s (%s)", name, since, errno_name(t.err, spare));
  }
  if (d.marker.slots.held_back) out << ", slots and state held back";
  return out.size();
}

void report_service_status(const daemon_state& d) {
  char text[512];
  format_service_status(d, text, sizeof text);
  // The text goes in as an argument, so nothing in it is read as a format.
  notify_status("%s", text);
}

}  // namespace korvat
