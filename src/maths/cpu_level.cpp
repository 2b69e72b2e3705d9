#include "maths/cpu_level.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace korvat::maths {

namespace {

cpu_level probe() {
  __builtin_cpu_init();  // may run before libgcc's own constructor
  if (__builtin_cpu_supports("x86-64-v4")) return cpu_level::v4;
  if (__builtin_cpu_supports("x86-64-v3")) return cpu_level::v3;
  return cpu_level::baseline;
}

// What became of KORVAT_CPU_LEVEL when the process chose its level, and
// the value it had then (cut to the buffer), for the daemon's start line.
constinit cpu_level_request env_request = cpu_level_request::none;
constinit char env_text[64] = {};

cpu_level from_environment() {
  const char* text = std::getenv("KORVAT_CPU_LEVEL");
  const level_choice c = choose_cpu_level(text, best_cpu_level());
  env_request = c.request;
  if (c.request != cpu_level_request::none) {
    std::strncpy(env_text, text, sizeof env_text - 1);
  }
  return c.level;
}

// The active level; read by every kernel call, written only by tests.
std::atomic<cpu_level>& active() {
  static std::atomic<cpu_level> level{from_environment()};
  return level;
}

// The modules that follow force_cpu_level, in the order they registered.
using follower = void (*)(cpu_level);
constexpr int MAX_FOLLOWERS = 4;
constinit follower followers[MAX_FOLLOWERS] = {};
// How many of followers are set.
constinit int follower_count = 0;

}  // namespace

cpu_level best_cpu_level() {
  static const cpu_level best = probe();
  return best;
}

bool cpu_level_runs(cpu_level l) { return l <= best_cpu_level(); }

bool cpu_has_fma() {
  static const bool fma = [] {
    __builtin_cpu_init();  // may run before libgcc's own constructor
    return __builtin_cpu_supports("fma") != 0;
  }();
  return fma;
}

level_choice choose_cpu_level(const char* text, cpu_level best) {
  if (text == nullptr || *text == '\0') return {cpu_level_request::none, best};
  cpu_level wanted;
  if (!parse_cpu_level(text, wanted)) return {cpu_level_request::unknown, best};
  if (wanted > best) return {cpu_level_request::unrunnable, best};
  return {cpu_level_request::honoured, wanted};
}

cpu_level_request environment_cpu_level(const char*& text) {
  (void)active();  // the level is chosen once, on first use
  text = env_text;
  return env_request;
}

cpu_level active_cpu_level() { return active().load(std::memory_order_relaxed); }

bool force_cpu_level(cpu_level l) {
  if (!cpu_level_runs(l)) return false;
  active().store(l, std::memory_order_relaxed);
  for (int i = 0; i < follower_count; ++i) followers[i](l);
  return true;
}

void follow_cpu_level(void (*follow)(cpu_level l)) {
  if (follower_count == MAX_FOLLOWERS) std::abort();  // a programming error: raise the bound
  followers[follower_count++] = follow;
}

const char* cpu_level_name(cpu_level l) {
  switch (l) {
    case cpu_level::v4: return "x86-64-v4";
    case cpu_level::v3: return "x86-64-v3";
    case cpu_level::baseline: break;
  }
  return "x86-64";
}

bool parse_cpu_level(const char* text, cpu_level& l) {
  const struct {
    const char* name;
    cpu_level level;
  } names[] = {{"x86-64", cpu_level::baseline}, {"baseline", cpu_level::baseline},
               {"x86-64-v3", cpu_level::v3},    {"v3", cpu_level::v3},
               {"x86-64-v4", cpu_level::v4},    {"v4", cpu_level::v4}};
  for (const auto& n : names)
    if (std::strcmp(text, n.name) == 0) {
      l = n.level;
      return true;
    }
  return false;
}

}  // namespace korvat::maths
