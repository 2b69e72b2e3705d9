// libFuzzer target for korvatctl's reader of the state file. Any bytes may
// come in: the reader must never crash or hit undefined behaviour, and a
// file it accepts must be exactly the 39 key=value lines it reports, with
// an active-mode count equal to the set bits of the D-bits word. Accepted
// files also go through both status formats.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ctl/state_reader.h"
#include "ctl/status_report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvat;
  using namespace korvat::ctl;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  published_view v;
  std::string error;
  if (!parse_state(input, v.state, error)) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  std::string rebuilt;
  for (std::size_t i = 0; i < STATE_LINES; ++i)
    rebuilt += std::string(STATE_ROWS[i].key) + "=" + v.state.text[i] + "\n";
  if (rebuilt != input) std::abort();
  if (std::popcount(v.state.d_bits) != v.state.active_modes) std::abort();

  for (std::string& t : v.slot_text) t = "0.0";
  const status_context c{"/run/lattice/state", "/lattice/slots", 60.0};
  volatile std::size_t sink = format_status_text(v, c).size() + format_status_json(v, c).size();
  (void)sink;
  return 0;
}
