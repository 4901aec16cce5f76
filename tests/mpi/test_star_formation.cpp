// ranks: 1 2 4
// Star formation on a uniform mesh of dense, cold gas: the number of stars
// follows eps_star per free-fall time, mass is conserved at every step (with
// and without debris particles, and at the cap), new particles sit at cell
// centres with the gas velocity, and identities run on across processes.
// Thermal supernovae return mass, momentum and energy exactly, each star
// once, also from stars held in ghost grids, and write the event log.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/run_state.hpp"
#include "amr/units.hpp"
#include "control/connect_subsystems.hpp"
#include "cooling/cooling_module.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/physics_parameters.hpp"
#include "hydro/godunov_fine.hpp"
#include "particles/particle_file.hpp"
#include "particles/particle_kinds.hpp"
#include "particles/particle_lists.hpp"
#include "particles/particle_tree.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "stars/star_formation.hpp"
#include "stars/star_log.hpp"
#include "stars/thermal_feedback.hpp"
#include "tests/support/gas_run.hpp"
#include "tests/support/new_particle.hpp"
#include "util/mpi_util.hpp"

using namespace korvel;

namespace {

constexpr double kGamma = 5.0 / 3.0;
const double kVel[3] = {0.1, -0.2, 0.05};

// Code units: 1 pc, density 1 is nH = 100 per cm^3; the time unit makes
// the supernova delay of 10 Myr exactly 0.5.
void set_units() {
  auto& a = amr_commons;
  a.units_length = 3.08e18;
  a.units_density = 100.0 * 1.66e-24 / cooling_module::x;
  a.units_time = 6.3072e14;
}

double scale_t2() {
  double l, t, d, v, nh, t2;
  units(l, t, d, v, nh, t2);
  return t2;
}

// A periodic box of 2^levelmin cells a side (boxlen 1) of gas of density d
// at T/mu = t2 K moving with kVel, with room for particles.
void build_box(int levelmin, double d, double t2, int npartmax) {
  gasrun::reset_all();
  pm_parameters = {};
  pm_commons = {};
  set_units();
  auto& h = hydro_parameters;
  auto& ph = physics_parameters;
  h.gamma = kGamma;
  ph.star = true;
  amr_parameters.pic = true;
  gasrun::build_mesh(1, 1, 1, 1.0, levelmin, levelmin, 4000);
  const double e = t2 / scale_t2() / (kGamma - 1.0);
  gasrun::set_state([&](const gasrun::Pos&) {
    const double ek = 0.5 * d * (kVel[0] * kVel[0] + kVel[1] * kVel[1] + kVel[2] * kVel[2]);
    return gasrun::State{d, d * kVel[0], d * kVel[1], d * kVel[2], d * e + ek};
  });
  pm_parameters.npartmax = npartmax;
  allocate_particles();
  allocate_particle_lists(amr_parameters.ngridmax);
  connect_particles();
  init_tree();
}

// Gas mass of the own leaf cells plus the particle masses, over all processes.
double total_mass() {
  const auto& q = pm_commons;
  double m = 0.0;
  for (std::int32_t i = 1; i <= pm_parameters.npartmax; ++i)
    if (!is_free(i)) m += q.mp(i);
  return gasrun::totals()[0] + allreduce(m, MPI_SUM);
}

struct Census {
  std::int32_t stars = 0, debris = 0;
};
Census census() {
  Census c;
  for (std::int32_t i = 1; i <= pm_parameters.npartmax; ++i) {
    if (is_free(i)) continue;
    if (is_star(i)) ++c.stars;
    if (is_debris(i)) ++c.debris;
  }
  c.stars = allreduce(c.stars, MPI_SUM);
  c.debris = allreduce(c.debris, MPI_SUM);
  return c;
}

// Expected new stars of one step: eps dt / t_ff mcell / mstar summed over
// the own leaf cells, t_ff = sqrt(3 pi / (32 G rho)) with G = 1.
double expected_stars(int l, double dt, double eps, double mstar) {
  const auto& a = amr_commons;
  const double vol = std::ldexp(1.0, -3 * l);
  double n = 0.0;
  for (std::int32_t g = a.headl(a.myid, l); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind) {
      const double d = hydro_commons.uold(iskip(ind) + g, 1);
      const double tff = std::sqrt(3.0 * M_PI / (32.0 * d));
      n += eps * dt / tff * d * vol / mstar;
    }
  return allreduce(n, MPI_SUM);
}

// Every held particle sits at the centre of a cell of its grid and moves
// with the gas.
void expect_at_centres(int l) {
  const auto& a = amr_commons;
  const auto& q = pm_commons;
  const double dx = std::ldexp(1.0, -l);
  for (std::int32_t g = a.headl(a.myid, l); g != 0; g = a.next(g))
    for (std::int32_t i = q.headp(g); i != 0; i = q.nextp(i)) {
      for (int d = 1; d <= 3; ++d) {
        const double off = (q.xp(i, d) - a.xg(g, d)) / dx;
        EXPECT_TRUE(off == 0.5 || off == -0.5) << "particle " << i << " axis " << d << " offset " << off;
        EXPECT_NEAR(q.vp(i, d), kVel[d - 1], 1e-15);
      }
    }
}

struct RateCase {
  const char* name;
  double f_w, eta_sn;
};

}  // namespace

// 16^3 cells of nH = 100 at 100 K, eps_star = 0.01 and the default star
// mass (n_star in a finest cell, 1e-3 of a cell's gas): about 400 stars in
// ten steps. The count is a sum of Poisson draws, so it lies within
// 4 sqrt(N_exp) of N_exp but for a chance of 6e-5.
TEST(StarFormationMpi, RateAndMassConservation) {
  const RateCase cases[] = {{"stars only", 0.0, 0.0}, {"with debris", 0.5, 0.1}};
  for (const RateCase& rc : cases) {
    SCOPED_TRACE(rc.name);
    const int l = 4;
    build_box(l, 1.0, 100.0, 2000);
    auto& ph = physics_parameters;
    auto& a = amr_commons;
    ph.eps_star = 0.01;
    ph.f_w = rc.f_w;
    ph.eta_sn = rc.eta_sn;
    const double mstar = star_particle_mass();
    ASSERT_NEAR(mstar, 0.1 / 100.0 / 4096.0, 1e-18);
    const double dt = 5.3e-4;
    const double m0 = total_mass();
    double nexp = 0.0;
    for (int step = 1; step <= 10; ++step) {
      a.dtnew(l) = dt;
      a.t += dt;
      nexp += expected_stars(l, dt, ph.eps_star, mstar);
      star_formation(l);
      EXPECT_NEAR(total_mass(), m0, 1e-12 * m0) << "step " << step;
    }
    const Census c = census();
    EXPECT_NEAR(c.stars, nexp, 4.0 * std::sqrt(nexp));
    EXPECT_GT(nexp, 350.0);
    EXPECT_EQ(c.debris, rc.f_w > 0.0 ? c.stars : 0);
    EXPECT_EQ(pm_commons.nstar_tot, c.stars);
    expect_at_centres(l);
    // Every star's mass is a whole number of star masses, less the share
    // handed to its debris particle.
    for (std::int32_t i = 1; i <= pm_parameters.npartmax; ++i) {
      if (is_free(i) || !is_star(i)) continue;
      const double n = pm_commons.mp(i) / (mstar * (1.0 - rc.eta_sn));
      EXPECT_NEAR(n, std::round(n), 1e-9);
    }
  }
}

// Star masses of 0.15 of a cell's gas drawn about 5 at a time: the cap
// keeps n mstar (1 + f_w) within half the gas and books the rest as lost;
// the mass stays exact.
TEST(StarFormationMpi, CapConservesMass) {
  for (double f_w : {0.0, 0.5}) {
    SCOPED_TRACE(f_w);
    const int l = 3;
    build_box(l, 1.0, 100.0, 3000);
    auto& ph = physics_parameters;
    const double mcell = 1.0 / 512.0;
    ph.m_star = 1.0;
    amr_commons.mass_sph = 0.15 * mcell;
    ph.f_w = f_w;
    ph.eta_sn = f_w > 0.0 ? 0.2 : 0.0;
    ph.eps_star = 5.0 * 0.5427 / 1e-2 * 0.15;
    amr_commons.dtnew(l) = 1e-2;
    const double m0 = total_mass();
    star_formation(l);
    EXPECT_NEAR(total_mass(), m0, 1e-12 * m0);
    const std::int32_t kept = f_w > 0.0 ? 2 : 3;
    double lost = allreduce(pm_commons.mstar_lost, MPI_SUM);
    EXPECT_GT(lost, 0.0);
    // Gas of every cell that formed stars: exactly what the kept stars and
    // their debris took.
    const auto& a = amr_commons;
    for (std::int32_t g = a.headl(a.myid, l); g != 0; g = a.next(g))
      for (int ind = 1; ind <= 8; ++ind) {
        const std::int32_t c = iskip(ind) + g;
        const std::int32_t n = a.flag2(c);
        EXPECT_LE(n, kept);
        EXPECT_NEAR(hydro_commons.uold(c, 1), 1.0 - n * 0.15 * (1.0 + f_w), 1e-12);
      }
  }
}

// Three stars on the first process and two on the second (one cell each
// dense enough, every draw capped to a known count) after 10 stars formed
// before: identities 11..13 and 14..15, and 15 stars everywhere.
TEST(StarFormationMpi, IdentitiesAcrossProcesses) {
  const int l = 3;
  build_box(l, 1e-5, 100.0, 100);
  auto& a = amr_commons;
  const int dense = a.myid == 1 ? 3 : a.myid == 2 ? 2 : 0;
  int marked = 0;
  for (std::int32_t g = a.headl(a.myid, l); g != 0 && marked < dense; g = a.next(g))
    for (int ind = 1; ind <= 8 && marked < dense; ++ind, ++marked) {
      const std::int32_t c = iskip(ind) + g;
      for (int v = 1; v <= 5; ++v) hydro_commons.uold(c, v) *= 1e5;
    }
  auto& ph = physics_parameters;
  ph.m_star = 1.0;
  amr_commons.mass_sph = 0.2 / 512.0;
  ph.eps_star = 1e3;
  a.dtnew(l) = 1.0;
  a.t = 2.0;
  pm_commons.nstar_tot = 10;
  // With the event log on after snapshot 1.
  ph.sf_log_properties = true;
  run_state.ifout = 2;
  if (a.myid == 1) std::filesystem::create_directories("output_00001");
  MPI_Barrier(MPI_COMM_WORLD);
  star_formation(l);
  EXPECT_EQ(pm_commons.nstar_tot, 10 + (a.ncpu >= 2 ? 5 : 3));
  std::set<std::int32_t> ids;
  for (std::int32_t i = 1; i <= pm_parameters.npartmax; ++i)
    if (!is_free(i)) ids.insert(pm_commons.idp(i));
  std::set<std::int32_t> want;
  if (a.myid == 1) want = {11, 12, 13};
  if (a.myid == 2) want = {14, 15};
  EXPECT_EQ(ids, want);
  // Two stars per cell: 0.5 mcell / (0.2 mcell) truncated.
  for (std::int32_t i = 1; i <= pm_parameters.npartmax; ++i)
    if (!is_free(i)) {
      EXPECT_NEAR(pm_commons.mp(i), 2.0 * 0.2 / 512.0, 1e-18);
    }
}

namespace {

// Lines of this process's event log after snapshot 1.
std::vector<std::string> log_lines() {
  std::ifstream in(star_log_name(1));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(StarFormationMpi, BirthRowsInTheEventLog) {
  const int l = 3;
  build_box(l, 1e-5, 100.0, 100);
  auto& a = amr_commons;
  const int dense = a.myid == 1 ? 2 : 0;
  const std::int32_t g = a.headl(a.myid, l);
  double state[5];
  for (int v = 1; v <= 5; ++v) state[v - 1] = hydro_commons.uold(iskip(1) + g, v) * 1e5;
  // The first cells of process 1 at nH = 100 before each call: one star of
  // two star masses each.
  auto make_dense = [&] {
    for (int ind = 1; ind <= dense; ++ind)
      for (int v = 1; v <= 5; ++v) hydro_commons.uold(iskip(ind) + g, v) = state[v - 1];
  };
  auto& ph = physics_parameters;
  ph.m_star = 1.0;
  amr_commons.mass_sph = 0.2 / 512.0;
  ph.eps_star = 1e3;
  ph.sf_log_properties = true;
  a.dtnew(l) = 1.0;
  a.t = 2.0;
  // Before the first snapshot: no file.
  if (a.myid == 1) std::filesystem::remove_all("output_00001");
  MPI_Barrier(MPI_COMM_WORLD);
  make_dense();
  star_formation(l);
  EXPECT_FALSE(std::filesystem::exists(star_log_name(1)));
  // After it: the file of every process, with a row per birth.
  run_state.ifout = 2;
  if (a.myid == 1) std::filesystem::create_directories("output_00001");
  MPI_Barrier(MPI_COMM_WORLD);
  make_dense();
  star_formation(l);
  std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), std::size_t(1 + dense));
  EXPECT_EQ(lines[0], star_log_header());
  EXPECT_EQ(lines[0].size(), 24u + 6u * 5u + 5u * 4u + 1u);
  for (int r = 1; r <= dense; ++r) {
    EXPECT_EQ(lines[r].size(), 319u);
    EXPECT_EQ(lines[r].substr(0, 10), "         0");
    // Identity (after the first call's two), level, mass, then the gas
    // before removal: density 1 at 100 K.
    EXPECT_EQ(std::stoi(lines[r].substr(10, 10)), 2 + r);
    EXPECT_EQ(std::stoi(lines[r].substr(20, 10)), 3);
    EXPECT_NEAR(std::stod(lines[r].substr(30, 24)), 0.4 / 512.0, 1e-15);
    EXPECT_NEAR(std::stod(lines[r].substr(54 + 3 * 24, 24)), kVel[0], 1e-12);
    EXPECT_NEAR(std::stod(lines[r].substr(54 + 6 * 24, 24)), 1.0, 1e-11);
    EXPECT_NEAR(std::stod(lines[r].substr(54 + 7 * 24, 24)), kVel[0], 1e-12);
    EXPECT_NEAR(std::stod(lines[r].substr(54 + 10 * 24, 24)), 100.0, 1e-8);
  }
  // A later call appends; the first call of a run restarted in this
  // interval starts the file afresh.
  make_dense();
  a.t += 2.0;
  star_formation(l);
  EXPECT_EQ(log_lines().size(), std::size_t(1 + 2 * dense));
  make_dense();
  pm_commons.star_log_interval = 0;
  star_formation(l);
  EXPECT_EQ(log_lines().size(), std::size_t(1 + dense));
  MPI_Barrier(MPI_COMM_WORLD);
}

namespace {

// A star placed in grid g (own or ghost) of level l, at a point of the
// grid chosen from k, with a velocity and birth time; returns its slot.
std::int32_t add_star(std::int32_t g, int l, int k, double tp) {
  auto& q = pm_commons;
  const auto& a = amr_commons;
  const std::int32_t i = meshtest::new_particle_in(g);
  const double dx = std::ldexp(1.0, -l);
  for (int d = 1; d <= 3; ++d) {
    q.xp(i, d) = a.xg(g, d) + dx * (0.9 * std::fmod(0.37 * (k + 1) * (d + 2), 1.0) - 0.45) * 2.0;
    q.vp(i, d) = 0.3 * std::sin(1.7 * k + d);
  }
  q.mp(i) = 1e-4 * (1.0 + 0.1 * (k % 7));
  q.idp(i) = 1000 * a.myid + k;
  // Born on the coarser level and never kicked since (a run without
  // gravity): the level of the last kick says nothing about the step.
  q.levelp(i) = l - 1;
  q.tp(i) = tp;
  return i;
}

struct Budget {
  double m = 0.0, p[3] = {}, e = 0.0;
  int n = 0, ghosts = 0;
};

}  // namespace

// Stars of four ages in own and ghost grids of 8^3 cells; two steps of
// dt = 0.25 at t = 1 and 1.25 with a delay t0 = 0.5 (all exact in binary).
// Each step the gas gains exactly the ejecta of the stars whose age crosses
// t0 in it: a star born t0 + dt before explodes, one born t0 before waits
// for the next step, one older is left alone; each star once, whatever
// step the level of the stars' last kick holds. Stars in ghost grids reach
// the owners' cells through the reverse sums.
TEST(ThermalFeedbackMpi, EjectaBudgetOnceEachAlsoFromGhosts) {
  const int l = 3;
  build_box(l, 1.0, 1e4, 400);
  auto& a = amr_commons;
  auto& ph = physics_parameters;
  auto& q = pm_commons;
  ph.eta_sn = 0.1;
  ph.eps_star = 0.01;
  ph.sf_log_properties = true;
  run_state.ifout = 2;
  if (a.myid == 1) std::filesystem::remove_all("output_00001");
  MPI_Barrier(MPI_COMM_WORLD);
  if (a.myid == 1) std::filesystem::create_directories("output_00001");
  MPI_Barrier(MPI_COMM_WORLD);

  const double t0 = 0.5, dt = 0.25, t = 1.0;
  const double ages[4] = {t0 + dt, t0 + 0.5 * dt, t0, t0 + 2.0 * dt};
  int k = 0;
  for (int icpu = 1; icpu <= a.ncpu; ++icpu)
    for (std::int32_t g = a.headl(icpu, l); g != 0; g = a.next(g), ++k)
      if (k % 3 == 0) add_star(g, l, k, t + dt - ages[k % 4]);

  double l_, t_, d_, v_, nh_, t2_;
  units(l_, t_, d_, v_, nh_, t2_);
  const double esn = 1e51 / 2e34 / (v_ * v_);
  int rows = 0;
  for (int step = 1; step <= 2; ++step) {
    a.t_step_start(l) = t + (step - 1) * dt;
    a.t = t + step * dt;  // time at the end of the level step
    a.dtnew(l) = dt;
    a.dtnew(l - 1) = 100.0 * t0;  // a long estimate of the coarser level
    // What the stars crossing t0 in this step return.
    Budget want;
    for (int icpu = 1; icpu <= a.ncpu; ++icpu)
      for (std::int32_t g = a.headl(icpu, l); g != 0; g = a.next(g))
        for (std::int32_t i = q.headp(g); i != 0; i = q.nextp(i)) {
          const double age = a.t - q.tp(i);
          if (!(age > t0 && age <= t0 + dt)) continue;
          const double m = ph.eta_sn * q.mp(i);
          want.m += m;
          double v2 = 0.0;
          for (int d = 0; d < 3; ++d) {
            want.p[d] += m * q.vp(i, d + 1);
            v2 += q.vp(i, d + 1) * q.vp(i, d + 1);
          }
          want.e += m * esn + 0.5 * m * v2;
          ++want.n;
          if (icpu != a.myid) ++want.ghosts;
        }
    rows += want.n;
    for (double* x : {&want.m, &want.p[0], &want.p[1], &want.p[2], &want.e}) *x = allreduce(*x, MPI_SUM);
    want.n = allreduce(want.n, MPI_SUM);
    want.ghosts = allreduce(want.ghosts, MPI_SUM);
    EXPECT_GT(want.n, 0);
    if (a.ncpu > 1) {
      EXPECT_GT(want.ghosts, 0);
    }

    const gasrun::State before = gasrun::totals();
    set_unew(l);
    thermal_feedback(l);
    reverse_gas_sums(l);
    set_uold(l);
    const gasrun::State after = gasrun::totals();
    EXPECT_NEAR(after[0] - before[0], want.m, 1e-12 * before[0]) << "step " << step;
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(after[d + 1] - before[d + 1], want.p[d], 1e-12 * want.m) << d;
    EXPECT_NEAR(after[4] - before[4], want.e, 1e-12 * before[4]) << "step " << step;
    EXPECT_GT(want.e, 1e-3 * before[4]);
  }
  // One supernova row for each star that exploded here.
  const std::vector<std::string> lines = log_lines();
  EXPECT_EQ(lines.size(), std::size_t(1 + rows));
  for (std::size_t r = 1; r < lines.size(); ++r) {
    EXPECT_EQ(lines[r].size(), 319u);
    EXPECT_EQ(lines[r].substr(0, 10), "         1");
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

// Stars born all over a stretch of time, then ten level steps of unequal
// lengths through which the expansion factor grows by a third: the
// supernova delay in code time, t_sne / scale_t with scale_t ~ a^2, shrinks
// by a few per cent from one step to the next. Each step's window must
// begin where the previous one ended, so every star whose age passes t_sne
// during the run explodes exactly once, also those born exactly on an edge
// between two windows; stars before the first window or after the last do
// not explode. Births are counted by the mass each explosion halves. In
// proper time the delay is the same at every expansion factor.
TEST(ThermalFeedbackMpi, WindowsTileTimeAsTheUniverseExpands) {
  for (bool proper : {false, true}) {
    SCOPED_TRACE(proper ? "proper time" : "conformal time");
    const int l = 3;
    build_box(l, 1.0, 1e4, 700);
    auto& a = amr_commons;
    auto& p = amr_parameters;
    auto& ph = physics_parameters;
    auto& q = pm_commons;
    p.cosmo = true;
    p.use_proper_time = proper;
    a.h0 = 70.0;
    a.omega_m = 1.0;
    a.omega_l = 0.0;
    a.boxlen_ini = 1.0;
    ph.eta_sn = 0.5;
    ph.t_sne = 10.0;

    // Step edges: time (t, or texp with proper time) and expansion factor.
    const int nsteps = 10;
    const double frac[nsteps] = {0.3, 0.15, 0.15, 0.45, 0.3, 0.6, 0.15, 0.15, 0.3, 0.45};
    double time[nsteps + 1], aexp[nsteps + 1], edge[nsteps + 1];
    time[0] = -2.0;
    aexp[0] = 0.1;
    const double t0_first = supernova_delay(aexp[0]);
    for (int k = 1; k <= nsteps; ++k) {
      time[k] = time[k - 1] + frac[k - 1] * t0_first;
      aexp[k] = aexp[k - 1] * (1.0 + 0.1 * frac[k - 1]);
    }
    for (int k = 0; k <= nsteps; ++k) edge[k] = time[k] - supernova_delay(aexp[k]);
    if (!proper) {
      // The delay shrinks over the run by (a_0 / a_N)^2: the gaps the
      // windows must close add up to a fifth of it.
      EXPECT_LT(supernova_delay(aexp[nsteps]), 0.8 * t0_first);
    }

    // Births spread over the windows and a margin on both sides, and one
    // on each edge between two windows.
    std::vector<double> births;
    const int nspread = 400;
    const double lo = edge[0] - 0.1 * (edge[nsteps] - edge[0]), hi = edge[nsteps] + 0.1 * (edge[nsteps] - edge[0]);
    for (int k = 0; k < nspread; ++k) births.push_back(lo + (hi - lo) * (k + 0.5) / nspread);
    for (int k = 1; k < nsteps; ++k) births.push_back(edge[k]);
    std::vector<std::pair<std::int32_t, double>> slots;  // slot and birth mass
    std::int32_t g = a.headl(a.myid, l);
    for (std::size_t k = 0; k < births.size(); ++k, g = a.next(g) != 0 ? a.next(g) : a.headl(a.myid, l)) {
      const std::int32_t i = add_star(g, l, int(k), births[k]);
      slots.emplace_back(i, q.mp(i));
    }

    for (int k = 1; k <= nsteps; ++k) {
      a.t_step_start(l) = a.texp_step_start(l) = time[k - 1];
      a.aexp_step_start(l) = aexp[k - 1];
      a.t = a.texp = time[k];
      a.aexp = aexp[k];
      a.dtnew(l) = time[k] - time[k - 1];
      set_unew(l);
      thermal_feedback(l);
    }

    int exploded = 0, missed = 0, twice = 0, early = 0;
    for (std::size_t k = 0; k < births.size(); ++k) {
      const auto [i, m0] = slots[k];
      const int n = int(std::lround(std::log2(m0 / q.mp(i))));
      const bool inside = births[k] >= edge[0] && births[k] < edge[nsteps];
      if (inside && n == 1) ++exploded;
      if (inside && n == 0) ++missed;
      if (n > 1) ++twice;
      if (!inside && n != 0) ++early;
    }
    EXPECT_EQ(missed, 0) << "stars whose age passed t_sne between two windows";
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(early, 0);
    EXPECT_GT(exploded, 300);
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

// The last step of a cosmological run can end on t = 0 exactly, today; a
// birth time of 0 would mark a dark-matter particle. A star formed then is
// born at the nearest time before 0, inside its step, and reads back from
// its particle file as a star; so does its debris particle.
TEST(StarFormationMpi, BornAtTimeZeroStaysAStarThroughItsFile) {
  for (bool proper : {false, true}) {
    SCOPED_TRACE(proper ? "proper time" : "conformal time");
    const int l = 3;
    build_box(l, 1e-5, 100.0, 100);
    auto& a = amr_commons;
    auto& ph = physics_parameters;
    amr_parameters.use_proper_time = proper;
    for (std::int32_t g = a.headl(a.myid, l), n = 0; g != 0 && n < 2; g = a.next(g), ++n)
      for (int v = 1; v <= 5; ++v) hydro_commons.uold(iskip(1) + g, v) *= 1e5;
    ph.m_star = 1.0;
    a.mass_sph = 0.2 / 512.0;
    ph.eps_star = 1e3;
    ph.f_w = 0.5;
    ph.eta_sn = 0.1;
    a.dtnew(l) = 1e-2;
    a.t_step_start(l) = a.texp_step_start(l) = -1e-2;
    a.t = a.texp = 0.0;
    star_formation(l);
    const double before_zero = -std::numeric_limits<double>::denorm_min();
    const Census made = census();
    EXPECT_GT(made.stars, 0);
    EXPECT_EQ(made.debris, made.stars);
    for (std::int32_t i = 1; i <= pm_parameters.npartmax; ++i)
      if (!is_free(i)) {
        EXPECT_EQ(pm_commons.tp(i), before_zero);
      }

    if (a.myid == 1) std::filesystem::create_directories("output_00007");
    MPI_Barrier(MPI_COMM_WORLD);
    backup_part("output_00007/part_00007.out");
    pm_commons = {};
    allocate_particles();
    amr_parameters.nrestart = 7;
    read_part_file();
    std::int32_t stars = 0, debris = 0, dark = 0;
    for (std::int32_t i = 1; i <= pm_commons.npart; ++i) {
      stars += is_star(i);
      debris += is_debris(i);
      dark += is_dark_matter(i);
    }
    EXPECT_EQ(allreduce(stars, MPI_SUM), made.stars);
    EXPECT_EQ(allreduce(debris, MPI_SUM), made.debris);
    EXPECT_EQ(dark, 0);
    amr_parameters.nrestart = 0;
    MPI_Barrier(MPI_COMM_WORLD);
    if (a.myid == 1) std::filesystem::remove_all("output_00007");
  }
}
