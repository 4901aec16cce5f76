// Poisson solves in tests: a mesh of uniform levels, a periodic sinusoidal
// density with its analytic and discrete Fourier potentials, and an
// independent dense-array implementation of the multigrid V-cycle.
#pragma once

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
#include "control/connect_subsystems.hpp"
#include "hydro/hydro_parameters.hpp"
#include "poisson/boundary_potential.hpp"
#include "poisson/interpol_phi.hpp"
#include "poisson/init_poisson.hpp"
#include "poisson/multigrid_core.hpp"
#include "poisson/multigrid_fine.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "support/fresh_state.hpp"
#include "support/mesh_build.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace poissontest {

using namespace korvel;
using namespace meshtest;

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kFourPi = 12.566370614359172;

inline void setup(int levelmin, int nlevelmax, long grids_total) {
  fresh_state(false);
  const int size = amr_commons.ncpu;
  auto& p = amr_parameters;
  p.levelmin = levelmin;
  p.nlevelmax = nlevelmax;
  // Own grids plus ghost copies along the domain surfaces.
  p.ngridmax = static_cast<std::int32_t>(size == 1 ? grids_total + 100 : grids_total / size * 2 + 20000);
  p.poisson = true;
  init_amr();
  create_gravity_arrays();
  connect_gravity();
  refine_uniform(levelmin);
}

inline double source(const Centre& x) {
  return std::sin(2 * kPi * x[0]) * std::sin(2 * kPi * x[1]) * std::sin(2 * kPi * x[2]);
}

// rho of the own cells of level l from the sinusoid.
inline void fill_rho(int l) {
  const auto& a = amr_commons;
  const Communicator& act = a.active(l);
  for (std::int32_t i = 1; i <= act.ngrid; ++i)
    for (int ind = 1; ind <= 8; ++ind)
      poisson_commons.rho(cell_index(ind, act.igrid(i)), 1) = source(child_centre(act.igrid(i), ind, l));
}

// Analytic potential of the sinusoid: laplacian(phi) = 4 pi rho.
inline double phi_exact(const Centre& x) { return -source(x) / (3 * kPi); }
// Discrete Fourier solution of the seven-point operator at spacing h: the
// sinusoid sampled at cell centres is an eigenvector of it.
inline double phi_discrete(const Centre& x, double h) {
  const double lambda = 3 * (2 * std::cos(2 * kPi * h) - 2) / (h * h);
  return kFourPi * source(x) / lambda;
}

// Mean of phi over the own cells of level l, over all processes.
inline double mean_phi(int l) {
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


// A periodic sinusoid on a uniform level: the V-cycle converges by at least
// a factor 5 per cycle, its result equals the dense reference of the same
// algorithm on every process count, and the potential is the discrete
// Fourier solution, second-order close to the analytic one.
inline void check_uniform_level(int l) {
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

}  // namespace poissontest
