// ranks: 1 4
// The gas solver on whole meshes: shock tubes along each axis against the
// exact Riemann solution, positivity on Toro's test problems, and
// conservation with refined levels and sub-cycling.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <string>
#include <vector>

#include "hydro/hydro_commons.hpp"
#include "poisson/poisson_commons.hpp"
#include "support/exact_riemann.hpp"
#include "support/gas_run.hpp"

using namespace korvel;

namespace {

constexpr double kGamma = 1.4;

gasrun::State conserved(double rho, double u, double p, int axis) {
  gasrun::State s{rho, 0.0, 0.0, 0.0, p / (kGamma - 1.0) + 0.5 * rho * u * u};
  s[1 + axis] = rho * u;
  return s;
}

struct Problem {
  const char* name;
  exact::Prim left, right;
  double tend;
};
// Toro 2009, table 4.1.
const Problem kToro[] = {
    {"sod", {1.0, 0.0, 1.0}, {0.125, 0.0, 0.1}, 0.2},
    {"123", {1.0, -2.0, 0.4}, {1.0, 2.0, 0.4}, 0.15},
    {"blast_left", {1.0, 0.0, 1000.0}, {1.0, 0.0, 0.01}, 0.012},
    {"blast_right", {1.0, 0.0, 0.01}, {1.0, 0.0, 100.0}, 0.035},
    {"collision", {5.99924, 19.5975, 460.894}, {5.99242, -6.19633, 46.0950}, 0.035},
};

struct Tube {
  std::vector<double> rho, p;  // along the axis, 2n cells of the periodic box
  double min_rho = 1e300, min_p = 1e300;
};

// A planar Riemann problem along axis (0, 1, 2) on a 3D periodic mesh of 2n
// x 2 x 2 cells (the box is two units long, the left state fills [0, 1) and
// the right state [1, 2)), advanced to tend. The problem of interest sits on
// [0.5, 1.5]; the mirrored one at the periodic seam stays apart from it.
Tube run_tube_with(const Problem& pb, int axis, int n, const char* riemann, const char* scheme, double difmag) {
  gasrun::reset_all();
  hydro_parameters.scheme = scheme;
  hydro_parameters.difmag = difmag;
  int nc[3] = {1, 1, 1};
  nc[axis] = n;
  // Isotropic cells of side 1/n: coarse cells of side 2/n.
  gasrun::build_mesh(nc[0], nc[1], nc[2], 2.0 / n * nc[0], 1, 1, n + 8);
  auto& h = hydro_parameters;
  h.gamma = kGamma;
  h.riemann = riemann;
  h.slope_type = 1;
  h.courant_factor = 0.8;
  gasrun::set_state([&](const gasrun::Pos& x) {
    const exact::Prim& s = x[axis] < 1.0 ? pb.left : pb.right;
    return conserved(s.rho, s.u, s.p, axis);
  });
  double t = 0.0;
  while (t < pb.tend) {
    const double dt = std::min(gasrun::courant_dt(), pb.tend - t);
    gasrun::level_step(1, dt);
    t += dt;
  }
  // Profiles along the axis from the cells at transverse index 0.
  Tube tube;
  std::vector<double> loc(4 * n, 0.0), all(4 * n);
  auto& a = amr_commons;
  double mins[2] = {1e300, 1e300};
  for (std::int32_t g = a.headl(a.myid, 1); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind) {
      const gasrun::Pos x = gasrun::cell_centre(g, ind, 1);
      const std::int32_t c = iskip(ind) + g;
      const double r = hydro_commons.uold(c, idens);
      const double m = hydro_commons.uold(c, imom(axis + 1));
      const double pr = (kGamma - 1.0) * (hydro_commons.uold(c, iener) - 0.5 * m * m / r);
      mins[0] = std::min(mins[0], r);
      mins[1] = std::min(mins[1], pr);
      bool first = true;
      for (int d = 0; d < 3; ++d)
        if (d != axis && x[d] > 1.0 / n) first = false;
      if (!first) continue;
      const int i = static_cast<int>(std::floor(x[axis] * n));
      loc[i] = r;
      loc[2 * n + i] = pr;
    }
  MPI_Allreduce(loc.data(), all.data(), 4 * n, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  double gmins[2];
  MPI_Allreduce(mins, gmins, 2, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
  tube.rho.assign(all.begin(), all.begin() + 2 * n);
  tube.p.assign(all.begin() + 2 * n, all.end());
  tube.min_rho = gmins[0];
  tube.min_p = gmins[1];
  return tube;
}

Tube run_tube(const Problem& pb, int axis, int n, const char* riemann) {
  return run_tube_with(pb, axis, n, riemann, "muscl", 0.0);
}

// L1 density error on [0.5, 1.5] against the exact solution at the cell
// centres (the discontinuity at x = 1).
double l1_density_error(const Tube& tube, const Problem& pb, int n) {
  exact::Riemann ref(pb.left, pb.right, kGamma);
  double err = 0.0;
  for (int i = n / 2; i < n / 2 + n; ++i) {
    const double x = (i + 0.5) / n;
    err += std::fabs(tube.rho[i] - ref.sample((x - 1.0) / pb.tend).rho) / n;
  }
  return err;
}

// The tubes are one-dimensional problems: one process is enough, and the
// process-count independence of the update is checked by whole runs
// (tests/runs/gas_runs.sh).
#define ONE_PROCESS_ONLY() \
  if (amr_commons.ncpu > 1) GTEST_SKIP()

// Sod's tube at 64 and 128 cells for each solver (also printed by
// examples/sod_table.sh). Bounds: at 64 cells the smeared shock and contact
// of a minmod-limited second-order scheme dominate (a few cells of O(0.1)
// jump each, ~0.01-0.015 in L1); limited at the discontinuities, the scheme
// converges at a rate between 1 and 2 in L1, so a doubled resolution must
// cut the error by at least 1.6.
TEST(GasTubes, SodTable) {
  gasrun::reset_all();
  ONE_PROCESS_ONLY();
  if (amr_commons.myid == 1) std::printf("solver   L1(64)    L1(128)   ratio\n");
  for (const char* solver : {"exact", "hllc", "hll", "llf"}) {
    const double e64 = l1_density_error(run_tube(kToro[0], 0, 64, solver), kToro[0], 64);
    const double e128 = l1_density_error(run_tube(kToro[0], 0, 128, solver), kToro[0], 128);
    if (amr_commons.myid == 1) std::printf("%-8s %.5f   %.5f   %.2f\n", solver, e64, e128, e64 / e128);
    EXPECT_LT(e64, 0.018) << solver;
    EXPECT_LT(e128, 0.011) << solver;
    EXPECT_GE(e64 / e128, 1.6) << solver;
  }
}

TEST(GasTubes, CharacteristicTracingSolvesSod) {
  // The same bound for the PLMDE face states, with and without artificial
  // diffusion of converging flow.
  gasrun::reset_all();
  ONE_PROCESS_ONLY();
  for (double difmag : {0.0, 0.1}) {
    const Tube tube = run_tube_with(kToro[0], 0, 64, "hllc", "plmde", difmag);
    EXPECT_LT(l1_density_error(tube, kToro[0], 64), 0.018) << difmag;
  }
}

// Sod's tube with the characteristic (PLMDE) face states at 64, 128 and 256
// cells. Only the waves that reach a face within the step move its state
// away from the cell centre, so the downwind state of a face is first-order
// accurate in the waves running away from it. Upwind solvers (exact, HLLC)
// never read those components and converge as with MUSCL-Hancock; the
// two-wave and Lax-Friedrichs fluxes dissipate the whole jump between the
// two face states, an O(dx) jump at the contact and in the rarefaction, so
// they converge more slowly (LLF the most: its dissipation runs at the
// fastest signal speed in every column).
TEST(GasTubes, CharacteristicTracingTable) {
  gasrun::reset_all();
  ONE_PROCESS_ONLY();
  if (amr_commons.myid == 1) std::printf("plmde    L1(64)    L1(128)   L1(256)   ratios\n");
  for (const char* solver : {"exact", "hllc", "hll", "llf"}) {
    double e[3];
    for (int m = 0; m < 3; ++m) {
      const int n = 64 << m;
      e[m] = l1_density_error(run_tube_with(kToro[0], 0, n, solver, "plmde", 0.0), kToro[0], n);
    }
    if (amr_commons.myid == 1)
      std::printf("%-8s %.5f   %.5f   %.5f   %.2f %.2f\n", solver, e[0], e[1], e[2], e[0] / e[1], e[1] / e[2]);
    const bool upwind = std::string(solver) == "exact" || std::string(solver) == "hllc";
    // Upwind solvers: the bounds of the MUSCL-Hancock table.
    if (upwind) {
      EXPECT_LT(e[0], 0.018) << solver;
      EXPECT_GE(e[0] / e[1], 1.6) << solver;
    }
    // All converge: each doubling cuts the error by at least 1.3 (first
    // order in the smeared contact gives 1.4 at these resolutions).
    EXPECT_GE(e[0] / e[1], 1.3) << solver;
    EXPECT_GE(e[1] / e[2], 1.3) << solver;
  }
}

TEST(GasTubes, TheThreeAxesGiveTheSameProfiles) {
  gasrun::reset_all();
  ONE_PROCESS_ONLY();
  // A planar problem does not know its axis: only the order in which zero
  // transverse terms are added differs, so the profiles agree to round-off.
  const Tube x = run_tube(kToro[0], 0, 32, "hllc");
  for (int axis : {1, 2}) {
    const Tube other = run_tube(kToro[0], axis, 32, "hllc");
    for (std::size_t i = 0; i < x.rho.size(); ++i) {
      EXPECT_NEAR(other.rho[i], x.rho[i], 1e-13) << "axis " << axis << " cell " << i;
      EXPECT_NEAR(other.p[i], x.p[i], 1e-13) << "axis " << axis << " cell " << i;
    }
  }
}

TEST(GasTubes, ToroProblemsStayPositiveWithTheExactSolver) {
  gasrun::reset_all();
  ONE_PROCESS_ONLY();
  for (const Problem& pb : kToro)
    for (int axis = 0; axis < 3; ++axis) {
      const Tube tube = run_tube(pb, axis, 64, "exact");
      EXPECT_GT(tube.min_rho, 0.0) << pb.name << " axis " << axis;
      EXPECT_GT(tube.min_p, 0.0) << pb.name << " axis " << axis;
    }
}

TEST(GasAmr, SubcycledRefinementConservesMassMomentumAndEnergy) {
  // A moving blast in a periodic box with a fixed refined ball of two finer
  // levels: the flux corrections into coarser neighbours (some of them ghost
  // cells, summed into their owners) make the scheme exactly conservative,
  // so the totals change by round-off only (100 steps of O(1e-16) each).
  gasrun::reset_all();
  auto inside = [](const gasrun::Pos& x, int l) {
    const double r = std::hypot(x[0] - 0.5, x[1] - 0.5, x[2] - 0.5);
    return r < (l == 2 ? 0.3 : 0.2);
  };
  gasrun::build_mesh(1, 1, 1, 1.0, 2, 4, 600, inside);
  hydro_parameters.riemann = "hllc";
  hydro_parameters.interpol_type = 1;
  gasrun::set_state([](const gasrun::Pos& x) {
    const double r = std::hypot(x[0] - 0.4, x[1] - 0.55, x[2] - 0.5);
    const double rho = 1.0 + 0.5 * std::sin(2.0 * M_PI * x[0]);
    const double p = r < 0.15 ? 10.0 : 0.1;
    const double u = 0.3, v = -0.2, w = 0.1;
    return gasrun::State{rho, rho * u, rho * v, rho * w, p / 0.4 + 0.5 * rho * (u * u + v * v + w * w)};
  });
  for (int l = 4; l >= 1; --l) upload_fine(l);
  for (int l = 1; l <= 4; ++l) gasrun::refresh_uold(l);
  ASSERT_GT(amr_commons.numbtot(1, 4), 0);
  const gasrun::State before = gasrun::totals();
  for (int step = 0; step < 100; ++step) gasrun::level_step(2, gasrun::courant_dt());
  const gasrun::State after = gasrun::totals();
  for (int v = 0; v < 5; ++v) {
    const double scale = v == 0 || v == 4 ? std::fabs(before[v]) : std::fabs(before[0]);
    EXPECT_NEAR(after[v], before[v], 1e-12 * scale) << "column " << v + 1;
  }
}

TEST(GasKick, OppositeKicksRestoreTheStateAtConstantInternalEnergy) {
  gasrun::reset_all();
  amr_parameters.poisson = true;
  gasrun::build_mesh(1, 1, 1, 1.0, 2, 2, 100);
  poisson_commons.f.resize(ncell(), 3);
  hydro_parameters.smallr = 0.05;
  gasrun::set_state([](const gasrun::Pos& x) {
    const double rho = x[0] < 0.25 ? 0.01 : 1.0 + x[1];  // some cells below smallr
    return gasrun::State{rho, 0.1, -0.2, 0.3, 2.0};
  });
  auto& a = amr_commons;
  auto& u = hydro_commons.uold;
  for (std::int32_t c = 1; c <= ncell(); ++c)
    for (int d = 1; d <= 3; ++d) poisson_commons.f(c, d) = 0.5 * d - double(c % 7);
  const Array2<double> before = u;
  synchro_hydro_fine(2, 0.3);
  for (std::int32_t g = a.headl(a.myid, 2); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind) {
      const std::int32_t c = iskip(ind) + g;
      const double d = std::max(before(c, idens), 0.05);
      auto eint = [&](const Array2<double>& s) {
        return s(c, iener) - 0.5 * (s(c, 2) * s(c, 2) + s(c, 3) * s(c, 3) + s(c, 4) * s(c, 4)) / d;
      };
      EXPECT_EQ(u(c, idens), before(c, idens));
      for (int m = 1; m <= 3; ++m) EXPECT_NEAR(u(c, 1 + m), before(c, 1 + m) + d * poisson_commons.f(c, m) * 0.3, 1e-14);
      EXPECT_NEAR(eint(u), eint(before), 1e-13);
    }
  synchro_hydro_fine(2, -0.3);
  for (std::int32_t g = a.headl(a.myid, 2); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind)
      for (int v = 1; v <= 5; ++v) EXPECT_NEAR(u(iskip(ind) + g, v), before(iskip(ind) + g, v), 1e-13);
}

}  // namespace
