// Gas refinement criteria on blocks of cells: the relative jumps of density,
// pressure and velocity (strict thresholds, floors, switched-off tests) and
// the Jeans length in cells (equality flags, cells already flagged kept).
#include <gtest/gtest.h>

#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "control/connect_subsystems.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_flag.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"

namespace korvel {
namespace {

struct Prim {
  double d, u, v, w, p;
};

class GasCriteria : public testing::Test {
 protected:
  void SetUp() override {
    amr_parameters = {};
    amr_commons = {};
    hydro_parameters = {};
    boundary_parameters = {};
    hydro_parameters.gamma = 1.4;
  }
  static void put(VecVar& u, int i, const Prim& q, double gamma) {
    u(i, 1) = q.d;
    u(i, 2) = q.d * q.u;
    u(i, 3) = q.d * q.v;
    u(i, 4) = q.d * q.w;
    u(i, 5) = q.p / (gamma - 1.0) + 0.5 * q.d * (q.u * q.u + q.v * q.v + q.w * q.w);
  }
  // Result of the gradient tests for one cell between neighbours g and d.
  bool flagged(const Prim& g, const Prim& m, const Prim& d, bool ok_before = false) {
    VecVar ug, um, ud;
    const double gamma = hydro_parameters.gamma;
    put(ug, 1, g, gamma);
    put(um, 1, m, gamma);
    put(ud, 1, d, gamma);
    VecBool ok;
    ok(1) = ok_before;
    hydro_refine(ug, um, ud, ok, 1);
    return ok(1);
  }
};

TEST_F(GasCriteria, DensityJumpAgainstItsThreshold) {
  auto& h = hydro_parameters;
  const Prim one{1.0, 0.0, 0.0, 0.0, 1.0}, two{2.0, 0.0, 0.0, 0.0, 1.0};
  // Jump from 1 to 2: 2 |2 - 1| / (2 + 1 + floor) = 2/3 (floor 1e-10).
  h.err_grad_d = 0.66;
  EXPECT_TRUE(flagged(one, one, two));
  EXPECT_TRUE(flagged(two, one, one));  // either side
  h.err_grad_d = 0.67;
  EXPECT_FALSE(flagged(one, one, two));
  // A zero threshold flags any jump and nothing else (the test is strict).
  h.err_grad_d = 0.0;
  EXPECT_TRUE(flagged(one, one, Prim{1.0 + 1e-9, 0.0, 0.0, 0.0, 1.0}));
  EXPECT_FALSE(flagged(one, one, one));
  // Negative thresholds switch the test off; a flag is never cleared.
  h.err_grad_d = -2.0;
  EXPECT_FALSE(flagged(one, one, two));
  EXPECT_TRUE(flagged(one, one, one, true));
  // A large floor damps jumps of small densities.
  h.err_grad_d = 0.1;
  h.floor_d = 1.0;
  EXPECT_FALSE(flagged(Prim{0.01, 0, 0, 0, 1}, Prim{0.01, 0, 0, 0, 1}, Prim{0.04, 0, 0, 0, 1}));  // 0.06/1.05
}

TEST_F(GasCriteria, PressureJumpUsesThePressureOfTheConservedState) {
  auto& h = hydro_parameters;
  h.err_grad_p = 0.5;
  // Moving gas of equal pressure: no flag although the total energies differ.
  EXPECT_FALSE(flagged(Prim{1, 0, 0, 0, 1}, Prim{1, 3, 0, 0, 1}, Prim{1, -2, 1, 0, 1}));
  // Pressures 1 and 3: 2 * 2/4 = 1 > 0.5.
  EXPECT_TRUE(flagged(Prim{1, 0, 0, 0, 1}, Prim{1, 0, 0, 0, 1}, Prim{1, 0, 0, 0, 3}));
}

TEST_F(GasCriteria, VelocityJumpAgainstTheSignalSpeed) {
  auto& h = hydro_parameters;
  h.err_grad_u = 0.1;
  // Sound speed sqrt(1.4); velocity jump along y of 0.5 between the cell and
  // its upper neighbour: 2 * 0.5 / (2 sqrt(1.4) + 0.5 + floor).
  const double c = std::sqrt(1.4);
  const double err = 2.0 * 0.5 / (2.0 * c + 0.5 + 1e-10);
  const Prim g{1, 0, 0, 0, 1}, m{1, 0, 0, 0, 1}, d{1, 0, 0.5, 0, 1};
  h.err_grad_u = err * (1.0 - 1e-9);
  EXPECT_TRUE(flagged(g, m, d));
  h.err_grad_u = err * (1.0 + 1e-9);
  EXPECT_FALSE(flagged(g, m, d));
  // Uniform flow is not a jump.
  h.err_grad_u = 0.0;
  EXPECT_FALSE(flagged(Prim{1, 2, 3, 4, 1}, Prim{1, 2, 3, 4, 1}, Prim{1, 2, 3, 4, 1}));
}

// Jeans length sqrt(T pi / rho) (T = P/rho) against jeans_refine cells of
// boxlen / 2^level: gamma = 2 makes T = 1 exactly, and rho = pi (the
// criterion's own 3.14159265) makes the length exactly 1 = 4 cells of 1/4.
TEST_F(GasCriteria, JeansLengthFlagsCellsResolvedByTooFewCells) {
  auto& a = amr_commons;
  auto& p = amr_parameters;
  auto& h = hydro_parameters;
  p.ngridmax = 1;
  a.ncoarse = 1;
  h.gamma = 2.0;
  h.jeans_refine(2) = 4.0;
  hydro_commons = {};
  create_hydro_arrays();
  connect_gas();
  Array2<double>& uold = hydro_commons.uold;
  const double pi = 3.14159265;
  // Cells 2..5: at the threshold, denser, thinner, thinner but flagged before.
  const double rho[4] = {pi, 1.01 * pi, 0.99 * pi, 0.5};
  for (int i = 0; i < 4; ++i) {
    uold(2 + i, 1) = rho[i];
    // Motion does not count (the cell at the threshold is at rest so that
    // its thermal energy is exact).
    const double v = i == 0 ? 0.0 : 0.3;
    uold(2 + i, 2) = v * rho[i];
    uold(2 + i, 5) = rho[i] + 0.5 * rho[i] * v * v;
  }
  VecInt cells;
  VecBool ok;
  for (int i = 1; i <= 4; ++i) {
    cells(i) = 1 + i;
    ok(i) = i == 4;
  }
  jeans_length_refine(cells, ok, 4, 2);
  EXPECT_TRUE(ok(1));
  EXPECT_TRUE(ok(2));
  EXPECT_FALSE(ok(3));
  EXPECT_TRUE(ok(4));
  clear_cell_fields();
}

}  // namespace
}  // namespace korvel
