// Ionisation equilibrium, cooling function, ultraviolet backgrounds and metal
// cooling against evaluations written here from the published fits (Cen
// 1992; Katz, Weinberg & Hernquist 1996, Table 2 and eqs. 33-38), with the
// correction factors 2 (collisional ionisation) and 0.75 (HII recombination).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "cooling/cooling_rates.hpp"
#include "cooling/metal_cooling.hpp"
#include "cooling/uv_background.hpp"

using namespace korvel;

namespace {

// The published fits, in K and cm^3 s^-1 (erg cm^3 s^-1 for cooling).
struct Fits {
  double t;
  double s5() const { return 1.0 + std::sqrt(t / 1e5); }
  double g_ion_h() const { return 2.0 * 5.85e-11 * std::sqrt(t) / s5() * std::exp(-157809.1 / t); }
  double g_ion_he0() const { return 2.0 * 2.38e-11 * std::sqrt(t) / s5() * std::exp(-285335.4 / t); }
  double g_ion_hep() const { return 2.0 * 5.68e-12 * std::sqrt(t) / s5() * std::exp(-631515.0 / t); }
  double shape() const { return std::pow(t / 1e3, -0.2) / (1.0 + std::pow(t / 1e6, 0.7)); }
  double a_hp() const { return 0.75 * 8.4e-11 / std::sqrt(t) * shape(); }
  double a_d() const { return 1.9e-3 * std::pow(t, -1.5) * std::exp(-4.7e5 / t) * (1.0 + 0.3 * std::exp(-9.4e4 / t)); }
  double a_hep() const { return 1.5e-10 * std::pow(t, -0.6353) + a_d(); }
  double a_hepp() const { return 3.36e-10 / std::sqrt(t) * shape(); }
  double gaunt() const { return 1.1 + 0.34 * std::exp(-std::pow(5.5 - std::log10(t), 2) / 3.0); }
};

constexpr double yhe = 0.24;
double n_he(double nh) { return nh * yhe / (1.0 - yhe) / 4.0; }

// Species (e, HI, HII, HeI, HeII, HeIII) for photoionisation rates g and an
// electron density ne.
std::vector<double> species(const Fits& r, double nh, double ne, const double (&g)[3]) {
  const double gh = r.g_ion_h() + g[0] / ne, g0 = r.g_ion_he0() + g[1] / ne, gp = r.g_ion_hep() + g[2] / ne;
  const double h0 = nh * r.a_hp() / (r.a_hp() + gh);
  const double hep = n_he(nh) / (1.0 + r.a_hep() / g0 + gp / r.a_hepp());
  return {ne, h0, nh - h0, hep * r.a_hep() / g0, hep, hep * gp / r.a_hepp()};
}
double electrons(const std::vector<double>& n) { return n[2] + n[4] + 2.0 * n[5]; }

// Closed-form collisional equilibrium: n_e follows from the species.
std::vector<double> collisional(double t, double nh) {
  auto n = species(Fits{t}, nh, 1.0, {0.0, 0.0, 0.0});
  n[0] = electrons(n);
  return n;
}

// Equilibrium under photoionisation: n_e by bisection of n_e = sum of the
// ion charges, which increases more slowly than n_e.
std::vector<double> photoionised(double t, double nh, const double (&g)[3]) {
  double lo = 1e-20 * nh, hi = nh * (1.0 + 2.0 * yhe / (1.0 - yhe) / 4.0) * 1.01;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (electrons(species(Fits{t}, nh, mid, g)) > mid ? lo : hi) = mid;
  }
  return species(Fits{t}, nh, 0.5 * (lo + hi), g);
}

double mu_of(const std::vector<double>& n, double nh) {
  double tot = 0.0;
  for (double v : n) tot += v;
  return nh / (1.0 - yhe) / tot;
}

// The thirteen cooling terms per nH^2 at T for the species n.
double cooling_sum(double t, double nh, const std::vector<double>& n) {
  const Fits r{t};
  const double ne = n[0], h0 = n[1], hp = n[2], he0 = n[3], hep = n[4], hepp = n[5];
  const double s5 = r.s5(), st = std::sqrt(t);
  const double brems = 1.42e-27 * st * r.gaunt() * (hp + hep) + 5.68e-27 * st * r.gaunt() * hepp;
  const double ion = 2.0 * st / s5 *
                     (1.27e-21 * std::exp(-157809.1 / t) * h0 + 9.38e-22 * std::exp(-285335.4 / t) * he0 +
                      4.95e-22 * std::exp(-631515.0 / t) * hep);
  const double rec = 8.7e-27 * st * r.shape() * hp + 1.55e-26 * std::pow(t, 0.3647) * hep +
                     3.48e-26 * st * r.shape() * hepp;
  const double die = 1.24e-13 * std::pow(t, -1.5) * std::exp(-4.7e5 / t) * (1.0 + 0.3 * std::exp(-9.4e4 / t)) * hep;
  const double exc = 7.5e-19 / s5 * std::exp(-118348.0 / t) * h0 +
                     9.1e-27 / s5 * std::pow(t, -0.1687) * std::exp(-13179.0 / t) * he0 +
                     5.54e-17 / s5 * std::pow(t, -0.397) * std::exp(-473638.0 / t) * hep;
  return ne * (brems + ion + rec + die + exc) / (nh * nh);
}

void expect_species(const double (&got)[nspec], const std::vector<double>& want, double nh, double ne_abs) {
  // The electron density stops its iteration within 1e-8 nH, averaged once
  // more: at most 0.5e-8 nH away from the fixed point.
  EXPECT_NEAR(got[0], want[0], std::max(1e-6 * want[0], ne_abs * nh)) << "electrons";
  for (int k = 1; k < nspec; ++k) EXPECT_NEAR(got[k], want[k], 1e-6 * want[k]) << "species " << k;
}

const double temperatures[] = {1e4, 3e4, 1e5, 3e5, 1e6, 3e6, 1e7};
const double densities[] = {1e-4, 1.0};

}  // namespace

TEST(CoolingRates, CollisionalEquilibriumMatchesClosedForm) {
  const double none[3] = {0.0, 0.0, 0.0};
  for (double nh : densities)
    for (double t : temperatures) {
      SCOPED_TRACE(testing::Message() << "T = " << t << " nH = " << nh);
      double n[nspec], ntot, mu;
      cmp_chem_eq(t, nh, none, RateFactors{}, n, ntot, mu);
      const auto want = collisional(t, nh);
      expect_species(n, want, nh, 0.5e-8);
      EXPECT_NEAR(mu, mu_of(want, nh), 1e-6 * mu);
    }
}

TEST(CoolingRates, PhotoionisedEquilibriumMatchesBisection) {
  const double g[3] = {1e-12, 8e-13, 2e-14};  // s^-1 per ion
  for (double nh : densities)
    for (double t : temperatures) {
      SCOPED_TRACE(testing::Message() << "T = " << t << " nH = " << nh);
      double n[nspec], ntot, mu;
      cmp_chem_eq(t, nh, g, RateFactors{}, n, ntot, mu);
      expect_species(n, photoionised(t, nh, g), nh, 1e-8);
    }
}

TEST(CoolingRates, MolecularWeightLimits) {
  const double none[3] = {0.0, 0.0, 0.0};
  double n[nspec], ntot, mu;
  cmp_chem_eq(3e3, 1.0, none, RateFactors{}, n, ntot, mu);
  EXPECT_NEAR(mu, 1.0 / ((1.0 - yhe) + yhe / 4.0), 1e-3);  // neutral: 1.2195
  EXPECT_NEAR(mu, 1.2195, 1e-3);
  cmp_chem_eq(1e7, 1.0, none, RateFactors{}, n, ntot, mu);
  EXPECT_NEAR(mu, 0.588, 1e-3);  // fully ionised: 1/(2(1-Y) + 3Y/4)
  // Through the cooling function at T2 = T/mu.
  CoolingRates c;
  ASSERT_TRUE(cmp_cooling(3e3 / 1.2195, 1.0, none, none, 1.0, RateFactors{}, c));
  EXPECT_NEAR(c.mu, 1.2195, 1e-3);
  ASSERT_TRUE(cmp_cooling(1e7 / 0.588, 1.0, none, none, 1.0, RateFactors{}, c));
  EXPECT_NEAR(c.mu, 0.588, 1e-3);
}

// The bisection stops with the equilibrium weight within 1e-4 of the trial
// one, so the cooling is the thirteen-term sum at some T in
// mu T2 [1 - 1e-4, 1 + 1e-4]. Temperatures from 2e4 K up keep the electron
// fraction above 1e-2, where the iteration's 0.5e-8 nH error in n_e stays
// within the 1e-6 widening.
TEST(CoolingRates, CoolingFunctionLiesInTheBisectionBracket) {
  const double none[3] = {0.0, 0.0, 0.0};
  for (double nh : densities)
    for (double t2 : {4e4, 1e5, 3e5, 1e6, 1e7, 1e8}) {
      SCOPED_TRACE(testing::Message() << "T2 = " << t2 << " nH = " << nh);
      CoolingRates c;
      ASSERT_TRUE(cmp_cooling(t2, nh, none, none, 0.5, RateFactors{}, c));
      double lo = 1e300, hi = 0.0;
      for (int i = 0; i <= 400; ++i) {
        const double t = c.mu * t2 * (1.0 - 1e-4 + 2e-4 * i / 400.0);
        const double s = cooling_sum(t, nh, collisional(t, nh));
        lo = std::min(lo, s);
        hi = std::max(hi, s);
      }
      EXPECT_GE(c.cool_tot, lo * (1.0 - 1e-6));
      EXPECT_LE(c.cool_tot, hi * (1.0 + 1e-6));
      EXPECT_EQ(c.heat_tot, 0.0);
      // Compton exchange at aexp = 0.5 per nH, floored at 1e-30.
      const double ne = c.n_spec[0];
      EXPECT_DOUBLE_EQ(c.heat_com, std::max(5.406e-36 * 2.726 * 32.0 * ne / nh, 1e-30));
    }
}

TEST(CoolingRates, UnknownSelectorsGiveNoRate) {
  const RateFactors f;
  for (int sel : {0, 4, -1}) {
    EXPECT_EQ(taux_ion(sel, 1e5, f), 0.0);
    EXPECT_EQ(cool_ion(sel, 1e5, f), 0.0);
    EXPECT_EQ(taux_rec(sel, 1e5, f), 0.0);
    EXPECT_EQ(cool_rec(sel, 1e5), 0.0);
    EXPECT_EQ(cool_exc(sel, 1e5), 0.0);
    EXPECT_EQ(cool_bre(sel, 1e5), 0.0);
  }
}

TEST(UvBackground, PowerLawIntensityFollowsReionisationAndExpansion) {
  UvBackground uv;
  uv.j0in = 1e-21;
  uv.j0min = 1e-30;
  uv.zreioniz = 8.5;
  EXPECT_EQ(j0simple(uv, 0.9 / 9.5), 1e-30);  // before reionisation: the floor
  EXPECT_DOUBLE_EQ(j0simple(uv, 1.0 / 9.5), 4.0 / 9.5 * 1e-21);
  EXPECT_DOUBLE_EQ(j0simple(uv, 0.2), 0.8e-21);
  EXPECT_DOUBLE_EQ(j0simple(uv, 0.25), 1e-21);
  EXPECT_DOUBLE_EQ(j0simple(uv, 0.5), 1e-21 / 3.375);
  uv.j0in = 0.0;
  EXPECT_EQ(j0simple(uv, 0.2), 1e-30);
}

// The fits of models 3, 5 and 6 end at z = 15, 8.5 and the reionisation
// redshift: there the rates are exactly those of the minimum intensity, and
// with high_z_realistic_ne halving aexp raises them fourfold.
TEST(UvBackground, FittedModelsFallToTheFloorBeyondTheirRange) {
  struct Case {
    UvModel m;
    double z;
  };
  for (const Case& c : {Case{UvModel::madau, 15.0}, Case{UvModel::weinbergint, 8.5}, Case{UvModel::courty, 8.5}}) {
    SCOPED_TRACE(int(c.m));
    UvBackground uv;
    uv.model = c.m;
    const double aexp = 1.0 / (1.0 + c.z);
    double t[3], h[3], t2[3], h2[3];
    set_rates(uv, aexp, t, h);
    // Floor: the power-law rates at j0min = j0min_ref (aexp_ref/aexp)^2.
    const double j0min = 2.7716851036529996e-25 / std::pow(aexp / double(1e-4f), 2);
    EXPECT_DOUBLE_EQ(t[0], 1.26e10 * j0min / 4.0);
    EXPECT_DOUBLE_EQ(h[2], 0.292 * j0min * 0.249 / 3.0 / 4.0);
    set_rates(uv, 0.5 * aexp, t2, h2);
    for (int k = 0; k < 3; ++k) {
      EXPECT_DOUBLE_EQ(t2[k], 4.0 * t[k]);
      EXPECT_DOUBLE_EQ(h2[k], 4.0 * h[k]);
    }
  }
}

TEST(UvBackground, FitsAtRedshiftZeroKeepTheirConstantTerm) {
  UvBackground uv;
  EXPECT_NEAR(taux_rad_courty(uv, 1, 0.0), std::pow(10.0, -13.5857), 1e-6 * std::pow(10.0, -13.5857));
  // The coefficients are 4-byte values: 2e-6 in the exponent of -26.4168.
  EXPECT_NEAR(heat_rad_courty(uv, 3, 0.0), std::pow(10.0, -26.4168), 5e-6 * std::pow(10.0, -26.4168));
  const double w = 0.74627 * std::exp(-31.887274113252204);
  EXPECT_NEAR(taux_rad_weinbergint(uv, 2, 0.0), w, 1e-6 * w);
}

// Model 1 integrates the hydrogenic and HeI cross sections over the
// power-law spectrum; model 2's closed forms approximate the same
// integrals, so the two agree to the accuracy of those fits.
TEST(UvBackground, IntegratedRatesAgreeWithClosedForms) {
  UvBackground uv;
  uv.j0min = 0.0;
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(taux_rad(uv, k, 1e-21) / taux_rad_theuns(uv, k, 1e-21), 1.0, 0.1);
    EXPECT_NEAR(heat_rad(uv, k, 1e-21) / heat_rad_theuns(uv, k, 1e-21), 1.0, 0.1);
  }
}

TEST(MetalCooling, OutsideTheFitsThereIsNone) {
  UvBackground uv;
  double m, mp;
  for (double t : {9.9, 1.0, double(3.14e8f)}) {
    cmp_metals(t, 1.0, 1.0, 1.0, uv, m, mp);
    EXPECT_EQ(m, 1e-100);
    EXPECT_EQ(mp, 0.0);
  }
}

// Below 10^3.9684 K only the fine-structure term remains; without
// suppression (z = 0) the slope is its logarithmic derivative.
TEST(MetalCooling, LowTemperatureTermAndItsSlope) {
  UvBackground uv;
  for (double t : {20.0, 300.0, 5000.0}) {
    SCOPED_TRACE(t);
    double m, mp;
    cmp_metals(t, 1.0, 1.0, 1.0, uv, m, mp);
    const auto f = [](double tt) { return std::pow(10.0, 2.0 * std::log10(tt) - 31.522879 - 20.0 / tt - tt * 4.342944e-5); };
    EXPECT_NEAR(m, f(t), 1e-6 * f(t));
    const double h = 1e-5;
    const double slope = (std::log10(f(t * std::pow(10.0, h))) - std::log10(f(t * std::pow(10.0, -h)))) / (2.0 * h);
    EXPECT_NEAR(mp, slope, 1e-6 * std::fabs(slope) + 1e-8);
  }
}

// For the fitted backgrounds the field strength is taken between entries
// iz = int(z/9.5*49)+1 and iz+1 of a redshift list that is not uniform in z:
// at z = 5 that is the pair at z = 2.316 and 2.479, extended to z = 5.
TEST(MetalCooling, SuppressionUsesTheRedshiftIndexOfTheTable) {
  UvBackground uv;  // courty
  const double t = 2e5, nh = 1e-3;
  double m0, m5, mp;
  cmp_metals(t, nh, 1.0, 1.0, uv, m0, mp);  // z = 0: no suppression
  cmp_metals(t, nh, 1.0, 1.0 / 6.0, uv, m5, mp);
  const double phi = 0.9305764 + (5.0 - 2.316) * (0.9682031 - 0.9305764) / (2.479 - 2.316);
  const double ux = phi * 1e-4 / nh;
  const double f = 0.4 * std::pow(t / 1e5, 0.15) + 10.0 * std::exp(-1e6 / t);
  EXPECT_NEAR(m5 / m0, 1.0 / (1.0 + ux / f), 1e-6);
  // Beyond z = 9.5 there is no suppression again.
  double m10;
  cmp_metals(t, nh, 1.0, 1.0 / 11.0, uv, m10, mp);
  EXPECT_EQ(m10, m0);
}
