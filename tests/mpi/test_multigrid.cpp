// ranks: 1 2 4
// Multigrid and conjugate-gradient Poisson solves with the density set
// directly: a periodic sinusoid on a uniform level 6, checked against its
// discrete Fourier solution, against the analytic potential (second-order
// truncation error), and against an independent dense-array implementation
// of the same V-cycle, which every process count must reproduce; a single
// refined grid; zero residuals; the multigrid levels' exchange pairing and
// teardown.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "poisson/phi_fine_cg.hpp"
#include "support/poisson_solve.hpp"

using namespace poissontest;

namespace {

TEST(Multigrid, UniformLevel6) { check_uniform_level(6); }

// No source and a zero guess: the residual is zero from the start, which
// counts as converged after one cycle (no 0/0, no safe mode, no warning).
TEST(Multigrid, ZeroResidualIsConverged) {
  setup(5, 5, 5000);
  multigrid_fine(5, 1);
  EXPECT_EQ(poisson_commons.solve_steps, 1);
  ASSERT_EQ(poisson_commons.solve_errors.size(), 1u);
  EXPECT_EQ(poisson_commons.solve_errors[0], 0.0);
  EXPECT_EQ(poisson_commons.safe_mode(5), 0);
  EXPECT_EQ(max_dev(5, 0.0, [](const Centre&) { return 0.0; }), 0.0);
}

// Analytic gravity or an empty level: nothing is touched.
TEST(Multigrid, AnalyticGravityLeavesPhi) {
  setup(4, 5, 1000);
  fill_rho(4);
  poisson_parameters.gravity_type = 1;
  multigrid_fine(4, 1);
  phi_fine_cg(4, 1);
  multigrid_fine(5, 1);  // level 5 holds no grid
  EXPECT_EQ(max_dev(4, 0.0, [](const Centre&) { return 0.0; }), 0.0);
}

// A single refined grid: the restricted mask leaves the multigrid level
// two below empty, so relaxation stops one level beneath the solved one
// (levelmin_mg = 4). Processes without a grid of the level take part in
// every step. The solve still converges, and its potential stays within the
// coarse truncation error of the analytic one.
TEST(Multigrid, SmallRegionStopsAtTheLastUnmaskedLevel) {
  setup(4, 5, 1000);
  set_flags(4, [](const Centre& x) {
    return std::fabs(x[0] - 0.53125) < 0.01 && std::fabs(x[1] - 0.28125) < 0.01 && std::fabs(x[2] - 0.71875) < 0.01;
  });
  refine_level(4);
  ASSERT_EQ(amr_commons.numbtot(1, 5), 1);
  poisson_parameters.epsilon = 1e-9;
  fill_rho(4);
  fill_rho(5);
  multigrid_fine(4, 1);
  const double c = mean_phi(4);
  const double coarse_err = max_dev(4, c, phi_exact);
  multigrid_fine(5, 1);
  EXPECT_EQ(poisson_commons.levelmin_mg, 4);
  EXPECT_LT(poisson_commons.solve_errors.back(), 1e-9);
  EXPECT_LE(poisson_commons.solve_steps, 10);
  EXPECT_LE(max_dev(5, c, phi_exact), coarse_err);
  // The levels are gone again.
  for (int L = 1; L <= 4; ++L) EXPECT_EQ(poisson_commons.active_mg(amr_commons.myid, L).ngrid, 0);
}

// The coarse multigrid levels held whole by every process give the potential
// and the error of every cycle bit for bit as the distributed levels do: on a
// uniform level, and on a refined region whose coarse levels are partial.
TEST(Multigrid, ReplicatedCoarseLevelsChangeNothing) {
  auto solve = [](long max_grids, int l) {
    poisson_commons.mg_replicate_max_grids = max_grids;
    poisson_commons.phi.fill(0.0);
    const std::int64_t r0 = amr_commons.work.exchange.rounds;
    multigrid_fine(l, 1);
    std::vector<double> phi;
    const Communicator& act = amr_commons.active(l);
    for (std::int32_t i = 1; i <= act.ngrid; ++i)
      for (int ind = 1; ind <= 8; ++ind) phi.push_back(poisson_commons.phi(cell_index(ind, act.igrid(i)), 1));
    return std::make_tuple(phi, poisson_commons.solve_errors, amr_commons.work.exchange.rounds - r0);
  };
  setup(5, 6, 12000);
  poisson_parameters.epsilon = 1e-9;
  set_flags(5, [](const Centre& x) { return x[0] > 0.2 && x[0] < 0.7 && x[1] > 0.3 && x[2] < 0.6; });
  refine_level(5);
  fill_rho(5);
  fill_rho(6);
  for (const int l : {5, 6}) {
    const auto [phi_d, err_d, rounds_d] = solve(0, l);
    const auto [phi_r, err_r, rounds_r] = solve(512, l);
    ASSERT_EQ(phi_d.size(), phi_r.size());
    long differ = 0;
    for (std::size_t k = 0; k < phi_d.size(); ++k) differ += phi_d[k] != phi_r[k];
    EXPECT_EQ(differ, 0) << "level " << l;
    EXPECT_EQ(err_d, err_r) << "level " << l;
    EXPECT_GT(err_d.size(), 2u);
    // Levels 4 to 1 (512 grids and fewer) need no exchange within a cycle.
    if (amr_commons.ncpu > 1) {
      EXPECT_LT(rounds_r, rounds_d) << "level " << l;
    }
  }
}

// A level whose guess already solves its equations: conjugate gradients stop
// at a zero residual instead of dividing by zero.
TEST(ConjugateGradient, ZeroResidualStops) {
  setup(4, 5, 3000);
  set_flags(4, [](const Centre& x) { return x[0] < 0.5; });
  refine_level(4);
  phi_fine_cg(5, 1);
  EXPECT_EQ(poisson_commons.solve_steps, 1);
  EXPECT_EQ(max_dev(5, 0.0, [](const Centre&) { return 0.0; }), 0.0);
}

// Multigrid levels beneath a refined level: the k-th grid an owner sends to
// a process is the k-th ghost copy that process holds of it (values keyed by
// position arrive where the same position is held), and the teardown leaves
// lookup_mg as it found it.
TEST(MultigridLevels, ExchangePairingAndTeardown) {
  setup(3, 5, 2000);
  set_flags(3, [](const Centre& x) { return x[0] > 0.2 && x[0] < 0.8 && x[1] > 0.3 && x[1] < 0.9; });
  refine_level(3);
  set_flags(4, [](const Centre& x) { return x[0] > 0.3 && x[0] < 0.55 && x[1] > 0.45 && x[1] < 0.75 && x[2] < 0.7; });
  refine_level(4);
  ASSERT_GT(amr_commons.numbtot(1, 5), 0);
  auto& a = amr_commons;
  auto& pc = poisson_commons;
  const Array1<std::int32_t> before = a.lookup_mg;

  build_parent_comms_mg(a.active(5), 5);
  for (int L = 4; L >= 2; --L) build_parent_comms_mg(pc.active_mg(a.myid, L), L);
  auto key = [&](std::int32_t g, int ind, int L) {
    const Centre x = child_centre(g, ind, L);
    return 1 + x[0] * 3 + x[1] * 50 + x[2] * 700 + L * 1e4;
  };
  long checked = 0;
  int bad = 0;
  for (int L = 1; L <= 4; ++L) {
    const MgLevel& lev = pc.mg_levels[std::size_t(L)];
    double* x = mg_col(L, mg_col_x);
    const Communicator& own = pc.active_mg(a.myid, L);
    for (std::int32_t i = 1; i <= own.ngrid; ++i)
      for (int ind = 1; ind <= 8; ++ind) x[(ind - 1) * lev.ntot + i] = key(own.igrid(i), ind, L);
    make_virtual_mg_dp(mg_col_x, L);
    for (int q = 1; q <= a.ncpu; ++q) {
      if (q == a.myid) continue;
      const Communicator& gh = pc.active_mg(q, L);
      for (std::int32_t k = 1; k <= gh.ngrid; ++k) {
        EXPECT_EQ(a.lookup_mg(gh.igrid(k)), k);
        for (int ind = 1; ind <= 8; ++ind) {
          const double got = x[(ind - 1) * lev.ntot + lev.offset(q) + k];
          if (got != key(gh.igrid(k), ind, L) && bad++ == 0) ADD_FAILURE() << "level " << L << " from " << q;
          ++checked;
        }
      }
    }
    // Every grid is listed once per level.
    std::map<std::int32_t, int> seen;
    for (int q = 1; q <= a.ncpu; ++q)
      for (std::int32_t k = 1; k <= pc.active_mg(q, L).ngrid; ++k) EXPECT_EQ(++seen[pc.active_mg(q, L).igrid(k)], 1);
  }
  const long nchecked = allreduce(checked, MPI_SUM);
  if (a.ncpu > 1) {
    EXPECT_GT(nchecked, 0);
  }

  // A reverse exchange of ones counts the copies of each own grid.
  for (int L = 1; L <= 4; ++L) {
    mg_fill_col(L, mg_col_b, 1.0);
    make_reverse_mg_dp(mg_col_b, L);
    const MgLevel& lev = pc.mg_levels[std::size_t(L)];
    std::vector<int> copies(std::size_t(lev.st.n) + 1, 1);
    for (int q = 1; q <= a.ncpu; ++q) {
      const Communicator& em = pc.emission_mg(q, L);
      for (std::int32_t k = 1; k <= em.ngrid; ++k) ++copies[std::size_t(em.igrid(k))];
    }
    const double* b = mg_col(L, mg_col_b);
    for (std::int32_t i = 1; i <= lev.st.n; ++i) EXPECT_EQ(b[i], copies[std::size_t(i)]);
  }

  for (int L = 1; L <= 4; ++L) cleanup_mg_level(L);
  for (std::int32_t g = 1; g <= amr_parameters.ngridmax; ++g)
    if (a.lookup_mg(g) != before(g) && bad++ == 0) ADD_FAILURE() << "lookup_mg of grid " << g;
  for (int L = 1; L <= 4; ++L) EXPECT_EQ(pc.active_mg(a.myid, L).ngrid, 0);
}

}  // namespace
