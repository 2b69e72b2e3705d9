// What `korvatctl status` prints for the worked cycle: the D-bits grid
// beside the slot amplitudes, the summary rows, and the stale warning
// exactly when the file is older than the limit; the JSON object carries
// the state file's values typed, and paths escaped.
#include "ctl/status_report.h"

#include <gtest/gtest.h>

#include "support/worked_view.h"

namespace korvat::ctl {
namespace {

published_view worked_view(double age) {
  published_view v = test::worked_view_at(0x2A);
  for (std::size_t k = 0; k < 32; ++k) v.slot_text[k] = fixed(v.slots[k], 16);
  v.age_seconds = age;
  return v;
}

const status_context CONTEXT{"/run/lattice/state", "/lattice/slots", 60.0};

TEST(StatusText, ShowsTheGridBesideTheSlotsAndTheSummary) {
  const std::string text = format_status_text(worked_view(1.5), CONTEXT);
  for (const char* line : {
           "strand 0    . 0.2500    . 0.2500    . 0.2500    # 2.0000\n",  // slot 3: bit 3
           "strand 1    . 0.2500    . 0.2500    . 0.2500    # 1.5000\n",  // slot 7: bit 7
           "strand 2    . 0.2500    . 0.2500    . 1.2500    . 0.2500\n",  // slot 10, under √φ
           "strand 7    . 0.2500    . 0.2500    . 0.2500    . 0.2500\n",
           "Tick            : 0x0000002A (42)\n",
           "Steps           : 600\n",
           "Lock state      : SUSTAIN (gain 3.0000, damping 0.0080)\n",
           "D-bits          : 0x00000088, 2 of 32 set (void)\n",
           "State file      : /run/lattice/state, updated 1.5 s ago\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
  std::size_t widest = 0;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    widest = std::max(widest, nl - at);
  EXPECT_LE(widest, 80u);
}

TEST(StatusText, WarnsOnlyWhenOlderThanTheLimit) {
  const struct {
    double age;
    bool warned;
  } cases[] = {{0.0, false}, {60.0, false}, {60.1, true}, {3600.0, true}};
  for (const auto& c : cases) {
    const std::string text = format_status_text(worked_view(c.age), CONTEXT);
    EXPECT_EQ(text.rfind("WARNING: the state file is ", 0) == 0, c.warned) << c.age;
    EXPECT_EQ(text.find("stuck or stopped") != std::string::npos, c.warned) << c.age;
  }
}

TEST(StatusJson, CarriesTypedValuesAndEscapedPaths) {
  const status_context odd{"/tmp/a \"quoted\"\\path\n", "/lattice/slots", 60.0};
  const std::string json = format_status_json(worked_view(75.25), odd);
  for (const char* part : {
           "{\"state_file\": \"/tmp/a \\\"quoted\\\"\\\\path\\u000A\"",
           "\"age_seconds\": 75.250",
           "\"stale\": true",
           "\"lattice_tick\": 42,",
           "\"lattice_d_bits\": 136,",
           "\"lattice_genome_fp\": 2290649224,",
           "\"lattice_steps\": 600,",
           "\"lock_state\": \"SUSTAIN\",",
           "\"kuramoto_base_a\": \"",
           "\"representation\": \"(theta,amp) per cell \xE2\x80\x94 S1 x R+\"",
           "\"z_tick\": -0.",
           "\"slots\": [0.2500000000000000, 0.2500000000000000, 0.2500000000000000, "
           "2.0000000000000000,",
       })
    EXPECT_NE(json.find(part), std::string::npos) << part << " in\n" << json;
  EXPECT_EQ(json.back(), '\n');
  EXPECT_EQ(json.find('\n'), json.size() - 1) << "one line";
}

}  // namespace
}  // namespace korvat::ctl
