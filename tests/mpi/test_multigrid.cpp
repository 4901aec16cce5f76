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

#include "poisson/multigrid_cycle.hpp"
#include "poisson/phi_fine_cg.hpp"
#include "util/mpi_util.hpp"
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
  // The levels are kept for the next solve until freed.
  mg_free_hierarchy();
  for (int L = 1; L <= 4; ++L) EXPECT_EQ(poisson_commons.active_mg(amr_commons.myid, L).ngrid, 0);
}

// Solves level l from a zero guess: the own cells' potential, the error of
// every cycle and the exchange rounds the solve took. The solution leaves
// with every ghost copy current: a further refresh changes no cell.
std::tuple<std::vector<double>, std::vector<double>, std::int64_t> solve_from_zero(int l) {
  poisson_commons.phi.fill(0.0);
  const std::int64_t r0 = amr_commons.work.exchange.rounds;
  multigrid_fine(l, 1);
  const std::int64_t rounds = amr_commons.work.exchange.rounds - r0;
  {
    auto& phi = poisson_commons.phi;
    const std::vector<double> solved(phi.column(1), phi.column(1) + ncell());
    make_virtual_fine_dp(phi, 1, l);
    long stale = 0;
    for (long c = 1; c <= ncell(); ++c) stale += phi(c, 1) != solved[std::size_t(c - 1)] ? 1 : 0;
    EXPECT_EQ(stale, 0) << "ghost copies left stale by the solve of level " << l;
  }
  std::vector<double> phi;
  const Communicator& act = amr_commons.active(l);
  for (std::int32_t i = 1; i <= act.ngrid; ++i)
    for (int ind = 1; ind <= 8; ++ind) phi.push_back(poisson_commons.phi(cell_index(ind, act.igrid(i)), 1));
  return {phi, poisson_commons.solve_errors, rounds};
}

// The coarse multigrid levels held whole by every process give the potential
// and the error of every cycle bit for bit as the distributed levels do: on a
// uniform level, and on a refined region whose coarse levels are partial.
TEST(Multigrid, ReplicatedCoarseLevelsChangeNothing) {
  auto solve = [](long max_grids, int l) {
    poisson_commons.mg_replicate_max_grids = max_grids;
    return solve_from_zero(l);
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

// The single-pass residual kernels give what the separate ones give, bit for
// bit: the residual, the restricted right-hand side (also of the grids with
// flagged cells, at the edge of a refined region) and the sum of r^2.
TEST(Multigrid, FusedResidualPassesMatchSeparateKernels) {
  setup(5, 6, 12000);
  set_flags(5, [](const Centre& x) { return x[0] > 0.2 && x[0] < 0.7 && x[1] > 0.3 && x[2] < 0.6; });
  refine_level(5);
  fill_rho(6);
  auto& pc = poisson_commons;
  for (long c = 1; c <= pc.phi.size(); ++c) pc.phi(c, 1) = std::sin(0.37 * double(c)) + 0.01 * double(c % 13);
  mg_build_hierarchy(6, 1, poisson_commons.mg_replicate_max_grids);
  make_fine_bc_rhs(6, 1);
  long flagged = 0;
  auto check = [&](const MgStencil& s, const MgFields& f, std::int32_t L) {
    flagged += mg_flagged_cells(s);
    const MgLevel& coarse = pc.mg_levels[std::size_t(L)];
    const long nrow = twotondim * long(coarse.ntot);
    auto own_r = [&] {
      std::vector<double> r;
      for (int ind = 1; ind <= twotondim; ++ind)
        for (std::int32_t i = 1; i <= s.n; ++i) r.push_back(f.r[(ind - 1) * s.stride + s.self(i)]);
      return r;
    };
    mg_fill_col(L, mg_col_b, 0.0);
    const double n1 = mg_residual(s, f, MgOperator{});
    mg_restrict_residual(s, f.r, f.m, mg_col(L, mg_col_m), mg_col(L, mg_col_b));
    const std::vector<double> b1(coarse.u.column(mg_col_b), coarse.u.column(mg_col_b) + nrow), r1 = own_r();
    for (int ind = 1; ind <= twotondim; ++ind)
      for (std::int32_t i = 1; i <= s.n; ++i) f.r[(ind - 1) * s.stride + s.self(i)] = -7.0;
    mg_fill_col(L, mg_col_b, 0.0);
    const double n2 = mg_residual_restrict(s, f, MgOperator{}, mg_col(L, mg_col_m), mg_col(L, mg_col_b));
    const std::vector<double> b2(coarse.u.column(mg_col_b), coarse.u.column(mg_col_b) + nrow);
    EXPECT_EQ(n1, n2) << "level " << L + 1;
    EXPECT_GT(n1, 0.0);
    EXPECT_EQ(b1, b2) << "level " << L + 1;
    EXPECT_EQ(r1, own_r()) << "level " << L + 1;
    EXPECT_EQ(mg_residual_norm(s, f, MgOperator{}), n1) << "level " << L + 1;
    // The pass that leaves the residual of whole grids unstored: the same
    // sums, and the same residual on the grids swept cell by cell.
    for (int ind = 1; ind <= twotondim; ++ind)
      for (std::int32_t i = 1; i <= s.n; ++i) f.r[(ind - 1) * s.stride + s.self(i)] = -7.0;
    mg_fill_col(L, mg_col_b, 0.0);
    EXPECT_EQ(mg_residual_restrict_only(s, f, MgOperator{}, mg_col(L, mg_col_m), mg_col(L, mg_col_b)), n1)
        << "level " << L + 1;
    EXPECT_EQ(std::vector<double>(coarse.u.column(mg_col_b), coarse.u.column(mg_col_b) + nrow), b1)
        << "level " << L + 1;
    std::vector<char> whole(std::size_t(s.n) + 1, 0);
    for (const std::int32_t i : s.full) whole[std::size_t(i)] = 1;
    long differ = 0;
    for (int ind = 1; ind <= twotondim; ++ind)
      for (std::int32_t i = 1; i <= s.n; ++i)
        if (!whole[std::size_t(i)])
          differ += f.r[(ind - 1) * s.stride + s.self(i)] != r1[std::size_t((ind - 1) * s.n + i - 1)];
    EXPECT_EQ(differ, 0) << "level " << L + 1;
  };
  check(pc.mg_fine, fine_fields(), 5);
  // Multigrid level 5 with a correction of its own, into level 4.
  MgLevel& lev = pc.mg_levels[5];
  for (long r = 1; r <= twotondim * long(lev.ntot); ++r) mg_col(5, mg_col_x)[r] = std::cos(0.91 * double(r));
  check(lev.st, {mg_col(5, mg_col_x), mg_col(5, mg_col_b), mg_col(5, mg_col_r), mg_col(5, mg_col_m)}, 4);
  EXPECT_GT(allreduce(flagged, MPI_SUM), 0);
  mg_free_hierarchy();
}

// The prolongation adds to every solved cell (each cell of a whole grid, the
// cells with mask > 0 of the others) the trilinear interpolation of the 27
// coarse values around its father, a missing one reading 0: here the sum of
// the 27 values times the product of the weights along the axes (3/4 at the
// father, 1/4 on the child's side). At the edge of a refined region, where
// coarse grids hold only some of their cells' children and coarse masks fall
// to 0 and below.
TEST(Multigrid, ProlongationIsTrilinearAroundEachFather) {
  setup(5, 6, 12000);
  set_flags(5, [](const Centre& x) { return x[0] > 0.2 && x[0] < 0.7 && x[1] > 0.3 && x[2] < 0.6; });
  refine_level(5);
  mg_build_hierarchy(6, 1, poisson_commons.mg_replicate_max_grids);
  auto& pc = poisson_commons;
  long partial = 0, masked = 0, checked = 0;
  auto check = [&](const MgStencil& s, double* x, const double* m, std::int32_t L) {
    const MgLevel& coarse = pc.mg_levels[std::size_t(L)];
    double* cx = mg_col(L, mg_col_x);
    for (long r = 1; r <= twotondim * long(coarse.ntot); ++r) cx[r] = std::cos(0.91 * double(r)) + 0.1 * double(r % 7);
    std::vector<double> before;
    for (int ind = 1; ind <= twotondim; ++ind)
      for (std::int32_t i = 1; i <= s.n; ++i) {
        double& v = x[(ind - 1) * s.stride + s.self(i)];
        v = std::sin(0.37 * double(i + 11 * ind));
        before.push_back(v);
      }
    mg_prolong_add(s, x, m, cx);
    std::vector<char> whole(std::size_t(s.n) + 1, 0);
    for (const std::int32_t i : s.full) whole[std::size_t(i)] = 1;
    std::map<std::int32_t, int> children;  // per coarse grid
    for (std::int32_t i = 1; i <= s.n; ++i) {
      ++children[s.block_pos(1, i)];
      const int indf = s.father_ind(i);
      for (int ind = 1; ind <= twotondim; ++ind) {
        const long row = (ind - 1) * s.stride + s.self(i);
        double expected = before[std::size_t((ind - 1) * s.n + i - 1)];
        if (whole[std::size_t(i)] || m[row] > 0.0) {
          double add = 0.0;
          for (int q = 0; q < 27; ++q) {
            double w = 1.0;
            for (int ax = 0; ax < 3; ++ax) {
              const int d = (q / (ax == 0 ? 1 : ax == 1 ? 3 : 9)) % 3 - 1;
              const int side = ((ind - 1) >> ax) & 1 ? 1 : -1;
              w *= d == 0 ? 0.75 : d == side ? 0.25 : 0.0;
            }
            const std::int32_t bp = s.block_pos(nbor_tables.lll[indf - 1][q], i);
            if (bp > 0) add += w * cx[(nbor_tables.mmm[indf - 1][q] - 1) * s.coarse_stride + bp];
          }
          expected += add;
          ++checked;
        } else {
          ++masked;
        }
        EXPECT_NEAR(x[row], expected, 1e-13) << "level " << L + 1 << " grid " << i << " cell " << ind;
      }
    }
    for (const auto& [grid, n] : children) partial += n < twotondim;
  };
  const MgFields F = fine_fields();
  check(pc.mg_fine, F.x, F.m, 5);
  check(pc.mg_levels[5].st, mg_col(5, mg_col_x), mg_col(5, mg_col_m), 4);
  EXPECT_GT(allreduce(partial, MPI_SUM), 0);
  EXPECT_GT(allreduce(masked, MPI_SUM), 0);
  EXPECT_GT(allreduce(checked, MPI_SUM), 0);
  mg_free_hierarchy();
}

// The hierarchy a solve leaves is taken up by the next solve of the level on
// the same mesh (fewer exchanges, the same potential and errors bit for bit),
// and rebuilt once the mesh has changed: the solve on the new mesh gives what
// a solve from a freed hierarchy gives.
TEST(Multigrid, KeptHierarchyServesOnlyTheSameMesh) {
  const auto solve = solve_from_zero;
  setup(5, 6, 20000);
  poisson_parameters.epsilon = 1e-9;
  set_flags(5, [](const Centre& x) { return x[0] > 0.2 && x[0] < 0.7 && x[1] > 0.3 && x[2] < 0.6; });
  refine_level(5);
  fill_rho(5);
  fill_rho(6);
  const auto [phi_a, err_a, rounds_a] = solve(6);
  const auto [phi_b, err_b, rounds_b] = solve(6);
  EXPECT_EQ(phi_a, phi_b);
  EXPECT_EQ(err_a, err_b);
  EXPECT_LT(rounds_b, rounds_a);
  // Another region: level 6 loses grids and gains others.
  set_flags(5, [](const Centre& x) { return x[0] > 0.4 && x[1] < 0.6 && x[2] > 0.1 && x[2] < 0.9; });
  refine_level(5);
  fill_rho(6);
  const auto [phi_c, err_c, rounds_c] = solve(6);
  mg_free_hierarchy();
  const auto [phi_d, err_d, rounds_d] = solve(6);
  EXPECT_EQ(phi_c, phi_d);
  EXPECT_EQ(err_c, err_d);
  EXPECT_EQ(rounds_c, rounds_d);
  EXPECT_GT(err_d.size(), 2u);
  mg_free_hierarchy();
  for (int L = 1; L <= 5; ++L) EXPECT_EQ(poisson_commons.active_mg(amr_commons.myid, L).ngrid, 0);
}

// Levels in lattice order (on one process every level the mesh covers whole,
// the solved one through a copy; elsewhere the replicated coarse levels) give
// the potential and the error of every cycle bit for bit as the row-indexed
// kernels do. A level that covers the box but has masks below 1 (a solve of
// a level refined almost everywhere) keeps the row-indexed kernels.
TEST(Multigrid, LatticeLevelsChangeNothing) {
  auto& pc = poisson_commons;
  auto solve = [&](bool lattice, int l) {
    mg_free_hierarchy();
    pc.mg_lattice_levels = lattice;
    pc.safe_mode(l) = 0;  // a stalled cycle of the first solve must not carry over
    return solve_from_zero(l);
  };
  auto compare = [&](int l) {
    const auto [phi_r, err_r, rounds_r] = solve(false, l);
    const auto [phi_l, err_l, rounds_l] = solve(true, l);
    ASSERT_EQ(phi_r.size(), phi_l.size());
    long differ = 0;
    for (std::size_t k = 0; k < phi_r.size(); ++k) differ += phi_r[k] != phi_l[k];
    EXPECT_EQ(differ, 0) << "level " << l;
    EXPECT_EQ(err_r, err_l) << "level " << l;
    EXPECT_GT(err_r.size(), 2u);
  };
  // A uniform level.
  setup(5, 5, 5000);
  poisson_parameters.epsilon = 1e-9;
  fill_rho(5);
  compare(5);
  const bool one = amr_commons.ncpu == 1;
  EXPECT_EQ(pc.mg_fine_lattice.lat.on, one);
  // Levels 1 to 4 (512 grids and fewer) are held whole by every process.
  for (std::int32_t L = 1; L <= 4; ++L) EXPECT_TRUE(pc.mg_levels[std::size_t(L)].st.lat.on) << L;
  // Level 5 refined but for one corner: multigrid level 5 holds every grid,
  // its masks fall below 1 by the corner.
  mg_free_hierarchy();
  setup(5, 6, 40000);
  poisson_parameters.epsilon = 1e-9;
  set_flags(5, [](const Centre& x) { return x[0] > 0.125 || x[1] > 0.125 || x[2] > 0.125; });
  refine_level(5);
  fill_rho(5);
  fill_rho(6);
  compare(6);
  const MgLevel& lev5 = pc.mg_levels[5];
  EXPECT_EQ(allreduce(long(lev5.st.n), MPI_SUM), 16L * 16 * 16);
  EXPECT_FALSE(lev5.st.lat.on);
  EXPECT_FALSE(pc.mg_fine_lattice.lat.on);
  mg_free_hierarchy();
}

// The lattice kernels against the row-indexed ones on the same level and the
// same arbitrary values, with an operator whose diagonal and source factor
// are not 6 and 1: red, black and paired sweeps, the residual with its sum
// and restriction, the prolongation, and the pair in one pass with the
// residual after it or the prolongation before it.
TEST(Multigrid, LatticeKernelsMatchRowKernels) {
  auto& pc = poisson_commons;
  setup(5, 5, 5000);
  mg_build_hierarchy(5, 1, poisson_commons.mg_replicate_max_grids);
  const std::int32_t L = 3;  // 64 grids, held whole by every process
  MgLevel& lev = pc.mg_levels[std::size_t(L)];
  ASSERT_TRUE(lev.st.lat.on);
  ASSERT_TRUE(lev.st.lat.coarse);
  MgStencil rows = lev.st;
  rows.lat.on = false;
  const long nrow = twotondim * long(lev.ntot);
  const long ncoarse = twotondim * long(pc.mg_levels[std::size_t(L - 1)].ntot);
  std::vector<double> x(nrow + 1), b(nrow + 1), r(nrow + 1), cb(ncoarse + 1), cx(ncoarse + 1);
  for (long k = 1; k <= nrow; ++k) {
    x[k] = std::sin(0.37 * double(k)) + 0.01 * double(k % 13);
    b[k] = std::cos(0.53 * double(k));
  }
  for (long k = 1; k <= ncoarse; ++k) {
    cb[k] = 0.1 * std::sin(double(k));
    cx[k] = std::cos(0.91 * double(k)) + 0.1 * double(k % 7);
  }
  const double* cm = mg_col(L - 1, mg_col_m);
  const MgOperator op{6.0 + 0.3, 1.7};
  struct Out {
    std::vector<double> x, r, cb;
    double n0, n1;
    std::vector<double> n2;
  };
  auto run = [&](const MgStencil& s) {
    Out o{x, std::vector<double>(nrow + 1, -7.0), cb, 0.0, 0.0, {}};
    const MgFields f{o.x.data(), b.data(), o.r.data(), mg_col(L, mg_col_m)};
    mg_gauss_seidel(s, f, op, true, false);
    mg_gauss_seidel(s, f, op, false, false);
    if (!mg_gauss_seidel_pair(s, f, op)) {
      mg_gauss_seidel(s, f, op, true, false);
      mg_gauss_seidel(s, f, op, false, false);
    }
    o.n0 = mg_residual(s, f, op);
    o.n1 = mg_residual_restrict_only(s, f, op, cm, o.cb.data());
    mg_prolong_add(s, o.x.data(), f.m, cx.data());
    // A pair and the residual restricted after it, then its sum alone.
    for (const bool restrict : {true, false}) {
      double* cb_out = restrict ? o.cb.data() : nullptr;
      double n2 = 0.0;
      if (!mg_gauss_seidel_pair_residual(s, f, op, cm, cb_out, n2)) {
        mg_gauss_seidel(s, f, op, true, false);
        mg_gauss_seidel(s, f, op, false, false);
        n2 = restrict ? mg_residual_restrict_only(s, f, op, cm, cb_out) : mg_residual_norm(s, f, op);
      }
      o.n2.push_back(n2);
    }
    // The prolongation and a pair after it in one pass.
    if (!mg_prolong_add_pair(s, f, op, cx.data())) {
      mg_prolong_add(s, o.x.data(), f.m, cx.data());
      mg_gauss_seidel(s, f, op, true, false);
      mg_gauss_seidel(s, f, op, false, false);
    }
    return o;
  };
  const Out a = run(rows), c = run(lev.st);
  EXPECT_EQ(a.x, c.x);
  EXPECT_EQ(a.r, c.r);
  EXPECT_EQ(a.cb, c.cb);
  EXPECT_EQ(a.n0, c.n0);
  EXPECT_EQ(a.n1, c.n1);
  EXPECT_EQ(a.n2, c.n2);
  EXPECT_GT(a.n0, 0.0);
  EXPECT_NE(a.cb, cb);
  EXPECT_FALSE(mg_gauss_seidel_pair(rows, {x.data(), b.data(), nullptr, nullptr}, op));
  mg_free_hierarchy();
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
    // One colour: its ghost rows take the owners' new values, the other
    // colour's keep theirs.
    for (std::int32_t i = 1; i <= own.ngrid; ++i)
      for (int ind = 1; ind <= 8; ++ind) x[(ind - 1) * lev.ntot + i] += 0.5;
    make_virtual_mg_colour_dp(mg_col_x, L, false);
    for (int q = 1; q <= a.ncpu; ++q) {
      if (q == a.myid) continue;
      const Communicator& gh = pc.active_mg(q, L);
      for (std::int32_t k = 1; k <= gh.ngrid; ++k)
        for (int ind = 1; ind <= 8; ++ind) {
          const bool black = ind == 2 || ind == 3 || ind == 5 || ind == 8;
          const double want = key(gh.igrid(k), ind, L) + (black ? 0.5 : 0.0);
          if (x[(ind - 1) * lev.ntot + lev.offset(q) + k] != want && bad++ == 0)
            ADD_FAILURE() << "black rows of level " << L << " from " << q;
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
