/*
 * Carries out the parts of a run that join the lattice to its readout, lock state and publication.
 * The geometry stage builds the shells that the later stages read, the post-settle stage takes a
 * first readout of a fresh lattice, and the cycle body then reads, publishes and counts once per
 * cycle. All of them work on the shared daemon_state, and the drive map has to be rebuilt after
 * the lock state or tick changes so that the next wave steps follow it.
 */
#include "driver/cycle_stages.h"

#include "drive_map/drive_map.h"
#include "driver/log.h"
#include "driver/publication.h"
#include "lattice/grid.h"
#include "phi/phi_constants.h"
#include "phi/phi_functions.h"
#include "readout/dslot_readout.h"
#include "readout/lock_tables.h"

namespace korvat {

bool run_geometry_stage(daemon_state& d) {
  if (!build_shells(d.shells)) {
    log_fatal("shell alloc");
    return false;
  }
  log_line("shells: drive=%zu (%.1f%%), dslot=%zu", static_cast<std::size_t>(d.shells.n_drive),
           100.0 * static_cast<double>(d.shells.n_drive) / static_cast<double>(CELLS),
           static_cast<std::size_t>(d.shells.n_dslot));
  return true;
}

void run_post_settle_stage(daemon_state& d) {
  extract_dslots(d.fields, d.shells, d.dslot_amps);
  update_kuramoto(d.kuramoto, d.dslot_amps, d.tick, d.fields.maxima.spin);
  const kuramoto_state& k = d.kuramoto;
  log_line("Post-settle: state=%s kur_R=%.4f bases: E=%s F=%s G=%s H=%s",
           lock_state_name(k.lock_state), k.kur_R, base_letter(k.kur_bases[0]),
           base_letter(k.kur_bases[1]), base_letter(k.kur_bases[2]), base_letter(k.kur_bases[3]));
  log_line("Ω(tick=0)=%.6f  1_eff(n=0)=%.6f  1_eff(n=7)=%.6f", omega_phi(1.0),
           one_eff(0, prime_tab[0]), one_eff(7, prime_tab[7]));
  // start_fresh built its map before settling; without this rebuild the first cycle's steps would
  // still run on that one.
  build_drive_map(d.fields, d.shells, d.kuramoto, d.config.genome_fp, d.tick);
}

namespace {

void print_status_line(const daemon_state& d) {
  const kuramoto_state& k = d.kuramoto;
  log_line(
      "step=%llu bits=0x%08X Ω=%.4f z=%.4f %s K=%.1f [E=%s F=%s G=%s H=%s] spin=%.4f "
      "D1=%.3f|D17=%.3f",
      static_cast<unsigned long long>(d.step), d.d_bits, omega_tick(d.tick), z_tick(d.tick),
      lock_state_name(k.lock_state), LOCK_K[k.lock_state], base_letter(k.kur_bases[0]),
      base_letter(k.kur_bases[1]), base_letter(k.kur_bases[2]), base_letter(k.kur_bases[3]),
      static_cast<double>(d.fields.maxima.spin), d.dslot_amps[0], d.dslot_amps[16]);
}

// A cycle without the lock: nothing is written, and every target counts as
// failed for the lock's reason (in the metrics and the service's status,
// which is told at once when that starts).
cycle_publication withhold_cycle(daemon_state& d, int no_lock) {
  target_history* all[] = {&d.marker.slots, &d.marker.state, &d.marker.bits, &d.marker.file};
  bool news = false;
  for (target_history* t : all) {
    // The history still holds the previous cycle's result here, so it has to be compared before it
    // is overwritten. If the lock is missing for five cycles with the same errno, only the first
    // of them is news.
    news = news || t->err != no_lock || t->held_back;
    t->err = no_lock;
    t->held_back = false;
  }
  if (news) report_service_status(d);
  cycle_publication p;
  p.slots = p.state = p.bits = p.marker = {no_lock};
  return p;
}

}  // namespace

void run_cycle_body(daemon_state& d, int no_lock) {
  const double readout_start = metrics_clock(d.metrics);
  extract_dslots(d.fields, d.shells, d.dslot_amps);
  // Normalising comes before the Kuramoto update here, while the post-settle stage updates without
  // it.
  d.d_bits = normalise_dslots(d.dslot_amps);
  update_kuramoto(d.kuramoto, d.dslot_amps, d.tick, d.fields.maxima.spin);

  const double publication_start = metrics_clock(d.metrics);
  // Publishing follows the update, so what goes out belongs to this cycle's readout.
  const cycle_publication p = no_lock == 0 ? publish_cycle(d) : withhold_cycle(d, no_lock);
  record_publication(d.metrics, readout_start, publication_start,
                     {bool(p.slots), bool(p.state), bool(p.bits), bool(p.marker)});

  // A withheld cycle is counted too, so the status and checkpoint intervals keep advancing without
  // the lock. A run resumed at 95 writes prints its first status line after 5 cycles.
  ++d.writes;
  if (d.writes % 10 == 0) {
    print_status_line(d);
    report_service_status(d);
  }
}

void run_drive_map_stage(daemon_state& d) {
  // run_cycles advances the tick just before this call, so the map is made for the coming cycle.
  build_drive_map(d.fields, d.shells, d.kuramoto, d.config.genome_fp, d.tick);
}

}  // namespace korvat
