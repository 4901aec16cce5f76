// Riemann solvers of the gas kernel: fluxes of simple states that follow
// from the Euler equations, the star pressure of the two-shock solver
// against an independent exact solution, the contact of HLLC, and faces of
// a block solved each on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "hydro/hydro_parameters.hpp"
#include "hydro/riemann.hpp"
#include "support/exact_riemann.hpp"

namespace korvel {
namespace {

using Solver = void (*)(RiemannBlock&, int, RiemannConsts);
struct Named {
  const char* name;
  Solver f;
};
const Named kSolvers[] = {{"exact", riemann_approx},
                          {"acoustic", riemann_acoustic},
                          {"llf", riemann_llf},
                          {"hll", riemann_hll},
                          {"hllc", riemann_hllc}};

// The constants of the default gas settings (gamma = 1.4).
const RiemannConsts kConsts = riemann_consts(HydroParameters{});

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
    s.f(b, 1, kConsts);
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
      s.f(b, 1, kConsts);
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
  riemann_hll(b, 1, kConsts);
  for (int c = 0; c < 6; ++c) EXPECT_NEAR(b.fg[c][0], f[c], 1e-13 * (1.0 + std::fabs(f[c])));
}

TEST(Riemann, HllcZeroContactSpeedTakesTheRightTangentials) {
  // Symmetric collision: ustar is exactly 0, so the right star state and the
  // right tangential velocities carry the (zero) mass flux.
  RiemannBlock b{};
  set_face(b, 0, {1.0, 1.0, 1.0, 3.0, 4.0}, {1.0, -1.0, 1.0, -3.0, -4.0});
  riemann_hllc(b, 1, kConsts);
  EXPECT_EQ(b.fg[kf_mass][0], 0.0);
  EXPECT_EQ(b.fg[kf_mt1][0], 0.0);
}

TEST(Riemann, HllcKeepsAnIsolatedContactWhereHllSmearsIt) {
  // Equal pressure and normal velocity on both sides, a jump in density and
  // in the tangential velocities: an isolated contact. HLLC resolves it, its
  // flux is the upwind state's physical flux (at rest exactly the pressure
  // term, no mass through the face); HLL has no contact wave and diffuses
  // mass down the density jump, by about c * (rho_L - rho_R) / 2 ~ 2 here.
  for (double u : {0.0, 0.4, -0.4}) {
    const double ql[5] = {1.0, u, 2.5, 0.7, -0.2}, qr[5] = {0.125, u, 2.5, -0.3, 0.4};
    double f[6];
    euler_flux(u >= 0.0 ? ql : qr, 1.4, f);
    RiemannBlock hllc{}, hll{};
    set_face(hllc, 0, ql, qr);
    set_face(hll, 0, ql, qr);
    riemann_hllc(hllc, 1, kConsts);
    riemann_hll(hll, 1, kConsts);
    // Tolerance: the star state is the upwind one to rounding (a few ulp).
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(hllc.fg[c][0], f[c], 1e-14 * (1.0 + std::fabs(f[c]))) << u << " col " << c;
    if (u == 0.0) {
      for (int c : {kf_mass, kf_ener, kf_mt1, kf_mt2, kf_eint}) EXPECT_EQ(hllc.fg[c][0], 0.0) << "col " << c;
    }
    EXPECT_GT(std::fabs(hll.fg[kf_mass][0] - f[kf_mass]), 0.5) << u;
  }
}

TEST(Riemann, EverySlotOfABlockIsSolvedOnItsOwn) {
  // A different face in each of the 32 slots: subsonic and supersonic flow
  // either way, shocks, rarefactions, contacts and shear. Every slot must
  // give what the solver gives for a block holding that face alone (in
  // every slot, so both take the same code path): bit for bit, or a slot
  // has read another's state or the faces were coupled (a reduction over
  // the block, a shared iteration count).
  RiemannBlock mixed{};
  for (int l = 0; l < nvector; ++l) {
    const double x = l;
    const double q1[5] = {1.0 + 0.8 * std::sin(1.3 * x), 3.0 * std::sin(0.7 * x + 1.0),
                          1.0 + 0.9 * std::sin(2.1 * x + 0.5), std::cos(x), std::sin(1.7 * x)};
    const double q2[5] = {1.0 + 0.8 * std::cos(0.9 * x + 2.0), 3.0 * std::cos(1.1 * x),
                          1.0 + 0.9 * std::cos(1.9 * x), std::sin(2.3 * x), std::cos(0.4 * x)};
    set_face(mixed, l, q1, q2);
  }
  for (const auto& s : kSolvers) {
    RiemannBlock b = mixed;
    s.f(b, nvector, kConsts);
    for (int l = 0; l < nvector; ++l) {
      RiemannBlock alone{};
      for (int m = 0; m < nvector; ++m)
        for (int c = 0; c < nq_face; ++c) {
          alone.ql[c][m] = mixed.ql[c][l];
          alone.qr[c][m] = mixed.qr[c][l];
        }
      s.f(alone, nvector, kConsts);
      for (int c = 0; c < nf_face; ++c) EXPECT_EQ(b.fg[c][l], alone.fg[c][l]) << s.name << " slot " << l << " col " << c;
    }
  }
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
    riemann_approx(b, 1, kConsts);
    EXPECT_NEAR(b.fg[kf_mom][0], ref.pstar(), 1e-8 * ref.pstar()) << u;
  }
}

TEST(Riemann, TwoShockSolverKeepsThePressurePositiveInStrongRarefactions) {
  // Toro's test 2 (the "123" problem): the first guess and the iterates stop
  // at zero pressure; the flux stays finite.
  RiemannBlock b{};
  set_face(b, 0, {1.0, -20.0, 0.4, 0.0, 0.0}, {1.0, 20.0, 0.4, 0.0, 0.0});
  riemann_approx(b, 1, kConsts);
  for (int c = 0; c < 6; ++c) EXPECT_TRUE(std::isfinite(b.fg[c][0]));
  EXPECT_GE(b.fg[kf_mom][0], 0.0);
}

TEST(Riemann, NoFaceIsTouchedWithAnEmptyBlock) {
  for (const auto& s : kSolvers) {
    RiemannBlock b{};
    b.fg[0][0] = 42.0;
    s.f(b, 0, kConsts);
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
