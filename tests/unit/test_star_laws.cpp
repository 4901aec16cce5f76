// The star-formation laws as functions of a cell's values, the error
// function they use, and the star count kept at the gas cap.
#include <gtest/gtest.h>

#include <cmath>

#include "stars/star_formation.hpp"
#include "stars/star_laws.hpp"

using namespace korvel;

// The eight-term rational approximation is good to about 1e-9 absolute
// where the tail correction is on, and exact to rounding beyond it.
TEST(StarLaws, ErfcMatchesTheLibrary) {
  for (double x : {-3.0, -1.2, -0.3, 0.0, 0.1, 0.5, 1.0, 2.0, 3.7, 6.2, 9.0})
    EXPECT_NEAR(erfc_pre_f08(x), std::erfc(x), 1e-8 * std::max(1.0, std::erfc(x))) << x;
}

namespace {

SfLawInput cell() {
  SfLawInput in;
  in.eps_star = 0.02;
  in.sigma2 = 4.0;
  in.sig2 = 4.0;
  in.cs2 = 1.0;
  in.d = 10.0;
  in.dx_loc = 0.5;
  in.factg = 1.0;
  in.tstar = 0.5427 / std::sqrt(10.0);
  in.pcomp = 1.0;
  in.lapld = -1.0;
  return in;
}

// The multi-free-fall efficiency written out with the library's erfc.
double mff_reference(double c, const SfLawInput& in) {
  const double b2 = 1.0;  // pcomp = 1: purely compressive forcing
  const double m2 = in.sig2 / in.cs2;
  const double sigs = std::log(1.0 + b2 * m2);
  const double alpha0 = 5.0 * in.sig2 / (M_PI * in.factg * in.d * in.dx_loc * in.dx_loc);
  const double scrit = std::log(alpha0 * c * m2);
  const double x = (sigs - scrit) / std::sqrt(2.0 * sigs);
  return 0.5 * (1.0 + std::erf(x)) * in.eps_star * 0.49 * std::exp(0.375 * sigs);
}

}  // namespace

TEST(StarLaws, EfficiencyOfEachLaw) {
  const SfLawInput in = cell();
  EXPECT_EQ(sf_law(0, in).sfr_ff, 0.02);
  EXPECT_NEAR(sf_law(1, in).sfr_ff, mff_reference(0.07125854182466192, in), 1e-9);
  EXPECT_NEAR(sf_law(2, in).sfr_ff, mff_reference(0.07120841504579567, in), 1e-9);
  EXPECT_NE(sf_law(1, in).sfr_ff, sf_law(2, in).sfr_ff);

  // Law 3: bound (alpha = (16 + 0.1) / (4 pi 10) < 1) and converging.
  EXPECT_TRUE(sf_law(3, in).ok);
  EXPECT_EQ(sf_law(3, in).sfr_ff, 0.02);
  SfLawInput diverging = in;
  diverging.lapld = 0.0;
  EXPECT_FALSE(sf_law(3, diverging).ok);
  SfLawInput unbound = in;
  unbound.sigma2 = 200.0;  // alpha = 800 / 125.7
  EXPECT_FALSE(sf_law(3, unbound).ok);
  EXPECT_EQ(sf_law(3, unbound).sfr_ff, 0.0);

  // Law 4 without turbulence: t_dyn = dx / (2 cs).
  SfLawInput still = in;
  still.sig2 = 0.0;
  EXPECT_NEAR(sf_law(4, still).sfr_ff, 0.02 * std::exp(-1.6 * in.tstar / (0.5 / 2.0)), 1e-8);

  // Law 5: weak divergence and curl against gravity.
  SfLawInput calm = in;
  calm.divv = 1.0;
  calm.curlv = 2.0;  // 0.5 * 5 / 10 < 1
  EXPECT_TRUE(sf_law(5, calm).ok);
  SfLawInput stirred = calm;
  stirred.curlv = 5.0;  // 0.5 * 26 / 10 > 1
  EXPECT_FALSE(sf_law(5, stirred).ok);

  // eps_star = 0 forms nothing under any law.
  SfLawInput none = in;
  none.eps_star = 0.0;
  for (int m = 0; m <= 5; ++m) EXPECT_EQ(sf_law(m, none).sfr_ff, 0.0) << m;
}

// Compressive fraction 1/3 takes the fixed forcing b^2 = 4/9.
TEST(StarLaws, ThirdCompressiveForcing) {
  SfLawInput in = cell();
  in.pcomp = 1.0 / 3.0;
  const double third = multi_free_fall(0.07, in);
  in.pcomp = 0.3333334;
  EXPECT_NEAR(multi_free_fall(0.07, in), third, 1e-6 * third);
}

// Stars kept from a draw: n mstar (1 + f_w) at most half the cell's gas.
TEST(StarLaws, CapKeepsHalfTheGas) {
  struct Case {
    std::int32_t n;
    double mstar, mcell, f_w;
    std::int32_t kept;
  };
  const Case cases[] = {
      {5, 1.0, 4.0, 0.0, 2},  // 3 star masses lost
      {2, 1.0, 4.0, 0.0, 2},  // exactly half
      {5, 1.0, 4.0, 1.0, 1},
      {1, 1.0, 4.0, 1.5, 0},
      {7, 0.1, 100.0, 0.0, 7},
      {3, 1.0, std::nan(""), 0.0, 0},  // no gas mass to keep stars of
      {3, std::nan(""), 4.0, 0.0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(capped_star_count(c.n, c.mstar, c.mcell, c.f_w), c.kept) << c.n << " " << c.f_w;
}
