// Unit scales, file-name numbers and proper time.
#include <gtest/gtest.h>

#include "amr/records.hpp"
#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"

namespace korvel {
namespace {

struct Scales {
  double l, t, d, v, nH, T2;
};
Scales get_units() {
  Scales s{};
  units(s.l, s.t, s.d, s.v, s.nH, s.T2);
  return s;
}

// Every case starts from the default records, also when run in one process.
class Units : public testing::Test {
 protected:
  void SetUp() override {
    reset_records();
  }
};

// Hydrogen mass fraction 0.76 as a 4-byte real, over the proton mass.
constexpr double x_over_mp = 0.7599999904632568 / 1.66e-24;

TEST_F(Units, CosmologicalScales) {
  amr_parameters.cosmo = true;
  auto& a = amr_commons;
  a.aexp = 1.0;
  a.h0 = 70.0;
  a.omega_m = 0.3;
  a.boxlen_ini = 100.0;
  const Scales s = get_units();
  EXPECT_DOUBLE_EQ(s.d, 0.3 * 1.88e-29 * 0.49);
  EXPECT_DOUBLE_EQ(s.t, 3.08e24 / 7e6);             // 4.4e17 s
  EXPECT_DOUBLE_EQ(s.l, 100.0 * 3.08e24 / 0.7);     // 4.4e26 cm
  EXPECT_DOUBLE_EQ(s.v, 1e9);                       // l / t
  EXPECT_DOUBLE_EQ(s.T2, 1e18 * 1.66e-24 / 1.38062e-16);
  EXPECT_DOUBLE_EQ(s.nH, x_over_mp * 0.3 * 1.88e-29 * 0.49);

  // Comoving scalings: density a^-3, time a^2, length a.
  a.aexp = 0.5;
  const Scales h = get_units();
  EXPECT_DOUBLE_EQ(h.d, 8 * s.d);
  EXPECT_DOUBLE_EQ(h.t, 0.25 * s.t);
  EXPECT_DOUBLE_EQ(h.l, 0.5 * s.l);
  EXPECT_DOUBLE_EQ(h.v, 2 * s.v);
}

TEST_F(Units, NonCosmologicalScales) {
  Scales s = get_units();
  EXPECT_EQ(s.d, 1.0);
  EXPECT_EQ(s.t, 1.0);
  EXPECT_EQ(s.l, 1.0);
  EXPECT_EQ(s.v, 1.0);
  EXPECT_EQ(s.T2, 1.2023583607364808e-8);
  EXPECT_DOUBLE_EQ(s.nH, x_over_mp);

  amr_commons.units_density = 2.0;
  amr_commons.units_time = 4.0;
  amr_commons.units_length = 8.0;
  s = get_units();
  EXPECT_EQ(s.d, 2.0);
  EXPECT_EQ(s.t, 4.0);
  EXPECT_EQ(s.l, 8.0);
  EXPECT_EQ(s.v, 2.0);
  EXPECT_DOUBLE_EQ(s.T2, 4 * 1.2023583607364808e-8);
  EXPECT_DOUBLE_EQ(s.nH, 2 * x_over_mp);
}

TEST_F(Units, TitleDigits) {
  const struct {
    int n;
    const char* text;
  } cases[] = {{0, "00000"},       {7, "00007"},         {345, "00345"},    {1000, "01000"},
               {99999, "99999"},   {100000, "100000"},   {1234567, "1234567"}};
  for (const auto& c : cases) EXPECT_EQ(title(c.n), c.text) << c.n;
}

TEST(UnitsDeathTest, TitleOfNegativeNumberAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(title(-1), "");
}

// Friedmann-like tables with entries 0..3: tau = 0, -1, -2, -3 and
// t = 0, -0.5, -1.2, -2.
void small_tables() {
  auto& a = amr_commons;
  a.n_frw = 3;
  a.tau_frw.resize_bounds(0, 3);
  a.t_frw.resize_bounds(0, 3);
  const double tau[] = {0, -1, -2, -3}, t[] = {0, -0.5, -1.2, -2.0};
  for (int i = 0; i <= 3; ++i) {
    a.tau_frw(i) = tau[i];
    a.t_frw(i) = t[i];
  }
}

TEST_F(Units, ProperTime) {
  double tp = 1.0;
  getpropertime(-2.5, tp);  // no cosmology: tau itself
  EXPECT_EQ(tp, -2.5);

  amr_parameters.cosmo = true;
  small_tables();
  getpropertime(0.0, tp);
  EXPECT_EQ(tp, 0.0);
  // Inside the tables: linear between the bracketing entries.
  const struct {
    double tau, t;
  } cases[] = {{-0.5, -0.25}, {-1.0, -0.5}, {-1.5, -0.85}, {-2.75, -1.8},
               // before the start: extrapolated from the last pair, slope 0.8
               {-4.0, -2.8}, {-5.0, -3.6}};
  for (const auto& c : cases) {
    getpropertime(c.tau, tp);
    EXPECT_NEAR(tp, c.t, 1e-14) << c.tau;
  }
}

}  // namespace
}  // namespace korvel
