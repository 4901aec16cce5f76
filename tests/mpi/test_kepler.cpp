// ranks: 1 4
// Kick-drift-kick under analytic gravity through the level step's particle
// sequence (re-filing, hand-down, exchange, first half kick, time step,
// finer levels with sub-cycling, second half kick and drift, lift-up):
// a constant field gives the exact parabola, and a circular orbit about a
// softened point mass keeps its radius for ten orbits while the particle
// passes in and out of the finest level. The final state of the orbit is
// written to kepler_final.txt; the run on 4 processes compares its own with
// the one written by the 1-process run. ctest follows 0.6 of an orbit (the
// upper half on level 8, then into the lower half on level 7);
// examples/kepler_orbit.sh runs ten (KEPLER_ORBITS=10), which is slow on 4
// processes sharing few cores: every level step has its collective calls.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "control/amr_step.hpp"
#include "amr/cell_fields.hpp"
#include "amr/init_amr.hpp"
#include "amr/run_state.hpp"
#include "control/connect_subsystems.hpp"
#include "hydro/hydro_parameters.hpp"
#include "particles/move_fine.hpp"
#include "particles/particle_lists.hpp"
#include "particles/particle_sweep.hpp"
#include "particles/particle_tree.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "particles/synchro_fine.hpp"
#include "particles/virtual_tree.hpp"
#include "poisson/force_fine.hpp"
#include "poisson/init_poisson.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "support/fresh_state.hpp"
#include "support/mesh_build.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

using namespace korvel;
using namespace meshtest;

namespace {

constexpr int kLevelmin = 4, kLevelmax = 8;
constexpr double kRadius = 0.3;  // orbit about the box centre
// The orbit's plane is tilted by 30 degrees about x, so that it crosses cells
// at every height: in a plane at a fixed height within the cells the
// cloud-in-cell error of the sampled field has a non-zero mean, which
// differs between the levels the orbit runs through and would pump its
// eccentricity orbit after orbit.
constexpr double kTilt = 0.5235987755982988;  // 30 degrees
const Centre kE1 = {1.0, 0.0, 0.0};                                 // towards the start
const Centre kE2 = {0.0, std::cos(kTilt), std::sin(kTilt)};         // along the start velocity
const Centre kNormal = {0.0, -std::sin(kTilt), std::cos(kTilt)};

double dot(const Centre& a, const Centre& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Distance of a point from the orbit, and its side of the plane through the
// centre and the normal e1.
double from_orbit(const Centre& x) {
  const Centre p = {x[0] - 0.5, x[1] - 0.5, x[2] - 0.5};
  const double h = dot(p, kNormal);
  const double a = dot(p, kE1), b = dot(p, kE2);
  return std::hypot(std::hypot(a, b) - kRadius, h);
}
bool upper_half(const Centre& x) { return dot({x[0] - 0.5, x[1] - 0.5, x[2] - 0.5}, kE2) > 0; }

// Levels 5 to 7 along the whole orbit, level 8 along its upper half, each
// tube wider than the next by more than two of its cells.
bool flagged(int l, const Centre& x) {
  const double d = from_orbit(x);
  if (l == 4) return d < 0.2;
  if (l == 5) return d < 0.11;
  if (l == 6) return d < 0.06;
  if (l == 7) return d < 0.025 && upper_half(x);
  return false;
}

void setup(int gravity_type) {
  fresh_state();
  auto& p = amr_parameters;
  p.levelmin = kLevelmin;
  p.nlevelmax = kLevelmax;
  p.ngridmax = 25000;
  p.poisson = true;
  p.pic = true;
  poisson_parameters.gravity_type = gravity_type;
  pm_parameters.npartmax = 8;
  init_amr();
  allocate_particle_lists(amr_parameters.ngridmax);
  connect_particles();
  create_gravity_arrays();
  connect_gravity();
  refine_by_rule(kLevelmin, kLevelmax, flagged);
}

// One particle, held by the process that owns its levelmin grid (as the
// initial conditions hand particles to their owners) and filed by the tree.
void place_particle(const double (&x)[3], const double (&v)[3]) {
  const auto& a = amr_commons;
  auto& q = pm_commons;
  allocate_particles();
  q.npart = 0;
  bool owner = false;
  const double half = std::ldexp(1.0, -kLevelmin);  // half a levelmin grid
  for (std::int32_t g = a.headl(a.myid, kLevelmin); g != 0; g = a.next(g)) {
    bool inside = true;
    for (int d = 1; d <= 3; ++d) inside = inside && x[d - 1] >= a.xg(g, d) - half && x[d - 1] < a.xg(g, d) + half;
    owner = owner || inside;
  }
  if (owner) {
    q.npart = 1;
    for (int d = 1; d <= 3; ++d) {
      q.xp(1, d) = x[d - 1];
      q.vp(1, d) = v[d - 1];
    }
    q.mp(1) = 1e-3;
    q.idp(1) = 1;
    q.levelp(1) = kLevelmin;
  }
  init_tree();
  virtual_tree_fine(kLevelmin);
}

int levels_visited = 0;  // bit l - 1 set once the particle was kicked on level l

// The particle part of the level step, in its order, with sub-cycling. The
// analytic field does not change: the force of every level is computed once.
void step_level(int l, int icount) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  if (a.numbtot(1, l) == 0) return;
  make_tree_fine(l);
  kill_tree_fine(l);
  virtual_tree_fine(l);
  synchro_fine(l);
  for (std::int32_t g = a.headl(a.myid, l); g != 0; g = a.next(g))
    if (pm_commons.numbp(g) > 0) levels_visited |= 1 << (l - 1);

  newdt_fine(l);
  if (l > p.levelmin) a.dtnew(l) = std::min(a.dtnew(l - 1) / p.nsubcycle(l - 1), a.dtnew(l));

  if (l < p.nlevelmax && a.numbtot(1, l + 1) > 0) {
    step_level(l + 1, 1);
    if (p.nsubcycle(l) == 2) step_level(l + 1, 2);
  } else {
    if (l < p.nlevelmax) a.dtold(l + 1) = a.dtnew(l + 1) = a.dtnew(l) / p.nsubcycle(l);
    a.t += a.dtnew(l);
  }
  move_fine(l);
  merge_tree_fine(l);
  if (l > p.levelmin) {
    if (p.nsubcycle(l - 1) == 1) a.dtnew(l - 1) = a.dtnew(l);
    if (icount == 2) a.dtnew(l - 1) = a.dtold(l) + a.dtnew(l);
  }
}

// Position and velocity of the one particle, on every process.
void particle_state(double (&x)[3], double (&v)[3]) {
  const auto& q = pm_commons;
  double mine[6] = {0, 0, 0, 0, 0, 0};
  int held = 0;
  for (std::int32_t i = 1; i <= pm_parameters.npartmax; ++i)
    if (q.levelp(i) > 0) {
      ++held;
      for (int d = 0; d < 3; ++d) {
        mine[d] = q.xp(i, d + 1);
        mine[3 + d] = q.vp(i, d + 1);
      }
    }
  EXPECT_EQ(allreduce(held, MPI_SUM), 1);
  double all[6];
  MPI_Allreduce(mine, all, 6, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  for (int d = 0; d < 3; ++d) {
    x[d] = all[d];
    v[d] = all[3 + d];
  }
}

}  // namespace

// Under a constant field the leapfrog is exact whatever the steps, so the
// position is x0 + v0 t + g t^2 / 2 (wrapped into the box) after every coarse
// step, up to the round-off of the sums of steps.
TEST(KickDrift, ConstantFieldGivesTheParabola) {
  setup(1);
  // Starting on the orbit's level-8 tube and leaving it through levels 7 to 4.
  const double g[3] = {0.4, -0.3, 0.1}, x0[3] = {0.5, 0.76, 0.65}, v0[3] = {-0.5, 0.2, 0.1};
  for (int d = 1; d <= 3; ++d) poisson_parameters.gravity_params(d) = g[d - 1];
  place_particle(x0, v0);
  for (int l = kLevelmin; l <= kLevelmax; ++l) force_fine(l, 1);
  auto& a = amr_commons;
  for (int step = 0; step < 40; ++step) {
    step_level(kLevelmin, 1);
    double x[3], v[3];
    particle_state(x, v);
    // Positions hold the end of the last drift; the closing half kick of
    // the velocity comes with the next step.
    for (int d = 0; d < 3; ++d) {
      double off = x[d] - (x0[d] + v0[d] * a.t + 0.5 * g[d] * a.t * a.t);
      off -= std::round(off);
      EXPECT_NEAR(off, 0.0, 1e-12) << "step " << step << " axis " << d;
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(a.t, 0.3);
  EXPECT_EQ(allreduce(levels_visited, MPI_BOR) >> (kLevelmin - 1) & 0x1f, 0x1f) << "levels 4 to 8 not all visited";
}

// A circular orbit about a softened point mass, started on the orbit with
// the circular speed of the softened field, at the default courant_factor:
// after ten orbits (0.6 in ctest) the radius is kept to 1e-3. What remains
// is the error of the field sampled at cell centres and interpolated by
// cloud-in-cell (of order (dx / r)^2 locally, averaging out along an orbit
// that crosses cells at every height) and the leapfrog's error where the
// step halves or doubles as the particle changes level (of order
// (Omega dt)^2 per crossing, at the same two places in every orbit).
TEST(KickDrift, KeplerOrbitKeepsItsRadius) {
  setup(2);
  auto& gp = poisson_parameters.gravity_params;
  const double m = 1.0, eps = 0.005;
  gp(1) = m;
  gp(2) = eps;
  gp(3) = gp(4) = gp(5) = 0.5;
  const double vc = std::sqrt(m * kRadius * kRadius / std::pow(kRadius * kRadius + eps * eps, 1.5));
  const double period = 2 * std::numbers::pi * kRadius / vc;
  double x0[3], v0[3];
  for (int d = 0; d < 3; ++d) {
    x0[d] = 0.5 + kRadius * kE1[d];
    v0[d] = vc * kE2[d];
  }
  place_particle(x0, v0);
  for (int l = kLevelmin; l <= kLevelmax; ++l) force_fine(l, 1);
  levels_visited = 0;
  auto& a = amr_commons;
  double worst = 0;
  int steps = 0;
  const double orbits = std::getenv("KEPLER_ORBITS") ? std::atof(std::getenv("KEPLER_ORBITS")) : 0.6;
  while (a.t < orbits * period) {
    step_level(kLevelmin, 1);
    ++steps;
    double x[3], v[3];
    particle_state(x, v);
    const double r = std::hypot(x[0] - 0.5, x[1] - 0.5, x[2] - 0.5);
    worst = std::max(worst, std::fabs(r - kRadius) / kRadius);
  }
  double x[3], v[3];
  particle_state(x, v);
  const double r = std::hypot(x[0] - 0.5, x[1] - 0.5, x[2] - 0.5);
  EXPECT_GE(a.t, orbits * period);
  EXPECT_LT(std::fabs(r - kRadius) / kRadius, 1e-3) << "after " << a.t / period << " orbits";
  EXPECT_LT(worst, 1e-3);
  // The orbit runs through level 7 (lower half) and level 8 (upper half).
  EXPECT_EQ(allreduce(levels_visited, MPI_BOR) >> 6 & 3, 3);
  if (a.myid == 1) log(free_line("Kepler orbit: coarse steps", steps, "worst radius error", worst));

  // The same orbit on 1 and 4 processes: the 1-process run leaves its
  // final state, the 4-process run compares with it.
  const std::string mine = "kepler_final.txt", ref = "../test_kepler_np1/kepler_final.txt";
  if (a.myid == 1) {
    std::FILE* out = std::fopen(mine.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fprintf(out, "%.17g %.17g %.17g %.17g\n", a.t, x[0], x[1], x[2]);
    std::fclose(out);
  }
  if (a.ncpu > 1 && a.myid == 1) {
    std::ifstream in(ref);
    ASSERT_TRUE(in.good()) << ref << " is missing: run test_kepler_np1 first";
    double t1, x1[3];
    in >> t1 >> x1[0] >> x1[1] >> x1[2];
    EXPECT_NEAR(a.t, t1, 1e-12 * t1);
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(x[d], x1[d], 1e-12 * std::fabs(x1[d])) << "axis " << d;
  }
}
