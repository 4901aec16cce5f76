// ranks: 1 2 3 4 5
// Free streaming through a refined region that moves across the box: the
// particles drift, cross grid faces, domain borders, refinement levels and
// the periodic edge, and are re-filed, handed down, sent to their owners and
// lifted back every step, with load balances in between. Each position must
// equal, bit for bit, a model that drifts and wraps the particle alone, and
// x0 + v t wrapped into the box within round-off; no identity may be lost or
// duplicated, and every particle must hang in an own grid that holds it.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/bisection.hpp"
#include "amr/build_comm.hpp"
#include "amr/cell_fields.hpp"
#include "amr/init_amr.hpp"
#include "amr/load_balance.hpp"
#include "control/connect_subsystems.hpp"
#include "hydro/hydro_parameters.hpp"
#include "particles/move_fine.hpp"
#include "particles/particle_lists.hpp"
#include "particles/particle_tree.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "particles/virtual_tree.hpp"
#include "support/fresh_state.hpp"
#include "support/mesh_build.hpp"
#include "support/tree_check.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

using namespace korvel;
using namespace meshtest;

namespace {

constexpr int kLevelmin = 3;
constexpr int kLevelmax = 5;
constexpr int kParticles = 800;
constexpr double kDt = 0.0123;  // |v| dt stays below one level-5 cell (1/32)

// Refined region: levels 4 and 5 inside nested spheres whose centre moves
// with the cycle and crosses the periodic edge on x.
Centre centre_at(int cycle) { return {0.7 + 0.09 * cycle, 0.45 + 0.03 * cycle, 0.5}; }
bool in_region(int l, const Centre& x, const Centre& c) {
  const double r[kLevelmax + 1] = {0, 0, 0, 0.32, 0.2, 0};
  return l >= kLevelmin && l < kLevelmax && periodic_dist(x, c) < r[l];
}

// Refines to the union of the old and new regions, then shrinks to the new
// one, so that the levels stay nested at every pass. Particles must hang in
// levelmin grids while this runs.
void move_region(int cycle) {
  const Centre o = centre_at(cycle - 1), n = centre_at(cycle);
  for (int l = kLevelmin; l < kLevelmax; ++l) {
    set_flags(l, [&](const Centre& x) { return in_region(l, x, n) || in_region(l, x, o); });
    refine_level(l);
  }
  for (int l = kLevelmax - 1; l >= kLevelmin; --l) {
    set_flags(l, [&](const Centre& x) { return in_region(l, x, n); });
    refine_level(l);
    for (int k = l + 2; k <= kLevelmax; ++k) build_comm(k);
  }
}

// Initial state of particle id (1-based), the same on every process.
struct Initial {
  double x[3], v[3];
};
Initial initial(int id) {
  Initial s;
  for (int d = 0; d < 3; ++d) {
    // Scattered positions and velocities that are not multiples of powers of 2.
    s.x[d] = std::fmod(0.6180339887498949 * id * (d + 1) + 0.1 * d, 1.0);
    s.v[d] = 2.2 * (std::fmod(0.7548776662466927 * id * (d + 2), 1.0) - 0.5);
  }
  return s;
}

// Particles seen in the finest grids and sent between processes.
std::int64_t finest_visits = 0, sent = 0;

// One step of every level with the same time step, as the level step
// orders the particle routines.
void step_level(int l) {
  const auto& a = amr_commons;
  make_tree_fine(l);
  kill_tree_fine(l);
  virtual_tree_fine(l);
  for (int icpu = 1; icpu <= a.ncpu; ++icpu) sent += a.reception(icpu, l).npart;
  if (l == kLevelmax)
    for (std::int32_t g = a.headl(a.myid, l); g != 0; g = a.next(g)) finest_visits += pm_commons.numbp(g);
  if (l < kLevelmax && amr_commons.numbtot(1, l + 1) > 0) step_level(l + 1);
  move_fine(l);
  merge_tree_fine(l);
}

struct Gathered {
  std::vector<int> id;
  std::vector<double> x;  // 3 per particle
};

// Particles of all processes, on every process.
Gathered gather_particles() {
  const auto& q = pm_commons;
  std::vector<int> ids;
  std::vector<double> xs;
  for (std::int32_t i = 1; i <= pm_parameters.npartmax; ++i)
    if (q.levelp(i) > 0) {
      ids.push_back(q.idp(i));
      for (int d = 1; d <= 3; ++d) xs.push_back(q.xp(i, d));
    }
  int n = static_cast<int>(ids.size()), ncpu;
  MPI_Comm_size(MPI_COMM_WORLD, &ncpu);
  std::vector<int> counts(ncpu), displs(ncpu), counts3(ncpu), displs3(ncpu);
  MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  int total = 0;
  for (int p = 0; p < ncpu; ++p) {
    displs[p] = total;
    counts3[p] = 3 * counts[p];
    displs3[p] = 3 * total;
    total += counts[p];
  }
  Gathered g;
  g.id.resize(total);
  g.x.resize(3 * total);
  MPI_Allgatherv(ids.data(), n, MPI_INT, g.id.data(), counts.data(), displs.data(), MPI_INT, MPI_COMM_WORLD);
  MPI_Allgatherv(xs.data(), 3 * n, MPI_DOUBLE, g.x.data(), counts3.data(), displs3.data(), MPI_DOUBLE, MPI_COMM_WORLD);
  return g;
}

// Every used slot hangs in exactly one list of a levelmin grid held here
// (own, or a ghost whose refined cell is owned here) that contains it
// within the last drift, and the free list holds the rest.
void check_lists() {
  const auto& a = amr_commons;
  const auto& q = pm_commons;
  std::vector<int> seen(pm_parameters.npartmax + 1, 0);
  std::int32_t held = 0;
  for (std::int32_t icpu = 1; icpu <= a.ncpu; ++icpu)
    for (std::int32_t g = a.headl(icpu, kLevelmin); g != 0; g = a.next(g)) {
      std::int32_t n = 0;
      for (std::int32_t i = q.headp(g); n < q.numbp(g); i = q.nextp(i), ++n) {
        ASSERT_GT(i, 0);
        ++seen[i];
        for (int d = 1; d <= 3; ++d) {
          // Within the grid, or beyond it by at most the last drift.
          const double off = std::fabs(q.xp(i, d) - a.xg(g, d));
          EXPECT_LT(off, 0.125 + 0.03) << "slot " << i;
        }
      }
      held += n;
    }
  EXPECT_EQ(held, q.npart);
  EXPECT_EQ(q.npart + q.numbp_free, pm_parameters.npartmax);
  for (std::int32_t i = q.headp_free; i != 0; i = q.nextp(i)) ++seen[i];
  for (std::int32_t i = 1; i <= pm_parameters.npartmax; ++i) EXPECT_EQ(seen[i], 1) << "slot " << i;
}

class FreeStreaming : public ::testing::TestWithParam<const char*> {};

TEST_P(FreeStreaming, PositionsFollowTheDriftOnEveryProcessCount) {
  fresh_state();
  const int rank = amr_commons.myid - 1, size = amr_commons.ncpu;
  auto& p = amr_parameters;
  p.pic = true;
  p.levelmin = kLevelmin;
  p.nlevelmax = kLevelmax;
  p.ngridmax = 6000;
  set_ordering(GetParam());
  pm_parameters.npartmax = kParticles;
  init_amr();
  allocate_particle_lists(amr_parameters.ngridmax);
  connect_particles();
  refine_uniform(kLevelmin);
  move_region(0);
  for (int l = 1; l <= kLevelmax; ++l) amr_commons.dtnew(l) = kDt;

  // Every process starts with a scattered share, whoever owns the places.
  allocate_particles();
  auto& q = pm_commons;
  std::int32_t n = 0;
  for (int id = 1; id <= kParticles; ++id) {
    if ((id * 7) % size != rank) continue;
    ++n;
    const Initial s = initial(id);
    for (int d = 1; d <= 3; ++d) {
      q.xp(n, d) = s.x[d - 1];
      q.vp(n, d) = s.v[d - 1];
    }
    q.mp(n) = 1.0 / kParticles;
    q.idp(n) = id;
    q.levelp(n) = kLevelmin;
  }
  q.npart = n;
  init_tree();
  // Ghost levelmin grids are emptied by the first step of levelmin.
  virtual_tree_fine(kLevelmin);

  // The model: at the start of each step a particle outside the box is
  // shifted by one box length, then it drifts by v dt.
  std::vector<std::array<double, 3>> model(kParticles + 1);
  for (int id = 1; id <= kParticles; ++id)
    for (int d = 0; d < 3; ++d) model[id][d] = initial(id).x[d];

  constexpr int kSteps = 12;
  for (int step = 1; step <= kSteps; ++step) {
    if (step % 3 == 0) move_region(step / 3);
    // The second balance finds the bounds of the first: it moves no cell,
    // and the particles lifted for it must come back down their tree.
    if (step % 4 == 2) {
      load_balance();
      load_balance();
    }
    step_level(kLevelmin);
    for (int id = 1; id <= kParticles; ++id)
      for (int d = 0; d < 3; ++d) {
        double& x = model[id][d];
        if (x < 0.0) x = x + 1.0;
        if (x >= 1.0) x = x - 1.0;
        x = x + initial(id).v[d] * kDt;
      }

    check_lists();
    const Gathered g = gather_particles();
    ASSERT_EQ(static_cast<int>(g.id.size()), kParticles) << "step " << step;
    std::vector<int> count(kParticles + 1, 0);
    for (std::size_t k = 0; k < g.id.size(); ++k) {
      const int id = g.id[k];
      ASSERT_TRUE(id >= 1 && id <= kParticles);
      ++count[id];
      for (int d = 0; d < 3; ++d) {
        const double x = g.x[3 * k + d];
        EXPECT_EQ(x, model[id][d]) << "id " << id << " axis " << d + 1 << " step " << step;
        // Independent of the order of the shifts: x0 + v t in the box.
        const double exact = initial(id).x[d] + initial(id).v[d] * kDt * step;
        const double wrapped = exact - std::floor(exact);
        double dist = std::fabs((x - std::floor(x)) - wrapped);
        dist = std::min(dist, 1.0 - dist);
        // Round-off of 12 additions of numbers below 2, and of the shift.
        EXPECT_LT(dist, 1e-12) << "id " << id;
      }
    }
    for (int id = 1; id <= kParticles; ++id) ASSERT_EQ(count[id], 1) << "identity " << id;
  }
  // The refined region did hold particles, and particles did cross
  // domain borders.
  EXPECT_GT(allreduce<std::int64_t>(finest_visits, MPI_SUM), 100);
  const std::int64_t sent_all = allreduce<std::int64_t>(sent, MPI_SUM);
  if (size > 1) {
    EXPECT_GT(sent_all, 100);
  }
}

INSTANTIATE_TEST_SUITE_P(Orderings, FreeStreaming, ::testing::Values("hilbert", "planar", "angular", "bisection"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
