// Set-up of the cooling model: what the settings do to the background, the
// neutral start of the single-cell history, and the refusals, which print
// their lines and end the run with status 1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>

#include "cooling/cooling_commons.hpp"
#include "cooling/cooling_model.hpp"
#include "cooling/uv_background.hpp"

using namespace korvel;

namespace {

// Photoionisation rate of HI under the background of cooling_commons.
double hi_rate(double aexp) {
  double t[3], h[3];
  set_rates(cooling_commons.uv, aexp, t, h);
  return t[0];
}

// HI rate of a power-law background of intensity j0 at the HI threshold and
// index alpha (Theuns et al. 1998, MNRAS 301, 478, appendix).
double power_law_hi_rate(double j0, double alpha) { return 1.26e10 * j0 / (3.0 + alpha); }

}  // namespace

// What the settings do to the background that follows: a given intensity,
// floor, spectral index and reionisation redshift set the rates, a negative
// one keeps the setting before. z = 3 (aexp 1/4) lies after reionisation at
// z = 7 with the full intensity; z = 8 (aexp 1/9) before it, with only the
// floor. Doubling intensity and floor doubles both rates only if the model,
// the index and the reionisation redshift were kept: the fitted default
// model ignores the intensity, an index of 1 changes 1/(3 + alpha), and
// reionisation at 8.5 switches the intensity on at z = 8.
TEST(CoolingModel, SettingsReachTheRates) {
  cooling_commons = {};
  const auto& c = cooling_commons;
  double t2 = 0.0;
  set_model(2, 1e-22, 1e-27, 0.5, -1.0, 7.0, 0, 0, 0.7, 0.04, 0.3, 0.7, 5e-4, t2);
  EXPECT_NEAR(hi_rate(0.25), power_law_hi_rate(1e-22, 0.5), 1e-12 * hi_rate(0.25));
  EXPECT_NEAR(hi_rate(1.0 / 9.0), power_law_hi_rate(1e-27, 0.5), 1e-12 * hi_rate(1.0 / 9.0));
  // With no step between the start of the history (5e-4 without realistic
  // electron densities) and astart_sim the gas is the neutral background:
  // T2 = 2.726/aexp/mu K with mu = 1.2195 for neutral primordial gas.
  EXPECT_NEAR(t2, 2.726 / 5e-4 / 1.2195, 1e-9 * t2);
  EXPECT_EQ(c.factors.dumfac_ion, 1.0);
  EXPECT_EQ(c.factors.dumfac_rec, 1.0);

  set_model(-1, 2e-22, 2e-27, -1.0, -1.0, -1.0, -1, 0, 0.7, 0.04, 0.3, 0.7, 5e-4, t2);
  EXPECT_NEAR(hi_rate(0.25), power_law_hi_rate(2e-22, 0.5), 1e-12 * hi_rate(0.25));
  EXPECT_NEAR(hi_rate(1.0 / 9.0), power_law_hi_rate(2e-27, 0.5), 1e-12 * hi_rate(1.0 / 9.0));
  EXPECT_EQ(c.factors.dumfac_ion, 1.0);  // correct_cooling -1 keeps the factors

  // An intensity of 0 is a setting (only negative ones are kept): after
  // reionisation the floor alone remains.
  set_model(-1, 0.0, -1.0, -1.0, -1.0, -1.0, 1, 0, 0.7, 0.04, 0.3, 0.7, 5e-4, t2);
  EXPECT_NEAR(hi_rate(0.25), power_law_hi_rate(2e-27, 0.5), 1e-12 * hi_rate(0.25));
  // correct_cooling 1 doubles collisional ionisation and takes 3/4 of the
  // recombination rates.
  EXPECT_EQ(c.factors.dumfac_ion, 2.0);
  EXPECT_EQ(c.factors.dumfac_rec, 0.75);

  // With realistic electron densities the floor given is the one at aexp_ref
  // (1e-4 in 4 bytes) and falls as aexp^-2, and the history starts there.
  const double aref = double(1e-4f);
  set_model(-1, -1.0, 5e-26, -1.0, -1.0, -1.0, -1, 1, 0.7, 0.04, 0.3, 0.7, aref, t2);
  const double floor = 5e-26 * (aref * 9.0) * (aref * 9.0);
  EXPECT_NEAR(hi_rate(1.0 / 9.0), power_law_hi_rate(floor, 0.5), 1e-12 * hi_rate(1.0 / 9.0));
  EXPECT_NEAR(t2, 2.726 / aref / 1.2195, 1e-9 * t2);  // about 22353 K
}

// H(z)/H0 of a flat and an open model.
TEST(CoolingModel, HubbleRate) {
  EXPECT_DOUBLE_EQ(hsurh0(1.0, 0.3, 0.7, 0.0), std::sqrt(0.3 * 8.0 + 0.7));
  EXPECT_DOUBLE_EQ(hsurh0(3.0, 0.5, 0.0, 0.5), std::sqrt(0.5 * 64.0 + 0.5 * 16.0));
}

TEST(CoolingModelDeathTest, RefusalsEndTheRun) {
  struct Case {
    int nmodel, correct, realistic;
    double astart_sim;
    const char* lines;
  };
  const Case cases[] = {
      {4, -1, 0, 0.1, " ERROR in set_model : wrong value of Nmodel\n Nmodel = +4\n"},
      {7, -1, 0, 0.1, " ERROR in set_model : wrong value of Nmodel\n Nmodel = +7\n"},
      {2, 3, 0, 0.1, " ERROR in set_model : wrong value of correct_cooling\n correct_cooling = +3\n"},
      {2, -1, 5, 0.1, " ERROR in set_model : wrong value of realistic_ne\n realistic_ne = +5\n"},
      {2, -1, 0, 1e-4,
       " ERROR in set_model : astart_sim is too small.\n astart     = +5\\.0+1E-004\n astart_sim = +1\\.0+E-004\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          double t2;
          set_model(c.nmodel, -1.0, -1.0, -1.0, -1.0, -1.0, c.correct, c.realistic, 0.7, 0.04, 0.3, 0.7,
                    c.astart_sim, t2);
        },
        testing::ExitedWithCode(1), c.lines);
  }
}
