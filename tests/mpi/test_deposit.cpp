// ranks: 1 2 3 4 5
// Cloud-in-cell deposit and the first half kick on a mesh with two refined
// levels, one of them across the periodic edge, with particles near domain
// borders, near the edge of the box, and some held in ghost grids. Every
// expectation comes from a geometric model: the overlap of each particle's
// cloud (a cube one cell wide) with the cells that exist.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_parameters.hpp"
#include "amr/run_state.hpp"
#include "control/connect_subsystems.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "particles/particle_lists.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "particles/rho_fine.hpp"
#include "particles/synchro_fine.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/init_poisson.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "support/fresh_state.hpp"
#include "support/mesh_build.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

using namespace korvel;
using namespace meshtest;

namespace {

constexpr int kLevelmin = 3, kLevelmax = 5;

// Refined cells: level 3 in a central box and in a slab across x = 0,
// level 4 in a smaller central box.
bool flagged(int l, const Centre& x) {
  auto inside = [&](double lo, double hi, int d) { return x[d] > lo && x[d] < hi; };
  if (l == 3)
    return (inside(0.3, 0.7, 0) || x[0] < 0.2 || x[0] > 0.9) && inside(0.3, 0.7, 1) && inside(0.3, 0.7, 2);
  if (l == 4) return inside(0.4, 0.6, 0) && inside(0.4, 0.6, 1) && inside(0.4, 0.6, 2);
  return false;
}

// Whether the level-l cell of integer coordinates c exists.
bool cell_exists(int l, std::array<long, 3> c) {
  const long n = 1L << l;
  for (auto& v : c) v = ((v % n) + n) % n;
  if (l <= kLevelmin) return true;
  const std::array<long, 3> f = {c[0] / 2, c[1] / 2, c[2] / 2};
  const double dxf = std::ldexp(1.0, -(l - 1));
  const Centre xf = {(f[0] + 0.5) * dxf, (f[1] + 0.5) * dxf, (f[2] + 0.5) * dxf};
  return cell_exists(l - 1, f) && flagged(l - 1, xf);
}

struct Particle {
  Centre x;
  double m;
};

std::vector<Particle> make_particles() {
  std::mt19937 gen(12345);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<Particle> ps;
  for (int i = 0; i < 300; ++i) ps.push_back({{u(gen), u(gen), u(gen)}, 0.5 + u(gen)});
  // Refined regions, concentrated so that levels 4 and 5 hold many.
  for (int i = 0; i < 150; ++i) ps.push_back({{0.35 + 0.3 * u(gen), 0.35 + 0.3 * u(gen), 0.35 + 0.3 * u(gen)}, u(gen)});
  for (int i = 0; i < 60; ++i)
    ps.push_back({{std::fmod(0.9 + 0.25 * u(gen), 1.0), 0.3 + 0.4 * u(gen), 0.3 + 0.4 * u(gen)}, u(gen)});
  // The box edge and its corner.
  ps.push_back({{0.0005, 0.5, 0.5}, 1.0});
  ps.push_back({{0.9995, 0.0001, 0.5}, 2.0});
  ps.push_back({{0.0, 0.0, 0.0}, 0.25});
  ps.push_back({{0.99999, 0.99999, 0.99999}, 0.75});
  return ps;
}

void setup(bool gr = false) {
  fresh_state();
  auto& p = amr_parameters;
  p.levelmin = kLevelmin;
  p.nlevelmax = kLevelmax;
  p.ngridmax = 6000;
  p.poisson = true;
  p.pic = true;
  p.gr = gr;
  pm_parameters.npartmax = 2000;
  for (int l = kLevelmin; l <= kLevelmax; ++l) refine_parameters.m_refine(l) = 1.0;
  init_amr();
  allocate_particle_lists(amr_parameters.ngridmax);
  connect_particles();
  create_gravity_arrays();
  connect_gravity();
  allocate_particles();
  refine_by_rule(kLevelmin, kLevelmax, flagged);
}

Key grid_key(int l, const Centre& x) {
  const double s = std::ldexp(1.0, l - 1);
  return {long(std::floor(x[0] * s)), long(std::floor(x[1] * s)), long(std::floor(x[2] * s))};
}

// The cells of level l under the cloud of a particle (integer coordinates,
// unwrapped) with their overlaps.
template <class F>
void for_cloud_cells(int l, const Centre& x, F&& visit) {
  const double dx = std::ldexp(1.0, -l);
  long lo[3];
  double w[3][2];
  for (int d = 0; d < 3; ++d) {
    const double a = x[d] / dx - 0.5;
    lo[d] = long(std::floor(a));
    w[d][1] = a - lo[d];
    w[d][0] = 1.0 - w[d][1];
  }
  for (int k = 0; k < 8; ++k) {
    const std::array<long, 3> c = {lo[0] + (k & 1), lo[1] + ((k >> 1) & 1), lo[2] + ((k >> 2) & 1)};
    visit(c, w[0][k & 1] * w[1][(k >> 1) & 1] * w[2][(k >> 2) & 1]);
  }
}

// Attaches to the grids of level l held here the particles of that level:
// each to the process owning its grid, or for every third one to another
// process holding a ghost copy of the grid and of every grid its cloud
// reaches. Returns the local slots with the particle index of each.
std::vector<std::pair<std::int32_t, int>> attach(int l, const std::vector<Particle>& ps) {
  auto& a = amr_commons;
  auto& q = pm_commons;
  allocate_particles();
  build_free_list();
  q.headp.fill(0);
  q.tailp.fill(0);
  q.numbp.fill(0);
  std::map<Key, std::int32_t> held;
  std::map<Key, bool> own;
  for_held_grids(l, [&](int icpu, std::int32_t g) {
    const Key k = {std::lround(a.xg(g, 1) * std::ldexp(1.0, l - 1) - 0.5),
                   std::lround(a.xg(g, 2) * std::ldexp(1.0, l - 1) - 0.5),
                   std::lround(a.xg(g, 3) * std::ldexp(1.0, l - 1) - 0.5)};
    held[k] = g;
    own[k] = icpu == a.myid;
  });
  const int n = static_cast<int>(ps.size());
  std::vector<int> mine(n, 0), holders(n, 0), owner(n, 0), owners(n, 0);
  for (int i = 0; i < n; ++i) {
    const Key k = grid_key(l, ps[i].x);
    if (!held.count(k)) continue;
    bool all = true;
    for_cloud_cells(l, ps[i].x, [&](std::array<long, 3> c, double) {
      const long m = 1L << (l - 1);
      Key g;
      for (int d = 0; d < 3; ++d) g[d] = (((c[d] >= 0 ? c[d] / 2 : (c[d] - 1) / 2) % m) + m) % m;
      if (cell_exists(l, c) && !held.count(g)) all = false;
    });
    if (all) mine[i] = 1 << (a.myid - 1);
    if (own[k]) owner[i] = a.myid;
  }
  MPI_Allreduce(mine.data(), holders.data(), n, MPI_INT, MPI_BOR, MPI_COMM_WORLD);
  MPI_Allreduce(owner.data(), owners.data(), n, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  std::vector<std::pair<std::int32_t, int>> slots;
  for (int i = 0; i < n; ++i) {
    if (owners[i] == 0) continue;  // not in a level-l grid
    int take = owners[i];
    if (i % 3 == 0)
      for (int p = 1; p <= a.ncpu; ++p)
        if (p != owners[i] && (holders[i] >> (p - 1) & 1)) {
          take = p;
          break;
        }
    if (take != a.myid) continue;
    VecInt slot, list;
    VecLog ok;
    remove_free(slot, 1);
    list(1) = held.at(grid_key(l, ps[i].x));
    ok(1) = true;
    for (int d = 1; d <= 3; ++d) q.xp(slot(1), d) = ps[i].x[d - 1];
    q.mp(slot(1)) = ps[i].m;
    q.idp(slot(1)) = i + 1;
    q.levelp(slot(1)) = l;
    add_list(slot, list, ok, 1);
    slots.push_back({slot(1), i});
  }
  return slots;
}

double global_sum(double v) { return allreduce(v, MPI_SUM); }

}  // namespace

// Per cell, rho = sum of m overlap / dx^3 over the level's particles and
// phi (refinement mass) = sum of overlaps, on own and ghost cells; summed
// over the own cells of a level, rho dx^3 is the mass of the level's
// particles falling on existing cells (all of it at levelmin); multipole
// holds the total mass and mass-weighted positions.
TEST(Deposit, MassOnEveryLevelAndCell) {
  setup();
  auto& a = amr_commons;
  auto& pc = poisson_commons;
  const auto ps = make_particles();
  double mtot = 0, mx[3] = {0, 0, 0};
  for (const auto& pt : ps) {
    mtot += pt.m;
    for (int d = 0; d < 3; ++d) mx[d] += pt.m * pt.x[d];
  }
  for (int l = kLevelmin; l <= kLevelmax; ++l) {
    ASSERT_GT(a.numbtot(1, l), 0);
    const auto slots = attach(l, ps);
    rho_fine(l, 1);
    const double dx = std::ldexp(1.0, -l), vol = dx * dx * dx;

    // Expected per-cell sums from the particles in level-l grids.
    std::map<Key, std::pair<double, double>> expect;  // cell -> (mass, count)
    double mlevel = 0;
    const long n = 1L << l;
    for (const auto& pt : ps) {
      if (!cell_exists(l, {long(pt.x[0] * n) / 2 * 2, long(pt.x[1] * n) / 2 * 2, long(pt.x[2] * n) / 2 * 2}))
        continue;  // the particle's grid does not exist
      for_cloud_cells(l, pt.x, [&](std::array<long, 3> c, double w) {
        if (!cell_exists(l, c)) return;
        for (auto& v : c) v = ((v % n) + n) % n;
        auto& e = expect[{c[0], c[1], c[2]}];
        e.first += pt.m * w;
        e.second += w;
        mlevel += pt.m * w;
      });
    }
    double own_mass = 0;
    int bad = 0;
    for_held_grids(l, [&](int icpu, std::int32_t g) {
      for (int ind = 1; ind <= 8; ++ind) {
        const std::int32_t c = cell_index(ind, g);
        const Centre x = child_centre(g, ind, l);
        const Key k = {long(x[0] / dx), long(x[1] / dx), long(x[2] / dx)};
        const auto it = expect.find(k);
        const double em = it == expect.end() ? 0.0 : it->second.first;
        const double ec = it == expect.end() ? 0.0 : it->second.second;
        // Round-off of a few hundred weights of order one.
        if (std::fabs(pc.rho(c, 1) * vol - em) > 1e-12 * (1 + em) && bad++ == 0)
          ADD_FAILURE() << "level " << l << " rho at " << x[0] << " " << x[1] << " " << x[2] << ": "
                        << pc.rho(c, 1) * vol << " expected " << em;
        if (std::fabs(pc.phi(c, 1) - ec) > 1e-12 * (1 + ec) && bad++ == 0)
          ADD_FAILURE() << "level " << l << " phi " << pc.phi(c, 1) << " expected " << ec;
        if (icpu == a.myid) {
          own_mass += pc.rho(c, 1) * vol;
          if (a.cpu_map2(c) != (pc.phi(c, 1) >= 1.0 ? 1 : 0) && bad++ == 0) ADD_FAILURE() << "cpu_map2";
        }
      }
    });
    EXPECT_EQ(bad, 0);
    // Summation over cells in a different order than over particles.
    EXPECT_NEAR(global_sum(own_mass), mlevel, 1e-12 * mlevel) << "level " << l;
    if (l == kLevelmin) {
      EXPECT_NEAR(mlevel, mtot, 1e-12 * mtot);
      EXPECT_NEAR(pc.multipole(1), mtot, 1e-12 * mtot);
      for (int d = 0; d < 3; ++d) EXPECT_NEAR(pc.multipole(d + 2), mx[d], 1e-12 * mtot);
      EXPECT_NEAR(run_state.rho_tot, mtot, 1e-12 * mtot);  // box of volume 1
    } else {
      EXPECT_GT(mlevel, 0.0);
      EXPECT_LT(mlevel, mtot);
    }
  }
}

// First half kick: each particle's velocity grows by half a step of the
// force at its position. The level holds f_x = y + 3 and its father level
// f_x = y + 3 + C, both linear (and away from the periodic wrap in y), so a particle whose cloud lies in existing
// cells of its level gets exactly x + 3 and any other one x + 3 + C; a
// particle last kicked on the coarser level takes that level's previous step.
TEST(Kick, ForceAtTheParticleWithCoarseFallBack) {
  setup();
  auto& a = amr_commons;
  auto& pc = poisson_commons;
  const auto ps = make_particles();
  const double shift = 0.125;
  a.dtnew.fill(0.1);
  a.dtold.fill(0.3);
  a.dtnew(kLevelmin + 1) = 0.05;
  for (int l = kLevelmin; l <= kLevelmax; ++l)
    for_held_grids(l, [&](int, std::int32_t g) {
      for (int ind = 1; ind <= 8; ++ind) {
        const Centre x = child_centre(g, ind, l);
        const std::int32_t c = cell_index(ind, g);
        // Level 4 on its own, coarser levels shifted; the y force is 1.
        pc.f(c, 1) = x[1] + 3.0 + (l == kLevelmin + 1 ? 0.0 : shift);
        pc.f(c, 2) = 1.0;
        pc.f(c, 3) = 0.0;
      }
    });
  const int l = kLevelmin + 1;
  const auto slots = attach(l, ps);
  auto& q = pm_commons;
  int fell_back = 0, kept = 0;
  for (const auto& [s, i] : slots) {
    q.vp(s, 1) = 1.0;
    q.levelp(s) = i % 2 == 0 ? l : l - 1;  // half arrived from the coarser level
  }
  // Only the particles of own grids are kicked.
  synchro_fine(l);
  for (const auto& [s, i] : slots) {
    bool in_own = false;
    for (std::int32_t g = a.headl(a.myid, l); g != 0 && !in_own; g = a.next(g))
      for (std::int32_t k = q.headp(g); k != 0; k = q.nextp(k)) in_own = in_own || k == s;
    if (!in_own) {
      EXPECT_EQ(q.vp(s, 1), 1.0);
      continue;
    }
    bool whole = true;
    for_cloud_cells(l, ps[i].x, [&](std::array<long, 3> c, double) { whole = whole && cell_exists(l, c); });
    (whole ? kept : fell_back)++;
    const double dt = i % 2 == 0 ? 0.05 : 0.3;
    const double fx = ps[i].x[1] + 3.0 + (whole ? 0.0 : shift);
    // Trilinear interpolation of a linear field: exact up to round-off.
    EXPECT_NEAR(q.vp(s, 1), 1.0 + fx * 0.5 * dt, 1e-13) << "particle " << i;
    EXPECT_NEAR(q.vp(s, 2), 0.5 * dt, 1e-15);
    EXPECT_EQ(q.levelp(s), l);
  }
  EXPECT_GT(global_sum(fell_back), 0);
  EXPECT_GT(global_sum(kept), 0);
}

// Gas as pseudo-particles: at levelmin the density holds all the gas of the
// leaf cells of every level (1.5 + sin on the leaves, nothing in a
// massless corner with smallr 0, which must deposit nothing and no NaN), and
// multipole its mass.
TEST(Deposit, GasOfEveryLevelAtLevelmin) {
  setup();
  amr_parameters.hydro = true;
  hydro_parameters.smallr = 0.0;
  create_hydro_arrays();
  connect_gas();
  auto& a = amr_commons;
  auto& pc = poisson_commons;
  auto& uold = hydro_commons.uold;
  double leaf_mass = 0, leaf_mx = 0;
  for (int l = kLevelmin; l <= kLevelmax; ++l) {
    const double dx = std::ldexp(1.0, -l);
    for_held_grids(l, [&](int icpu, std::int32_t g) {
      for (int ind = 1; ind <= 8; ++ind) {
        const Centre x = child_centre(g, ind, l);
        const std::int32_t c = cell_index(ind, g);
        const bool empty = x[0] < 0.25 && x[1] < 0.25;
        uold(c, 1) = empty ? 0.0 : 1.5 + std::sin(6.0 * x[0] + x[2]);
        if (icpu == a.myid && a.son(c) == 0) {
          leaf_mass += uold(c, 1) * dx * dx * dx;
          leaf_mx += uold(c, 1) * dx * dx * dx * x[0];
        }
      }
    });
  }
  leaf_mass = global_sum(leaf_mass);
  leaf_mx = global_sum(leaf_mx);
  rho_fine(kLevelmin, 1);
  const double vol = std::ldexp(1.0, -3 * kLevelmin);
  double own_mass = 0;
  bool finite = true;
  for (std::int32_t g = a.headl(a.myid, kLevelmin); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind) {
      const double r = pc.rho(cell_index(ind, g), 1);
      finite = finite && std::isfinite(r);
      own_mass += r * vol;
    }
  EXPECT_TRUE(finite);
  // Round-off of sums over a few thousand cells.
  EXPECT_NEAR(global_sum(own_mass), leaf_mass, 1e-12 * leaf_mass);
  EXPECT_NEAR(pc.multipole(1), leaf_mass, 1e-12 * leaf_mass);
  EXPECT_NEAR(pc.multipole(2), leaf_mx, 1e-12 * leaf_mass);
}

// Relativistic sources on the Newtonian-predictor path above levelmin: the
// first deposit (plain mass) and the second (energy, momentum, stress) in
// the same sub-step, which has no gas pass. The second must replace the
// first, not add to it. With gr_pot = 0 each particle's energy factor is
// w = sqrt(v^2 / a^2 + c^2); the sources per unit cloud weight and volume
// are m w / c, 3 omega_m a m v / c and m (w^2 - c^2) / (w c).
TEST(Deposit, RelativisticSourcesReplaceThePredictorDeposit) {
  setup(true);
  amr_parameters.gr_newtonian = true;
  auto& a = amr_commons;
  auto& pc = poisson_commons;
  auto& g = gr_commons;
  a.aexp = 0.5;
  a.omega_m = 0.3;
  a.boxlen_ini = 100.0;
  const double c = 299792458.0 / 100.0 / 1e5;
  const auto ps = make_particles();
  const int l = kLevelmin + 1;
  rho_fine(kLevelmin, 1);  // gas pass over every level: rho = 0
  const auto slots = attach(l, ps);
  auto& q = pm_commons;
  for (const auto& [s, i] : slots) {
    q.vp(s, 1) = 0.1 * (i % 7);
    q.vp(s, 2) = -0.05 * (i % 3);
    q.vp(s, 3) = 0.0;
  }
  rho_fine(l, 1, false);
  rho_fine(l, 1, true);

  // Expected sources per cell from every particle of the level.
  const double dx = std::ldexp(1.0, -l), vol = dx * dx * dx;
  const long n = 1L << l;
  std::map<Key, std::array<double, 5>> expect;
  for (std::size_t i = 0; i < ps.size(); ++i) {
    const Centre& x = ps[i].x;
    if (!cell_exists(l, {long(x[0] * n), long(x[1] * n), long(x[2] * n)})) continue;
    const double v[3] = {0.1 * (i % 7), -0.05 * (i % 3), 0.0};
    const double w = std::sqrt((v[0] * v[0] + v[1] * v[1]) / (a.aexp * a.aexp) + c * c);
    const double m = ps[i].m;
    for_cloud_cells(l, x, [&](std::array<long, 3> cc, double wt) {
      if (!cell_exists(l, cc)) return;
      for (auto& u : cc) u = ((u % n) + n) % n;
      auto& e = expect[{cc[0], cc[1], cc[2]}];
      e[0] += m * w / c * wt / vol;
      for (int d = 0; d < 3; ++d) e[1 + d] += 3 * a.omega_m * a.aexp * m * v[d] / c * wt / vol;
      e[4] += m * (w * w - c * c) / (w * c) * wt / vol;
    });
  }
  int bad = 0, nonzero = 0;
  for (std::int32_t gr = a.headl(a.myid, l); gr != 0; gr = a.next(gr))
    for (int ind = 1; ind <= 8; ++ind) {
      const std::int32_t cell = cell_index(ind, gr);
      const Centre x = child_centre(gr, ind, l);
      const auto it = expect.find({long(x[0] / dx), long(x[1] / dx), long(x[2] / dx)});
      const std::array<double, 5> e = it == expect.end() ? std::array<double, 5>{} : it->second;
      const double got[5] = {pc.rho(cell, 1), g.gr_mat(cell, 1), g.gr_mat(cell, 2), g.gr_mat(cell, 3),
                             g.gr_mat(cell, 4)};
      if (e[0] != 0) ++nonzero;
      for (int k = 0; k < 5; ++k) {
        // Round-off of sums of a few terms, relative to the energy term
        // (about c times the mass) for every column.
        const double tol = 1e-13 * (std::fabs(e[0]) + 1.0);
        if (std::fabs(got[k] - e[k]) > tol && bad++ == 0)
          ADD_FAILURE() << "source " << k << " got " << got[k] << " expected " << e[k];
      }
      for (int k = 1; k <= 4; ++k)
        if (g.gr_mat2(cell, k) != g.gr_mat(cell, k) && bad++ == 0) ADD_FAILURE() << "gr_mat2 differs";
    }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(global_sum(nonzero), 0);
}
