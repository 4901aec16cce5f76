// Implicit cooling solver: linearised backward-Euler sub-steps (Press et
// al., Numerical Recipes, 2nd ed. 1992, ch. 16.6) of the energy equation of
// Katz, Weinberg & Hernquist 1996, ApJS 105, 19.
#include "cooling/solve_cooling.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "amr/amr_parameters.hpp"
#include "cooling/cooling_module.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

constexpr int max_sweeps = 500;
constexpr double three_kb = 4.14186e-16;  // 3 k_B, erg/K
// Free-free cooling above 1e9 K: sqrt(T2) times two 4-byte constants.
constexpr double ff_coef = double(1.42e-27f);
constexpr double ff_gaunt = double(1.1f);

[[noreturn]] void solver_error(const char* what) {
  log_all(free_line("ERROR in solve_cooling :"));
  log_all(free_line(what));
  abort_run();
}

// One block of at most nvector cells.
void solve_block(const CoolingTable& table, const TableAxes& ax, const double* nh, const double* t2,
                 const double* zsolar, const double* boost, double dt, double* deltat2, int n) {
  TableRow row[nvector];
  double time_max[nvector], inv_tmax[nvector], inv_nh[nvector], tau[nvector], tau_old[nvector], time[nvector], time_old[nvector];
  int list[nvector];

  // 1. Table rows, weights and scaled interval once per cell.
  for (int k = 0; k < n; ++k) {
    row[k] = table_row(table, ax, std::log10(nh[k] / boost[k]));
    time_max[k] = dt * nh[k] * 2.0 * cooling_module::x / three_kb;
    inv_tmax[k] = 1.0 / time_max[k];
    inv_nh[k] = 1.0 / nh[k];
    tau[k] = t2[k];
    tau_old[k] = t2[k];
    time[k] = 0.0;
    time_old[k] = 0.0;
    list[k] = k;
  }
  // 2. Initial temperatures must be positive.
  for (int k = 0; k < n; ++k)
    if (t2[k] <= 0.0) solver_error("Initial temperature is negative");

  // 3. Sweeps over the cells still integrating; finished cells leave the list.
  int nleft = n;
  for (int sweep = 1; sweep <= max_sweeps && nleft > 0; ++sweep) {
    int nnext = 0;
    for (int m = 0; m < nleft; ++m) {
      const int k = list[m];
      const double lt = std::log10(tau[k]);
      const double inv_tau = 1.0 / tau[k];
      double lambda, dlambda;
      if (lt <= 9.0) {
        // Metal-free gas skips the metal rate: its term is exactly 0.
        double r[nrate] = {}, dr[nrate] = {};
        table_rates(table, ax, row[k], tau[k], lt, r, dr, zsolar[k] != 0.0 ? nrate : rate_metal);
        lambda = r[rate_cool] + zsolar[k] * r[rate_metal] - r[rate_heat] +
                 (r[rate_cool_com] - r[rate_heat_com]) * inv_nh[k];
        dlambda = dr[rate_cool] + zsolar[k] * dr[rate_metal] - dr[rate_heat] +
                  (dr[rate_cool_com] - dr[rate_heat_com]) * inv_nh[k];
      } else {
        lambda = std::sqrt(tau[k]) * ff_coef * ff_gaunt;
        dlambda = 0.5 * lambda * inv_tau;
      }
      // Sub-step 1/wcool: at most a quarter of the cooling time and of the
      // rate's e-folding, at most the interval.
      const double wcool = std::max(std::max(4.0 * std::fabs(lambda) * inv_tau, inv_tmax[k]), -4.0 * dlambda);
      const double inv_w = 1.0 / wcool;
      const double a = dlambda * inv_w;
      tau_old[k] = tau[k];
      tau[k] = tau[k] * (1.0 + a - lambda * inv_tau * inv_w) / (1.0 + a);
      time_old[k] = time[k];
      time[k] = time[k] + inv_w;
      if (time[k] < time_max[k]) list[nnext++] = k;
    }
    nleft = nnext;
  }
  if (nleft > 0) {
    log_all(free_line("Too many iterations in solve_cooling", max_sweeps + 1, nleft));
    for (int m = 0; m < nleft; ++m) {
      const int k = list[m];
      log_all(free_line(m + 1, tau[k], t2[k], nh[k], row[k].i));
    }
    abort_run();
  }

  // 4. Back from the overshoot to the end of the interval.
  for (int k = 0; k < n; ++k) {
    const double span = time[k] - time_old[k];
    tau[k] = tau_old[k] * (time[k] - time_max[k]) / span + tau[k] * (time_max[k] - time_old[k]) / span;
  }
  // 5. Final temperatures must be positive; the change over the interval.
  for (int k = 0; k < n; ++k)
    if (tau[k] <= 0.0) solver_error("Final temperature is negative");
  for (int k = 0; k < n; ++k) deltat2[k] = tau[k] - t2[k];
}

}  // namespace

void solve_cooling(const CoolingTable& table, const double* nh, const double* t2, const double* zsolar,
                   const double* boost, double dt, double* deltat2, int ncell) {
  const TableAxes ax = table_axes(table);
  for (int start = 0; start < ncell; start += nvector) {
    const int n = std::min(nvector, ncell - start);
    solve_block(table, ax, nh + start, t2 + start, zsolar + start, boost + start, dt, deltat2 + start, n);
  }
}

}  // namespace korvel
