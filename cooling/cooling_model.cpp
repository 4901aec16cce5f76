// Cooling model set-up: the ultraviolet background (Haardt & Madau 1996, ApJ
// 461, 20; Theuns et al. 1998, MNRAS 301, 478) and the thermal history of a
// mean-density cell, integrated implicitly with the rates of Cen 1992, ApJS
// 78, 341 and Katz, Weinberg & Hernquist 1996, ApJS 105, 19; residual
// electrons after recombination after Peebles 1993, ch. 6.
#include "cooling/cooling_model.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

#include "amr/timer.hpp"
#include "cooling/cooling_commons.hpp"
#include "cooling/cooling_module.hpp"
#include "util/constants.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel {

namespace {

constexpr double kb = constants::boltzmann;
constexpr double mh = constants::hydrogen_mass;
constexpr double rhoc = constants::critical_density_h1;
constexpr double mu_mol = 1.2195;    // neutral mean molecular weight
constexpr double t_cmb0 = 2.726;     // K

// Every process detects these alike: each prints, and all end together.
[[noreturn]] void model_error(std::initializer_list<std::string> lines) {
  for (const auto& l : lines) log_all(l);
  clean_stop(STOP_ERROR);
}

}  // namespace

double hsurh0(double z, double omega0, double omegal, double omegar) {
  return std::sqrt(omega0 * std::pow(1.0 + z, 3) + omegar * std::pow(1.0 + z, 2) + omegal);
}

void evol_single_cell(double astart, double aend, double dasura, double h, double omegab, double omega0,
                      double omegal, double j0min_in, double& t2end, double& mu, double& ne) {
  auto& c = cooling_commons;
  auto& uv = c.uv;
  constexpr double x = cooling_module::x;
  // 1. A minimum intensity given replaces the floor or its reference.
  if (j0min_in > 0.0) {
    if (uv.high_z_realistic_ne) {
      uv.j0min_ref = j0min_in;
      uv.aexp_ref = astart;
    } else {
      uv.j0min = j0min_in;
    }
  }
  // 2. Neutral gas at the background temperature; T2 aexp^2 is carried
  //    from step to step (adiabatic cooling with the expansion).
  double aexp = astart;
  const double nh_com = rhoc * omegab * h * h * x / mh;
  double p = t_cmb0 / aexp / mu_mol * aexp * aexp;
  t2end = t_cmb0 / astart / mu_mol;
  mu = mu_mol;
  ne = 0.0;
  const double h0 = 100.0 * h * constants::hubble_100_single;  // s^-1

  // 3. Implicit steps: (T2_old - T2)/dt = net cooling at T2, by bisection.
  while (aexp < aend) {
    const double t2_old = p / (aexp * aexp);
    const double da = dasura * aexp;
    const double dt = da / (aexp * h0 * hsurh0(1.0 / aexp - 1.0, omega0, omegal, 1.0 - omega0 - omegal));
    const double nh = nh_com / (aexp * aexp * aexp);
    double t_rad_spec[3] = {0.0, 0.0, 0.0}, h_rad_spec[3] = {0.0, 0.0, 0.0};
    set_rates(uv, aexp, t_rad_spec, h_rad_spec);

    double lo = 0.01, hi = 1e8, t2 = 0.0;
    bool converged = false;
    CoolingRates r;
    for (int niter = 1; niter <= 101 && !converged; ++niter) {
      t2 = 0.5 * (lo + hi);
      if (!cmp_cooling(t2, nh, t_rad_spec, h_rad_spec, aexp, c.factors, r)) model_error({free_line(cmp_cooling_error)});
      const double resid = (t2_old - t2) / dt + 2.0 * nh * x / (3.0 * kb) * (r.heat_tot - r.cool_tot) +
                           2.0 * x / (3.0 * kb) * (r.heat_com - r.cool_com);
      if (resid > 0.0)
        lo = t2;
      else
        hi = t2;
      if (std::fabs(hi - lo) / lo <= 1e-10) {
        if (niter == 101) break;
        converged = true;
      }
    }
    if (!converged) model_error({free_line("ERROR in evol_single_cell : too many iterations")});

    // 4. The last midpoint is the new temperature.
    t2end = t2;
    mu = r.mu;
    ne = r.n_spec[ispec_e] / nh;
    p = aexp * aexp * t2;
    aexp += da;
  }
}

void compute_j0min(double h, double omegab, double omega0, double omegal, double& j0min_in) {
  const auto& uv = cooling_commons.uv;
  const double ne_to_find = 1.2e-5 * std::sqrt(omega0) / (h * omegab);
  const double astart = uv.aexp_ref;
  const double aend = std::min(0.5 / (1.0 + uv.zreioniz), 0.05);
  const double dasura = double(0.05f);
  double left = 1e-30, right = 1e-20, mid = 0.0;
  for (int niter = 1; niter <= 101; ++niter) {
    mid = 0.5 * (left + right);
    double t2end, mu, ne;
    evol_single_cell(astart, aend, dasura, h, omegab, omega0, omegal, mid, t2end, mu, ne);
    if (ne > ne_to_find)
      right = mid;
    else
      left = mid;
    if (std::fabs(left - right) / right <= 1e-3) {
      if (niter == 101) break;
      j0min_in = mid;
      return;
    }
  }
  model_error({free_line("ERROR in compute_J0min : too many iterations")});
}

void set_model(std::int32_t nmodel, double j0in_in, double j0min_in, double alpha_in, double normfacj0_in,
               double zreioniz_in, std::int32_t correct_cooling, std::int32_t realistic_ne, double h,
               double omegab, double omega0, double omegal, double astart_sim, double& t2_sim) {
  auto& c = cooling_commons;
  auto& uv = c.uv;
  // 1. Background model; model 4 has no rates and is refused.
  if (nmodel != -1) {
    if (nmodel < 1 || nmodel > 6 || nmodel == int(UvModel::weinberg))
      model_error({free_line("ERROR in set_model : wrong value of Nmodel"), free_line("Nmodel =", nmodel)});
    uv.model = UvModel(nmodel);
  }
  // 2. Background settings in range replace the current ones.
  if (j0in_in >= 0.0) uv.j0in = j0in_in;
  if (zreioniz_in >= 0.0) uv.zreioniz = zreioniz_in;
  if (alpha_in > 0.0) uv.alpha = alpha_in;
  if (normfacj0_in > 0.0) uv.normfacj0 = normfacj0_in;
  // 3. Rate corrections; -1 keeps the current ones.
  if (correct_cooling == 0) {
    c.factors.dumfac_ion = 1.0;
    c.factors.dumfac_rec = 1.0;
  } else if (correct_cooling == 1) {
    c.factors.dumfac_ion = 2.0;
    c.factors.dumfac_rec = 0.75;
  } else if (correct_cooling != -1) {
    model_error({free_line("ERROR in set_model : wrong value of correct_cooling"),
                 free_line("correct_cooling =", correct_cooling)});
  }
  // 4. Minimum intensity and the start of the history.
  double astart = 0.0;
  if (realistic_ne == 0) {
    uv.high_z_realistic_ne = false;
    if (j0min_in > 0.0) uv.j0min = j0min_in;
    astart = 5e-4;
  } else if (realistic_ne == 1) {
    uv.high_z_realistic_ne = true;
    if (j0min_in > 0.0) uv.j0min_ref = j0min_in;
    astart = uv.aexp_ref;
  } else if (realistic_ne == 2) {
    astart = uv.aexp_ref;
    uv.high_z_realistic_ne = true;
    double j0 = 0.0;
    compute_j0min(h, omegab, omega0, omegal, j0);
    uv.j0min_ref = j0;
  } else {
    model_error({free_line("ERROR in set_model : wrong value of realistic_ne"),
                 free_line("realistic_ne =", realistic_ne)});
  }
  // 5. The history must start no later than the run.
  if (astart > astart_sim)
    model_error({free_line("ERROR in set_model : astart_sim is too small."), free_line("astart     =", astart),
                 free_line("astart_sim =", astart_sim)});
  // 6. Temperature at astart_sim from the single-cell history.
  double mu, ne;
  evol_single_cell(astart, astart_sim, 0.02, h, omegab, omega0, omegal, -1.0, t2_sim, mu, ne);
}

}  // namespace korvel
