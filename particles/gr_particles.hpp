// What the relativistic kick and drift share: the metric at a particle
// (conformal factor psi and lapse xi interpolated by cloud-in-cell), its
// energy factor w = sqrt(v^2 / ((1 - psi/2)^4 a^2) + c^2), and the
// coefficient that multiplies the field of each force group in the
// geodesic equation of the weak-field metric in an expanding background
// (Adamek et al. 2016).
#pragma once

#include <cmath>
#include <cstdint>

#include "amr/amr_commons.hpp"
#include "amr/vectors.hpp"
#include "particles/cic_stencil.hpp"
#include "particles/pm_commons.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/gr_potentials.hpp"

namespace korvel {

// Per particle of a block: psi, xi and w.
struct GrMetric {
  VecDbl psi, xi, w;
};

// The metric at the np particles ind_part with the velocities they hold now.
inline void gr_metric(const ForceStencil& st, const VecInt& ind_part, int np, GrMetric& m) {
  const auto& gp = gr_commons.gr_pot;
  const auto& vp = pm_commons.vp;
  const double c = gr_ctilde(), c2 = c * c;
  const double a2 = amr_commons.aexp * amr_commons.aexp, ac2 = c2 * a2;
  interpolate_column(st, np, gp, grpot::psi, m.psi);
  interpolate_column(st, np, gp, grpot::xi, m.xi);
  for (int j = 1; j <= np; ++j) {
    m.psi(j) /= ac2;
    m.xi(j) /= ac2;
    const std::int32_t i = ind_part(j);
    const double v2 = vp(i, 1) * vp(i, 1) + vp(i, 2) * vp(i, 2) + vp(i, 3) * vp(i, 3);
    const double s = 1.0 - m.psi(j) / 2.0;
    m.w(j) = std::sqrt(v2 / (s * s * s * s * a2) + c2);
  }
}

// Coefficient of group igrp (5 to 10) for particle j (slot ip).
inline double gr_coeff(int igrp, const GrMetric& m, int j, std::int32_t ip) {
  const double c = gr_ctilde(), c2 = c * c;
  const double w = m.w(j), s = 1.0 - m.psi(j) / 2.0;
  switch (igrp) {
    case grpot::psi:
      return (w * w - c2) / (c * w) / s + (1.5 * w * w - c2) / (c * w) / (s * s) * m.xi(j);
    case grpot::xi:
      return w / c / s;
    case grpot::w:
      return c / w * (1.0 + m.xi(j) / s) / (s * s * s * s);
    default:
      return -pm_commons.vp(ip, igrp - grpot::bx + 1);
  }
}

}  // namespace korvel
