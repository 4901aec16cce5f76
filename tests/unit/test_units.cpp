// Unit scales, file-name numbers and proper time.
#include <gtest/gtest.h>

#include <cmath>

#include "control/records.hpp"
#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/units.hpp"
#include "util/constants.hpp"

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

// The rounded and single-precision constants are what their comments say
// they are: a retyped digit shows here.
TEST(Constants, RoundedFormsMatchTheirDerivation) {
  namespace c = constants;
  const double xmin = double(0.01f);
  // The solar mass of 2e33 g over the year of 365 days of 86400 s.
  const double msun_per_year = 2e33 / (365.0 * 86400.0);
  const double pi_single = double(3.1415926f);
  struct Case {
    const char* name;
    double value, derived;
  };
  for (const Case& k : {Case{"ln_100", c::ln_100, -std::log(xmin)}, Case{"ln_200", c::ln_200, std::log(2.0 / xmin)},
                        Case{"3/(8 pi), pi = 3.14159265", c::three_over_8pi, 3.0 / (8.0 * 3.14159265)},
                        Case{"3/(8 pi), pi = 3.1415926f", c::three_over_8pi_single_pi, 3.0 / (8.0 * pi_single)},
                        Case{"4 pi G", c::four_pi_g_single_pi, 4.0 * double(3.1415926f) * 6.67e-8},
                        Case{"eps sigma_T c", c::eps_sigma_t_c, double(0.1f) * 6.652e-25 * 3e10},
                        Case{"Msun per year", c::solar_mass_per_year, msun_per_year},
                        Case{"4 pi single", c::four_pi_single, double(4.0f * 3.1415926f)},
                        Case{"degrees", c::deg_to_rad, std::acos(-1.0) / 180.0}}) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.value, k.derived);
  }
  // Each rounded value stays close to the exact one it stands for: pi cut
  // after nine digits is 3.6e-9 low, which raises 3/(8 pi) by 1.4e-10.
  EXPECT_NEAR(c::ln_100, std::log(100.0), 3e-8);
  EXPECT_NEAR(c::three_over_8pi, 3.0 / (8.0 * std::acos(-1.0)), 2e-10);
  EXPECT_NEAR(c::three_over_8pi_single_pi, 3.0 / (8.0 * std::acos(-1.0)), 1e-8);
  EXPECT_NEAR(c::deg_to_rad_single, c::deg_to_rad, 1e-9);
  EXPECT_EQ(c::days_per_year * c::hours_per_day * c::seconds_per_hour, c::year_365);
}

// The star-formation threshold: n_star, in a cosmological run at least
// del_star times the mean baryon density in hydrogen atoms per cm^3; and G
// in code units, 1 or 3/(8 pi) Omega_m a.
TEST_F(Units, StarThresholdAndGravityConstant) {
  auto& ph = physics_parameters;
  auto& a = amr_commons;
  ph.n_star = -2.0;
  EXPECT_EQ(star_density_threshold(ph.n_star, ph.del_star), -2.0);
  EXPECT_EQ(gravity_constant(0.25), 1.0);

  amr_parameters.cosmo = true;
  a.h0 = 70.0;
  a.aexp = 0.5;
  a.omega_m = 0.3;
  a.omega_b = 0.045;
  ph.del_star = 200.0;
  // 200 0.045 rho_c(h = 0.7) / a^3 X / m_H, about 0.0075 per cm^3.
  const double mean200 = 200.0 * 0.045 * 1.88e-29 * 0.49 / 0.125 * 0.7599999904632568 / 1.66e-24;
  EXPECT_NEAR(star_density_threshold(ph.n_star, ph.del_star), mean200, 1e-13 * mean200);
  ph.n_star = 0.1;
  EXPECT_EQ(star_density_threshold(ph.n_star, ph.del_star), 0.1);
  EXPECT_DOUBLE_EQ(gravity_constant(0.25), 0.25 * 0.3 * 0.5);
}

TEST_F(Units, NonCosmologicalScales) {
  Scales s = get_units();
  EXPECT_EQ(s.d, 1.0);
  EXPECT_EQ(s.t, 1.0);
  EXPECT_EQ(s.l, 1.0);
  EXPECT_EQ(s.v, 1.0);
  // m_H / k_B in K s^2/cm^2: 1.66e-24 g over 1.38062e-16 erg/K.
  EXPECT_EQ(s.T2, 1.66e-24 / 1.38062e-16);
  EXPECT_DOUBLE_EQ(s.nH, x_over_mp);

  amr_commons.units_density = 2.0;
  amr_commons.units_time = 4.0;
  amr_commons.units_length = 8.0;
  s = get_units();
  EXPECT_EQ(s.d, 2.0);
  EXPECT_EQ(s.t, 4.0);
  EXPECT_EQ(s.l, 8.0);
  EXPECT_EQ(s.v, 2.0);
  EXPECT_DOUBLE_EQ(s.T2, 4 * 1.66e-24 / 1.38062e-16);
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
