// What korvatctl reads back after the daemon has published the worked slot
// vector (support/worked_vector.h) at a given tick: the state file as the
// writer formats it and the parser takes it, and the 32 slot values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "ctl/published_files.h"
#include "ctl/state_reader.h"
#include "publish/state_file.h"
#include "readout/kuramoto.h"
#include "support/worked_vector.h"

namespace korvat::test {

inline ctl::published_view worked_view_at(std::uint32_t tick) {
  const slots amps = worked_vector();
  kuramoto_state kur;
  update_kuramoto(kur, amps, tick, 0.5f);
  const state_snapshot snap{600, 0x88888888u, tick, 0x88u, &amps, &kur, 0.5f, 1.25f, 0.0};
  char buf[STATE_FILE_MAX];
  ctl::published_view v;
  std::string error;
  EXPECT_TRUE(ctl::parse_state(std::string_view(buf, format_state_file(snap, buf, sizeof buf)),
                               v.state, error))
      << error;
  for (std::size_t k = 0; k < amps.size(); ++k) v.slots[k] = amps[k];
  return v;
}

}  // namespace korvat::test
