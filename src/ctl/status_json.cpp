#include "ctl/cycle_record.h"
#include "ctl/published_number.h"
#include "ctl/status_report.h"

namespace korvat::ctl {

std::string format_status_json(const published_view& v, const status_context& c) {
  std::string out = "{";
  out += "\"state_file\": " + json_string(c.state_path);
  out += ", \"slots_dir\": " + json_string(c.slots_dir);
  out += ", \"age_seconds\": " + fixed(v.age_seconds, 3);
  out += ", \"max_age_seconds\": " + fixed(c.max_age_seconds, 3);
  out += std::string(", \"stale\": ") + (is_stale(v, c) ? "true" : "false");
  out += state_json_members(v.state);
  // The marker's fields, slots_tick among them: slots of another cycle
  // than the state file's are not given as its own.
  out += marker_json_members(v.marker);
  out += std::string(", \"slots_current\": ") + (v.slots_current ? "true" : "false");
  if (!v.slots_current) return out + ", \"slots\": null}\n";
  out += ", \"slots\": [";
  for (std::size_t k = 0; k < v.slot_text.size(); ++k) out += (k ? ", " : "") + v.slot_text[k];
  out += "]}\n";
  return out;
}

}  // namespace korvat::ctl
