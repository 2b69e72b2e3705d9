// What `korvatctl status` prints for the worked cycle: the D-bits grid
// beside the slot amplitudes, the summary rows, and the stale warning
// exactly when the file is older than the limit; the JSON object carries
// the state file's values typed, and paths escaped.
#include "ctl/status_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ctl/published_number.h"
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
           "{\"state_file\": \"/tmp/a \\\"quoted\\\"\\\\path\\n\"",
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

// Paths come from the command line and may hold any bytes; the output must
// load in a strict parser (one that refuses bad UTF-8) whatever they hold.
TEST(StatusJson, IsValidJsonWhateverBytesThePathsHold) {
  const std::string odd[] = {
      std::string("/tmp/\xFF\xFE"),           // not UTF-8 at all
      std::string("/tmp/\xC3"),               // a sequence cut short
      std::string("/tmp/\xED\xA0\x80"),       // a surrogate, never valid UTF-8
      std::string("/tmp/\x01\x1B[2J\x7F\t"),  // control bytes
      std::string("/tmp/\xE2\x80\x94 ok"),    // valid UTF-8 passes unchanged
  };
  for (const std::string& p : odd)
    for (const bool in_state_path : {true, false}) {
      SCOPED_TRACE(testing::PrintToString(p) + (in_state_path ? " as --state" : " as --slots"));
      const status_context c{in_state_path ? p : "/run/lattice/state",
                             in_state_path ? "/lattice/slots" : p, 60.0};
      const std::string json = format_status_json(worked_view(1.0), c);
      nlohmann::json parsed;
      ASSERT_NO_THROW(parsed = nlohmann::json::parse(json));
      const std::string shown = parsed[in_state_path ? "state_file" : "slots_dir"];
      if (p.find("\xE2\x80\x94") != std::string::npos) {
        EXPECT_EQ(shown, p);
      }
    }
}

// Slots of another cycle than the state file's (a slots directory that
// stopped taking files) are not shown as this cycle's, and both forms say so.
TEST(StatusReport, StaleSlotsAreNotShownAsThisCyclesOwn) {
  published_view v = worked_view(1.0);
  v.slots_current = false;
  v.slots_tick = 0x27;
  v.marker.has_slots_tick = 1;
  v.marker.slots_tick = 0x27;
  const std::string text = format_status_text(v, CONTEXT);
  EXPECT_EQ(text.rfind("WARNING: the slot files are not this cycle's: they may be stale or mixed.\n"
                       "         The last cycle to publish all of them was tick 0x00000027;\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("strand 0    . stale     . stale     . stale     # stale\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("0.2500"), std::string::npos) << "no stale amplitude shown";

  const nlohmann::json json = nlohmann::json::parse(format_status_json(v, CONTEXT));
  EXPECT_TRUE(json["slots"].is_null());
  EXPECT_EQ(json["slots_tick"], 0x27);
  EXPECT_EQ(json["slots_current"], false);

  v.slots_tick.reset();  // never published since the daemon started
  v.marker.has_slots_tick = 0;
  EXPECT_NE(format_status_text(v, CONTEXT)
                .find("No cycle has published all of them since the daemon started;"),
            std::string::npos);
  EXPECT_TRUE(nlohmann::json::parse(format_status_json(v, CONTEXT))["slots_tick"].is_null());
}

}  // namespace
}  // namespace korvat::ctl
