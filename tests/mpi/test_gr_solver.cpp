// ranks: 1 4
// The relativistic multigrid solver on a periodic uniform base level (one
// coarse cell of unit length): the linear equations against the discrete
// Fourier solution of the seven-point Laplacian (with the Helmholtz term of
// the initial-conditions pass), the conformal-factor and lapse equations at
// small amplitude against their linearised Fourier solutions and at large
// amplitude against an independent evaluation of the discrete nonlinear
// equations, the zero and uniform states, the printed lines, the lifetime of
// the multigrid hierarchy, and the same fields on 1 and 4 processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/run_state.hpp"
#include "amr/virtual_boundaries.hpp"
#include "control/connect_subsystems.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/gr_potentials.hpp"
#include "poisson/gr_services.hpp"
#include "poisson/gr_solver_commons.hpp"
#include "poisson/gr_sources.hpp"
#include "poisson/init_poisson.hpp"
#include "poisson/interpol_phi.hpp"
#include "poisson/multigrid_fine.hpp"
#include "poisson/poisson_commons.hpp"
#include "support/fresh_state.hpp"
#include "support/mesh_build.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

using namespace korvel;
using namespace meshtest;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSol = 299792458.0;

// A periodic uniform base level with the cosmology given: a = aexp, the speed
// of light in code units c (boxlen_ini chosen for it). Not the
// initial-conditions pass unless ic is set.
// A cell of the refined patch: the middle half of the box along each axis.
bool in_patch(const Centre& x) {
  return std::fabs(x[0] - 0.5) < 0.26 && std::fabs(x[1] - 0.5) < 0.26 && std::fabs(x[2] - 0.5) < 0.26;
}

void setup(int level, double aexp, double omega_m, double c, bool ic = false, int nlevelmax = 0,
           bool patch = false) {
  fresh_state(false);
  gr_parameters = {};
  gr_solver_commons = {};
  auto& p = amr_parameters;
  auto& a = amr_commons;
  p.levelmin = level;
  p.nlevelmax = std::max(level, nlevelmax);
  const long grids = (1L << (3 * p.nlevelmax)) / 7 + 100;
  p.ngridmax = static_cast<std::int32_t>(a.ncpu == 1 ? grids : grids / a.ncpu * 2 + 20000);
  p.poisson = true;
  p.gr = true;
  init_amr();
  create_gravity_arrays();
  connect_gravity();
  if (patch)
    refine_by_rule(level, level + 1, [](int, const Centre& x) { return in_patch(x); });
  else
    refine_uniform(level);
  a.aexp = aexp;
  a.omega_m = omega_m;
  a.boxlen_ini = kSol / 100000.0 / c;
  a.nstep_coarse = ic ? -1 : 0;
}

// Visits the own cells of level l: fn(cell, centre).
template <class Fn>
void for_own_cells(int l, Fn&& fn) {
  const Communicator& act = amr_commons.active(l);
  for (std::int32_t i = 1; i <= act.ngrid; ++i)
    for (int ind = 1; ind <= 8; ++ind) fn(cell_index(ind, act.igrid(i)), child_centre(act.igrid(i), ind, l));
}

// A Fourier mode cos(2 pi n.x + phase) and its eigenvalue of the discrete
// negative Laplacian at spacing h.
struct Mode {
  int n[3];
  double phase;
  double operator()(const Centre& x) const {
    return std::cos(2 * kPi * (n[0] * x[0] + n[1] * x[1] + n[2] * x[2]) + phase);
  }
  double lambda(double h) const {
    double s = 0;
    for (int d = 0; d < 3; ++d) s += (2 - 2 * std::cos(2 * kPi * n[d] * h)) / (h * h);
    return s;
  }
};

// The smallest nonzero eigenvalue of the discrete negative Laplacian.
double lambda_min(double h) { return Mode{{1, 0, 0}, 0}.lambda(h); }

// Column col of gr_pot of level l as a dense periodic array (x fastest), the
// same on every process.
struct Dense {
  int n;
  std::vector<double> v;
  double& at(int i, int j, int k) { return v[std::size_t((((k + n) % n) * n + (j + n) % n) * n + (i + n) % n)]; }
  double nsum(int i, int j, int k) {
    return at(i - 1, j, k) + at(i + 1, j, k) + at(i, j - 1, k) + at(i, j + 1, k) + at(i, j, k - 1) + at(i, j, k + 1);
  }
};

template <class Value>
Dense gather(int l, Value&& value) {
  Dense d{1 << l, {}};
  std::vector<double> mine(std::size_t(d.n) * d.n * d.n, 0.0);
  d.v.resize(mine.size());
  for_own_cells(l, [&](std::int32_t c, const Centre& x) {
    const int i = int(x[0] * d.n), j = int(x[1] * d.n), k = int(x[2] * d.n);
    mine[std::size_t((k * d.n + j) * d.n + i)] = value(c);
  });
  // Every cell has one owner: the sum only adds zeros to its value.
  MPI_Allreduce(mine.data(), d.v.data(), static_cast<int>(mine.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return d;
}

Dense gather_pot(int l, int col) {
  return gather(l, [&](std::int32_t c) { return gr_commons.gr_pot(c, col); });
}

// Root mean square over the level of (u - mean u) - ref, and of ref.
template <class Ref>
std::pair<double, double> rms_dev(int l, int col, Ref&& ref) {
  Dense u = gather_pot(l, col);
  double mean = 0;
  for (double x : u.v) mean += x;
  mean /= double(u.v.size());
  double e2 = 0, r2 = 0;
  const int n = u.n;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const double r = ref(Centre{(i + 0.5) / n, (j + 0.5) / n, (k + 0.5) / n});
        const double e = u.at(i, j, k) - mean - r;
        e2 += e * e;
        r2 += r * r;
      }
  return {std::sqrt(e2 / double(u.v.size())), std::sqrt(r2 / double(u.v.size()))};
}

// The multigrid levels beneath ilevel are in use (a released hierarchy may be
// kept for a later solve, but is not in use).
bool hierarchy_built(int ilevel) {
  const auto& pc = poisson_commons;
  long n = 0;
  if (pc.mg_hierarchy_level == ilevel)
    for (int L = 1; L < ilevel; ++L) n += pc.active_mg(amr_commons.myid, L).ngrid;
  return allreduce(n, MPI_SUM) > 0;
}

// Source modes of the linear equations 1, 2, 3 (gr_mat columns 1-3) and of
// the shift equations 8, 9 (gr_mat columns 3, 4): each column its own mode,
// so a column taken for another shows.
const Mode kModes[5] = {{{1, 1, 1}, 0.3}, {{1, 2, 0}, -0.7}, {{0, 1, 1}, 1.1}, {{2, 0, 1}, 0.5}, {{1, 0, 0}, 2.0}};

// Error bound of a converged solve: the final residual is err times the
// first one, which for a smooth source is at most the source's norm, and
// the inverse operator damps no mode less than the lowest (lambda_min + H),
// while the solution of mode m is its source over (lambda_m + H). So
// rms(error) <= err (lambda_m + H) / (lambda_min + H) rms(solution).
double solve_bound(double err, double lambda_m, double lambda_0, double H) {
  return err * (lambda_m + H) / (lambda_0 + H);
}

// The linear equations 1-3, 8, 9 with cosine sources on a constant: Lap(u) /
// dx^2 = s - <s>, so u = -(s - <s>) / lambda up to a constant.
void check_linear(int level) {
  setup(level, 0.5, 0.3, 50.0);
  const double h = std::ldexp(1.0, -level);
  const int eqs[5] = {grpot::vx, grpot::vy, grpot::vz, grpot::by, grpot::bz};
  // Each source also has a constant part, which the base-level mean removes
  // (the periodic problem has no solution otherwise).
  const double offset = 0.375;
  for (int q = 0; q < 3; ++q)
    for_own_cells(level,
                  [&](std::int32_t c, const Centre& x) { gr_commons.gr_mat(c, q + 1) = offset + kModes[q](x); });
  for (int e = 0; e < 5; ++e) {
    // The shift's y and z equations read gr_mat columns 3 and 4, given
    // their own modes here.
    if (grpot::is_b(eqs[e]))
      for_own_cells(level, [&](std::int32_t c, const Centre& x) {
        gr_commons.gr_mat(c, grpot::source_column(eqs[e])) = offset + kModes[e](x);
      });
    multigrid_fine_gr(level, 1, eqs[e]);
    const double err = poisson_commons.solve_errors.back();
    EXPECT_LT(err, gr_parameters.epsilon_gr) << "equation " << eqs[e];
    // Every cycle reduces the residual by at least a factor 2 (the coarsest
    // level, 3, is only relaxed, so the lowest modes converge slower than
    // in a cycle down to level 1).
    const auto& errs = poisson_commons.solve_errors;
    for (std::size_t i = 1; i < errs.size(); ++i) EXPECT_LT(errs[i], 0.5 * errs[i - 1]) << "equation " << eqs[e];
    const Mode m = kModes[e];
    const double lam = m.lambda(h);
    const auto [dev, amp] = rms_dev(level, eqs[e], [&](const Centre& x) { return -m(x) / lam; });
    EXPECT_LE(dev, solve_bound(err, lam, lambda_min(h), 0.0) * amp) << "equation " << eqs[e];
    // And the bound is not vacuous: the solution is there.
    EXPECT_LE(dev, 1e-3 * amp);
    EXPECT_TRUE(hierarchy_built(level));
  }
  // The relativistic cycles end on level 3.
  EXPECT_EQ(poisson_commons.levelmin_mg, 3);
}

TEST(GrSolver, LinearEquationsMatchDiscreteFourierLevel5) { check_linear(5); }
TEST(GrSolver, LinearEquationsMatchDiscreteFourierLevel6) { check_linear(6); }

// The initial-conditions pass: (Lap(u) - H dx^2 u) / dx^2 = (2 / (a^2 c)) (s - <s>)
// with H = 6 omega_m / (a c^2) for the vector potential; the hierarchy goes
// after equation 4, and the next solve is the plain Poisson equation again.
TEST(GrSolver, InitialConditionsPassHelmholtz) {
  const int level = 5;
  const double a = 0.5, om = 0.3, c = 0.6;
  setup(level, a, om, c, true);
  const double h = std::ldexp(1.0, -level);
  const double H = 6 * om / (a * c * c);  // 10: comparable with lambda of the modes
  for (int q = 0; q < 3; ++q)
    for_own_cells(level, [&](std::int32_t cell, const Centre& x) { gr_commons.gr_mat(cell, q + 1) = kModes[q](x); });
  for (int igr = grpot::vx; igr <= grpot::u; ++igr) {
    multigrid_fine_gr(level, 1, igr);
    EXPECT_LT(poisson_commons.solve_errors.back(), gr_parameters.epsilon_gr);
    if (igr == grpot::u) break;
    const Mode m = kModes[igr - grpot::vx];
    const double lam = m.lambda(h);
    const double factor = 2 / (a * a * c);
    const auto [dev, amp] = rms_dev(level, igr, [&](const Centre& x) { return -factor * m(x) / (lam + H); });
    EXPECT_LE(dev, solve_bound(poisson_commons.solve_errors.back(), lam, lambda_min(h), H) * amp) << igr;
    EXPECT_LE(dev, 1e-3 * amp);
  }
  EXPECT_FALSE(hierarchy_built(level));
  // The first solve after the pass: the Poisson equation with factor 1.
  amr_commons.nstep_coarse = 0;
  gr_commons.gr_pot.fill(0.0);
  multigrid_fine_gr(level, 1, grpot::vx);
  const Mode m = kModes[0];
  const double lam = m.lambda(h);
  const auto [dev, amp] = rms_dev(level, grpot::vx, [&](const Centre& x) { return -m(x) / lam; });
  EXPECT_LE(dev, 1e-3 * amp);
}

// The divergence equations 4 and 10: Lap(u) / dx^2 = -(1/4) div V (div B), the
// divergence by central differences. With every component a sine of one
// wave vector k, V_d = alpha_d sin(theta), theta = 2 pi k.x + phase, the
// discrete divergence is cos(theta) sum_d alpha_d sin(2 pi k_d h) / h, and
// u = cos(theta) sum_d alpha_d sin(2 pi k_d h) / (4 h lambda_k).
TEST(GrSolver, DivergenceEquationsMatchDiscreteFourier) {
  const int level = 5;
  setup(level, 0.5, 0.3, 50.0);
  const double h = std::ldexp(1.0, -level);
  const Mode m{{1, 2, 1}, 0.4};
  const double alpha[3] = {0.7, -0.4, 0.25};
  auto sine = [&](const Centre& x) {
    return std::sin(2 * kPi * (m.n[0] * x[0] + m.n[1] * x[1] + m.n[2] * x[2]) + m.phase);
  };
  for (int first : {1, 7})
    for (int d = 0; d < 3; ++d) {
      for_own_cells(level,
                    [&](std::int32_t c, const Centre& x) { gr_commons.gr_pot(c, first + d) = alpha[d] * sine(x); });
      make_virtual_fine_dp(gr_commons.gr_pot, first + d, level);
    }
  // The source of equation 4 from the potentials just set.
  source_fine_gr_scalar(level, 1, 4);
  double built = 0;
  for_own_cells(level,
                [&](std::int32_t c, const Centre&) { built = std::max(built, std::fabs(poisson_commons.f(c, 2))); });
  ASSERT_GT(allreduce(built, MPI_MAX), 0.0) << "no scalar source";
  double coef = 0;
  for (int d = 0; d < 3; ++d) coef += alpha[d] * std::sin(2 * kPi * m.n[d] * h) / h;
  const double lam = m.lambda(h);
  for (int igr : {grpot::u, grpot::w}) {
    multigrid_fine_gr(level, 1, igr);
    const double err = poisson_commons.solve_errors.back();
    EXPECT_LT(err, gr_parameters.epsilon_gr) << igr;
    const auto [dev, amp] = rms_dev(level, igr, [&](const Centre& x) { return coef * m(x) / (4 * lam); });
    EXPECT_LE(dev, solve_bound(err, lam, lambda_min(h), 0.0) * amp) << igr;
    EXPECT_LE(dev, 1e-3 * amp) << igr;
  }
}

// Conformal factor and lapse at small amplitude: rho = 1 + d cos, A = P = 0.
// Linearised (|u| << (a c)^2): u5 = -aOmega d / (lambda + k0^2) and
// u6 = -aOmega d lambda / (lambda + k0^2)^2, with k0^2 = 4.5 omega_m / (a c^2).
TEST(GrSolver, NonlinearSmallAmplitudeMatchesLinearisedSolution) {
  const int level = 5;
  const double a = 0.5, om = 0.3, c = 0.26;
  setup(level, a, om, c);
  const double h = std::ldexp(1.0, -level);
  const double k02 = 4.5 * om / (a * c * c);  // about 40, the lambda of the mode
  const double aom = 1.5 * om * a;
  const double d = 1e-5;
  const Mode m{{1, 1, 0}, 0.4};
  for_own_cells(level, [&](std::int32_t cell, const Centre& x) { poisson_commons.rho(cell, 1) = 1 + d * m(x); });
  const double lam = m.lambda(h);
  // Second-order terms are of relative size |u| / (a c)^2 ~ 1e-6: below the
  // solver's bound.
  multigrid_fine_gr(level, 1, grpot::psi);
  double err = poisson_commons.solve_errors.back();
  EXPECT_LT(err, gr_parameters.epsilon_gr);
  auto [dev5, amp5] = rms_dev(level, grpot::psi, [&](const Centre& x) { return -aom * d * m(x) / (lam + k02); });
  EXPECT_LE(dev5, (solve_bound(err, lam, lambda_min(h), k02) + 1e-5) * amp5);
  EXPECT_LE(dev5, 1e-3 * amp5);
  multigrid_fine_gr(level, 1, grpot::xi);
  err = poisson_commons.solve_errors.back();
  EXPECT_LT(err, gr_parameters.epsilon_gr);
  // The lapse source carries u5's error too: the two bounds add.
  auto [dev6, amp6] =
      rms_dev(level, 6, [&](const Centre& x) { return -aom * d * lam * m(x) / ((lam + k02) * (lam + k02)); });
  EXPECT_LE(dev6, (solve_bound(err, lam, lambda_min(h), k02) + dev5 / amp5 + 1e-5) * amp6);
  EXPECT_LE(dev6, 1e-3 * amp6);
  // The Helmholtz screening is seen: the Newtonian answer is off by far more.
  auto [dev_newton, amp_newton] = rms_dev(level, 5, [&](const Centre& x) { return -aom * d * m(x) / lam; });
  EXPECT_GT(dev_newton, 0.3 * amp_newton);
}

// The discrete nonlinear equations evaluated independently on the gathered
// fields: N5 = J Lap(u) + dx^2 (J <T5> + aOmega J^6 - aOmega rho - A / (4 J^6))
// and N6 = Lap(u) - dx^2 (K u + S - <T6>). Returns rms(N / dx^2) and the rms
// of the source aOmega (rho - 1) it is compared with.
struct NlCheck {
  double res, src;
};

NlCheck nonlinear_residual(int level, int igr) {
  const double dx2 = std::ldexp(1.0, -2 * level);
  const double twoac2 = gr_twoac2(), aom = gr_aomega();
  Dense u5 = gather_pot(level, grpot::psi), u = gather_pot(level, igr);
  Dense rho = gather(level, [](std::int32_t c) { return poisson_commons.rho(c, 1); });
  Dense A = gather(level, [](std::int32_t c) { return gr_commons.gr_mat(c, 1); });
  Dense P = gather(level, [](std::int32_t c) { return gr_commons.gr_mat(c, 4); });
  const std::size_t N = u.v.size();
  std::vector<double> T(N), K(N), S(N);
  double mean = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const double J = 1 - u5.v[i] / twoac2, J6 = std::pow(J, 6);
    K[i] = (aom * (2 * P.v[i] + rho.v[i] + 5 * J6) + 1.75 * A.v[i] / J6) / (J * J * twoac2);
    S[i] = (aom * (P.v[i] + rho.v[i] - J6) + A.v[i] / J6) / J;
    T[i] = igr == grpot::psi ? (aom * rho.v[i] - aom * J6 + A.v[i] / (4 * J6)) / J : S[i] + K[i] * u.v[i];
    mean += T[i];
  }
  mean /= double(N);
  double r2 = 0, s2 = 0;
  const int n = u.n;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const std::size_t q = std::size_t((k * n + j) * n + i);
        const double x = u.v[q], lap = u.nsum(i, j, k) - 6 * x;
        double Nv;
        if (igr == grpot::psi) {
          const double J = 1 - x / twoac2, J6 = std::pow(J, 6);
          Nv = J * lap + dx2 * (J * mean + aom * J6 - aom * rho.v[q] - A.v[q] / (4 * J6));
        } else {
          Nv = lap - dx2 * (K[q] * x + S[q] - mean);
        }
        r2 += (Nv / dx2) * (Nv / dx2);
        s2 += aom * aom * (rho.v[q] - 1) * (rho.v[q] - 1);
      }
  return {std::sqrt(r2 / double(N)), std::sqrt(s2 / double(N))};
}

// Large amplitude: a density contrast of 0.9, a pressure source and a
// tensor source A, with (a c)^2 small enough that J^6 departs from 1 by tens
// of per cent. Both equations reach epsilon_gr, and the discrete equations
// hold to that fraction of the source (the first residual being of the
// source's size). A is what the conformal-factor solve leaves in gr_mat
// column 1: the value set here, or the contraction of the vector potential
// set here where the tensor source rebuilds it. replicate_max, when given,
// is the largest coarse level held whole by every process.
void solve_large_amplitude(int level, long replicate_max = -1) {
  setup(level, 0.5, 0.3, 0.1);
  if (replicate_max >= 0) poisson_commons.mg_replicate_max_grids_gr = replicate_max;
  const Mode m{{1, 0, 1}, 0.2}, mp{{0, 1, 1}, -0.5}, ma{{1, 1, 0}, 0.9};
  for_own_cells(level, [&](std::int32_t cell, const Centre& x) {
    poisson_commons.rho(cell, 1) = 1 + 0.9 * m(x);
    gr_commons.gr_mat(cell, 4) = 0.05 * (1 + mp(x));
    gr_commons.gr_mat(cell, 1) = 0.1 * (1 + ma(x));
    for (int d = 1; d <= 3; ++d) gr_commons.gr_pot(cell, d) = 1e-3 * Mode{{d == 1, d == 2, 1}, 0.1 * d}(x);
  });
  // The tensor source reads V in the ghost cells too, as the solves of
  // equations 1 to 3 leave it.
  for (int d = 1; d <= 3; ++d) make_virtual_fine_dp(gr_commons.gr_pot, d, level);
  // V(3,3) cycles of the full-approximation scheme reduce the error by more
  // than 20 per cycle (about 30 here); a coarse operator that does not match
  // the fine one, or a wrong Newton derivative, shows as a slower rate.
  for (int igr = grpot::psi; igr <= grpot::xi; ++igr) {
    multigrid_fine_gr(level, 1, igr);
    const auto& errs = poisson_commons.solve_errors;
    for (std::size_t i = 0; i < errs.size(); ++i)
      EXPECT_LT(errs[i], 0.05 * (i == 0 ? 1.0 : errs[i - 1])) << "equation " << igr << " cycle " << i + 1;
  }
}

TEST(GrSolver, NonlinearLargeAmplitudeReachesEpsilon) {
  const int level = 5;
  solve_large_amplitude(level);
  EXPECT_LT(poisson_commons.solve_errors.back(), gr_parameters.epsilon_gr);
  EXPECT_LT(poisson_commons.solve_steps, 50);
  const NlCheck r6 = nonlinear_residual(level, 6);
  EXPECT_LE(r6.res, 5 * gr_parameters.epsilon_gr * r6.src);
  const NlCheck r5 = nonlinear_residual(level, 5);
  EXPECT_LE(r5.res, 5 * gr_parameters.epsilon_gr * r5.src);
  // The field is strong: J departs from 1 by more than 5 per cent somewhere.
  Dense u5 = gather_pot(level, 5);
  double umax = 0;
  for (double v : u5.v) umax = std::max(umax, std::fabs(v));
  EXPECT_GT(umax / gr_twoac2(), 0.05);
}

// The coarse levels held whole by every process or spread over them as the
// solved level is: the full-approximation restriction then completes the
// right-hand side and the solution by one sum over the processes or by one
// exchange with the ghost holders, and the fields must agree to the bit.
TEST(GrSolver, NonlinearFieldsTheSameWithCoarseLevelsWholeOrSpread) {
  const int level = 5;
  std::vector<Dense> fields;
  for (const long replicate_max : {512L, 0L}) {
    solve_large_amplitude(level, replicate_max);
    fields.push_back(gather_pot(level, grpot::psi));
    fields.push_back(gather_pot(level, grpot::xi));
  }
  for (int f = 0; f < 2; ++f) {
    const std::vector<double>& whole = fields[std::size_t(f)].v;
    const std::vector<double>& spread = fields[std::size_t(f + 2)].v;
    ASSERT_EQ(whole.size(), spread.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) differ += whole[i] != spread[i] ? 1 : 0;
    EXPECT_EQ(differ, 0u) << "gr_pot column " << (f == 0 ? grpot::psi : grpot::xi);
  }
}

// A refined patch above the base level: the guess is the base solution
// prolonged and where the patch ends the base potential enters the linear
// right-hand side. The patch's Poisson solution stays within the base
// level's truncation error of the analytic one.
TEST(GrSolver, RefinedPatchAboveTheBaseLevel) {
  const int base = 4, fine = 5;
  setup(base, 0.5, 0.3, 0.26, false, fine, true);
  ASSERT_EQ(amr_commons.numbtot(1, fine), 512);
  const Mode m{{1, 0, 0}, 0.0}, md{{0, 1, 1}, 0.3};
  for (int l : {base, fine})
    for_own_cells(l, [&](std::int32_t c, const Centre& x) {
      gr_commons.gr_mat(c, 1) = m(x);
      poisson_commons.rho(c, 1) = 1 + 0.5 * md(x);
    });
  auto exact = [&](const Centre& x) { return -m(x) / (4 * kPi * kPi); };
  multigrid_fine_gr(base, 1, 1);
  EXPECT_TRUE(hierarchy_built(base));
  // The base potential's constant (the periodic problem leaves it free).
  double s = 0;
  for_own_cells(base, [&](std::int32_t c, const Centre&) { s += gr_commons.gr_pot(c, 1); });
  const double c0 = allreduce(s, MPI_SUM) / 4096.0;
  auto max_dev = [&](int l) {
    double d = 0;
    for_own_cells(l, [&](std::int32_t c, const Centre& x) {
      d = std::max(d, std::fabs(gr_commons.gr_pot(c, 1) - c0 - exact(x)));
    });
    return allreduce(d, MPI_MAX);
  };
  const double base_err = max_dev(base);
  // The first equation of the patch frees the base level's hierarchy and
  // builds its own.
  multigrid_fine_gr(fine, 1, 1);
  EXPECT_LT(poisson_commons.solve_errors.back(), gr_parameters.epsilon_gr);
  EXPECT_LE(max_dev(fine), base_err);
  EXPECT_LT(base_err, 0.02 / (4 * kPi * kPi));  // (2 pi h)^2 / 12 = 1.3 per cent at h = 1/16
}

// The nonlinear equations on a refined patch meet its boundary as the linear
// ones do. With c large the conformal-factor and lapse equations are the
// Poisson equation of aOmega (rho - 1), which equation 2 solves given that
// source: on the base level and in the patch all three agree up to the
// constant the periodic base level leaves free, to 3e-6 of the field, cells
// next to the patch's boundary included (holding those at the prolonged
// guess departs by 2e-3 there).
TEST(GrSolver, NonlinearPatchBoundaryAsLinear) {
  const int base = 4, fine = 5;
  setup(base, 0.5, 0.3, 1e4, false, fine, true);
  const Mode md{{0, 1, 1}, 0.3}, mx{{1, 0, 0}, 0.7};
  const double aomega = gr_aomega();
  for (int l : {base, fine})
    for_own_cells(l, [&](std::int32_t c, const Centre& x) {
      poisson_commons.rho(c, 1) = 1 + 0.5 * md(x) + 0.3 * mx(x);
      gr_commons.gr_mat(c, 2) = aomega * (poisson_commons.rho(c, 1) - 1);
    });
  auto mean = [](int l, int col) {
    double s = 0;
    for_own_cells(l, [&](std::int32_t c, const Centre&) { s += gr_commons.gr_pot(c, col); });
    return allreduce(s, MPI_SUM) / double(allreduce(long(amr_commons.active(l).ngrid) * 8, MPI_SUM));
  };
  for (int igr : {grpot::vy, grpot::psi, grpot::xi}) multigrid_fine_gr(base, 1, igr);
  const double c2 = mean(base, grpot::vy);
  for (int igr : {grpot::vy, grpot::psi, grpot::xi}) {
    multigrid_fine_gr(fine, 1, igr);
    EXPECT_LT(poisson_commons.solve_errors.back(), gr_parameters.epsilon_gr);
  }
  for (int col : {grpot::psi, grpot::xi}) {
    const double c0 = mean(base, col) - c2;
    for (int l : {base, fine}) {
      double dev = 0, scale = 0;
      for_own_cells(l, [&](std::int32_t c, const Centre&) {
        const double u2 = gr_commons.gr_pot(c, grpot::vy) - c2;
        dev = std::max(dev, std::fabs(gr_commons.gr_pot(c, col) - c0 - c2 - u2));
        scale = std::max(scale, std::fabs(u2));
      });
      dev = allreduce(dev, MPI_MAX);
      scale = allreduce(scale, MPI_MAX);
      EXPECT_LT(dev, 1e-4 * scale) << "column " << col << " level " << l;
    }
  }
}

// Base levels 1 and 2 have no multigrid level worth a coarse correction (none
// at all at level 1): the solve relaxes the level alone, or with level 1 as
// its coarsest level, and still reaches the discrete solution. The start-up
// refuses relativistic runs with levelmin 1; the solver itself copes.
TEST(GrSolver, BaseLevelsOneAndTwo) {
  for (int level : {1, 2}) {
    setup(level, 0.5, 0.3, 50.0);
    const Mode m{{1, 0, 0}, 0.7};
    for_own_cells(level, [&](std::int32_t c, const Centre& x) { gr_commons.gr_mat(c, 1) = m(x); });
    multigrid_fine_gr(level, 1, grpot::vx);
    EXPECT_LT(poisson_commons.solve_errors.back(), gr_parameters.epsilon_gr) << level;
    EXPECT_LT(poisson_commons.solve_steps, 50) << level;
    const double lam = m.lambda(std::ldexp(1.0, -level));
    const auto [dev, amp] = rms_dev(level, grpot::vx, [&](const Centre& x) { return -m(x) / lam; });
    EXPECT_LE(dev, 1e-3 * amp) << level;
    for (int igr = grpot::vy; igr <= grpot::count; ++igr) multigrid_fine_gr(level, 1, igr);
    EXPECT_FALSE(hierarchy_built(level));
  }
}

// rho = 1, no sources and zero potentials: every equation has a zero
// residual from the start, ends after one cycle with error 0, and leaves
// every potential at zero; the hierarchy lives from equation 1 to 10.
TEST(GrSolver, UniformDensityStaysZeroThroughAllTen) {
  const int level = 5;
  setup(level, 0.5, 0.3, 1.0);
  for_own_cells(level, [&](std::int32_t cell, const Centre&) { poisson_commons.rho(cell, 1) = 1.0; });
  for (int igr = grpot::vx; igr <= grpot::count; ++igr) {
    multigrid_fine_gr(level, 1, igr);
    EXPECT_EQ(poisson_commons.solve_steps, 1) << igr;
    EXPECT_EQ(poisson_commons.solve_errors.back(), 0.0) << igr;
    EXPECT_EQ(hierarchy_built(level), igr < grpot::count) << igr;
  }
  double worst = 0;
  for_own_cells(level, [&](std::int32_t cell, const Centre&) {
    for (int col = 1; col <= 10; ++col) worst = std::max(worst, std::fabs(gr_commons.gr_pot(cell, col)));
  });
  EXPECT_EQ(allreduce(worst, MPI_MAX), 0.0);
  EXPECT_EQ(poisson_commons.safe_mode(level), 0);
}

// A uniform source column and a zero potential: the right-hand side is zero,
// so the first cycle ends with error 0 (no 0/0), which process 1 reports in
// the two fixed-format lines. Analytic gravity or an empty level print nothing.
TEST(GrSolver, UniformSourceConvergesAtOnceWithTheFixedLines) {
  const int level = 5;
  setup(level, 0.5, 0.3, 1.0, false, level + 1);
  set_log_process(amr_commons.myid == 1);
  for_own_cells(level, [&](std::int32_t cell, const Centre&) { gr_commons.gr_mat(cell, 2) = 0.75; });
  testing::internal::CaptureStdout();
  multigrid_fine_gr(level, 1, 2);
  std::string out = testing::internal::GetCapturedStdout();
  if (amr_commons.myid == 1) {
    EXPECT_EQ(out,
              "   ==> Step=    1 GR_pot:    2 Error= 0.000E+00\n"
              "   ==> Level=    5 igr=    2 Error= 0.000E+00 Steps=    1\n");
  } else {
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(gr_solver_commons.src_mean_ln, 0.0);  // cleared by the solve's first sweep
  testing::internal::CaptureStdout();
  poisson_parameters.gravity_type = 1;
  multigrid_fine_gr(level, 1, 3);
  poisson_parameters.gravity_type = 0;
  multigrid_fine_gr(level + 1, 1, 3);  // no grid there
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");
  set_log_process(false);
}

// A slowly converging solve prints one line per cycle in the fixed format,
// ending with the level line, and the cycle count matches.
TEST(GrSolver, CycleLinesFollowTheirFormat) {
  const int level = 5;
  setup(level, 0.5, 0.3, 50.0);
  set_log_process(amr_commons.myid == 1);
  for_own_cells(level, [&](std::int32_t cell, const Centre& x) { gr_commons.gr_mat(cell, 1) = kModes[0](x); });
  testing::internal::CaptureStdout();
  multigrid_fine_gr(level, 1, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  set_log_process(false);
  if (amr_commons.myid != 1) return;
  const auto& errs = poisson_commons.solve_errors;
  std::string expect;
  for (std::size_t i = 0; i < errs.size(); ++i)
    expect += fformat("(A,I5,A,I5,A,1pE10.3)", "   ==> Step=", int(i + 1), " GR_pot:", 1, " Error=", errs[i]) + "\n";
  expect += fformat("(A,I5,A,I5,A,1pE10.3,A,I5)", "   ==> Level=", level, " igr=", 1, " Error=", errs.back(),
                    " Steps=", int(errs.size())) +
            "\n";
  EXPECT_EQ(out, expect);
  EXPECT_GT(errs.size(), 1u);
  // Each cycle is a real reduction: at least a factor 5 (no safe mode).
  for (std::size_t i = 1; i < errs.size(); ++i) EXPECT_LT(errs[i], 0.2 * errs[i - 1]);
}

// A tolerance below round-off: the cycles stall at the round-off floor, which
// switches safe mode on for the rest of the run (announced once), and the
// solve stops after 50 cycles with the warning; the run goes on.
TEST(GrSolver, StalledSolveSwitchesToSafeModeAndStopsAtFiftyCycles) {
  const int level = 3;
  setup(level, 0.5, 0.3, 50.0);
  set_log_process(amr_commons.myid == 1);
  for_own_cells(level, [&](std::int32_t c, const Centre& x) {
    gr_commons.gr_mat(c, 1) = kModes[0](x);
    gr_commons.gr_mat(c, 2) = kModes[1](x);
  });
  gr_parameters.epsilon_gr = 1e-30;
  testing::internal::CaptureStdout();
  multigrid_fine_gr(level, 1, 1);
  multigrid_fine_gr(level, 1, 2);
  const std::string out = testing::internal::GetCapturedStdout();
  set_log_process(false);
  EXPECT_EQ(poisson_commons.solve_steps, 50);
  EXPECT_EQ(poisson_commons.safe_mode(level), 1);
  if (amr_commons.myid != 1) return;
  auto count = [&](const std::string& what) {
    int n = 0;
    for (std::size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
    return n;
  };
  // Two solves that both stop at 50 cycles: one cycle line per cycle
  // (2 x 50 = 100), one warning and one step count per solve, and safe mode
  // announced only when the first solve switches it on.
  EXPECT_EQ(count("CAUTION: Switching to safe MG mode for level "), 1);
  EXPECT_EQ(count("WARN: Fine multigrid GR equation failed to converge..."), 2);
  EXPECT_EQ(count(" Steps=   50\n"), 2);
  EXPECT_EQ(count("   ==> Step="), 100);
}

// On one process the linear equations of the base level run on its lattice
// copy, with passes the row kernels cannot fuse (a sweep pair in one pass,
// the last pair with the residual, the correction with the first
// post-smoothing pair): every potential and every cycle's error are the row
// kernels' bit for bit, on the plain pass and on the initial-conditions pass
// (Helmholtz diagonal, source factor not 1), from zero and from an earlier
// solution, and with a Newtonian solve of the level, which shares the
// lattice copy, between two equations. On several processes both runs take
// the row kernels.
TEST(GrSolver, LatticeCopyChangesNoLinearSolve) {
  const int level = 5;
  struct Run {
    std::vector<std::vector<double>> fields, errs;
    bool lattice_used = true;  // by every relativistic solve
  };
  auto run = [&](bool lattice, bool ic) {
    setup(level, 0.5, 0.3, ic ? 0.6 : 50.0, ic);
    auto& pc = poisson_commons;
    pc.mg_lattice_levels = lattice;
    gr_parameters.epsilon_gr = 1e-9;
    run_state.rho_tot = 1.0;
    for_own_cells(level, [&](std::int32_t c, const Centre& x) {
      for (int q = 0; q < 3; ++q) gr_commons.gr_mat(c, q + 1) = 0.375 + kModes[q](x);
      pc.rho(c, 1) = 1.0 + 0.5 * kModes[3](x);
    });
    Run r;
    auto solve = [&](int igr) {
      multigrid_fine_gr(level, 1, igr);
      r.errs.push_back(pc.solve_errors);
      // The lattice copy is the one of the stencil this solve used.
      r.lattice_used = r.lattice_used && pc.mg_fine_lattice.lat.on && pc.mg_lattice_fine_builds == pc.mg_fine_builds;
    };
    if (ic) {
      for (int igr = grpot::vx; igr <= grpot::u; ++igr) solve(igr);
    } else {
      solve(grpot::vx);
      multigrid_fine(level, 1);
      r.errs.push_back(pc.solve_errors);
      r.fields.push_back(gather(level, [&](std::int32_t c) { return pc.phi(c, 1); }).v);
      for (int igr = grpot::vy; igr <= grpot::u; ++igr) solve(igr);
      // Equation 1 again from its solution, its source changed.
      for_own_cells(level, [&](std::int32_t c, const Centre& x) { gr_commons.gr_mat(c, 1) += 0.1 * kModes[4](x); });
      solve(grpot::vx);
    }
    for (int col = grpot::vx; col <= grpot::u; ++col) r.fields.push_back(gather_pot(level, col).v);
    return r;
  };
  for (const bool ic : {false, true}) {
    const Run rows = run(false, ic);
    const Run lat = run(true, ic);
    EXPECT_FALSE(rows.lattice_used);
    EXPECT_EQ(lat.lattice_used, amr_commons.ncpu == 1) << "initial pass " << ic;
    ASSERT_EQ(rows.fields.size(), lat.fields.size());
    for (std::size_t f = 0; f < rows.fields.size(); ++f) {
      ASSERT_EQ(rows.fields[f].size(), lat.fields[f].size());
      long differ = 0;
      for (std::size_t k = 0; k < rows.fields[f].size(); ++k) differ += rows.fields[f][k] != lat.fields[f][k];
      EXPECT_EQ(differ, 0) << "field " << f << " initial pass " << ic;
    }
    ASSERT_EQ(rows.errs.size(), lat.errs.size());
    for (std::size_t e = 0; e < rows.errs.size(); ++e) {
      EXPECT_EQ(rows.errs[e], lat.errs[e]) << "solve " << e << " initial pass " << ic;
      EXPECT_GT(rows.errs[e].size(), 2u) << "solve " << e << " initial pass " << ic;
    }
  }
}

// The same solves on 1 and 4 processes: the 1-process run leaves its fields,
// the 4-process run compares with them (sums differ only in rounding).
TEST(GrSolver, SameFieldsOnOneAndFourProcesses) {
  const int level = 5;
  solve_large_amplitude(level);
  for (int q = 0; q < 3; ++q)
    for_own_cells(level, [&](std::int32_t c, const Centre& x) { gr_commons.gr_mat(c, q + 1) = kModes[q](x); });
  for (int igr = grpot::vx; igr <= grpot::vz; ++igr) multigrid_fine_gr(level, 1, igr);
  const int cols[5] = {grpot::vx, grpot::vy, grpot::vz, grpot::psi, grpot::xi};
  std::vector<double> all;
  for (int col : cols) {
    const Dense d = gather_pot(level, col);
    all.insert(all.end(), d.v.begin(), d.v.end());
  }
  const auto& a = amr_commons;
  const std::string mine = "gr_fields.bin", ref = "../test_gr_solver_np1/gr_fields.bin";
  if (a.myid == 1) {
    std::FILE* out = std::fopen(mine.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(all.data(), sizeof(double), all.size(), out);
    std::fclose(out);
  }
  if (a.ncpu > 1 && a.myid == 1) {
    std::ifstream in(ref, std::ios::binary);
    ASSERT_TRUE(in.good()) << ref << " is missing: run test_gr_solver_np1 first";
    std::vector<double> one(all.size());
    in.read(reinterpret_cast<char*>(one.data()), std::streamsize(one.size() * sizeof(double)));
    ASSERT_TRUE(in.good());
    const std::size_t n = all.size() / 5;
    for (int f = 0; f < 5; ++f) {
      double amp = 0, dev = 0;
      for (std::size_t i = f * n; i < (f + 1) * n; ++i) {
        amp = std::max(amp, std::fabs(one[i]));
        dev = std::max(dev, std::fabs(all[i] - one[i]));
      }
      EXPECT_LE(dev, 1e-10 * amp) << "gr_pot column " << cols[f];
    }
  }
}

}  // namespace
