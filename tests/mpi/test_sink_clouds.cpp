// ranks: 1 4
// Sink clouds and accretion zones on a uniform mesh: every lattice point of
// every sink is made exactly once over the processes (also across the
// periodic edge), the massive part carries the sink mass, and the zone sums
// of uniform gas give its density, the cloud volume and no momentum, with
// the weights of overlapping clouds scaled to the cell volume; in the
// particle kick and drift the clouds follow their sinks and hand the force
// they feel to them.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "control/connect_subsystems.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/init_hydro.hpp"
#include "particles/move_fine.hpp"
#include "particles/particle_lists.hpp"
#include "particles/particle_tree.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "particles/synchro_fine.hpp"
#include "poisson/init_poisson.hpp"
#include "poisson/poisson_commons.hpp"
#include "sinks/sink_acczone.hpp"
#include "sinks/sink_clouds.hpp"
#include "sinks/sink_commons.hpp"
#include "sinks/sink_init.hpp"
#include "support/fresh_state.hpp"
#include "support/mesh_build.hpp"

using namespace korvel;
using namespace meshtest;

namespace {

constexpr int kLevelmin = 3, kLevelmax = 5;
constexpr double kDxMin = 1.0 / 32.0;

// Levels 1..3 cover the unit box (periodic); finest cells of 1/32.
void setup(std::vector<std::array<double, 3>> sinks, double mass) {
  fresh_state();
  auto& p = amr_parameters;
  p.sink = p.pic = p.hydro = true;
  p.levelmin = kLevelmin;
  p.nlevelmax = kLevelmax;
  p.ngridmax = 2000;
  pm_parameters.npartmax = 12000;
  pm_parameters.nsinkmax = 10;
  pm_parameters.mass_sink_direct_force = 1e300;
  init_amr();
  allocate_particle_lists(amr_parameters.ngridmax);
  connect_particles();
  refine_uniform(kLevelmin);
  allocate_particles();
  create_hydro_arrays();
  connect_gas();
  allocate_cloud_counts();
  connect_sinks();
  init_sink();
  auto& s = sink_commons;
  for (const auto& x : sinks) {
    const std::int32_t i = ++s.nsink;
    s.idsink(i) = i;
    s.msink(i) = mass;
    for (int d = 1; d <= 3; ++d) s.xsink(i, d) = x[std::size_t(d - 1)];
  }
  init_tree();
}

// (sink, x, y, z, mass) of every cloud particle of every process, on all.
std::vector<std::array<double, 5>> gather_clouds() {
  const auto& q = pm_commons;
  std::vector<double> mine;
  for (std::int32_t i = 1; i <= pm_parameters.npartmax; ++i)
    if (q.levelp(i) > 0 && q.idp(i) < 0) {
      EXPECT_EQ(q.levelp(i), kLevelmin);
      mine.insert(mine.end(), {double(-q.idp(i)), q.xp(i, 1), q.xp(i, 2), q.xp(i, 3), q.mp(i)});
    }
  int n = static_cast<int>(mine.size()), ncpu = amr_commons.ncpu;
  std::vector<int> counts(ncpu), disp(ncpu, 0);
  MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  for (int k = 1; k < ncpu; ++k) disp[k] = disp[k - 1] + counts[k - 1];
  std::vector<double> all(static_cast<std::size_t>(disp[ncpu - 1] + counts[ncpu - 1]));
  MPI_Allgatherv(mine.data(), n, MPI_DOUBLE, all.data(), counts.data(), disp.data(), MPI_DOUBLE, MPI_COMM_WORLD);
  std::vector<std::array<double, 5>> out;
  for (std::size_t k = 0; k < all.size(); k += 5)
    out.push_back({all[k], all[k + 1], all[k + 2], all[k + 3], all[k + 4]});
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(SinkClouds, EachLatticePointOnce) {
  // An interior sink and one whose cloud crosses the periodic edge at x = 0.
  const std::vector<std::array<double, 3>> sinks = {{0.3, 0.41, 0.52}, {0.03, 0.6, 0.45}};
  setup(sinks, 2.0);
  const auto clouds = gather_clouds();
  ASSERT_EQ(clouds.size(), 2u * 2109u);
  // The lattice built independently: offsets of half a finest cell within 4
  // finest cells, wrapped into the unit box.
  std::vector<std::array<double, 5>> expect;
  for (std::size_t i = 0; i < sinks.size(); ++i)
    for (int k = -8; k <= 8; ++k)
      for (int j = -8; j <= 8; ++j)
        for (int ii = -8; ii <= 8; ++ii) {
          if (ii * ii + j * j + k * k > 64) continue;
          std::array<double, 5> e{double(i + 1), 0, 0, 0, ii * ii + j * j + k * k <= 36 ? 2.0 / 925 : 0.0};
          const int o[3] = {ii, j, k};
          for (int d = 0; d < 3; ++d) {
            double x = sinks[i][std::size_t(d)] + o[d] * 0.5 * kDxMin;
            if (x > 1.0) x -= 1.0;
            if (x < 0.0) x += 1.0;
            e[std::size_t(d + 1)] = x;
          }
          expect.push_back(e);
        }
  std::sort(expect.begin(), expect.end());
  ASSERT_EQ(expect.size(), clouds.size());
  for (std::size_t n = 0; n < expect.size(); ++n)
    for (int c = 0; c < 5; ++c) ASSERT_EQ(clouds[n][std::size_t(c)], expect[n][std::size_t(c)]) << n << " " << c;
  // Every cloud particle hangs in the list of the own grid that holds it.
  std::int64_t held = 0;
  const auto& a = amr_commons;
  for (std::int32_t g = a.headl(a.myid, kLevelmin), n = 0; n < a.numbl(a.myid, kLevelmin); ++n, g = a.next(g))
    held += pm_commons.numbp(g);
  std::int64_t total = 0;
  MPI_Allreduce(&held, &total, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(total, 2 * 2109);
  // And none is left after their removal.
  for (int l = kLevelmin - 1; l >= 1; --l) merge_tree_fine(l);
  kill_entire_cloud(1);
  EXPECT_EQ(gather_clouds().size(), 0u);
}

TEST(SinkClouds, ZoneSumsOfUniformGas) {
  // Sink 1 alone; sinks 2 and 3 at the same place, so each cell of their
  // zone holds twice what one cloud brings: where that exceeds the cell's
  // capacity the weights shrink, down to half in the cells the clouds fill.
  setup({{0.3, 0.41, 0.52}, {0.7, 0.7, 0.7}, {0.7, 0.7, 0.7}}, 1.0);
  auto& u = hydro_commons.uold;
  for (std::int32_t c = 1; c <= ncell(); ++c) {
    u(c, 1) = 2.0;
    u(c, 2) = 2.0 * 0.5;  // velocity 0.5 along x
    u(c, 5) = 3.0;        // e = 3/2 - 0.125
  }
  collect_acczone_avg(kLevelmin);
  const auto& s = sink_commons;
  const double unit = 0.125 * kDxMin * kDxMin * kDxMin;
  // Lattice fractions add up to one lattice cell per point.
  EXPECT_NEAR(s.weighted_volume(1, kLevelmin), 2109 * unit, 1e-12 * 2109 * unit);
  EXPECT_NEAR(s.weighted_density(1, kLevelmin), 2.0 * 2109 * unit, 2e-12 * 2109 * unit);
  EXPECT_NEAR(s.weighted_momentum(1, kLevelmin, 1), 1.0 * 2109 * unit, 1e-12 * 2109 * unit);
  EXPECT_NEAR(s.weighted_momentum(1, kLevelmin, 2), 0.0, 1e-15);
  EXPECT_NEAR(s.weighted_ethermal(1, kLevelmin), 2.0 * (1.5 - 0.125) * 2109 * unit, 1e-11 * 2109 * unit);
  EXPECT_NEAR(s.weighted_volume(2, kLevelmin), s.weighted_volume(3, kLevelmin), 1e-12 * 2109 * unit);
  EXPECT_GE(s.weighted_volume(2, kLevelmin), 0.5 * 2109 * unit * (1 - 1e-12));
  EXPECT_LT(s.weighted_volume(2, kLevelmin), 0.95 * 2109 * unit);
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(s.level_sink(i, kLevelmin));
  EXPECT_FALSE(s.level_sink(1, kLevelmin + 1));
}

TEST(SinkClouds, KickAndDriftFollowTheSinks) {
  // Two sinks in a uniform acceleration g: the kick sums g over the clouds
  // of the ordinary sink 1 (a direct-force sink's clouds feel nothing) and
  // leaves every cloud with its sink's velocity; the drift moves each cloud
  // with its sink's velocity of the level's kick.
  setup({{0.3, 0.41, 0.52}, {0.7, 0.7, 0.7}}, 1.0);
  amr_parameters.poisson = true;
  create_gravity_arrays();
  connect_gravity();
  const double g[3] = {0.5, -0.25, 1.0};
  auto& f = poisson_commons.f;
  for (std::int32_t c = 1; c <= ncell(); ++c)
    for (int d = 1; d <= 3; ++d) f(c, d) = g[d - 1];
  auto& a = amr_commons;
  auto& s = sink_commons;
  const double dt = 0.01;
  a.dtnew(kLevelmin) = a.dtold(kLevelmin) = dt;
  s.direct_force_sink(2) = 1;
  for (int i = 1; i <= 2; ++i)
    for (int d = 1; d <= 3; ++d) {
      s.vsink(i, d) = 0.1 * i + 0.01 * d;
      s.vsnew(i, d, kLevelmin) = -0.2 * i + 0.03 * d;
    }

  synchro_fine(kLevelmin);
  // The interpolation weights of a cloud sum to one up to round-off.
  for (int d = 1; d <= 3; ++d) {
    EXPECT_NEAR(s.fsink_partial(1, d, kLevelmin), 2109 * g[d - 1], 1e-12 * 2109);
    EXPECT_EQ(s.fsink_partial(2, d, kLevelmin), 0.0);
  }
  const auto& q = pm_commons;
  std::vector<std::array<double, 3>> x0(static_cast<std::size_t>(pm_parameters.npartmax) + 1);
  int clouds = 0;
  for (std::int32_t i = 1; i <= pm_parameters.npartmax; ++i) {
    if (q.levelp(i) == 0 || q.idp(i) >= 0) continue;
    ++clouds;
    for (int d = 1; d <= 3; ++d) {
      ASSERT_EQ(q.vp(i, d), s.vsink(-q.idp(i), d)) << i;
      x0[std::size_t(i)][std::size_t(d - 1)] = q.xp(i, d);
    }
  }
  int all = 0;
  MPI_Allreduce(&clouds, &all, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(all, 2 * 2109);

  move_fine(kLevelmin);
  for (std::int32_t i = 1; i <= pm_parameters.npartmax; ++i) {
    if (q.levelp(i) == 0 || q.idp(i) >= 0) continue;
    for (int d = 1; d <= 3; ++d) {
      const double v = s.vsnew(-q.idp(i), d, kLevelmin);
      ASSERT_EQ(q.vp(i, d), v) << i;
      ASSERT_EQ(q.xp(i, d), x0[std::size_t(i)][std::size_t(d - 1)] + v * dt) << i;
    }
  }
}
