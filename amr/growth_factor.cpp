#include "amr/growth_factor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "amr/amr_commons.hpp"
#include "amr/timer.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel {

namespace {

// (aH/H0)^2 of the run's cosmology, exact when the omegas sum to 1.
double y_of(double a) {
  const auto& c = amr_commons;
  return c.omega_m * (1.0 / a - 1.0) + c.omega_l * (a * a - 1.0) + 1.0;
}

// The Romberg tableau keeps at most this many extrapolation orders; at most
// MAXITER and at least MINITER halvings of the step.
constexpr int MAXJ = 5;
constexpr int MAXITER = 16;
constexpr int MINITER = 5;

}  // namespace

double fy(double a) {
  const double y = y_of(a);
  return 1.0 / std::pow(y, 1.5);
}

double rombint(double a, double b, double tol) {
  double g[MAXJ + 2] = {};  // g[1..MAXJ+1]
  double h = 0.5 * (b - a);
  double gmax = h * (fy(a) + fy(b));
  g[1] = gmax;
  std::int64_t nint = 1;
  double err = 1e20;
  double g0 = 0.0;
  int i = 0;
  while (true) {
    ++i;
    if (i > MAXITER || (i > MINITER && std::fabs(err) < tol)) break;
    // New trapezoid estimate with twice the intervals.
    g0 = 0.0;
    for (std::int64_t k = 1; k <= nint; ++k) g0 += fy(a + static_cast<double>(k + k - 1) * h);
    g0 = 0.5 * g[1] + h * g0;
    h = 0.5 * h;
    nint = nint + nint;
    // Richardson extrapolation.
    const int jmax = std::min(i, MAXJ);
    double fourj = 1.0;
    for (int j = 1; j <= jmax; ++j) {
      fourj = 4.0 * fourj;
      const double g1 = g0 + (g0 - g[j]) / (fourj - 1.0);
      g[j] = g0;
      g0 = g1;
    }
    if (std::fabs(g0) > tol) {
      err = 1.0 - gmax / g0;
    } else {
      err = gmax;
    }
    gmax = g0;
    g[jmax + 1] = g0;
  }
  if (i > MAXITER && std::fabs(err) > tol)
    log_all(free_line("Rombint failed to converge; integral, error=", g0, err));
  return g0;
}

double d1a(double a) {
  if (a <= 0.0) {
    log_all(free_line("a=", a));
    clean_stop(STOP_ERROR);
  }
  const double y = y_of(a);
  if (y < 0.0) {
    log_all(free_line("y=", y));
    clean_stop(STOP_ERROR);
  }
  return std::sqrt(y) / a * rombint(1e-6, a, 1e-6);
}

double fpeebl(double a) {
  const auto& c = amr_commons;
  const double y = y_of(a);
  return (c.omega_l * a * a - 0.5 * c.omega_m / a) / y - 1.0 + a * fy(a) / rombint(1e-6, a, 1e-6);
}

}  // namespace korvel
