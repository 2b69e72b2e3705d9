// libFuzzer target for the command-line scan. The input is split at NUL
// bytes into the argument vector (after a program name). The scan must
// never crash, never hit undefined behaviour and never print anything.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/command_line.h"

namespace {

// Everything the scan writes to standard output or error lands in this pipe.
struct output_trap {
  int pipe_fds[2] = {-1, -1};
  output_trap() {
    if (::pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC) != 0) std::abort();
  }
  // Runs f with fds 1 and 2 redirected into the pipe; true if anything came.
  template <typename F>
  bool printed(F f) {
    const int saved_out = ::dup(1), saved_err = ::dup(2);
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    f();
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    char c;
    return ::read(pipe_fds[0], &c, 1) > 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static output_trap trap;

  std::vector<std::string> words{"korvat"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0) words.push_back(current);

  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);

  korvat::run_config cfg;
  if (trap.printed(
          [&] { cfg = korvat::parse_command_line(static_cast<int>(words.size()), argv.data()); }))
    std::abort();
  // Touch every field so a sanitizer sees any uninitialised or bad value.
  volatile std::size_t sink = cfg.slots_dir.size() + static_cast<std::size_t>(cfg.settle_steps) +
                              static_cast<std::size_t>(cfg.update_steps) + cfg.genome_fp +
                              cfg.tick + (cfg.OMEGA0 == cfg.OMEGA0);
  (void)sink;
  return 0;
}
