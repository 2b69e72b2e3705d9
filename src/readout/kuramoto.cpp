/*
 * Gives four strands phases a quarter turn apart, averages them as amplitude-weighted vectors, and
 * expresses each phase as a quarter turn relative to the resulting angle. The lock state depends
 * on the spin maximum alone.
 */
#include "readout/kuramoto.h"

#include <cmath>

#include "maths/pi.h"
#include "readout/lock_tables.h"

namespace korvat {

namespace {

// Lock state from the spin maximum, compared in 32 bits; NaN gives LOCK.
std::int32_t lock_state_for(float t_spin_max) {
  // Bounds are strict: exactly 1.0f gives SUSTAIN.
  if (t_spin_max > 1.0f) return PLUCK;
  if (t_spin_max > 0.1f) return SUSTAIN;
  if (t_spin_max > 0.01f) return FINETUNE;
  return LOCK;
}

}  // namespace

void update_kuramoto(kuramoto_state& k, const slot_vector& v, std::uint32_t tick,
                     float t_spin_max) {
  const double t = static_cast<double>(tick & 0xFFu);
  // Maps 0..255 onto 0..2π with both ends included; tick 256 starts again at 0.
  const double base = maths::PI * ((t / 255.0) + (t / 255.0));
  const double phase[4] = {base + 0.0, base + maths::HALF_PI, maths::PI + base,
                           base + maths::THREE_HALF_PI};

  double X = 0.0, Y = 0.0;
  for (int s = 0; s < 4; ++s) {
    const double a = (v[4 * s] + v[4 * s + 1] + v[4 * s + 2] + v[4 * s + 3]) * 0.25;
    X += a * std::cos(phase[s]);
    Y += a * std::sin(phase[s]);
  }
  X = X * 0.25;
  Y = Y * 0.25;

  k.kur_R = std::sqrt(X * X + Y * Y);
  k.kur_Psi = std::atan2(Y, X);

  for (int s = 0; s < 4; ++s) {
    // The phase minus kur_Psi can be as low as −π, so the added 4π keeps fmod's result from being
    // negative. Phase 0 with kur_Psi = π/4 gives 3.75π, remainder 1.75π, quotient 3.5 and base 3.
    const double d = (phase[s] - k.kur_Psi) + maths::FOUR_PI;
    const double r = std::fmod(d, maths::TWO_PI);
    const double q = r / maths::HALF_PI;
    // Truncation toward zero; a NaN quotient gives base 0.
    const std::int32_t whole = std::isnan(q) ? 0 : static_cast<std::int32_t>(q);
    k.kur_bases[s] = whole % 4;
  }

  k.lock_state = lock_state_for(t_spin_max);
}

}  // namespace korvat
