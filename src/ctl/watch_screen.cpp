#include "ctl/watch_screen.h"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "ctl/state_watch.h"
#include "ctl/watch_render.h"

namespace korvat::ctl {

namespace {

// Set by SIGINT and SIGTERM; the loop ends at its next turn.
volatile std::sig_atomic_t stop_requested = 0;

extern "C" void on_stop_signal(int) { stop_requested = 1; }

// What the screen shows: the last good look, or why there is none.
struct watch_model {
  std::optional<published_view> view;
  std::string problem;
  watch_history history;
};

void look(const ctl_options& o, watch_model& m) {
  published_view v;
  std::string error;
  if (read_published(o.state_path, o.slots_dir, v, error)) {
    m.history.add(
        {v.state.tick, v.mtime, v.state.value(state_key::KURAMOTO_R), v.state.lock_state});
    m.view = std::move(v);
    m.problem.clear();
  } else {
    m.view.reset();
    m.problem = error;
  }
}

void draw(const ctl_options& o, const watch_model& m, bool utf8) {
  watch_input in;
  in.state_path = o.state_path;
  in.slots_dir = o.slots_dir;
  in.view = m.view ? &*m.view : nullptr;
  in.problem = m.problem;
  in.now = now_seconds();
  in.max_age_seconds = o.max_age_seconds;
  in.history = &m.history;
  in.utf8 = utf8;
  int rows, cols;
  getmaxyx(stdscr, rows, cols);
  const std::vector<std::string> lines = render_watch(in, rows, cols);
  erase();
  for (std::size_t r = 0; r < lines.size(); ++r)
    mvaddnstr(static_cast<int>(r), 0, lines[r].c_str(), static_cast<int>(lines[r].size()));
  refresh();
}

}  // namespace

int run_watch(const ctl_options& o) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "korvatctl: watch needs a terminal; try 'korvatctl status'\n");
    return 1;
  }
  // Character type from the environment for UTF-8 output; numbers keep
  // the C locale's format.
  std::setlocale(LC_CTYPE, "");
  const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

  // Ours before curses starts, so curses leaves SIGINT and SIGTERM to us.
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) {
    std::fprintf(stderr, "korvatctl: cannot use this terminal (TERM=%s)\n",
                 std::getenv("TERM") ? std::getenv("TERM") : "");
    return 1;
  }
  cbreak();
  noecho();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  curs_set(0);

  // The signals reach us only while waiting, so none slips in between a
  // check of the flag and the wait.
  sigset_t blocked, original, during_wait;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGWINCH);
  sigprocmask(SIG_BLOCK, &blocked, &original);
  during_wait = original;
  sigdelset(&during_wait, SIGINT);
  sigdelset(&during_wait, SIGTERM);
  sigdelset(&during_wait, SIGWINCH);

  state_watch watch(o.state_path);
  watch_model m;
  look(o, m);
  draw(o, m, utf8);

  bool quit = false;
  while (!quit && !stop_requested) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {watch.fd(), POLLIN, 0}};
    const timespec clock_tick{1, 0};  // refreshes the age shown; reads nothing
    const int ready = ppoll(fds, watch.fd() >= 0 ? 2 : 1, &clock_tick, &during_wait);
    if (stop_requested) break;
    if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) break;  // terminal gone
    for (int ch; (ch = getch()) != ERR;)
      if (ch == 'q' || ch == 'Q') quit = true;
    const bool woken = ready > 0 && (fds[1].revents & POLLIN) && watch.consume();
    if (watch.path_moved() || woken) look(o, m);
    if (!quit) draw(o, m, utf8);
  }
  endwin();
  delscreen(screen);
  sigprocmask(SIG_SETMASK, &original, nullptr);
  return 0;
}

}  // namespace korvat::ctl
