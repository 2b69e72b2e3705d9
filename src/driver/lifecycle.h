// The daemon from its first instruction to its exit status: start-up, the
// settle phase, run cycles until a stop request, shutdown.
#pragma once

#include <cstdint>

namespace korvat {

// Drive gain of settle step k of N: four sine periods over the phase.
double settle_gain(std::int32_t k, std::int32_t n);

// Drive gain of a run step, from the global step count s before the step:
// one period every 512 steps.
double run_gain(std::uint64_t s);

// Runs the daemon, or only prints the usage or version when the command
// line asks for it; returns the exit status (0 after a stop or the print, 1
// when a start-up allocation or the print fails).
int run_daemon(int argc, const char* const* argv);

}  // namespace korvat
