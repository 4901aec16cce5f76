// The cooling table: axes, lookup against direct evaluations of the cooling
// function between the nodes, and the implicit solver against an RK4
// integration of the cooling equation from rates written here, the
// free-free law above 1e9 K, and synthetic tables whose exact answer is known.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "cooling/cooling_commons.hpp"
#include "cooling/cooling_module.hpp"
#include "cooling/cooling_rates.hpp"
#include "cooling/solve_cooling.hpp"

using namespace korvel;

namespace {

// Power-law background at a tenth of the usual intensity, after
// reionisation, so that heating and photoionisation are present.
UvBackground with_background() {
  UvBackground uv;
  uv.model = UvModel::theuns;
  uv.j0in = 1e-22;
  uv.high_z_realistic_ne = false;
  uv.j0min = 1e-29;
  return uv;
}

// Practically no background: the smallest intensity keeps the logarithms of
// the heating rates finite.
UvBackground without_background() {
  UvBackground uv;
  uv.model = UvModel::theuns;
  uv.j0in = 0.0;
  uv.high_z_realistic_ne = false;
  uv.j0min = 1e-40;
  return uv;
}

const CoolingTable& table_at(UvBackground uv, double aexp) {
  static CoolingTable t;
  namespace cm = cooling_module;
  cmp_table(cm::nh_min_fix, cm::nh_max_fix, cm::t2_min_fix, cm::t2_max_fix, cm::nbin_n_fix, cm::nbin_t_fix, aexp, uv,
            RateFactors{}, t);
  return t;
}

// Collisional equilibrium and cooling from the published fits (Cen 1992;
// Katz, Weinberg & Hernquist 1996), correction factors 2 and 0.75.
struct Gas {
  double mu, lambda;  // mean molecular weight, cooling per nH^2
};
Gas collisional_gas(double t2, double nh) {
  const double y = 0.24;
  auto at = [&](double t, double& mu) {
    const double st = std::sqrt(t), s5 = 1.0 + std::sqrt(t / 1e5);
    const double shape = std::pow(t / 1e3, -0.2) / (1.0 + std::pow(t / 1e6, 0.7));
    const double g_h = 2.0 * 5.85e-11 * st / s5 * std::exp(-157809.1 / t);
    const double g_he0 = 2.0 * 2.38e-11 * st / s5 * std::exp(-285335.4 / t);
    const double g_hep = 2.0 * 5.68e-12 * st / s5 * std::exp(-631515.0 / t);
    const double die = std::pow(t, -1.5) * std::exp(-4.7e5 / t) * (1.0 + 0.3 * std::exp(-9.4e4 / t));
    const double a_hp = 0.75 * 8.4e-11 / st * shape, a_hep = 1.5e-10 * std::pow(t, -0.6353) + 1.9e-3 * die;
    const double a_hepp = 3.36e-10 / st * shape;
    const double h0 = nh * a_hp / (a_hp + g_h), hp = nh - h0;
    const double hep = nh * y / (1 - y) / 4.0 / (1.0 + a_hep / g_he0 + g_hep / a_hepp);
    const double he0 = hep * a_hep / g_he0, hepp = hep * g_hep / a_hepp;
    const double ne = hp + hep + 2.0 * hepp;
    mu = nh / (1.0 - y) / (ne + h0 + hp + he0 + hep + hepp);
    const double gaunt = 1.1 + 0.34 * std::exp(-std::pow(5.5 - std::log10(t), 2) / 3.0);
    const double c = 1.42e-27 * st * gaunt * (hp + hep) + 5.68e-27 * st * gaunt * hepp +
                     2.0 * st / s5 *
                         (1.27e-21 * std::exp(-157809.1 / t) * h0 + 9.38e-22 * std::exp(-285335.4 / t) * he0 +
                          4.95e-22 * std::exp(-631515.0 / t) * hep) +
                     8.7e-27 * st * shape * hp + 1.55e-26 * std::pow(t, 0.3647) * hep + 3.48e-26 * st * shape * hepp +
                     1.24e-13 * die * hep + 7.5e-19 / s5 * std::exp(-118348.0 / t) * h0 +
                     9.1e-27 / s5 * std::pow(t, -0.1687) * std::exp(-13179.0 / t) * he0 +
                     5.54e-17 / s5 * std::pow(t, -0.397) * std::exp(-473638.0 / t) * hep;
    return ne * c / (nh * nh);
  };
  // mu = mu_eq(mu T2) by bisection.
  double lo = 0.5, hi = 1.3, mu = 0.0;
  for (int i = 0; i < 60; ++i) {
    const double m = 0.5 * (lo + hi);
    at(m * t2, mu);
    (mu > m ? lo : hi) = m;
  }
  Gas g;
  g.lambda = at(0.5 * (lo + hi) * t2, g.mu);
  return g;
}

constexpr double x_h = double(0.76f);
constexpr double three_kb = 3.0 * 1.38062e-16;

// A synthetic table of n1 rows at log nH -10 .. 6 and two columns at log T2
// -2 and 9 with the given constant cooling per row and nothing else.
CoolingTable synthetic(const std::vector<double>& lambda_per_row) {
  CoolingTable t;
  t.n1 = int(lambda_per_row.size());
  t.n2 = 2;
  t.nh.resize(t.n1);
  t.t2.resize(2);
  for (int i = 1; i <= t.n1; ++i) t.nh(i) = -10.0 + 16.0 * (i - 1) / (t.n1 - 1);
  t.t2(1) = -2.0;
  t.t2(2) = 9.0;
  for (auto* a : {&t.cool, &t.heat, &t.cool_com, &t.heat_com, &t.metal, &t.cool_prime, &t.heat_prime,
                  &t.cool_com_prime, &t.heat_com_prime, &t.metal_prime, &t.mu}) {
    a->resize(t.n1, 2);
  }
  for (auto* a : {&t.heat, &t.cool_com, &t.heat_com, &t.metal}) a->fill(-300.0);
  for (int i = 1; i <= t.n1; ++i)
    for (int j = 1; j <= 2; ++j) t.cool(i, j) = std::log10(lambda_per_row[i - 1]);
  return t;
}

}  // namespace

TEST(CoolingTable, AxesAndFloors) {
  const CoolingTable& t = table_at(with_background(), 0.2);
  ASSERT_EQ(t.n1, 161);
  ASSERT_EQ(t.n2, 101);
  EXPECT_NEAR(t.nh(1), -10.0, 1e-12);
  EXPECT_NEAR(t.nh(161), 6.0, 1e-12);
  EXPECT_NEAR(t.t2(1), -2.0, 1e-12);
  EXPECT_NEAR(t.t2(101), 9.0, 1e-12);
  for (int i = 1; i < 161; ++i) EXPECT_NEAR(t.nh(i + 1) - t.nh(i), 0.1, 1e-12);
  for (int j = 1; j < 101; ++j) EXPECT_NEAR(t.t2(j + 1) - t.t2(j), 0.11, 1e-12);
  for (int j = 1; j <= 101; ++j)
    for (int i = 1; i <= 161; ++i) {
      ASSERT_GE(t.cool_com(i, j), -30.0);
      ASSERT_GE(t.heat_com(i, j), -30.0);
    }
}

// Between nodes (half-way in log nH and in log T2) the lookup is within 1%
// of the cooling function itself for T2 from 5e4 to 1e8 K, but for the
// interval 10^4.93 - 10^5.04 K: there the cooling function climbs from its
// minimum to the HeII peak, and the 0.11-dex nodes with slopes from a
// 0.01-dex difference of a function computed to 1e-3 leave 1.6%. At the
// nodes the lookup returns the stored values.
TEST(CoolingTable, LookupMatchesTheCoolingFunctionBetweenNodes) {
  UvBackground uv = with_background();
  const double aexp = 0.2;
  const CoolingTable& t = table_at(uv, aexp);
  double t_rad[3], h_rad[3];
  set_rates(uv, aexp, t_rad, h_rad);
  const TableAxes ax = table_axes(t);
  double worst[nrate] = {};
  for (int i = 1; i < t.n1; i += 4)
    for (int j = 1; j < t.n2; ++j) {
      const double lnh = 0.5 * (t.nh(i) + t.nh(i + 1)), lt = 0.5 * (t.t2(j) + t.t2(j + 1));
      const double t2 = std::pow(10.0, lt), nh = std::pow(10.0, lnh);
      double r[nrate], dr[nrate];
      const TableRow row = table_row(t, ax, lnh);
      if (j == 1 || j == 60) {
        // On a node the lookup returns the stored value.
        table_rates(t, ax, table_row(t, ax, t.nh(i)), std::pow(10.0, t.t2(j)), t.t2(j), r, dr);
        EXPECT_NEAR(std::log10(r[rate_cool]), t.cool(i, j), 1e-12);
      }
      if (t2 < 5e4 || t2 > 1e8) continue;
      table_rates(t, ax, row, t2, lt, r, dr);
      CoolingRates c;
      ASSERT_TRUE(cmp_cooling(t2, nh, t_rad, h_rad, aexp, RateFactors{}, c));
      const double direct[] = {c.cool_tot, c.heat_tot, c.cool_com, c.heat_com};
      for (int q = 0; q < 4; ++q) {
        const double e = std::fabs(r[q] / direct[q] - 1.0);
        worst[q] = std::max(worst[q], e);
        EXPECT_LT(e, j == 64 ? 0.02 : 0.01) << "rate " << q << " at log nH " << lnh << " log T2 " << lt;
      }
    }
  std::printf("worst lookup error, 5e4-1e8 K: cool %.3e heat %.3e cool_com %.3e heat_com %.3e\n", worst[0], worst[1],
              worst[2], worst[3]);
}

// From 1e6 K at nH = 1 without background, intervals of 1% of the current
// cooling time follow an RK4 integration of dT2/dt = -2 x nH Lambda/(3 k_B)
// (Lambda of the collisional gas at T = mu T2, from the fits above) down to
// 3e4 K: each interval's change within 3% of RK4 started from the same T2,
// and the times at which T2 falls through 5e5 ... 3e4 K within 3%. (Below
// the cooling peak Lambda grows as T falls, so T2 at equal times is
// ill-conditioned: a timing offset of 0.1% shows as tens of percent in T2.)
TEST(SolveCooling, IsochoricCoolingFollowsRk4) {
  const CoolingTable& t = table_at(without_background(), 1.0);
  const double nh = 1.0, z = 0.0, boost = 1.0;
  const auto rhs = [&](double t2) { return -2.0 * x_h * nh * collisional_gas(t2, nh).lambda / three_kb; };
  const auto rk4 = [&](double t2, double dt, int nsub) {
    const double h = dt / nsub;
    for (int s = 0; s < nsub; ++s) {
      const double k1 = rhs(t2), k2 = rhs(t2 + 0.5 * h * k1), k3 = rhs(t2 + 0.5 * h * k2), k4 = rhs(t2 + h * k3);
      t2 += h / 6.0 * (k1 + 2.0 * k2 + 2.0 * k3 + k4);
    }
    return t2;
  };
  const double marks[] = {5e5, 2e5, 1e5, 5e4, 3e4};
  // Crossing times of the marks, interpolated linearly within a step.
  const auto crossings = [&](auto step, double (&out)[5]) {
    double t2 = 1e6, time = 0.0;
    int im = 0, nstep = 0;
    while (im < 5 && nstep++ < 100000) {
      double dt;
      const double t2n = step(t2, dt);
      for (; im < 5 && t2n < marks[im]; ++im) out[im] = time + dt * (t2 - marks[im]) / (t2 - t2n);
      t2 = t2n;
      time += dt;
    }
    return im == 5;
  };
  double worst_step = 0.0;
  double t_solver[5], t_rk4[5];
  ASSERT_TRUE(crossings(
      [&](double t2, double& dt) {
        dt = 0.01 * t2 / std::fabs(rhs(t2));
        double d;
        solve_cooling(t, &nh, &t2, &z, &boost, dt, &d, 1);
        const double d_rk4 = rk4(t2, dt, 4) - t2;
        worst_step = std::max(worst_step, std::fabs(d / d_rk4 - 1.0));
        EXPECT_NEAR(d / d_rk4, 1.0, 0.03) << "from T2 = " << t2;
        return t2 + d;
      },
      t_solver));
  ASSERT_TRUE(crossings(
      [&](double t2, double& dt) {
        dt = 0.002 * t2 / std::fabs(rhs(t2));
        return rk4(t2, dt, 1);
      },
      t_rk4));
  double worst_time = 0.0;
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(t_solver[i] / t_rk4[i], 1.0, 0.03) << "at T2 = " << marks[i];
    worst_time = std::max(worst_time, std::fabs(t_solver[i] / t_rk4[i] - 1.0));
  }
  std::printf("isochoric cooling: worst interval change %.3e, worst crossing time %.3e (relative)\n", worst_step,
              worst_time);
}

// Above 1e9 K only free-free emission acts: dT2/ds = -C sqrt(T2) in the
// scaled time s = 2 x nH t / (3 k_B), so sqrt(T2) falls linearly. The change
// does not depend on nH or the metallicity. Tolerances: a full linearised
// step removes T2/4.5 where the flow removes 0.234 T2 (5% less); a 10% drop
// is one partial step interpolated back (3%), a 40% drop two steps (6%).
TEST(SolveCooling, FreeFreeAboveTheTable) {
  const CoolingTable t = synthetic({1e-23, 1e-22});
  const double c = double(1.42e-27f) * double(1.1f), t0 = 4e9;
  for (double drop : {0.1, 0.4}) {
    const double s = 2.0 * (std::sqrt(t0) - std::sqrt((1.0 - drop) * t0)) / c;
    double first = 0.0;
    for (double nh : {1e-6, 1.0, 1e3})
      for (double z : {0.0, 1.0}) {
        SCOPED_TRACE(testing::Message() << "drop " << drop << " nH " << nh << " Z " << z);
        const double dt = s * three_kb / (2.0 * x_h * nh), boost = 1.0;
        double d;
        solve_cooling(t, &nh, &t0, &z, &boost, dt, &d, 1);
        EXPECT_NEAR(d / (-drop * t0), 1.0, drop < 0.2 ? 0.03 : 0.06);
        if (first == 0.0) first = d;
        EXPECT_NEAR(d, first, 1e-9 * std::fabs(first));
      }
  }
}

// A constant net cooling rate lambda (no slope) gives exactly
// delta T2 = -lambda * s_max; nH/boost beyond the table takes its edge rows,
// in between the rate interpolated linearly in log nH; T2 below the table's
// first column keeps the first interval's cubic; zero cooling finishes at
// once with no change; a cell gives the same bits alone as in a batch.
TEST(SolveCooling, SyntheticTables) {
  const CoolingTable t = synthetic({1e-23, 3e-23, 1e-22});  // rows at log nH -10, -2, 6
  struct Cell {
    double nh, boost, t2, lambda;
  };
  const Cell cells[] = {
      {1e-12, 1.0, 1e-15, 1e-23},                      // below the first row
      {1e-12, 1e-6, 1e-15, std::sqrt(1e-23 * 3e-23)},  // log nH/boost = -6: half-way between rows 1 and 2
      {1e8, 1.0, 1e6, 1e-22},                          // above the last row
  };
  const int n = 3;
  double nh[n], boost[n], t2[n], z[n] = {0.0, 1.0, 0.0}, d[n];
  for (int k = 0; k < n; ++k) nh[k] = cells[k].nh, boost[k] = cells[k].boost, t2[k] = cells[k].t2;
  const double dt = 1e4;
  solve_cooling(t, nh, t2, z, boost, dt, d, n);
  for (int k = 0; k < n; ++k) {
    SCOPED_TRACE(k);
    const double smax = dt * nh[k] * 2.0 * x_h / 4.14186e-16;
    EXPECT_NEAR(d[k], -cells[k].lambda * smax, 1e-12 * cells[k].lambda * smax);
    double one;
    solve_cooling(t, &nh[k], &t2[k], &z[k], &boost[k], dt, &one, 1);
    EXPECT_EQ(one, d[k]);
  }
  // No cooling at all: unchanged.
  const CoolingTable none = synthetic({1e-300, 1e-300});
  double d0;
  solve_cooling(none, &nh[2], &t2[2], &z[0], &boost[2], dt, &d0, 1);
  EXPECT_EQ(d0, 0.0);
}

TEST(SolveCoolingDeathTest, ErrorsEndTheRun) {
  const CoolingTable t = synthetic({1e-23, 1e-23});
  const double nh = 1.0, z = 0.0, boost = 1.0;
  double d;
  const double cold = 0.0;
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        solve_cooling(t, &nh, &cold, &z, &boost, 1.0, &d, 1);
      },
      testing::ExitedWithCode(1), " ERROR in solve_cooling :\n Initial temperature is negative\n");
  // All the heat radiated well before the interval ends: the steps shrink
  // geometrically and never reach its end.
  const double t2 = 1e4, dt = 1e4 * 4.14186e-16 / (2.0 * x_h * 1e-23) * 10.0;
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        solve_cooling(t, &nh, &t2, &z, &boost, dt, &d, 1);
      },
      testing::ExitedWithCode(1), " Too many iterations in solve_cooling +501 +1\n +1 ");
}
