// ranks: 1 2 4
// Multigrid and conjugate-gradient Poisson solves with the density set
// directly: a periodic sinusoid on uniform levels, checked against its
// discrete Fourier solution, against the analytic potential (second-order
// convergence), and against an independent dense-array implementation of the
// same V-cycle, which every process count must reproduce; a refined region
// whose potential must join the coarser level's; conjugate gradients
// against multigrid; the multigrid levels' exchange pairing and teardown.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "amr/init_amr.hpp"
#include "amr/run_state.hpp"
#include "amr/virtual_boundaries.hpp"
#include "hydro/hydro_parameters.hpp"
#include "poisson/boundary_potential.hpp"
#include "poisson/interpol_phi.hpp"
#include "poisson/init_poisson.hpp"
#include "poisson/multigrid_core.hpp"
#include "poisson/multigrid_fine.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "support/mesh_build.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

using namespace korvel;
using namespace meshtest;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFourPi = 12.566370614359172;

void setup(int levelmin, int nlevelmax, long grids_total) {
  amr_parameters = {};
  amr_commons = {};
  hydro_parameters = {};
  poisson_parameters = {};
  poisson_commons = {};
  run_state = {};
  clear_cell_fields();
  int rank, size;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  amr_commons.myid = rank + 1;
  amr_commons.ncpu = size;
  set_log_process(false);
  auto& p = amr_parameters;
  p.levelmin = levelmin;
  p.nlevelmax = nlevelmax;
  // Own grids plus ghost copies along the domain surfaces.
  p.ngridmax = static_cast<std::int32_t>(size == 1 ? grids_total + 100 : grids_total / size * 2 + 20000);
  p.poisson = true;
  init_amr();
  init_poisson_gr();
  refine_uniform(levelmin);
}

double source(const Centre& x) {
  return std::sin(2 * kPi * x[0]) * std::sin(2 * kPi * x[1]) * std::sin(2 * kPi * x[2]);
}

// rho of the own cells of level l from the sinusoid.
void fill_rho(int l) {
  const auto& a = amr_commons;
  const Communicator& act = a.active(l);
  for (std::int32_t i = 1; i <= act.ngrid; ++i)
    for (int ind = 1; ind <= 8; ++ind)
      poisson_commons.rho(cell_index(ind, act.igrid(i)), 1) = source(child_centre(act.igrid(i), ind, l));
}

// Analytic potential of the sinusoid: laplacian(phi) = 4 pi rho.
double phi_exact(const Centre& x) { return -source(x) / (3 * kPi); }
// Discrete Fourier solution of the seven-point operator at spacing h: the
// sinusoid sampled at cell centres is an eigenvector of it.
double phi_discrete(const Centre& x, double h) {
  const double lambda = 3 * (2 * std::cos(2 * kPi * h) - 2) / (h * h);
  return kFourPi * source(x) / lambda;
}

// Mean of phi over the own cells of level l, over all processes.
double mean_phi(int l) {
  const Communicator& act = amr_commons.active(l);
  double s = 0;
  for (std::int32_t i = 1; i <= act.ngrid; ++i)
    for (int ind = 1; ind <= 8; ++ind) s += poisson_commons.phi(cell_index(ind, act.igrid(i)), 1);
  return allreduce(s, MPI_SUM) / (8.0 * amr_commons.numbtot(1, l));
}

// Largest |phi - c - ref(x)| over the own cells of level l, over processes.
template <class Ref>
double max_dev(int l, double c, Ref&& ref) {
  const Communicator& act = amr_commons.active(l);
  double m = 0;
  for (std::int32_t i = 1; i <= act.ngrid; ++i)
    for (int ind = 1; ind <= 8; ++ind) {
      const Centre x = child_centre(act.igrid(i), ind, l);
      m = std::max(m, std::fabs(poisson_commons.phi(cell_index(ind, act.igrid(i)), 1) - c - ref(x)));
    }
  return allreduce(m, MPI_MAX);
}

// ---- An independent implementation of the same V-cycle on dense periodic
// arrays: red-black Gauss-Seidel (2 pairs before and after, 4 on level 1),
// residual restricted as the mean of the children, trilinear prolongation.
struct Dense {
  int n = 0;
  std::vector<double> x, b, r;
  explicit Dense(int l) : n(1 << l), x(size_t(n) * n * n), b(x.size()), r(x.size()) {}
  int id(int i, int j, int k) const {
    i = (i + n) % n;
    j = (j + n) % n;
    k = (k + n) % n;
    return (k * n + j) * n + i;
  }
  double nsum(const std::vector<double>& v, int i, int j, int k) const {
    return v[id(i - 1, j, k)] + v[id(i + 1, j, k)] + v[id(i, j - 1, k)] + v[id(i, j + 1, k)] +
           v[id(i, j, k - 1)] + v[id(i, j, k + 1)];
  }
};

struct DenseSolver {
  std::vector<Dense> lev;  // index = level
  explicit DenseSolver(int lf) {
    for (int l = 0; l <= lf; ++l) lev.emplace_back(l);
  }
  void sweep(int l, int pairs) {
    Dense& d = lev[l];
    const double h2 = std::ldexp(1.0, -2 * l);
    for (int p = 0; p < 2 * pairs; ++p) {
      const int colour = p % 2;  // red first: i + j + k even
      for (int k = 0; k < d.n; ++k)
        for (int j = 0; j < d.n; ++j)
          for (int i = 0; i < d.n; ++i)
            if ((i + j + k) % 2 == colour) d.x[d.id(i, j, k)] = (d.nsum(d.x, i, j, k) - d.b[d.id(i, j, k)] * h2) / 6;
    }
  }
  double residual(int l) {
    Dense& d = lev[l];
    const double h2 = std::ldexp(1.0, -2 * l);
    double s = 0;
    for (int k = 0; k < d.n; ++k)
      for (int j = 0; j < d.n; ++j)
        for (int i = 0; i < d.n; ++i) {
          const int c = d.id(i, j, k);
          d.r[c] = d.b[c] - (d.nsum(d.x, i, j, k) - 6 * d.x[c]) / h2;
          s += d.r[c] * d.r[c];
        }
    return s;
  }
  void restrict_to(int l) {
    Dense &f = lev[l], &c = lev[l - 1];
    std::fill(c.b.begin(), c.b.end(), 0.0);
    std::fill(c.x.begin(), c.x.end(), 0.0);
    for (int k = 0; k < f.n; ++k)
      for (int j = 0; j < f.n; ++j)
        for (int i = 0; i < f.n; ++i) c.b[c.id(i / 2, j / 2, k / 2)] += f.r[f.id(i, j, k)] / 8;
  }
  void prolong_to(int l) {
    Dense &f = lev[l], &c = lev[l - 1];
    for (int k = 0; k < f.n; ++k)
      for (int j = 0; j < f.n; ++j)
        for (int i = 0; i < f.n; ++i) {
          const int s[3] = {i % 2 ? 1 : -1, j % 2 ? 1 : -1, k % 2 ? 1 : -1};
          double corr = 0;
          for (int q = 0; q < 8; ++q) {
            double w = 1;
            int o[3];
            for (int ax = 0; ax < 3; ++ax) {
              const bool own = (q >> ax) & 1;
              w *= own ? 0.75 : 0.25;
              o[ax] = own ? 0 : s[ax];
            }
            corr += w * c.x[c.id(i / 2 + o[0], j / 2 + o[1], k / 2 + o[2])];
          }
          f.x[f.id(i, j, k)] += corr;
        }
  }
  void vcycle(int l) {
    if (l <= 1) {
      sweep(l, 4);
      return;
    }
    sweep(l, 2);
    residual(l);
    restrict_to(l);
    vcycle(l - 1);
    prolong_to(l);
    sweep(l, 2);
  }
  // The solve of the finest level; returns the error after every cycle.
  std::vector<double> solve(int lf, double epsilon) {
    std::vector<double> errs;
    double R0 = 0;
    for (int it = 1; it <= 10; ++it) {
      sweep(lf, 2);
      const double r0 = residual(lf);
      if (it == 1) R0 = r0;
      restrict_to(lf);
      vcycle(lf - 1);
      prolong_to(lf);
      sweep(lf, 2);
      errs.push_back(std::sqrt(residual(lf) / R0));
      if (errs.back() < epsilon) break;
    }
    return errs;
  }
};

class UniformLevel : public ::testing::TestWithParam<int> {};

// A periodic sinusoid on a uniform level: the V-cycle converges by at least
// a factor 5 per cycle, its result equals the dense reference of the same
// algorithm on every process count, and the potential is the discrete
// Fourier solution, second-order close to the analytic one.
TEST_P(UniformLevel, SinusoidMatchesFourierAndReference) {
  const int l = GetParam();
  const long cells = 1L << (3 * l);
  setup(l, l, cells / 8 * 8 / 7 + 10);
  poisson_parameters.epsilon = 1e-9;
  fill_rho(l);
  multigrid_fine(l, 1);
  const auto& pc = poisson_commons;
  const std::vector<double> errs = pc.solve_errors;
  ASSERT_FALSE(errs.empty());
  EXPECT_LT(errs.back(), 1e-9);
  for (std::size_t i = 0; i < errs.size(); ++i) {
    const double before = i == 0 ? 1.0 : errs[i - 1];
    EXPECT_LE(errs[i], 0.2 * before) << "cycle " << i + 1;
  }
  EXPECT_EQ(pc.safe_mode(l), 0);

  // The dense reference, computed by process 1 and sent to all.
  DenseSolver ref(l);
  const int n = 1 << l;
  std::vector<double> ref_errs(10);
  int ncycle = 0;
  if (amr_commons.myid == 1) {
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          ref.lev[l].b[ref.lev[l].id(i, j, k)] = kFourPi * source({(i + 0.5) / n, (j + 0.5) / n, (k + 0.5) / n});
    const std::vector<double> e = ref.solve(l, 1e-9);
    ncycle = static_cast<int>(e.size());
    std::copy(e.begin(), e.end(), ref_errs.begin());
  }
  MPI_Bcast(&ncycle, 1, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Bcast(ref_errs.data(), 10, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  MPI_Bcast(ref.lev[l].x.data(), static_cast<int>(ref.lev[l].x.size()), MPI_DOUBLE, 0, MPI_COMM_WORLD);
  ref_errs.resize(std::size_t(ncycle));
  ASSERT_EQ(errs.size(), ref_errs.size());
  // The errors are ratios of sums of squares summed in another order; near
  // convergence the residual is at its round-off floor (1e-16 of phi / h^2
  // against a source of order 1: a few 1e-15 of the reference).
  for (std::size_t i = 0; i < errs.size(); ++i) EXPECT_NEAR(errs[i], ref_errs[i], 1e-9 * ref_errs[i] + 1e-13);
  const Dense& d = ref.lev[l];
  double amp = 0;
  for (double v : d.x) amp = std::max(amp, std::fabs(v));
  // Only the summation order of the restriction differs: round-off, far
  // below 1e-12 of the potential.
  const double dev = max_dev(l, 0.0, [&](const Centre& x) {
    return d.x[d.id(int(x[0] * n), int(x[1] * n), int(x[2] * n))];
  });
  EXPECT_LE(dev, 1e-12 * amp);

  // Discrete Fourier solution (up to the constant the periodic problem
  // leaves free): the remaining residual is 1e-9 of the initial one, so the
  // potential is within 1e-6 of the amplitude with a wide margin.
  const double h = std::ldexp(1.0, -l);
  const double c = mean_phi(l);
  const double amp_d = std::fabs(phi_discrete({0.25, 0.25, 0.25}, h));
  EXPECT_LE(max_dev(l, c, [&](const Centre& x) { return phi_discrete(x, h); }), 1e-6 * amp_d);
  // Truncation error against the analytic potential: (2 pi h)^2 / 12 of the
  // amplitude for this mode, to leading order.
  const double trunc = max_dev(l, c, phi_exact);
  const double amp_a = 1.0 / (3 * kPi);
  EXPECT_NEAR(trunc / amp_a, std::pow(2 * kPi * h, 2) / 12, 0.05 * std::pow(2 * kPi * h, 2) / 12);
}

INSTANTIATE_TEST_SUITE_P(Levels, UniformLevel, ::testing::Values(6, 7));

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

// Level 7 with a refined cube at level 8: the level-8 potential joins the
// level-7 one, so its error against the analytic potential stays of the
// size of the coarse truncation error (a jump at the level edge would be of
// order h of the coarse level, 50 times larger); conjugate gradients on the
// same level with the same coarse data agree with multigrid.
TEST(Multigrid, RefinedRegionJoinsCoarseLevelAndCgAgrees) {
  setup(7, 8, (1L << 21) / 7 + 8000);
  auto inside = [](const Centre& x) {
    return x[0] > 0.3 && x[0] < 0.425 && x[1] > 0.2 && x[1] < 0.325 && x[2] > 0.4 && x[2] < 0.525;
  };
  set_flags(7, [&](const Centre& x) { return inside(x); });
  refine_level(7);
  ASSERT_GT(amr_commons.numbtot(1, 8), 0);
  amr_parameters.verbose = true;  // the progress lines are formatted (not shown: no log process)
  poisson_parameters.epsilon = 1e-9;
  fill_rho(7);
  fill_rho(8);
  multigrid_fine(7, 1);
  const double c = mean_phi(7);
  const double coarse_err = max_dev(7, c, phi_exact);

  multigrid_fine(8, 1);
  EXPECT_LT(poisson_commons.solve_errors.back(), 1e-9);
  const double fine_err = max_dev(8, c, phi_exact);
  EXPECT_LE(fine_err, 2.0 * coarse_err) << "coarse " << coarse_err;

  // Keep the multigrid potential, solve again by conjugate gradients.
  std::map<std::int32_t, double> mg;
  const Communicator& act = amr_commons.active(8);
  for (std::int32_t i = 1; i <= act.ngrid; ++i)
    for (int ind = 1; ind <= 8; ++ind) mg[cell_index(ind, act.igrid(i))] = poisson_commons.phi(cell_index(ind, act.igrid(i)), 1);
  poisson_parameters.epsilon = 1e-11;
  phi_fine_cg(8, 1);
  EXPECT_GT(poisson_commons.solve_steps, 1);
  // The multigrid right-hand side takes the boundary value between a cell
  // and its missing neighbour with the cell's potential of the initial guess,
  // conjugate gradients with the current one. The difference of the two
  // solutions solves the discrete Laplace equation with a source on the edge
  // cells of at most the change of their potential during the solve; a
  // constant of that size is a supersolution (an edge cell has at most five
  // neighbours in the level), so it bounds the difference (maximum principle).
  double diff = 0, moved = 0;
  for (const auto& [cell, v] : mg) {
    diff = std::max(diff, std::fabs(poisson_commons.phi(cell, 1) - v));
  }
  make_initial_phi(8, 1);
  for (const auto& [cell, v] : mg) moved = std::max(moved, std::fabs(poisson_commons.phi(cell, 1) - v));
  diff = allreduce(diff, MPI_MAX);
  moved = allreduce(moved, MPI_MAX);
  EXPECT_GT(moved, 0.0);
  EXPECT_LE(diff, moved + 1e-8 / (3 * kPi)) << "moved " << moved;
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
