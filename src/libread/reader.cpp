// Opening and closing a reader, its settings, and the words for results
// and keys.
#include "libread/reader.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#include "libread/state_text.h"
#include "publish/protocol.h"

#ifndef KORVAT_VERSION
#define KORVAT_VERSION "unknown"
#endif

namespace {

// A path of PATH_MAX - 1 bytes is the longest that fits, because the last byte is kept for the
// NUL. On false the target is left untouched.
bool copy_path(char (&to)[PATH_MAX], std::string_view from) {
  if (from.empty() || from.size() >= sizeof to || from.find('\0') != std::string_view::npos)
    return false;
  from.copy(to, from.size());
  to[from.size()] = '\0';
  return true;
}

}  // namespace

namespace korvat::read {

// Declared first in an entry point, it is destroyed last, so the caller's errno comes back after
// the cleanup of later locals and after the return value is computed.
errno_kept::errno_kept() : saved_(errno) {}
errno_kept::~errno_kept() { errno = saved_; }

bool check_read_args(korvat_reader* r, const korvat_cycle* out, const korvat_slot* slots,
                     int count) {
  // Without a reader there is no buffer for a message, so the false result alone tells it. A count
  // of 0 with null slots passes, which korvat_next relies on.
  if (!r) return false;
  message why(r->msg, sizeof r->msg);
  if (!out)
    why << "no cycle to read into";
  else if (count < 0 || count > KORVAT_SLOT_FILES)
    why.printf("%d slot files asked for; 0 to %d can be read", count, KORVAT_SLOT_FILES);
  else if (count > 0 && !slots)
    why << "no slots to read into";
  else
    return true;
  return false;
}

}  // namespace korvat::read

extern "C" {

int korvat_open(korvat_reader** out, const char* state_path, const char* slots_dir) noexcept {
  const korvat::read::errno_kept keep;
  if (!out) return KORVAT_BAD_ARGUMENT;
  *out = nullptr;
  // Plain new leaves the char arrays uninitialised. The paths are filled below and msg is ended
  // before the reader is handed out.
  auto* r = new (std::nothrow) korvat_reader;
  if (!r) return KORVAT_SYSTEM;
  const std::string_view state = state_path ? state_path : KORVAT_STATE_PATH;
  const std::string_view slots = slots_dir ? slots_dir : KORVAT_SLOTS_DIR;
  // The marker sits in the state file's directory.
  const std::size_t slash = state.rfind('/');
  // "state" gives ".", "/state" gives "/" and "/a/b/state" gives "/a/b".
  const std::string_view dir = slash == std::string_view::npos ? "."
                               : slash == 0                    ? "/"
                                                               : state.substr(0, slash);
  // The format below adds its own slash, so the root is passed as empty to give "/name" and not
  // "//name".
  const std::string_view marker_dir = dir == "/" ? "" : dir;
  bool ok = copy_path(r->state_path, state) && copy_path(r->slots_dir, slots) &&
            copy_path(r->state_dir, dir) &&
            marker_dir.size() + 1 + std::strlen(korvat::CYCLE_MARKER_NAME) < PATH_MAX;
  if (ok)
    std::snprintf(r->marker_path, sizeof r->marker_path, "%.*s/%s",
                  static_cast<int>(marker_dir.size()), marker_dir.data(),
                  korvat::CYCLE_MARKER_NAME);
  if (!ok) {
    // The reader goes, and any message with it: *out stays null and the caller has only the
    // status.
    delete r;
    return KORVAT_BAD_ARGUMENT;
  }
  r->msg[0] = '\0';
  *out = r;
  return KORVAT_OK;
}

void korvat_close(korvat_reader* r) noexcept {
  const korvat::read::errno_kept keep;
  delete r;  // the watch closes its descriptors
}

int korvat_set_patience(korvat_reader* r, int milliseconds) noexcept {
  if (!r) return KORVAT_BAD_ARGUMENT;
  // 0 is accepted: korvat_next then reports an unfinished publication at the first look that finds
  // one.
  if (milliseconds < 0) {
    korvat::read::message(r->msg, sizeof r->msg)
        .printf("a patience of %d ms: it takes 0 ms or more", milliseconds);
    return KORVAT_BAD_ARGUMENT;
  }
  r->patience_ms = milliseconds;
  r->msg[0] = '\0';
  return KORVAT_OK;
}

// The text lives in the reader, so the pointer is good until korvat_close and its contents change
// with later calls.
const char* korvat_message(const korvat_reader* r) noexcept { return r ? r->msg : "no reader"; }

const char* korvat_strerror(int status) noexcept {
  switch (status) {
    case KORVAT_OK: return "success";
    case KORVAT_NOT_PUBLISHED: return "nothing published, or a file missing or unreadable";
    case KORVAT_BAD_ARGUMENT: return "bad argument";
    case KORVAT_SLOTS_STALE: return "the slot files are not the state file's cycle";
    case KORVAT_PUBLISHING: return "the daemon is still publishing a cycle";
    case KORVAT_MALFORMED: return "a file is not in the form the daemon writes";
    case KORVAT_TIMED_OUT: return "no new cycle in time";
    case KORVAT_SYSTEM: return "system error";
  }
  return "unknown result";
}

// 0 marks an unknown kind and cannot be mistaken for a size, since no C++ struct has size 0.
std::size_t korvat_struct_size(int kind) noexcept {
  switch (kind) {
    case KORVAT_MARKER_STRUCT: return sizeof(korvat_marker);
    case KORVAT_STATE_STRUCT: return sizeof(korvat_state);
    case KORVAT_SLOT_STRUCT: return sizeof(korvat_slot);
    case KORVAT_CYCLE_STRUCT: return sizeof(korvat_cycle);
  }
  return 0;
}

const char* korvat_version() noexcept { return KORVAT_VERSION; }

const char* korvat_state_key(int line) noexcept {
  if (line < 0 || line >= KORVAT_STATE_LINES) return nullptr;
  // The keys are string literals: each view ends in a NUL.
  return korvat::STATE_ROWS[static_cast<std::size_t>(line)].key.data();
}

int korvat_state_kind(int line) noexcept {
  if (line < 0 || line >= KORVAT_STATE_LINES) return -1;
  return korvat::read::kind_of(static_cast<std::size_t>(line));
}

// The inverse of korvat_state_key: the whole key must match, and an unknown or null one gives -1.
int korvat_state_line(const char* key) noexcept {
  if (!key) return -1;
  for (std::size_t i = 0; i < korvat::STATE_LINES; ++i)
    if (korvat::STATE_ROWS[i].key == key) return static_cast<int>(i);
  return -1;
}

// Points into s->text, so it lives as long as *s. It needs a state that parse_state_text accepted,
// which set value_at and ended each value with a NUL.
const char* korvat_state_value(const korvat_state* s, int line) noexcept {
  if (!s || line < 0 || line >= KORVAT_STATE_LINES) return nullptr;
  return s->text + s->value_at[line];
}

}  // extern "C"
