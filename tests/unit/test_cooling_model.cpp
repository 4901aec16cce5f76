// Set-up of the cooling model: model selection and settings, the neutral
// start of the single-cell history, and the refusals, which print their
// lines and end the run with status 1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>

#include "hydro/cooling_commons.hpp"
#include "hydro/cooling_model.hpp"

using namespace korvel;

TEST(CoolingModel, SelectionAndSettings) {
  cooling_commons = {};
  double t2 = 0.0;
  // -1 keeps the initial model (6); j0in 0 is taken (>= 0); with no step
  // between astart and astart_sim the gas is the neutral background:
  // 2.726/aexp/1.2195 K.
  set_model(-1, 0.0, 3e-28, 0.5, -1.0, 7.0, 0, 0, 0.7, 0.04, 0.3, 0.7, 5e-4, t2);
  const auto& c = cooling_commons;
  EXPECT_EQ(c.uv.model, UvModel::courty);
  EXPECT_EQ(c.uv.j0in, 0.0);
  EXPECT_EQ(c.uv.j0min, 3e-28);
  EXPECT_FALSE(c.uv.high_z_realistic_ne);
  EXPECT_EQ(c.uv.alpha, 0.5);
  EXPECT_EQ(c.uv.normfacj0, double(0.74627f));
  EXPECT_EQ(c.uv.zreioniz, 7.0);
  EXPECT_EQ(c.factors.dumfac_ion, 1.0);
  EXPECT_EQ(c.factors.dumfac_rec, 1.0);
  EXPECT_NEAR(t2, 2.726 / 5e-4 / 1.2195, 1e-9 * t2);
  // 2 selects the power-law model; realistic_ne 1 scales j0min_ref.
  set_model(2, 1e-22, 5e-26, -1.0, -1.0, -1.0, 1, 1, 0.7, 0.04, 0.3, 0.7, double(1e-4f), t2);
  EXPECT_EQ(c.uv.model, UvModel::theuns);
  EXPECT_TRUE(c.uv.high_z_realistic_ne);
  EXPECT_EQ(c.uv.j0min_ref, 5e-26);
  EXPECT_EQ(c.factors.dumfac_ion, 2.0);
  EXPECT_EQ(c.factors.dumfac_rec, 0.75);
  EXPECT_NEAR(t2, 2.726 / double(1e-4f) / 1.2195, 1e-9 * t2);  // about 22353 K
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
