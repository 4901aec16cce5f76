/*
 * Caps a level's next time step by the free-fall time of its densest cell, using the rho_max that
 * the level's force pass stores.
 */
#include "poisson/free_fall.hpp"

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "poisson/poisson_commons.hpp"

namespace korvel {

void free_fall_dt_limit(int ilevel, double courant_factor, double rho_extra) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const double pi = std::acos(-1.0);
  const double fourpi = p.cosmo ? 1.5 * a.omega_m * a.aexp : 4.0 * pi;
  // With fourpi = 4 pi G, 3 pi / (32 G rho) becomes 3 pi^2 / (8 fourpi rho), so c / rho is t_ff
  // squared.
  const double c = 3.0 * pi * pi / 8.0 / fourpi;
  const double rho = poisson_commons.rho_max(ilevel) + rho_extra;
  // A level with no positive density keeps its step, which also avoids dividing by zero.
  if (rho > 0.0) a.dtnew(ilevel) = std::min(a.dtnew(ilevel), courant_factor * std::sqrt(c / rho));
}

}  // namespace korvel
