// Whether standard error is connected to the systemd journal: the service
// manager names the journal's stream in JOURNAL_STREAM as "device:inode"
// (both decimal), and it is ours only if standard error still is that
// file (a redirect in between makes it something else).
#pragma once

namespace korvat {

bool stderr_is_journal();

}  // namespace korvat
