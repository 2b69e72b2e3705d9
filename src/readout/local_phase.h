// Trace scales and the local phase of a shell entry, shared by the slot
// readout and the drive map so that both see exactly the same phase.
#pragma once

#include <cmath>
#include <cstdint>

#include "lattice/fields.h"
#include "maths/pi.h"

namespace korvat {

// Reciprocal lattice maxima, in single precision.
struct trace_scales {
  float inv_fwd, inv_bwd, inv_pace, inv_spin;
};

// 1/max in 32 bits when max > MAXIMA_FLOOR; 1.0 otherwise, NaN included.
inline float trace_scale(float max) { return max > MAXIMA_FLOOR ? 1.0f / max : 1.0f; }

inline trace_scales trace_scales_of(const lattice_fields& f) {
  return {trace_scale(f.maxima.fwd), trace_scale(f.maxima.bwd), trace_scale(f.maxima.pace),
          trace_scale(f.maxima.spin)};
}

// L = (θ/2π)·π/2 + (az + po) + Σ (scale·trace)·π/2, summed left to right;
// each scale·trace product is formed in 32 bits. Every normalised quantity
// adds a quarter turn per unit.
inline double local_phase(const lattice_fields& f, const trace_scales& s, std::uint32_t c,
                          float azimuth, float polar) {
  const double angles = static_cast<double>(azimuth) + static_cast<double>(polar);
  const double t_fwd = static_cast<double>(s.inv_fwd * f.t_fwd[c]) * maths::HALF_PI;
  const double t_bwd = static_cast<double>(s.inv_bwd * f.t_bwd[c]) * maths::HALF_PI;
  const double t_pace = static_cast<double>(s.inv_pace * f.t_pace[c]) * maths::HALF_PI;
  const double t_spin = static_cast<double>(s.inv_spin * f.t_spin[c]) * maths::HALF_PI;
  return (f.theta[c] * maths::INV_TWO_PI) * maths::HALF_PI + angles + t_fwd + t_bwd + t_pace +
         t_spin;
}

}  // namespace korvat
