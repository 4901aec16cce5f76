// ranks: 1 4
// Sources of the relativistic equations built from prescribed potentials:
// the contraction A_ij A^ij, the shift-vector sources d_j F_ij / (a^2 c) and
// -(1/4) div V, -(1/4) div B. On a periodic level each equals the centred
// differences of the potential functions evaluated by this file (written
// from the tensor's definition, not from the code's stencil table) and
// converges to the exact values at second order; on a refined region the
// cells whose stencils leave the level take the coarser level's values.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/virtual_boundaries.hpp"
#include "control/connect_subsystems.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/gr_potentials.hpp"
#include "poisson/gr_sources.hpp"
#include "poisson/init_poisson.hpp"
#include "poisson/poisson_commons.hpp"
#include "support/fresh_state.hpp"
#include "support/mesh_build.hpp"
#include "util/mpi_util.hpp"

using namespace korvel;
using namespace meshtest;

namespace {

constexpr double twopi = 2.0 * std::numbers::pi;
using Pot = std::function<double(int, const Centre&)>;  // gr_pot column k at a position
using Tensor = std::array<double, 6>;                   // xx, xy, xz, yy, yz, zz

void setup(int levelmin, int nlevelmax) {
  fresh_state();
  auto& p = amr_parameters;
  p.levelmin = levelmin;
  p.nlevelmax = nlevelmax;
  p.ngridmax = 6000;
  p.poisson = true;
  p.gr = true;
  p.cosmo = true;
  amr_commons.boxlen_ini = 100.0;  // c = 29.98 in code units
  amr_commons.aexp = 0.5;
  init_amr();
  create_gravity_arrays();
  connect_gravity();
}

double c_code() { return 299792458.0 / 100.0 / 1e5; }
double ac2() { return std::pow(0.5 * c_code(), 2); }

// Smooth periodic potentials, of order 1 (V, U, B) or perturbing the
// metric by 10 % (u5, u6).
double periodic(int k, const Centre& x) {
  const double sx = std::sin(twopi * x[0]), sy = std::sin(twopi * x[1]), sz = std::sin(twopi * x[2]);
  const double cx = std::cos(twopi * x[0]), cy = std::cos(twopi * x[1]), cz = std::cos(twopi * x[2]);
  switch (k) {
    case grpot::vx: return sy + 0.3 * cx + 0.2 * sz * cy;
    case grpot::vy: return cz + 0.2 * sx - 0.4 * sy * cx;
    case grpot::vz: return 0.5 * sx + 0.1 * cy + 0.3 * cz * sx;
    case grpot::u: return 0.05 * sx * sy + 0.04 * cx * sz + 0.03 * sy * sz + 0.02 * cy;
    case grpot::psi: return 0.1 * 2.0 * ac2() * sx * cy;
    case grpot::xi: return 0.05 * ac2() * cz;
    case grpot::bx: return 0.7 * cy + 0.2 * sx * sz;
    case grpot::by: return -0.3 * sz + 0.5 * cx;
    case grpot::bz: return 0.4 * sx * cy - 0.1 * cz;
  }
  return 0.0;
}

Centre shift(Centre x, int d, double h) {
  x[d] += h;
  return x;
}

// First and second derivatives of potential k by centred differences of
// spacing h (second order), as the code's stencils take them.
double d1(const Pot& q, int k, const Centre& x, int d, double h) {
  return (q(k, shift(x, d, h)) - q(k, shift(x, d, -h))) / (2 * h);
}
double d2(const Pot& q, int k, const Centre& x, int d, int e, double h) {
  if (d == e) return (q(k, shift(x, d, h)) - 2 * q(k, x) + q(k, shift(x, d, -h))) / (h * h);
  return (q(k, shift(shift(x, d, h), e, h)) + q(k, shift(shift(x, d, -h), e, -h)) -
          q(k, shift(shift(x, d, h), e, -h)) - q(k, shift(shift(x, d, -h), e, h))) /
         (4 * h * h);
}

// Fourth-order differences with a small step: the exact derivatives to far
// below the second-order errors measured against them.
double d1_exact(const std::function<double(const Centre&)>& g, const Centre& x, int d) {
  const double h = 1e-2;
  return (8 * (g(shift(x, d, h)) - g(shift(x, d, -h))) - (g(shift(x, d, 2 * h)) - g(shift(x, d, -2 * h)))) /
         (12 * h);
}

// A_ij = d_i V_j + d_j V_i - 1/2 delta_ij div V + 2 d_i d_j U, with the
// differences of spacing h, or exact ones (h = 0).
Tensor tensor(const Pot& q, const Centre& x, double h) {
  double dv[3][3], du[3][3];  // dv[i][j] = d_i V_j
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      if (h > 0) {
        dv[i][j] = d1(q, j + 1, x, i, h);
        du[i][j] = d2(q, 4, x, i, j, h);
      } else {
        dv[i][j] = d1_exact([&](const Centre& y) { return q(j + 1, y); }, x, i);
        du[i][j] = d1_exact([&](const Centre& y) { return d1_exact([&](const Centre& z) { return q(4, z); }, y, j); },
                            x, i);
      }
    }
  const double div = dv[0][0] + dv[1][1] + dv[2][2];
  auto a = [&](int i, int j) { return dv[i][j] + dv[j][i] - (i == j ? 0.5 * div : 0.0) + 2 * du[i][j]; };
  return {a(0, 0), a(0, 1), a(0, 2), a(1, 1), a(1, 2), a(2, 2)};
}

double contraction(const Tensor& t) {
  const double ca2 = c_code() * 0.25;
  double s = t[0] * t[0] + t[3] * t[3] + t[5] * t[5] + 2 * (t[1] * t[1] + t[2] * t[2] + t[4] * t[4]);
  return s / (ca2 * ca2);
}

// F_ij = 2 A_ij (1 + xi / J) / J^6 at x.
Tensor weighted(const Pot& q, const Centre& x, double h) {
  Tensor t = tensor(q, x, h);
  const double j = 1 - q(5, x) / (2 * ac2()), xi = q(6, x) / ac2();
  for (double& v : t) v *= 2 * (1 + xi / j) / std::pow(j, 6);
  return t;
}

// Row i of the divergence d_j F_ij / (a^2 c), i = 0, 1, 2.
std::array<double, 3> shift_source(const Pot& q, const Centre& x, double h) {
  static constexpr int idx[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
  std::array<double, 3> s{};
  const double a2c = 0.25 * c_code();
  for (int j = 0; j < 3; ++j) {
    if (h > 0) {
      const Tensor fp = weighted(q, shift(x, j, h), h), fm = weighted(q, shift(x, j, -h), h);
      for (int i = 0; i < 3; ++i) s[i] += (fp[idx[i][j]] - fm[idx[i][j]]) / (2 * h) / a2c;
    } else {
      for (int i = 0; i < 3; ++i)
        s[i] += d1_exact([&](const Centre& y) { return weighted(q, y, 0)[idx[i][j]]; }, x, j) / a2c;
    }
  }
  return s;
}

double scalar_source(const Pot& q, int first, const Centre& x, double h) {
  double s = 0;
  for (int d = 0; d < 3; ++d)
    s += h > 0 ? d1(q, first + d, x, d, h) : d1_exact([&](const Centre& y) { return q(first + d, y); }, x, d);
  return -0.25 * s;
}

void fill(int l, const Pot& q) {
  for_held_grids(l, [&](int, std::int32_t g) {
    for (int ind = 1; ind <= 8; ++ind)
      for (int k = grpot::vx; k <= grpot::count; ++k)
        gr_commons.gr_pot(cell_index(ind, g), k) = q(k, child_centre(g, ind, l));
  });
}

// The shift sources in the order the solver builds them.
void shift_sources(int l) {
  for (int ivect = 1; ivect <= 6; ++ivect) {
    comp_gr_aij(l, 1, ivect);
    make_virtual_fine_dp(poisson_commons.f, 2, l);
    source_fine_gr_vector(l, 1, ivect);
  }
  for (int k = 2; k <= 4; ++k) make_virtual_fine_dp(gr_commons.gr_mat, k, l);
}

template <class F>
void for_own_cells(int l, F&& visit) {
  const auto& a = amr_commons;
  for (std::int32_t g = a.headl(a.myid, l); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind) visit(cell_index(ind, g), child_centre(g, ind, l));
}

}  // namespace

// Each source equals the centred differences of the potentials to round-off
// and its error against the exact source falls by about 4 from level 3 to 4.
TEST(GrSources, PeriodicLevelMatchesDifferencesAndConvergesAtSecondOrder) {
  const Pot q = periodic;
  double err[2][4] = {};  // per level: A, shift sources, div V, div B (relative to the largest value)
  for (int l = 3; l <= 4; ++l) {
    setup(l, l);
    refine_uniform(l);
    fill(l, q);
    const double h = std::ldexp(1.0, -l);
    auto& gm = gr_commons.gr_mat;
    auto& f = poisson_commons.f;

    source_fine_gr_aij_aij(l, 1);
    double worst[4] = {}, scale[4] = {};
    int n = 0;
    for_own_cells(l, [&](std::int32_t c, const Centre& x) {
      const double disc = contraction(tensor(q, x, h)), exact = contraction(tensor(q, x, 0));
      // Round-off of second differences of O(1) values over dx^2, squared.
      EXPECT_NEAR(gm(c, 1), disc, 1e-10 * std::max(1.0, std::fabs(disc))) << x[0] << " " << x[1] << " " << x[2];
      worst[0] = std::max(worst[0], std::fabs(gm(c, 1) - exact));
      scale[0] = std::max(scale[0], std::fabs(exact));
      ++n;
    });
    ASSERT_GT(n, 0);

    shift_sources(l);
    for_own_cells(l, [&](std::int32_t c, const Centre& x) {
      const auto disc = shift_source(q, x, h), exact = shift_source(q, x, 0);
      for (int i = 0; i < 3; ++i) {
        // One more difference over dx on top of the tensor's round-off.
        EXPECT_NEAR(gm(c, i + 2), disc[i], 1e-9 * std::max(1.0, std::fabs(disc[i]))) << "row " << i;
        worst[1] = std::max(worst[1], std::fabs(gm(c, i + 2) - exact[i]));
        scale[1] = std::max(scale[1], std::fabs(exact[i]));
      }
    });

    for (int igr : {grpot::u, grpot::w}) {
      const bool from_v = igr == grpot::u;
      const int slot = from_v ? 2 : 3, first = from_v ? grpot::vx : grpot::bx;
      source_fine_gr_scalar(l, 1, igr);
      for_own_cells(l, [&](std::int32_t c, const Centre& x) {
        const double disc = scalar_source(q, first, x, h), exact = scalar_source(q, first, x, 0);
        EXPECT_NEAR(f(c, 2), disc, 1e-13) << "igr " << igr;
        worst[slot] = std::max(worst[slot], std::fabs(f(c, 2) - exact));
        scale[slot] = std::max(scale[slot], std::fabs(exact));
      });
    }
    for (int s = 0; s < 4; ++s)
      err[l - 3][s] = allreduce(worst[s], MPI_MAX) / allreduce(scale[s], MPI_MAX);
  }
  // Second order: halving dx divides the error by 4, up to the higher-order
  // terms still felt at 8 and 16 cells per wavelength (the shift sources,
  // third derivatives of U, reach 3.2); first order would give 2.
  for (int s = 0; s < 4; ++s) {
    const double ratio = err[0][s] / err[1][s];
    EXPECT_GT(ratio, 3.0) << "source " << s << ": " << err[0][s] << " -> " << err[1][s];
    EXPECT_LT(ratio, 4.7) << "source " << s << ": " << err[0][s] << " -> " << err[1][s];
  }
}

namespace {

// Level 3 covers the box; level 4 refines the level-3 cells with centres in
// [0.3, 0.7]^3: level-4 cells 4..11 along every axis exist.
bool in_region(const Centre& x) {
  for (double v : x)
    if (v < 0.3 || v > 0.7) return false;
  return true;
}

// Whether the level-4 cell at x has a level-4 cell at offsets o.
bool fine_exists(const Centre& x, int ox, int oy, int oz) {
  const int o[3] = {ox, oy, oz};
  for (int d = 0; d < 3; ++d) {
    const long i = std::lround(x[d] * 16 - 0.5) + o[d];
    if (i < 4 || i > 11) return false;
  }
  return true;
}

// Linear potentials: every prolongation reproduces them, so the tensor is
// the same constant on both levels and from every stencil.
double linear(int k, const Centre& x) {
  static constexpr double g[10][3] = {{0.3, -0.2, 0.5}, {0.1, 0.4, -0.6}, {-0.7, 0.2, 0.3}, {0.05, -0.02, 0.03},
                                      {0, 0, 0},        {0, 0, 0},        {0.2, 0.1, -0.4}, {-0.3, 0.6, 0.2},
                                      {0.5, -0.1, 0.1}, {0, 0, 0}};
  double v = 0.1 * k;
  for (int d = 0; d < 3; ++d) v += g[k - 1][d] * x[d];
  if (k == 5) v = 0.08 * 2 * ac2();  // J = 0.92
  if (k == 6) v = -0.03 * ac2();
  return v;
}

}  // namespace

// Cells whose stencil leaves the refined region take the coarser level's
// values (A_ij A^ij and the shift sources prolonged from the father cells);
// every cell gets its weighted tensor component, so the divergence of the
// constant tensor vanishes at every cell with all face neighbours, next to
// the region's edge too; -(1/4) div V uses the prolonged potentials.
TEST(GrSources, RefinedRegionTakesCoarseValuesAtItsEdge) {
  setup(3, 4);
  refine_uniform(3);
  set_flags(3, in_region);
  refine_level(3);
  ASSERT_GT(amr_commons.numbtot(1, 4), 0);
  const Pot q = linear;
  fill(3, q);
  fill(4, q);
  auto& gm = gr_commons.gr_mat;
  auto& f = poisson_commons.f;
  const double coarse[5] = {0, 2.5, -1.5, 0.75, 3.25};  // gr_mat columns 1-4 on level 3
  for_held_grids(3, [&](int, std::int32_t g) {
    for (int ind = 1; ind <= 8; ++ind)
      for (int k = 1; k <= 4; ++k) gm(cell_index(ind, g), k) = coarse[k];
  });
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for_held_grids(4, [&](int, std::int32_t g) {
    for (int ind = 1; ind <= 8; ++ind) {
      f(cell_index(ind, g), 2) = nan;
      for (int k = 1; k <= 4; ++k) gm(cell_index(ind, g), k) = nan;
    }
  });

  // The tensor of linear potentials at any point, by the file's differences.
  const double h = 1.0 / 16;
  const Tensor a = tensor(q, {0.5, 0.5, 0.5}, h);
  ASSERT_GT(contraction(a), 0.0);

  source_fine_gr_aij_aij(4, 1);
  int complete = 0, partial = 0;
  for_own_cells(4, [&](std::int32_t c, const Centre& x) {
    bool all = true;  // the six face and twelve edge neighbours
    for (int ox = -1; ox <= 1; ++ox)
      for (int oy = -1; oy <= 1; ++oy)
        for (int oz = -1; oz <= 1; ++oz)
          if (std::abs(ox) + std::abs(oy) + std::abs(oz) <= 2) all = all && fine_exists(x, ox, oy, oz);
    if (all) {
      EXPECT_NEAR(gm(c, 1), contraction(a), 1e-10 * contraction(a));
      ++complete;
    } else {
      EXPECT_DOUBLE_EQ(gm(c, 1), coarse[1]);
      ++partial;
    }
  });

  comp_gr_aij(4, 1, 2);
  const double j = 0.92, xi = -0.03;
  for_own_cells(4, [&](std::int32_t c, const Centre&) {
    EXPECT_NEAR(f(c, 2), 2 * a[1] * (1 + xi / j) / std::pow(j, 6), 1e-11) << "a cell was left unwritten";
  });

  shift_sources(4);
  int face_complete = 0;
  for_own_cells(4, [&](std::int32_t c, const Centre& x) {
    bool faces = true;
    for (int d = 0; d < 3; ++d)
      for (int s = -1; s <= 1; s += 2) {
        int o[3] = {0, 0, 0};
        o[d] = s;
        faces = faces && fine_exists(x, o[0], o[1], o[2]);
      }
    for (int k = 2; k <= 4; ++k) {
      if (faces)
        EXPECT_NEAR(gm(c, k), 0.0, 1e-10) << "column " << k << " at " << x[0] << " " << x[1] << " " << x[2];
      else
        EXPECT_DOUBLE_EQ(gm(c, k), coarse[k]) << "column " << k;
    }
    face_complete += faces;
  });

  source_fine_gr_scalar(4, 1, 4);
  for_own_cells(4, [&](std::int32_t c, const Centre&) {
    EXPECT_NEAR(f(c, 2), -0.25 * (0.3 + 0.4 + 0.3), 1e-13);
  });
  source_fine_gr_scalar(4, 1, 10);
  for_own_cells(4, [&](std::int32_t c, const Centre&) {
    EXPECT_NEAR(f(c, 2), -0.25 * (0.2 + 0.6 + 0.1), 1e-13);
  });
  EXPECT_GT(allreduce(complete, MPI_SUM), 0);
  EXPECT_GT(allreduce(partial, MPI_SUM), 0);
  EXPECT_GT(allreduce(face_complete, MPI_SUM), 0);
}
