// Riemann solvers of the gas kernel: fluxes of simple states that follow
// from the Euler equations, and the star pressure of the two-shock solver
// against an independent exact solution.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "hydro/hydro_parameters.hpp"
#include "hydro/riemann.hpp"
#include "support/exact_riemann.hpp"

namespace korvel {
namespace {

using Solver = void (*)(RiemannBlock&, int);
struct Named {
  const char* name;
  Solver f;
};
const Named kSolvers[] = {{"exact", riemann_approx},
                          {"acoustic", riemann_acoustic},
                          {"llf", riemann_llf},
                          {"hll", riemann_hll},
                          {"hllc", riemann_hllc}};

void set_face(RiemannBlock& b, int l, const double (&q1)[5], const double (&q2)[5]) {
  for (int c = 0; c < 5; ++c) {
    b.ql[c][l] = q1[c];
    b.qr[c][l] = q2[c];
  }
}

// Physical flux of (rho, u, p, v, w), the columns of fgdnv.
void euler_flux(const double (&q)[5], double gamma, double (&f)[6]) {
  const double r = q[0], u = q[1], p = q[2], v = q[3], w = q[4];
  const double e = p / (gamma - 1.0);
  const double E = e + 0.5 * r * (u * u + v * v + w * w);
  f[0] = r * u;
  f[1] = r * u * u + p;
  f[2] = (E + p) * u;
  f[3] = r * u * v;
  f[4] = r * u * w;
  f[5] = u * e;
}

TEST(Riemann, StatesAtRestGiveOnlyThePressureFlux) {
  for (const auto& s : kSolvers) {
    RiemannBlock b{};
    set_face(b, 0, {1.3, 0.0, 2.5, 0.7, -0.4}, {1.3, 0.0, 2.5, 0.7, -0.4});
    s.f(b, 1);
    EXPECT_EQ(b.fg[kf_mass][0], 0.0) << s.name;
    EXPECT_NEAR(b.fg[kf_mom][0], 2.5, 1e-14) << s.name;
    EXPECT_EQ(b.fg[kf_ener][0], 0.0) << s.name;
    EXPECT_EQ(b.fg[kf_mt1][0], 0.0) << s.name;
    EXPECT_EQ(b.fg[kf_eint][0], 0.0) << s.name;
  }
}

TEST(Riemann, IdenticalMovingStatesGiveThePhysicalFlux) {
  // Subsonic and supersonic flow: every solver reproduces the exact flux of
  // a uniform state (consistency), to rounding.
  for (double u : {0.3, -0.6, 3.0, -4.0}) {
    const double q[5] = {0.8, u, 1.1, 0.2, -0.5};
    double f[6];
    euler_flux(q, 1.4, f);
    for (const auto& s : kSolvers) {
      RiemannBlock b{};
      set_face(b, 0, q, q);
      s.f(b, 1);
      for (int c = 0; c < 6; ++c) EXPECT_NEAR(b.fg[c][0], f[c], 1e-13 * (1.0 + std::fabs(f[c]))) << s.name << " col " << c;
    }
  }
}

TEST(Riemann, HllIsUpwindForSupersonicFlow) {
  const double ql[5] = {1.0, 5.0, 1.0, 0.1, 0.2}, qr[5] = {0.5, 4.0, 0.3, -0.1, 0.0};
  double f[6];
  euler_flux(ql, 1.4, f);
  RiemannBlock b{};
  set_face(b, 0, ql, qr);
  riemann_hll(b, 1);
  for (int c = 0; c < 6; ++c) EXPECT_NEAR(b.fg[c][0], f[c], 1e-13 * (1.0 + std::fabs(f[c])));
}

TEST(Riemann, HllcZeroContactSpeedTakesTheRightTangentials) {
  // Symmetric collision: ustar is exactly 0, so the right star state and the
  // right tangential velocities carry the (zero) mass flux.
  RiemannBlock b{};
  set_face(b, 0, {1.0, 1.0, 1.0, 3.0, 4.0}, {1.0, -1.0, 1.0, -3.0, -4.0});
  riemann_hllc(b, 1);
  EXPECT_EQ(b.fg[kf_mass][0], 0.0);
  EXPECT_EQ(b.fg[kf_mt1][0], 0.0);
}

TEST(Riemann, TwoShockStarPressureMatchesTheExactSolution) {
  // With two shocks the two-shock solver is exact: in a symmetric collision
  // the face sits at the contact (u* = 0), the normal-momentum flux is p*.
  // Tolerance: the iteration stops at a relative change of 1e-6, and Newton
  // convergence is quadratic, so p* is far better than 1e-6.
  for (double u : {0.5, 2.0, 10.0}) {
    exact::Riemann ref({1.0, u, 1.0}, {1.0, -u, 1.0}, 1.4);
    RiemannBlock b{};
    set_face(b, 0, {1.0, u, 1.0, 0.0, 0.0}, {1.0, -u, 1.0, 0.0, 0.0});
    riemann_approx(b, 1);
    EXPECT_NEAR(b.fg[kf_mom][0], ref.pstar(), 1e-8 * ref.pstar()) << u;
  }
}

TEST(Riemann, TwoShockSolverKeepsThePressurePositiveInStrongRarefactions) {
  // Toro's test 2 (the "123" problem): the first guess and the iterates stop
  // at zero pressure; the flux stays finite.
  RiemannBlock b{};
  set_face(b, 0, {1.0, -20.0, 0.4, 0.0, 0.0}, {1.0, 20.0, 0.4, 0.0, 0.0});
  riemann_approx(b, 1);
  for (int c = 0; c < 6; ++c) EXPECT_TRUE(std::isfinite(b.fg[c][0]));
  EXPECT_GE(b.fg[kf_mom][0], 0.0);
}

TEST(Riemann, NoFaceIsTouchedWithAnEmptyBlock) {
  for (const auto& s : kSolvers) {
    RiemannBlock b{};
    b.fg[0][0] = 42.0;
    s.f(b, 0);
    EXPECT_EQ(b.fg[0][0], 42.0) << s.name;
  }
}

TEST(Riemann, NamesResolveOnlyToTheFiveSolvers) {
  Riemann r;
  EXPECT_TRUE(riemann_from_name("hllc      ", r));
  EXPECT_EQ(r, Riemann::hllc);
  EXPECT_TRUE(riemann_from_name("hll", r));
  EXPECT_EQ(r, Riemann::hll);
  EXPECT_FALSE(riemann_from_name("roe", r));
  EXPECT_FALSE(riemann_from_name("HLLC", r));
}

}  // namespace
}  // namespace korvel
