/*
 * Gives analytic accelerations at given positions, either constant or from a softened point mass.
 * It also gives a cored halo density. Both read their constants from poisson_parameters'
 * gravity_params.
 */
#include "poisson/gravana.hpp"

#include <algorithm>
#include <cmath>

#include "poisson/poisson_parameters.hpp"

namespace korvel {

void gravana(const VecPos& x, VecPos& f, double, int ncell) {
  const auto& g = poisson_parameters;
  if (g.gravity_type == 1) {
    for (int d = 1; d <= 3; ++d)
      for (int i = 1; i <= ncell; ++i) f(i, d) = g.gravity_params(d);
  } else if (g.gravity_type == 2) {
    const double m = g.gravity_params(1), e2 = g.gravity_params(2) * g.gravity_params(2);
    for (int i = 1; i <= ncell; ++i) {
      double r[3], r2 = 0.0;
      for (int d = 0; d < 3; ++d) {
        r[d] = x(i, d + 1) - g.gravity_params(3 + d);
        r2 += r[d] * r[d];
      }
      // The softening squared is added first, so s is zero only for an unsoftened mass with the
      // position exactly at the centre.
      const double s = std::sqrt(r2 + e2);
      // Unsoftened and at the centre: the pull has no direction, take 0.
      const double k = s > 0.0 ? -m / (s * s * s) : 0.0;
      for (int d = 0; d < 3; ++d) f(i, d + 1) = k * r[d];
    }
  }
}

void rho_ana(const VecPos& x, VecDbl& d, double, int ncell) {
  const auto& g = poisson_parameters;
  const double rc = g.gravity_params(1);
  // The core value is the profile at r = rc, and the profile falls with r. So the min caps every r
  // < rc at this value: rc = 1 gives 1/(1*2*2) = 0.25.
  const double core = 1.0 / (rc * (1.0 + rc) * (1.0 + rc));
  for (int i = 1; i <= ncell; ++i) {
    double r2 = 0.0;
    for (int k = 1; k <= 3; ++k) {
      const double y = x(i, k) - g.gravity_params(1 + k);
      r2 += y * y;
    }
    const double r = std::sqrt(r2);
    // At r = 0 the profile is infinite and the core value holds.
    d(i) = r > 0.0 ? std::min(1.0 / (r * (1.0 + r) * (1.0 + r)), core) : core;
  }
}

}  // namespace korvel
