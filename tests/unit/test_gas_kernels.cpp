// Small gas kernels against hand-computed values: the slope rules and the
// conservation of interpolation to new cells, the time-step formula, and
// the first-order limit of the face-state prediction, and the same fluxes
// from full and partial blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "hydro/courant_fine.hpp"
#include "hydro/hydro_commons.hpp"
#include "amr/boundary_parameters.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/interpol_hydro.hpp"
#include "hydro/unsplit.hpp"

namespace korvel {
namespace {

// Father a0 with x neighbours a0 - s and a0 + s, the others a0.
void linear_x(InterpBlock& b, int v, double a0, double s) {
  for (int j = 0; j <= 6; ++j) b.u1[v][j][0] = a0;
  b.u1[v][1][0] = a0 - s;
  b.u1[v][2][0] = a0 + s;
}

// Fresh settings for one case of the block kernel, with the HLLC solver.
void kernel_case(int slope, const char* scheme) {
  hydro_parameters = {};
  boundary_parameters = {};
  hydro_parameters.slope_type = slope;
  hydro_parameters.scheme = scheme;
  hydro_parameters.riemann = "hllc";
}

TEST(Interpolation, LinearProfileGivesQuarterSlopesForTypesOneToThree) {
  for (int type : {1, 2, 3}) {
    hydro_parameters = {};
    boundary_parameters = {};
    hydro_parameters.interpol_type = type;
    InterpBlock b{};
    for (int v = 0; v < nvar; ++v) linear_x(b, v, 2.0 + v, 0.4);
    interpol_hydro(b, 1);
    for (int v = 0; v < nvar; ++v)
      for (int ind = 1; ind <= 8; ++ind) {
        const double expect = (ind - 1) % 2 == 0 ? 2.0 + v - 0.1 : 2.0 + v + 0.1;
        EXPECT_NEAR(b.u2[v][ind - 1][0], expect, 1e-15) << "type " << type;
      }
  }
}

TEST(Interpolation, InjectionAndExtremaGiveFlatChildren) {
  for (int type : {0, 5, -1}) {
    hydro_parameters = {};
    boundary_parameters = {};
    hydro_parameters.interpol_type = type;
    InterpBlock b{};
    for (int v = 0; v < nvar; ++v) linear_x(b, v, 1.0 + v, 0.3);
    interpol_hydro(b, 1);
    for (int ind = 0; ind < 8; ++ind) EXPECT_EQ(b.u2[2][ind][0], 3.0) << type;
  }
  // A maximum along x: minmod gives no x slope; limited central none at all.
  for (int type : {1, 2}) {
    hydro_parameters = {};
    boundary_parameters = {};
    hydro_parameters.interpol_type = type;
    InterpBlock b{};
    for (int v = 0; v < nvar; ++v) {
      for (int j = 0; j <= 6; ++j) b.u1[v][j][0] = 1.0;
      b.u1[v][0][0] = 2.0;
      // Rising along y for minmod; for the limited central rule the father
      // stays above all six neighbours.
      b.u1[v][3][0] = 1.5, b.u1[v][4][0] = type == 1 ? 3.0 : 1.8;
    }
    interpol_hydro(b, 1);
    for (int ind = 1; ind <= 8; ++ind) {
      const double expect = type == 2 ? 2.0 : (((ind - 1) >> 1) & 1 ? 2.0 + 0.125 : 2.0 - 0.125);
      EXPECT_DOUBLE_EQ(b.u2[0][ind - 1][0], expect) << "type " << type << " child " << ind;
    }
  }
}

TEST(Interpolation, VelocityInterpolationKeepsTheFathersMomentum) {
  for (int type : {1, 2, 3, 4}) {
    hydro_parameters = {};
    boundary_parameters = {};
    hydro_parameters.interpol_type = type;
    hydro_parameters.interpol_var = 2;
    InterpBlock b{};
    const double rho[7] = {1.0, 0.5, 2.0, 1.5, 0.7, 1.2, 0.9};
    for (int j = 0; j <= 6; ++j) {
      b.u1[0][j][0] = rho[j];
      for (int m = 1; m <= 3; ++m) b.u1[m][j][0] = rho[j] * (0.3 * m + 0.1 * j);
      b.u1[4][j][0] = 5.0 + j;
    }
    const double father[3] = {b.u1[1][0][0], b.u1[2][0][0], b.u1[3][0][0]};
    interpol_hydro(b, 1);
    for (int m = 1; m <= 3; ++m) {
      double mean = 0.0;
      for (int ind = 0; ind < 8; ++ind) mean += b.u2[m][ind][0];
      EXPECT_NEAR(mean / 8.0, father[m - 1], 1e-14) << "type " << type;
    }
  }
}

TEST(Interpolation, InterpolTypeFourNeedsVelocities) {
  hydro_parameters.interpol_type = 4;
  hydro_parameters.interpol_var = 0;
  InterpBlock b{};
  for (int v = 0; v < nvar; ++v)
    for (int j = 0; j <= 6; ++j) b.u1[v][j][0] = 1.0;
  EXPECT_EXIT(interpol_hydro(b, 1), testing::ExitedWithCode(1), "");
}

// Supersonic flow along x: density 0.5, 1, 1.5 at the father's -x
// neighbour, the father and its +x neighbour, the same momentum 10
// everywhere, so the kinetic energy is 50 at the father, and the same
// thermal energy eth in every cell. Minmod slopes of the conserved variables
// give the -x children a density of 0.875 and a total energy of
// 50 + eth + (50 - 100/3) / 4 = 54.17 + eth against a kinetic energy of
// 100 / 1.75 = 57.14: a thermal energy of eth - 2.98, none for cold gas
// (eth = 1e-3, Mach ~ 300) and a hundredth of the stencil's for eth = 3. The
// +x children keep eth + 1.39. New cells get their father's specific
// internal energy where the interpolation leaves them colder than the
// stencil, and never less than the floor of the gas update.
TEST(Interpolation, NewCellsOfSupersonicFlowKeepThermalEnergy) {
  const double mom = 10.0, gamma = 5.0 / 3.0;
  const double rho[3] = {0.5, 1.0, 1.5};  // -x neighbour, father, +x neighbour
  struct Case {
    double eth, smallc;
    double expect_cold;  // specific internal energy of the -x children
  };
  // The father's specific internal energy eth where the floor
  // smallc^2/(gamma(gamma-1)) lies below it, else the floor.
  const Case cases[] = {
      {1e-3, 1e-10, 1e-3}, {1e-3, 0.05, 0.05 * 0.05 / gamma / (gamma - 1.0)}, {3.0, 1e-10, 3.0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "eth " << k.eth << " smallc " << k.smallc);
    hydro_parameters = {};
    boundary_parameters = {};
    hydro_parameters.gamma = gamma;
    hydro_parameters.smallc = k.smallc;
    InterpBlock b{};
    for (int j = 0; j <= 6; ++j) {
      const double r = j == 1 ? rho[0] : j == 2 ? rho[2] : rho[1];
      b.u1[0][j][0] = r;
      b.u1[1][j][0] = mom;
      b.u1[2][j][0] = b.u1[3][j][0] = 0.0;
      b.u1[4][j][0] = 0.5 * mom * mom / r + k.eth;
    }
    const double e0 = b.u1[4][0][0], em = b.u1[4][1][0], ep = b.u1[4][2][0];
    interpol_new_children(b, 1);
    for (int ind = 1; ind <= 8; ++ind) {
      SCOPED_TRACE(ind);
      const bool minus_x = (ind - 1) % 2 == 0;
      const double d = b.u2[0][ind - 1][0];
      const double eint = b.u2[4][ind - 1][0] - 0.5 * mom * mom / d;
      EXPECT_DOUBLE_EQ(d, minus_x ? 0.875 : 1.125);
      EXPECT_EQ(b.u2[1][ind - 1][0], mom);
      if (minus_x) {
        // The interpolated total energy leaves less than the stencil's
        // smallest specific internal energy, eth / 1.5 ...
        const double interpolated = e0 + 0.25 * std::min(std::fabs(e0 - em), std::fabs(ep - e0));
        EXPECT_LT((interpolated - 0.5 * mom * mom / d) / d, k.eth / 1.5);
        // ... so the child has its father's, or the floor, up to the
        // rounding of a total energy near 57.
        EXPECT_NEAR(eint / d, k.expect_cold, 1e-11);
      } else {
        // Enough thermal energy: the interpolated total energy, untouched.
        EXPECT_EQ(b.u2[4][ind - 1][0], e0 + 0.5 * (0.5 * (ep - e0)));
        EXPECT_GT(eint / d, k.expect_cold);
      }
    }
  }
}

// Subsonic flow whose interpolation leaves a child colder than its stencil:
// the father a minimum of the total energy along x (no slope) while the
// density rises (a slope), so the +x child is denser at the same thermal
// energy. That is the interpolation's own variation, kept as it is.
TEST(Interpolation, NewCellsOfSubsonicFlowKeepTheInterpolatedEnergy) {
  hydro_parameters = {};
  boundary_parameters = {};
  InterpBlock b{};
  const double rho[3] = {0.5, 1.0, 1.5}, eth[3] = {2.0, 1.0, 2.0};  // -x, father, +x
  for (int j = 0; j <= 6; ++j) {
    const int x = j == 1 ? 0 : j == 2 ? 2 : 1;
    b.u1[0][j][0] = rho[x];
    b.u1[1][j][0] = 0.1 * rho[x];  // velocity 0.1, kinetic energy 0.005 rho
    b.u1[2][j][0] = b.u1[3][j][0] = 0.0;
    b.u1[4][j][0] = 0.005 * rho[x] + eth[x];
  }
  InterpBlock plain = b;
  interpol_hydro(plain, 1);
  interpol_new_children(b, 1);
  // The +x children: density 1.125, total energy 1.005 and momentum 0.1125,
  // so a specific internal energy of 0.888, below every cell of the stencil
  // (1 at the father).
  const double d = plain.u2[0][1][0];
  EXPECT_DOUBLE_EQ(d, 1.125);
  EXPECT_LT((plain.u2[4][1][0] - 0.5 * plain.u2[1][1][0] * plain.u2[1][1][0] / d) / d, 0.9);
  for (int v = 0; v < nvar; ++v)
    for (int ind = 0; ind < 8; ++ind) EXPECT_EQ(b.u2[v][ind][0], plain.u2[v][ind][0]) << v << " " << ind;
}

TEST(GasTimeStep, RestAndStrongGravityFollowTheSignalFormula) {
  hydro_parameters = {};
  boundary_parameters = {};
  hydro_parameters.courant_factor = 0.5;
  const double gamma = 1.4, rho = 2.0, p = 3.0, dx = 0.01;
  double uu[5][32] = {};
  double gg[3][32] = {};
  uu[0][0] = rho;
  uu[4][0] = p / (gamma - 1.0);
  // Gas at rest: dx/(3c) (sqrt(1 + 2e-4 C) - 1) 1e4.
  const double c = std::sqrt(gamma * p / rho);
  const double expect = dx / (3.0 * c) * (std::sqrt(1.0 + 2.0 * 1e-4 * 0.5) - 1.0) / 1e-4;
  EXPECT_NEAR(cmpdt(uu, gg, dx, 1), expect, 1e-15);
  EXPECT_LT(cmpdt(uu, gg, dx, 1), 0.5 * dx / (3.0 * c));
  // Strong gravity: the free fall over C cells from the signal speed w,
  // sqrt(2 C dx / g) - w / g to first order in w / sqrt(g dx) (~1e-3 here).
  gg[0][0] = 1e8, gg[1][0] = -1e8;
  const double ff = std::sqrt(2.0 * 0.5 * dx / 2e8) - 3.0 * c / 2e8;
  EXPECT_NEAR(cmpdt(uu, gg, dx, 1), ff, 1e-5 * ff);
  // No cell: the sound-speed-floor bound.
  EXPECT_EQ(cmpdt(uu, gg, dx, 0), 0.5 * dx / 1e-10);
}

TEST(GasKernel, UniformStateGivesNoNetUpdateForEverySlopeType) {
  // Every face of a uniform stencil carries the same flux, so the update of
  // each own cell (lower minus upper face) is zero.
  for (int slope : {0, 1, 2, 3, 7, 8}) {
    for (const char* scheme : {"muscl", "plmde"}) {
      kernel_case(slope, scheme);
      auto b = std::make_unique<HydroBlock>();
      const double u[5] = {1.3, 0.2, -0.1, 0.4, 3.0};
      for (int v = 0; v < nvar; ++v)
        for (int k = 0; k < 6; ++k)
          for (int j = 0; j < 6; ++j)
            for (int i = 0; i < 6; ++i)
              for (int l = 0; l < 3; ++l) b->uloc[v][k][j][i][l] = u[v];
      std::memset(b->gloc, 0, sizeof b->gloc);
      unsplit(*b, kernel_choice(), 0.1, 0.1, 0.1, 0.01, 3);
      for (int d = 0; d < 3; ++d)
        for (int v = 0; v < nvar; ++v)
          for (int l = 0; l < 3; ++l) {
            const int o[3] = {d == 0, d == 1, d == 2};
            EXPECT_EQ(b->flux[d][v][0][0][0][l], b->flux[d][v][o[2]][o[1]][o[0]][l]) << slope << scheme;
            EXPECT_EQ(b->dq[d][v][1][1][1][l], 0.0) << slope << scheme;
          }
    }
  }
}

TEST(GasKernel, FullBlockGivesThePartialBlocksFluxes) {
  // A full block sweeps whole rows of cells in one loop, a partial block
  // cell by cell: the same grids must get the same fluxes, bit for bit.
  for (int slope : {1, 2, 3}) {
    for (const char* scheme : {"muscl", "plmde"}) {
      kernel_case(slope, scheme);
      hydro_parameters.pressure_fix = true;
      auto full = std::make_unique<HydroBlock>();
      unsigned seed = 12345;
      auto rnd = [&seed] { return double(seed = seed * 1103515245u + 12345u) / 4294967296.0; };
      for (int k = 0; k < 6; ++k)
        for (int j = 0; j < 6; ++j)
          for (int i = 0; i < 6; ++i)
            for (int l = 0; l < nvector; ++l) {
              const double rho = 0.5 + rnd(), vx = rnd() - 0.5, vy = rnd() - 0.5, vz = rnd() - 0.5;
              full->uloc[0][k][j][i][l] = rho;
              full->uloc[1][k][j][i][l] = rho * vx;
              full->uloc[2][k][j][i][l] = rho * vy;
              full->uloc[3][k][j][i][l] = rho * vz;
              full->uloc[4][k][j][i][l] = 1.0 + rnd() + 0.5 * rho * (vx * vx + vy * vy + vz * vz);
              for (int d = 0; d < 3; ++d) full->gloc[d][k][j][i][l] = rnd() - 0.5;
            }
      auto part = std::make_unique<HydroBlock>(*full);
      unsplit(*full, kernel_choice(), 0.1, 0.1, 0.1, 0.01, nvector);
      const int ng = 5;
      unsplit(*part, kernel_choice(), 0.1, 0.1, 0.1, 0.01, ng);
      int differ = 0;
      for (int d = 0; d < 3; ++d)
        for (int f = 0; f < 27; ++f)
          for (int l = 0; l < ng; ++l) {
            for (int v = 0; v < nvar; ++v)
              differ += full->flux[d][v][f / 9][f / 3 % 3][f % 3][l] != part->flux[d][v][f / 9][f / 3 % 3][f % 3][l];
            for (int t = 0; t < 2; ++t)
              differ += full->tmp[d][t][f / 9][f / 3 % 3][f % 3][l] != part->tmp[d][t][f / 9][f / 3 % 3][f % 3][l];
          }
      EXPECT_EQ(differ, 0) << slope << scheme;
    }
  }
}

}  // namespace
}  // namespace korvel
