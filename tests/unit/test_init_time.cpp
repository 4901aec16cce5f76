// Friedmann tables, the initial time and the linear growth functions,
// against analytic solutions and independent quadratures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>

#include "control/records.hpp"
#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/growth_factor.hpp"
#include "amr/physics_parameters.hpp"
#include "control/init_time.hpp"
#include "amr/units.hpp"
#include "hydro/hydro_commons.hpp"

namespace korvel {
namespace {

// A literal as an extended regular expression, for the death-test matcher.
std::string re(const std::string& s) {
  std::string r;
  for (char ch : s) {
    if (std::string_view(".[]{}()\\*+?^$|").find(ch) != std::string_view::npos) r += '\\';
    r += ch;
  }
  return r;
}

struct Tables {
  Array1<double> a, h, tau, t;
  explicit Tables(int n = 1000) {
    a.resize_bounds(0, n);
    h.resize_bounds(0, n);
    tau.resize_bounds(0, n);
    t.resize_bounds(0, n);
  }
};

Tables build(double om, double ol, double ok, double amin, int n = 1000) {
  Tables tb(n);
  friedman(om, ol, ok, 1e-6, amin, tb.a, tb.h, tb.tau, tb.t, n);
  return tb;
}

// Composite Simpson rule with n (even) intervals.
double simpson(const std::function<double(double)>& f, double lo, double hi, int n) {
  const double h = (hi - lo) / n;
  double s = f(lo) + f(hi);
  for (int k = 1; k < n; ++k) s += f(lo + k * h) * (k % 2 ? 4.0 : 2.0);
  return s * h / 3.0;
}

// In Einstein-de Sitter every conformal step multiplies a by exactly
// 1 - alpha (1 - alpha/2)^1.5, so the entry after s steps has ln a = s q.
// The proper-time integration follows its own a, which every step
// multiplies by 1 - alpha (1 - alpha/2)^-0.5: ln a = s q_t.
const double q_eds = std::log1p(-1e-6 * std::pow(1.0 - 0.5e-6, 1.5));
const double q_t_eds = std::log1p(-1e-6 * std::pow(1.0 - 0.5e-6, -0.5));

class FriedmannTest : public testing::Test {
 protected:
  void SetUp() override {
    reset_records();
  }
  template <class F>
  std::string output(F&& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }
};

// Einstein-de Sitter: a^(3/2) = 1 + (3/2) t, hence t = (2/3)(a^1.5 - 1);
// dtau = dt/a^2 = a^(-3/2) da, hence tau = -2 (a^-0.5 - 1), a = (1 - tau/2)^-2;
// and hexp = a^2 H/H0 = a^0.5.
TEST_F(FriedmannTest, EinsteinDeSitterTablesFollowTheAnalyticSolution) {
  const Tables tb = build(1.0, 0.0, 0.0, 0.1);
  EXPECT_EQ(tb.a(0), 1.0);
  EXPECT_EQ(tb.tau(0), 0.0);
  EXPECT_EQ(tb.t(0), 0.0);
  EXPECT_EQ(tb.h(0), 1.0);

  // About ln(10)/1e-6 steps, so an entry every 2302 steps.
  for (int i = 1; i < 1000; ++i) ASSERT_NEAR(std::log(tb.a(i)), i * 2302 * q_eds, 1e-9) << i;
  for (int i = 1; i <= 1000; ++i) {
    const double a = tb.a(i);
    ASSERT_NEAR(tb.tau(i), -2.0 * (1.0 / std::sqrt(a) - 1.0), 1e-9 * std::fabs(tb.tau(i))) << i;
    ASSERT_NEAR(a, std::pow(1.0 - tb.tau(i) / 2.0, -2.0), 1e-9 * a) << i;
    ASSERT_NEAR(tb.h(i), std::sqrt(a), 1e-12) << i;
    // The proper-time integration runs its own steps; after the same number
    // of steps its a differs from the conformal one by about N*alpha^2.
    ASSERT_NEAR(tb.t(i), 2.0 / 3.0 * (std::pow(a, 1.5) - 1.0), 1e-6) << i;
  }
  // The last entry holds the state one step below the starting factor.
  EXPECT_LT(tb.a(1000), 0.1);
  EXPECT_GT(tb.a(1000), 0.1 * (1.0 - 2e-6));
  EXPECT_GE(tb.a(999), 0.1);
  // Entry 1000 is the state after the last step N, the first with
  // N q < ln 0.1 (q_t falls faster, so the conformal a is the last to pass
  // 0.1): N = floor(ln 0.1 / q) + 1 = 2302586. The steps sum as geometric
  // series: the conformal step is dtau = alpha a^-0.5, so
  // tau_N = -alpha sum_{s<N} e^(-s q/2) = -alpha (e^(-N q/2) - 1) / (e^(-q/2) - 1);
  // the proper-time step is dt = alpha a^1.5, so
  // t_N = -alpha (1 - e^(1.5 N q_t)) / (1 - e^(1.5 q_t)); and hexp = a^0.5.
  // The tolerance is the round-off of N steps of a few roundings each, a
  // random walk of about sqrt(N) 4 2^-53 = 7e-13, with a margin of 14: 1e-11.
  const double alpha = 1e-6;
  const long long N = static_cast<long long>(std::floor(std::log(0.1) / q_eds)) + 1;
  ASSERT_EQ(N, 2302586);
  const double a_N = std::exp(N * q_eds);
  const double tau_N = -alpha * std::expm1(-N * q_eds / 2) / std::expm1(-q_eds / 2);
  const double t_N = -alpha * std::expm1(1.5 * N * q_t_eds) / std::expm1(1.5 * q_t_eds);
  const double rel = 1e-11;
  EXPECT_NEAR(tb.a(1000), a_N, rel * a_N);
  EXPECT_NEAR(tb.h(1000), std::sqrt(a_N), rel * std::sqrt(a_N));
  EXPECT_NEAR(tb.tau(1000), tau_N, rel * std::fabs(tau_N));
  EXPECT_NEAR(tb.t(1000), t_N, rel * std::fabs(t_N));
}

// Flat Lambda model: tau(a) = -int_a^1 da/(a^3 H), t(a) = -int_a^1 da/(a H),
// computed here by Simpson's rule in ln a.
TEST_F(FriedmannTest, FlatLambdaTablesMatchAQuadrature) {
  const double om = 0.3, ol = 0.7, ok = (1.0 - ol) - om;
  const Tables tb = build(om, ol, ok, 0.02);
  auto H = [&](double a) { return std::sqrt(om / (a * a * a) + ol + ok / (a * a)); };
  EXPECT_NEAR(tb.h(0), 1.0, 1e-15);
  for (int i : {1, 10, 137, 500, 811, 999, 1000}) {
    const double a = tb.a(i), x = std::log(a);
    const double tau = -simpson(
        [&](double u) {
          const double b = std::exp(u);
          return 1.0 / (b * b * H(b));
        },
        x, 0.0, 20000);
    const double t = -simpson([&](double u) { return 1.0 / H(std::exp(u)); }, x, 0.0, 20000);
    EXPECT_NEAR(tb.tau(i), tau, 1e-9 * std::fabs(tau)) << i;
    EXPECT_NEAR(tb.t(i), t, 1e-5 * std::fabs(t)) << i;
    EXPECT_NEAR(tb.h(i), a * a * H(a), 1e-12) << i;
  }
}

// Omegas with 8-byte values whose sum is 1 only up to rounding are accepted.
TEST_F(FriedmannTest, FlatnessAcceptsRoundingOfTheSum) {
  const double om = 0.5006, ol = 0.4994, ok = (1.0 - ol) - om;
  ASSERT_NE((om + ol) + ok, 1.0);  // the case the tolerance is for
  const Tables tb = build(om, ol, ok, 0.5);
  EXPECT_EQ(tb.a(0), 1.0);
  EXPECT_LT(tb.a(1000), 0.5);
}

TEST_F(FriedmannTest, NonFlatSumEndsTheRunWithFourLines) {
  const std::string expected =
      " Error: non-physical cosmological constants\n"
      " O_mat_0,O_vac_0,O_k_0=  0.29999999999999999       0.59999999999999998        0.0000000000000000     "
      "\n"
      " The sum must be equal to 1.0, but \n"
      " O_mat_0+O_vac_0+O_k_0=  0.89999999999999991     \n";
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        build(0.3, 0.6, 0.0, 0.5);
      },
      testing::ExitedWithCode(1), re(expected));
  // A sum off by more than rounding, and a sum that is not a number.
  EXPECT_EXIT(build(0.3, 0.7, 1e-9, 0.5), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(build(std::nan(""), 0.7, 0.3, 0.5), testing::ExitedWithCode(1), "");
}

// Entries sit every N/1000 steps (integer division) as long as those steps
// fit the table. Late starts (fewer than 1000^2 steps) may have more such
// steps than entries; entry j then sits at step floor(j N/1000). Either way
// the table is never overrun and the last entry holds the final state.
TEST_F(FriedmannTest, LateStartFillsTheTableWithoutOverrun) {
  for (double amin : {0.5, 0.9, 0.998}) {
    SCOPED_TRACE(amin);
    const Tables tb = build(1.0, 0.0, 0.0, amin);
    const auto n = std::llround(std::log(tb.a(1000)) / q_eds);
    const long long nskip = n / 1000;
    const bool evenly = n / nskip <= 1000;
    EXPECT_EQ(evenly, amin == 0.5);  // 693147 steps fit; 105361 and 2002 do not
    for (int j = 1; j <= 1000; ++j) {
      const long long s = j == 1000 ? n : evenly ? j * nskip : j * n / 1000;
      ASSERT_NEAR(std::log(tb.a(j)), s * q_eds, 1e-9) << j;
      ASSERT_LT(tb.tau(j), tb.tau(j - 1)) << j;
      ASSERT_NEAR(tb.tau(j), -2.0 * (1.0 / std::sqrt(tb.a(j)) - 1.0), 1e-9) << j;
    }
    EXPECT_LT(tb.a(1000), amin);
    EXPECT_GE(tb.a(999), amin);
  }
}

TEST_F(FriedmannTest, StartTooCloseToOneEndsTheRun) {
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        build(1.0, 0.0, 0.0, 0.9995);
      },
      testing::ExitedWithCode(1),
      re(" Error: aexp_ini is too close to 1 for the Friedman model\n aexp_ini=  0.99950000000000006     "
         "\n"));
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        build(1.0, 0.0, 0.0, 1.5);
      },
      testing::ExitedWithCode(1), "too close to 1");
}

TEST_F(FriedmannTest, DebugPrintsTheAge) {
  amr_parameters.debug = true;
  const std::string out = output([] { build(1.0, 0.0, 0.0, 0.1); });
  EXPECT_EQ(out, " Age of the Universe (in unit of 1/H0)= 6.456E-01\n");
}

// ------------------------------------------------------------ growth

// Einstein-de Sitter: D(a) = 0.4 a and dlnD/dlna = 1.
TEST_F(FriedmannTest, GrowthInEinsteinDeSitter) {
  for (double a : {0.01, 0.1, 0.5, 1.0}) {
    EXPECT_NEAR(d1a(a), 0.4 * a, 1e-6 * a) << a;
    EXPECT_NEAR(fpeebl(a), 1.0, 1e-6) << a;
  }
  // Both come from one integral I(a) = int a'^1.5 da', D = a^-1.5 I, so
  // dlnD/dlna = -1.5 + a^2.5 / I = a / D - 1.5 whatever the quadrature's
  // error: the two agree to round-off.
  for (double a : {0.01, 0.1, 0.5, 1.0}) EXPECT_NEAR(fpeebl(a), a / d1a(a) - 1.5, 1e-13) << a;
}

// Flat Lambda: D(a) = (H/H0) int_0^a da'/(a' H/H0)^3, here by Simpson's rule
// in ln a, and f = dlnD/dlna by central differences of that D.
TEST_F(FriedmannTest, GrowthInFlatLambdaMatchesQuadrature) {
  auto& c = amr_commons;
  c.omega_m = 0.3;
  c.omega_l = 0.7;
  c.omega_k = 0.0;
  auto E = [&](double a) { return std::sqrt(0.3 / (a * a * a) + 0.7); };
  auto D = [&](double a) {
    const double x = std::log(a);
    // Below a = 1e-6 the integrand is that of matter domination: a^2.5/2.5/sqrt(0.3)^3.
    const double a0 = 1e-6;
    const double head = std::pow(a0, 2.5) / 2.5 / std::pow(0.3, 1.5);
    return E(a) * (head + simpson(
                              [&](double u) {
                                const double b = std::exp(u);
                                return b / std::pow(b * E(b), 3);
                              },
                              std::log(a0), x, 40000));
  };
  for (double a : {0.02, 0.2, 0.5, 1.0}) {
    EXPECT_NEAR(d1a(a), D(a), 1e-6 * D(a)) << a;
    const double eps = 1e-4;
    const double f = (std::log(D(a * std::exp(eps))) - std::log(D(a * std::exp(-eps)))) / (2 * eps);
    EXPECT_NEAR(fpeebl(a), f, 1e-6) << a;
  }
}

TEST_F(FriedmannTest, RombintIntegratesToItsTolerance) {
  // With omega_m = 1, fy(a) = a^1.5: the integral from 1e-6 to b is b^2.5/2.5.
  for (double b : {0.1, 1.0, 3.0})
    EXPECT_NEAR(rombint(1e-6, b, 1e-6), std::pow(b, 2.5) / 2.5, 1e-6 * std::pow(b, 2.5)) << b;
}

TEST_F(FriedmannTest, GrowthFactorOutsideItsDomainEndsTheRun) {
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        d1a(0.0);
      },
      testing::ExitedWithCode(1), re(" a=   0.0000000000000000     \n"));
  // y(a) < 0: omega_l = -10 at a = 2 gives y = 1*(0.5 - 1) - 10*3 + 1 = -29.5.
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        amr_commons.omega_l = -10.0;
        d1a(2.0);
      },
      testing::ExitedWithCode(1), re(" y=  -29.500000000000000     \n"));
}

// ------------------------------------------------------------ init_time

// A restart keeps t, aexp and hexp of the mesh file; only the proper time is
// taken from the tables, consistent with getpropertime.
TEST_F(FriedmannTest, RestartRecomputesOnlyTheProperTime) {
  auto& p = amr_parameters;
  auto& c = amr_commons;
  p.cosmo = true;
  p.nrestart = 3;
  c.aexp_ini = 0.1;
  c.aexp = 0.25;
  c.t = -2.0 * (1.0 / std::sqrt(0.25) - 1.0);  // tau of a = 0.25
  c.hexp = 0.123;
  const std::string out = output(init_time);
  EXPECT_EQ(out, " Computing Friedman model\n");
  EXPECT_EQ(c.aexp, 0.25);
  EXPECT_EQ(c.t, -2.0);
  EXPECT_EQ(c.hexp, 0.123);
  EXPECT_NEAR(c.texp, 2.0 / 3.0 * (0.125 - 1.0), 1e-6);
  double tp = 0.0;
  getpropertime(c.t, tp);
  EXPECT_NEAR(tp, c.texp, 1e-12);
  getpropertime(0.0, tp);
  EXPECT_EQ(tp, 0.0);
}

TEST_F(FriedmannTest, WithoutCosmologyTimeIsCodeTime) {
  auto& c = amr_commons;
  c.t = 5.0;
  c.aexp = 0.3;
  init_time();
  EXPECT_EQ(c.t, 0.0);
  EXPECT_EQ(c.aexp, 1.0);
  EXPECT_EQ(c.texp, 0.0);
  EXPECT_TRUE(c.aexp_frw.empty());
  // On a restart the time of the mesh file stays.
  amr_parameters.nrestart = 2;
  c.t = 5.0;
  init_time();
  EXPECT_EQ(c.texp, 5.0);
}

// The cooling set-up clips the reionisation redshift to the start (1.1 a
// 4-byte real) and prints the starting temperature on a fresh run.
TEST_F(FriedmannTest, CoolingSetupClipsReionisationRedshift) {
  auto& p = amr_parameters;
  auto& c = amr_commons;
  auto& ph = physics_parameters;
  ph.cooling = true;
  p.cosmo = true;
  p.nrestart = 1;
  c.aexp_ini = 0.2;
  c.aexp = 0.2;
  c.t = -2.0 * (1.0 / std::sqrt(0.2) - 1.0);
  // The model set-up follows a gas cell of the mean baryon density.
  c.h0 = 70.0;
  c.omega_b = 0.045;
  ph.z_reion = 8.5;
  const std::string out = output(init_time);
  EXPECT_EQ(hydro_commons.z_reion, 1.0 / (1.100000023841858 * 0.2) - 1.0);
  EXPECT_EQ(out, " Computing Friedman model\n Computing cooling model\n");
  // A later reionisation stays; rt suppresses the set-up.
  ph.z_reion = 2.0;
  init_time();
  EXPECT_EQ(hydro_commons.z_reion, 2.0);
  p.rt = true;
  EXPECT_EQ(output(init_time), " Computing Friedman model\n");
}

}  // namespace
}  // namespace korvel
