// A sink's own step: the density profile of isothermal Bondi flow against
// the test's own solution of the Bondi problem, the kick and drift of
// sinks, and growth without gas.
#include <gtest/gtest.h>

#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "particles/pm_parameters.hpp"
#include "sinks/sink_accretion.hpp"
#include "sinks/sink_commons.hpp"
#include "sinks/sink_forces.hpp"
#include "sinks/sink_growth.hpp"
#include "sinks/sink_init.hpp"
#include "support/sink_list.hpp"

using namespace korvel;

namespace {

// Density of isothermal Bondi flow (c_s = G M = 1, x in Bondi radii) on the
// transonic branch: alpha u x^2 = e^1.5 / 4 and u^2/2 + ln alpha = 1/x. The
// second equation in ln alpha, with u = lambda / (alpha x^2), has two roots
// on either side of u = 1: the supersonic one inside the sonic point x = 1/2,
// the subsonic one outside. Bisection on ln alpha.
double bondi_solution(double x) {
  const double lambda = std::exp(1.5) / 4.0;
  const double lstar = std::log(lambda / (x * x));  // u = 1 here
  auto g = [&](double la) {
    const double u = lambda / (std::exp(la) * x * x);
    return 0.5 * u * u + la - 1.0 / x;
  };
  double lo, hi;
  if (x < 0.5) {
    lo = lstar - 200.0;  // g > 0 (u huge)
    hi = lstar;          // g <= 0 at the minimum
  } else {
    lo = lstar;
    hi = lstar + 200.0;
  }
  for (int k = 0; k < 200; ++k) {
    const double mid = 0.5 * (lo + hi);
    const bool below = g(mid) < 0.0;
    if (x < 0.5 ? below : !below)
      hi = mid;
    else
      lo = mid;
  }
  return std::exp(0.5 * (lo + hi));
}

}  // namespace

TEST(BondiAlpha, MatchesTheTransonicSolution) {
  // On the 51 table nodes the table holds the solution to 6 digits.
  // x = 2 itself already takes exp(1/x): the last node is approached from below.
  for (int k = 0; k <= 50; ++k) {
    const double x = k < 50 ? 0.01 * std::pow(200.0, k / 50.0) : std::nextafter(2.0, 0.0);
    EXPECT_NEAR(bondi_alpha(x) / bondi_solution(x), 1.0, 1e-5) << "node " << k << " x = " << x;
  }
  // Between nodes the power law stays within the curvature of the profile.
  for (double x = 0.0123; x < 2.0; x *= 1.37) EXPECT_NEAR(bondi_alpha(x) / bondi_solution(x), 1.0, 2e-3) << x;
  // Beyond the table exp(1/x) neglects u^2/2 = lambda^2/(2 x^4): 1.5% at x = 2.
  for (double x : {2.0, 3.0, 10.0}) EXPECT_NEAR(bondi_alpha(x) / bondi_solution(x), 1.0, 0.015) << x;
  EXPECT_EQ(bondi_alpha(2.0), std::exp(0.5));
  // A NaN has no table entry: it comes back rather than indexing the table.
  EXPECT_TRUE(std::isnan(bondi_alpha(std::nan(""))));
}

TEST_F(Sinks, KickAndDrift) {
  allocate_sinks();
  auto& s = sink_commons;
  auto& a = amr_commons;
  const int l = 4;
  a.dtnew(l) = 0.1;
  a.dtold(l) = 0.3;
  s.ncloud_sink = 4;
  // Sink 1: ordinary, new-born: half a step of the mean cloud force.
  add(1.0, {0.5, 0.5, 0.5}, {1.0, 0.0, 0.0});
  s.new_born(1) = 1;
  s.fsink_partial(1, 1, 3) = 8.0;  // cloud sums of levels 3 and 5
  s.fsink_partial(1, 1, 5) = 4.0;
  // Sinks 2 and 3: direct-force, unsoftened, at the same place: no force
  // between them (no 0/0), and a step of (previous + current) / 2.
  add(1.0, {0.2, 0.2, 0.2}, {0.0, 1.0, 0.0});
  add(1.0, {0.2, 0.2, 0.2}, {0.0, 0.0, 0.0});
  s.direct_force_sink(2) = s.direct_force_sink(3) = 1;
  s.fsink_partial(2, 2, 4) = 2.0;
  s.ssoft = 0.0;
  s.sinkint_level = l;
  update_sink(l);
  EXPECT_DOUBLE_EQ(s.vsink(1, 1), 1.0 + 12.0 / 4.0 * 0.05);
  EXPECT_DOUBLE_EQ(s.xsink(1, 1), 0.5 + s.vsink(1, 1) * 0.1);
  EXPECT_DOUBLE_EQ(s.vsink(2, 2), 1.0 + 2.0 * 0.2);
  EXPECT_EQ(s.vsink(3, 1), 0.0);
  EXPECT_EQ(s.vsnew(2, 2, l), s.vsink(2, 2));
  EXPECT_FALSE(s.new_born(1));
  EXPECT_EQ(s.sinkint_level, l);
  // Softened pair 0.1 apart: G m d / (d^2 + ssoft^2)^1.5 towards each other.
  for (int d = 1; d <= 3; ++d) s.xsink(2, d) = s.xsink(3, d) = 0.2;
  s.xsink(3, 1) = 0.3;
  s.ssoft = 0.05;
  for (int i = 1; i <= 3; ++i)
    for (int d = 1; d <= 3; ++d) s.fsink(i, d) = 0.0;
  f_sink_sink();
  EXPECT_DOUBLE_EQ(s.fsink(2, 1), 0.1 / std::pow(0.0125, 1.5));
  EXPECT_DOUBLE_EQ(s.fsink(3, 1), -0.1 / std::pow(0.0125, 1.5));
  EXPECT_EQ(s.fsink(1, 1), 0.0);
}

TEST_F(Sinks, GrowthWithoutGasLeavesSinksInPlace) {
  allocate_sinks();
  auto& s = sink_commons;
  amr_commons.numbtot.resize(10, amr_parameters.nlevelmax);
  pm_parameters.accretion_scheme = "bondi";
  pm_parameters.accretion = AccretionScheme::bondi;
  // A massless sink that takes nothing keeps its place (no 0/0), and the
  // jumps of its clouds stay unchanged.
  add(0.0, {0.25, 0.5, 0.75}, {1.0, 2.0, 3.0});
  s.sink_jump(1, 2, 4) = 0.125;
  grow_sink(amr_parameters.nlevelmax, false);
  EXPECT_EQ(s.xsink(1, 1), 0.25);
  EXPECT_EQ(s.xsink(1, 3), 0.75);
  EXPECT_EQ(s.vsink(1, 2), 2.0);
  EXPECT_EQ(s.msink(1), 0.0);
  EXPECT_EQ(s.sink_jump(1, 2, 4), 0.125);
  EXPECT_EQ(s.sink_jump(1, 1, 4), 0.0);
}
