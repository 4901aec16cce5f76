// ranks: 1 2 4
// Kinetic blasts of debris particles on a mesh with a refined region: the
// gas gains exactly the debris mass, its momentum, and the supernova energy
// plus the debris' kinetic energy, whichever processes hold the debris and
// own the cells of the blast, for every split of the energy into motion and
// heat and for a blast smaller than any cell; debris younger than t_sne
// stays, and nothing moves when none is due.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/units.hpp"
#include "control/connect_subsystems.hpp"
#include "cooling/cooling_module.hpp"
#include "stars/kinetic_feedback.hpp"
#include "particles/particle_kinds.hpp"
#include "particles/particle_lists.hpp"
#include "particles/particle_tree.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "tests/support/gas_run.hpp"
#include "tests/support/new_particle.hpp"
#include "util/mpi_util.hpp"

using namespace korvel;

namespace {

constexpr double kGamma = 5.0 / 3.0;

// 8^3 cells of 1 pc (levelmin 3) with levels 4 and 5 in a sphere; density
// 1 (nH = 100), T/mu = 1e4 K, at rest. The velocity unit makes the specific
// supernova energy 1, so blast and debris speeds are alike and the momentum
// the blast's symmetric part cancels is not far above the debris momentum.
void build(int nlevelmax, bool refine) {
  gasrun::reset_all();
  pm_parameters = {};
  pm_commons = {};
  auto& a = amr_commons;
  a.units_length = 3.08e18;
  a.units_density = 100.0 * 1.66e-24 / cooling_module::x;
  a.units_time = 3.08e18 / std::sqrt(5e16);
  auto& h = hydro_parameters;
  auto& ph = physics_parameters;
  h.gamma = kGamma;
  ph.star = true;
  ph.eta_sn = 0.1;
  ph.f_w = 1.0;
  ph.m_star = 1.0;
  amr_commons.mass_sph = 1e-4;
  amr_parameters.pic = true;
  gasrun::build_mesh(1, 1, 1, 1.0, 3, nlevelmax, 4000, [&](const gasrun::Pos& x, int l) {
    const double r2 = (x[0] - 0.4) * (x[0] - 0.4) + (x[1] - 0.55) * (x[1] - 0.55) + (x[2] - 0.5) * (x[2] - 0.5);
    return refine && r2 < (l == 3 ? 0.09 : 0.03);
  });
  double sl, st, sd, sv, snh, st2;
  units(sl, st, sd, sv, snh, st2);
  const double p = 1e4 / st2;
  gasrun::set_state([&](const gasrun::Pos&) { return gasrun::State{1.0, 0.0, 0.0, 0.0, p / (kGamma - 1.0)}; });
  pm_parameters.npartmax = 200;
  allocate_particles();
  allocate_particle_lists(amr_parameters.ngridmax);
  connect_particles();
  init_tree();
}

// A debris particle of n stars in levelmin grid g at position x.
void add_debris(std::int32_t g, const double (&x)[3], const double (&v)[3], double m, int n, double tp) {
  auto& q = pm_commons;
  const std::int32_t i = meshtest::new_particle_in(g);
  for (int d = 1; d <= 3; ++d) {
    q.xp(i, d) = x[d - 1];
    q.vp(i, d) = v[d - 1];
  }
  q.mp(i) = m;
  q.idp(i) = -n;
  q.levelp(i) = amr_parameters.levelmin;
  q.tp(i) = tp;
}

struct Sums {
  double m = 0.0, p[3] = {}, e = 0.0;
  int n = 0;
};

// Debris particles held here (own and ghost levelmin grids) older than
// t_sne at time t, with their mass, momentum and blast energy.
Sums due(double t, double t0, double esn, double mstar) {
  const auto& a = amr_commons;
  const auto& q = pm_commons;
  Sums s;
  for (int icpu = 1; icpu <= a.ncpu; ++icpu)
    for (std::int32_t g = a.headl(icpu, amr_parameters.levelmin); g != 0; g = a.next(g))
      for (std::int32_t i = q.headp(g); i != 0; i = q.nextp(i)) {
        if (!is_debris(i) || !(q.tp(i) < t - t0)) continue;
        double v2 = 0.0;
        for (int d = 0; d < 3; ++d) {
          s.p[d] += q.mp(i) * q.vp(i, d + 1);
          v2 += q.vp(i, d + 1) * q.vp(i, d + 1);
        }
        s.m += q.mp(i);
        s.e += physics_parameters.eta_sn * (-q.idp(i)) * mstar * esn + 0.5 * q.mp(i) * v2;
        ++s.n;
      }
  for (double* x : {&s.m, &s.p[0], &s.p[1], &s.p[2], &s.e}) *x = allreduce(*x, MPI_SUM);
  s.n = allreduce(s.n, MPI_SUM);
  return s;
}

// The supernova delay of 10 Myr in code time.
double t0_code() {
  double sl, st, sd, sv, snh, st2;
  units(sl, st, sd, sv, snh, st2);
  return 10.0 * 1e6 * 3.1536e7 / st;
}

double esn_code() {
  double sl, st, sd, sv, snh, st2;
  units(sl, st, sd, sv, snh, st2);
  return 1e51 / 2e34 / (sv * sv);
}

}  // namespace

TEST(KineticFeedbackMpi, BlastBudgetsForEverySplit) {
  struct Case {
    const char* name;
    double rbubble, f_ek;
  };
  const Case cases[] = {{"all kinetic", 0.15, 1.0}, {"all heat", 0.15, 0.0}, {"half", 0.2, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build(5, true);
    auto& a = amr_commons;
    physics_parameters.rbubble = c.rbubble;
    physics_parameters.f_ek = c.f_ek;
    const double t0 = t0_code();
    a.t = 3.0 * t0;
    // Debris in every fifth levelmin grid held here, own or ghost; one in
    // three is younger than t_sne and stays.
    int k = 0;
    for (int icpu = 1; icpu <= a.ncpu; ++icpu)
      for (std::int32_t g = a.headl(icpu, 3); g != 0; g = a.next(g), ++k) {
        if (k % 5 != 0) continue;
        double x[3], v[3];
        for (int d = 0; d < 3; ++d) {
          x[d] = a.xg(g, d + 1) + 0.1 * std::sin(2.3 * k + d);
          v[d] = 0.2 * std::cos(1.1 * k + 3 * d);
        }
        add_debris(g, x, v, 2e-4 * (1 + k % 3), 1 + k % 4, k % 3 == 0 ? a.t - 0.5 * t0 : a.t - 2.0 * t0);
      }
    const Sums want = due(a.t, t0, esn_code(), 1e-4);
    const int held = allreduce(pm_commons.npart, MPI_SUM);
    ASSERT_GT(want.n, 3);
    const gasrun::State before = gasrun::totals();
    kinetic_feedback();
    const gasrun::State after = gasrun::totals();
    EXPECT_NEAR(after[0] - before[0], want.m, 1e-12 * before[0]);
    const double pmag = std::sqrt(want.p[0] * want.p[0] + want.p[1] * want.p[1] + want.p[2] * want.p[2]);
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(after[d + 1] - before[d + 1], want.p[d], 1e-12 * pmag) << d;
    EXPECT_NEAR(after[4] - before[4], want.e, 1e-10 * want.e);
    EXPECT_EQ(allreduce(pm_commons.npart, MPI_SUM), held - want.n);
    // The younger debris explodes later; nothing is due in between.
    const gasrun::State again = gasrun::totals();
    kinetic_feedback();
    const gasrun::State same = gasrun::totals();
    for (int v = 0; v < 5; ++v) EXPECT_EQ(same[v], again[v]);
  }
}

// One blast with the radius of two finest cells on an unrefined mesh whose
// finest level is 8: no cell centre lies within it, so the owner of the
// host cell takes all of it.
TEST(KineticFeedbackMpi, BlastInsideOneCell) {
  build(8, false);
  auto& a = amr_commons;
  const double t0 = t0_code();
  a.t = 3.0 * t0;
  EXPECT_NEAR(blast_radius(), 2.0 / 256.0, 1e-15);
  const double x[3] = {0.53, 0.31, 0.77}, v[3] = {0.1, 0.0, -0.3};
  if (a.myid == 1) add_debris(a.headl(1, 3), x, v, 3e-4, 2, t0);
  const Sums want = due(a.t, t0, esn_code(), 1e-4);
  ASSERT_EQ(want.n, 1);
  const gasrun::State before = gasrun::totals();
  kinetic_feedback();
  const gasrun::State after = gasrun::totals();
  EXPECT_NEAR(after[0] - before[0], want.m, 1e-12 * before[0]);
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(after[d + 1] - before[d + 1], want.p[d], 1e-12 * want.m) << d;
  EXPECT_NEAR(after[4] - before[4], want.e, 1e-10 * want.e);
}

// One blast whose sphere spans the cells of several processes but not of
// all of them (on 4 processes).
TEST(KineticFeedbackMpi, BlastAcrossProcesses) {
  build(3, false);
  auto& a = amr_commons;
  const double t0 = t0_code();
  a.t = 3.0 * t0;
  physics_parameters.rbubble = 0.2;
  physics_parameters.f_ek = 0.7;
  // The first level-3 cell centre (in x-fastest order) whose sphere meets
  // the cells of more than one process but not of all.
  double x[3] = {0.5, 0.5, 0.5};
  bool found = a.ncpu < 4;
  for (int i = 0; i < 512 && !found; ++i) {
    // Off the centre, so that no cell centre lies on the sphere.
    const double c[3] = {(i % 8 + 0.5) / 8.0 + 0.01, (i / 8 % 8 + 0.5) / 8.0 + 0.02, (i / 64 + 0.5) / 8.0 + 0.03};
    int own = 0;
    for (std::int32_t g = a.headl(a.myid, 3); g != 0; g = a.next(g))
      for (int ind = 1; ind <= 8; ++ind) {
        const gasrun::Pos y = gasrun::cell_centre(g, ind, 3);
        const double r2 = (y[0] - c[0]) * (y[0] - c[0]) + (y[1] - c[1]) * (y[1] - c[1]) + (y[2] - c[2]) * (y[2] - c[2]);
        if (r2 < 0.04) own = 1;
      }
    const int owners = allreduce(own, MPI_SUM);
    if (owners >= 2 && owners < a.ncpu) {
      for (int d = 0; d < 3; ++d) x[d] = c[d];
      found = true;
    }
  }
  ASSERT_TRUE(found);
  const double v[3] = {0.0, 0.2, 0.1};
  if (a.myid == a.ncpu) add_debris(a.headl(a.myid, 3), x, v, 5e-4, 3, t0);
  const Sums want = due(a.t, t0, esn_code(), 1e-4);
  const gasrun::State before = gasrun::totals();
  kinetic_feedback();
  const gasrun::State after = gasrun::totals();
  EXPECT_NEAR(after[0] - before[0], want.m, 1e-12 * before[0]);
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(after[d + 1] - before[d + 1], want.p[d], 1e-12 * want.m) << d;
  EXPECT_NEAR(after[4] - before[4], want.e, 1e-10 * want.e);
}
