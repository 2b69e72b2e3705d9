#include "driver/command_line.h"

#include <cstdlib>
#include <cstring>

namespace korvat {

namespace {

// strtol (base 10), saturating, then the low 32 bits as a signed integer.
std::int32_t read_step_count(const char* text) {
  const long long v = std::strtoll(text, nullptr, 10);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned long long>(v)));
}

// strtoul (base 16), saturating, then the low 32 bits.
std::uint32_t read_hex_word(const char* text) {
  return static_cast<std::uint32_t>(std::strtoull(text, nullptr, 16));
}

}  // namespace

run_config parse_command_line(int argc, const char* const* argv) {
  run_config cfg;
  int positional = 0;
  auto take_positional = [&](const char* word) {
    if (positional == 0)
      cfg.genome_fp = read_hex_word(word);
    else if (positional == 1)
      cfg.tick = read_hex_word(word);
    ++positional;
  };
  // A word that is no option with a value: a request for the usage or the
  // version, any other '-' word (ignored), or a positional word.
  auto take_word = [&](const char* word) {
    if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0)
      cfg.help = true;
    else if (std::strcmp(word, "--version") == 0)
      cfg.version = true;
    else if (word[0] != '-')
      take_positional(word);
  };

  for (int i = 1; i < argc;) {
    const char* a = argv[i];
    if (i == argc - 1) {
      take_word(a);
      break;
    }
    const char* value = argv[i + 1];
    if (std::strcmp(a, "--slots") == 0) {
      cfg.slots_dir = value;
    } else if (std::strcmp(a, "--settle") == 0) {
      cfg.settle_steps = read_step_count(value);
    } else if (std::strcmp(a, "--update") == 0) {
      cfg.update_steps = read_step_count(value);
    } else if (std::strcmp(a, "--omega") == 0) {
      cfg.OMEGA0 = std::strtod(value, nullptr);
    } else if (std::strcmp(a, "--checkpoint") == 0) {
      cfg.checkpoint_path = value;
    } else if (std::strcmp(a, "--checkpoint-every") == 0) {
      cfg.checkpoint_every = read_step_count(value);
    } else if (std::strcmp(a, "--cycles") == 0) {
      cfg.cycles = read_step_count(value);
    } else if (std::strcmp(a, "--metrics") == 0) {
      cfg.metrics_path = value;
    } else {
      take_word(a);
      i += 1;
      continue;
    }
    i += 2;
  }
  return cfg;
}

}  // namespace korvat
