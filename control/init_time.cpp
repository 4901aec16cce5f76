#include "control/init_time.hpp"

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_file.hpp"
#include "amr/init_parameters.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/timer.hpp"
#include "cooling/cooling_model.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace korvel {

namespace {

// One explicit-midpoint step of the conformal-time and of the proper-time
// integration, each changing a by about the fraction alpha.
struct FriedmanIntegrator {
  double om, ov, ok, alpha;
  double a_tau = 1.0, tau = 0.0;
  double a_t = 1.0, t = 0.0;

  void step() {
    const double dtau = alpha * a_tau / dadtau(a_tau, om, ov, ok);
    const double a_tau_mid = a_tau - dadtau(a_tau, om, ov, ok) * dtau / 2.0;
    a_tau = a_tau - dadtau(a_tau_mid, om, ov, ok) * dtau;
    tau = tau - dtau;

    const double dt = alpha * a_t / dadt(a_t, om, ov, ok);
    const double a_t_mid = a_t - dadt(a_t, om, ov, ok) * dt / 2.0;
    a_t = a_t - dadt(a_t_mid, om, ov, ok) * dt;
    t = t - dt;
  }
  bool running(double axp_min) const { return a_tau >= axp_min || a_t >= axp_min; }
};

// Linear interpolation of x on the pair (i-1, i) of the abscissae u.
double interpolate(const Array1<double>& x, const Array1<double>& u, std::int32_t i, double v) {
  return x(i) * (v - u(i - 1)) / (u(i) - u(i - 1)) + x(i - 1) * (v - u(i)) / (u(i - 1) - u(i));
}

}  // namespace

double dadtau(double axp_tau, double o_mat_0, double o_vac_0, double o_k_0) {
  const double a3 = axp_tau * axp_tau * axp_tau;
  return std::sqrt(a3 * (o_mat_0 + o_k_0 * axp_tau + o_vac_0 * a3));
}

double dadt(double axp_t, double o_mat_0, double o_vac_0, double o_k_0) {
  const double a3 = axp_t * axp_t * axp_t;
  return std::sqrt((o_mat_0 + o_k_0 * axp_t + o_vac_0 * a3) / axp_t);
}

void friedman(double o_mat_0, double o_vac_0, double o_k_0, double alpha, double axp_min,
              Array1<double>& axp_out, Array1<double>& hexp_out, Array1<double>& tau_out,
              Array1<double>& t_out, std::int32_t ntable) {
  // Omegas read as 8-byte values from a file rarely add up to 1 exactly, so
  // a sum within rounding of 1 is accepted; a sum that is not a number fails.
  const double s = (o_mat_0 + o_vac_0) + o_k_0;
  if (!(std::fabs(s - 1.0) <= 1e-12)) {
    log_all(free_line("Error: non-physical cosmological constants"));
    log_all(free_line("O_mat_0,O_vac_0,O_k_0=", o_mat_0, o_vac_0, o_k_0));
    log_all(free_line("The sum must be equal to 1.0, but "));
    log_all(free_line("O_mat_0+O_vac_0+O_k_0=", s));
    clean_stop(STOP_ERROR);
  }

  // Counting pass: the number of steps down to axp_min.
  FriedmanIntegrator count{o_mat_0, o_vac_0, o_k_0, alpha};
  std::int64_t nstep_total = 0;
  while (count.running(axp_min)) {
    count.step();
    ++nstep_total;
  }
  if (amr_parameters.debug) log_all(fformat("(' Age of the Universe (in unit of 1/H0)=',1pe10.3)", -count.t));

  // Every entry needs a step of its own.
  if (nstep_total < ntable) {
    log_all(free_line("Error: aexp_ini is too close to 1 for the Friedman model"));
    log_all(free_line("aexp_ini=", axp_min));
    clean_stop(STOP_ERROR);
  }

  // Entries every nskip steps. When those multiples would outnumber the
  // table (possible below ntable^2 steps: a late start), entry j is taken at
  // step floor(j*N/ntable) instead, which stays inside the table.
  const std::int64_t nskip = nstep_total / ntable;
  const bool evenly = nstep_total / nskip <= ntable;
  auto step_of_entry = [&](std::int64_t j) { return evenly ? j * nskip : j * nstep_total / ntable; };

  axp_out(0) = 1.0;
  hexp_out(0) = dadtau(1.0, o_mat_0, o_vac_0, o_k_0) / 1.0;
  tau_out(0) = 0.0;
  t_out(0) = 0.0;

  FriedmanIntegrator f{o_mat_0, o_vac_0, o_k_0, alpha};
  std::int64_t nstep = 0;
  std::int32_t nout = 0;
  while (f.running(axp_min)) {
    f.step();
    ++nstep;
    if (nout < ntable && nstep == step_of_entry(nout + 1)) {
      ++nout;
      t_out(nout) = f.t;
      tau_out(nout) = f.tau;
      axp_out(nout) = f.a_tau;
      hexp_out(nout) = dadtau(f.a_tau, o_mat_0, o_vac_0, o_k_0) / f.a_tau;
    }
  }
  t_out(ntable) = f.t;
  tau_out(ntable) = f.tau;
  axp_out(ntable) = f.a_tau;
  hexp_out(ntable) = dadtau(f.a_tau, o_mat_0, o_vac_0, o_k_0) / f.a_tau;
}

void init_time() {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& ip = init_parameters;
  const auto& ph = physics_parameters;
  auto& hc = hydro_commons;

  // Initial-condition headers (fresh runs); a restart has its time and
  // cosmology from the mesh file.
  if (p.nrestart == 0) {
    if (p.cosmo) {
      init_cosmo();
    } else {
      if (!trim(ip.initfile(p.levelmin)).empty() && trim_right(ip.filetype) == "grafic") init_file();
      a.t = 0.0;
      a.aexp = 1.0;
    }
  }

  if (!p.cosmo) {
    a.texp = a.t;
  } else {
    a.n_frw = 1000;
    a.aexp_frw.resize_bounds(0, a.n_frw);
    a.hexp_frw.resize_bounds(0, a.n_frw);
    a.tau_frw.resize_bounds(0, a.n_frw);
    a.t_frw.resize_bounds(0, a.n_frw);
    log(free_line("Computing Friedman model"));
    friedman(a.omega_m, a.omega_l, a.omega_k, 1e-6, a.aexp_ini, a.aexp_frw, a.hexp_frw, a.tau_frw, a.t_frw,
             a.n_frw);

    // First entry at or below aexp; outside the table the last pair
    // extrapolates.
    std::int32_t i = 1;
    while (i < a.n_frw && a.aexp_frw(i) > a.aexp) ++i;
    if (p.nrestart == 0) {
      a.t = interpolate(a.tau_frw, a.aexp_frw, i, a.aexp);
      a.aexp = interpolate(a.aexp_frw, a.tau_frw, i, a.t);
      a.hexp = interpolate(a.hexp_frw, a.tau_frw, i, a.t);
    }
    a.texp = interpolate(a.t_frw, a.tau_frw, i, a.t);
  }

  // Ultraviolet background of the cooling model.
  if (ph.cooling && !ph.neq_chem && !p.rt) {
    log(free_line("Computing cooling model"));
    const std::int32_t nmodel = ph.haardt_madau ? -1 : 2;
    const double j0 = 1e-21 * ph.j21;
    if (p.cosmo) {
      hc.z_reion = std::min(1.0 / (double(1.1f) * a.aexp_ini) - 1.0, ph.z_reion);
      set_model(nmodel, j0, -1.0, ph.a_spec, -1.0, hc.z_reion, -1, 2, a.h0 / 100.0, a.omega_b, a.omega_m,
                a.omega_l, a.aexp_ini, a.t2_start);
      if (p.nrestart == 0) log(free_line("Starting with T/mu (K) = ", a.t2_start));
    } else {
      // A fixed cosmology of 4-byte values: only the background is wanted.
      double t2_discard = 0.0;
      hc.z_reion = ph.z_reion;
      set_model(nmodel, j0, -1.0, ph.a_spec, -1.0, hc.z_reion, -1, 2, double(0.7f), double(0.04f), double(0.3f),
                double(0.7f), a.aexp_ini, t2_discard);
    }
  }
}

double time_of_aexp(double a) {
  const auto& c = amr_commons;
  std::int32_t i = c.n_frw;
  for (std::int32_t k = 1; k <= c.n_frw; ++k) {
    if (c.aexp_frw(k) <= a) {
      i = k;
      break;
    }
  }
  return c.tau_frw(i) * (a - c.aexp_frw(i - 1)) / (c.aexp_frw(i) - c.aexp_frw(i - 1)) +
         c.tau_frw(i - 1) * (a - c.aexp_frw(i)) / (c.aexp_frw(i - 1) - c.aexp_frw(i));
}

}  // namespace korvel
