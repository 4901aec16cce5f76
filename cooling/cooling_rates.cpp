// Ionisation equilibrium and cooling function of primordial gas: rate fits
// of Cen 1992, ApJS 78, 341, equilibrium of Katz, Weinberg & Hernquist 1996,
// ApJS 105, 19 (eqs. 33-38), HeII dielectronic recombination of Aldrovandi &
// Pequignot 1973, A&A 25, 137, Compton exchange of Ikeuchi & Ostriker 1986.
#include "cooling/cooling_rates.hpp"

#include <algorithm>
#include <cmath>

#include "cooling/cooling_module.hpp"

namespace korvel {

namespace {

// Common factor of the collisional rates: sqrt(T) / (1 + sqrt(T/1e5)).
double collisional(double t) { return std::sqrt(t) / (1.0 + std::sqrt(t / 1e5)); }

// Temperature dependence of the radiative recombination fits. The rates take
// the exponents as 4-byte values, the cooling as 8-byte values.
double recomb_shape(double t, double e1, double e2) {
  return 1.0 / std::sqrt(t) / std::pow(t / 1e3, e1) / (1.0 + std::pow(t / 1e6, e2));
}

}  // namespace

double taux_ion(int sel, double t, const RateFactors& f) {
  switch (sel) {
    case hi: return 5.85e-11 * f.dumfac_ion * collisional(t) * std::exp(-157809.1 / t);
    case hei: return 2.38e-11 * f.dumfac_ion * collisional(t) * std::exp(-285335.4 / t);
    case heii: return 5.68e-12 * f.dumfac_ion * collisional(t) * std::exp(-631515.0 / t);
    default: return 0.0;
  }
}

double cool_ion(int sel, double t, const RateFactors& f) {
  switch (sel) {
    case hi: return 1.27e-21 * f.dumfac_ion * collisional(t) * std::exp(-157809.1 / t);
    case hei: return 9.38e-22 * f.dumfac_ion * collisional(t) * std::exp(-285335.4 / t);
    case heii: return 4.95e-22 * f.dumfac_ion * collisional(t) * std::exp(-631515.0 / t);
    default: return 0.0;
  }
}

double taux_rec(int sel, double t, const RateFactors& f) {
  switch (sel) {
    case hi: return f.dumfac_rec * double(8.4e-11f) * recomb_shape(t, double(0.2f), double(0.7f));
    case hei: return taux_die(t) + double(1.5e-10f) / std::pow(t, double(0.6353f));
    case heii: return double(3.36e-10f) * recomb_shape(t, double(0.2f), double(0.7f));
    default: return 0.0;
  }
}

double cool_rec(int sel, double t) {
  // The fits are written with sqrt(T) in the numerator.
  const double shape = std::sqrt(t) / std::pow(t / 1e3, 0.2) / (1.0 + std::pow(t / 1e6, 0.7));
  switch (sel) {
    case hi: return 8.7e-27 * shape;
    case hei: return 1.55e-26 * std::pow(t, 0.3647);
    case heii: return 3.48e-26 * shape;
    default: return 0.0;
  }
}

double cool_exc(int sel, double t) {
  const double s5 = 1.0 + std::sqrt(t / 1e5);
  switch (sel) {
    case hi: return 7.5e-19 / s5 * std::exp(-118348.0 / t);
    case hei: return 9.1e-27 / s5 * std::pow(t, -0.1687) * std::exp(-13179.0 / t);
    case heii: return 5.54e-17 / s5 * std::pow(t, -0.397) * std::exp(-473638.0 / t);
    default: return 0.0;
  }
}

double cool_bre(int sel, double t) {
  const double lt = std::log10(t);
  const double gaunt = 1.1 + 0.34 * std::exp(-(5.5 - lt) * (5.5 - lt) / 3.0);
  switch (sel) {
    case hi:
    case hei: return 1.42e-27 * std::sqrt(t) * gaunt;
    case heii: return 5.68e-27 * std::sqrt(t) * gaunt;
    default: return 0.0;
  }
}

double taux_die(double t) {
  return 0.0019 * std::pow(t, -1.5) * std::exp(-470000.0 / t) * (1.0 + 0.3 * std::exp(-94000.0 / t));
}

double cool_die(double t) {
  return 1.24e-13 * std::pow(t, -1.5) * std::exp(-470000.0 / t) * (1.0 + 0.3 * std::exp(-94000.0 / t));
}

double cool_compton(double t, double aexp) { return 5.406e-36 * t / std::pow(aexp, 4); }

// 5.406e-36 * 2.726 / aexp^5: the cooling coefficient at the background
// temperature 2.726/aexp; the gas temperature does not enter.
double heat_compton(double /*t*/, double aexp) { return 1.4736756e-35 / std::pow(aexp, 5); }

void cmp_chem_eq(double t, double n_h, const double (&t_rad_spec)[3], const RateFactors& f,
                 double (&n_spec)[nspec], double& n_tot, double& mu) {
  constexpr double y = cooling_module::y;
  // 1. Rates at t, once.
  const double t_rec_hi = taux_rec(hi, t, f), t_ion_hi = taux_ion(hi, t, f);
  const double t_rec_hei = taux_rec(hei, t, f), t_ion_hei = taux_ion(hei, t, f);
  const double t_rec_heii = taux_rec(heii, t, f), t_ion_heii = taux_ion(heii, t, f);
  const double n_he = n_h * y / (1.0 - y) / 4.0;

  // 2. Electron density by damped fixed-point iteration; the 1e-15 nH floor
  //    keeps the photoionisation terms finite as n_e tends to 0.
  double n_e = n_h;
  double t_ion2_hi = 0.0, t_ion2_hei = 0.0, t_ion2_heii = 0.0, c = 0.0;
  double n_hii = 0.0, n_heii = 0.0, n_heiii = 0.0;
  double err = 1.0;
  while (err > 1e-8) {
    const double n_ec = std::max(n_e, double(1e-15f) * n_h);
    t_ion2_hi = t_ion_hi + t_rad_spec[0] / n_ec;
    t_ion2_hei = t_ion_hei + t_rad_spec[1] / n_ec;
    t_ion2_heii = t_ion_heii + t_rad_spec[2] / n_ec;
    n_hii = t_ion2_hi / (t_ion2_hi + t_rec_hi) * n_h;
    c = t_ion2_hei * t_rec_heii + t_rec_hei * t_rec_heii + t_ion2_hei * t_ion2_heii;
    n_heiii = n_he * t_ion2_hei * t_ion2_heii / c;
    n_heii = n_he * t_ion2_hei * t_rec_heii / c;
    const double n_e_new = n_hii + n_heii + 2.0 * n_heiii;
    err = std::fabs(n_e - n_e_new) / n_h;
    n_e = 0.5 * (n_e + n_e_new);
  }

  // 3. Neutral fractions from the last pass.
  const double n_hi = t_rec_hi / (t_ion2_hi + t_rec_hi) * n_h;
  const double n_hei = n_he * t_rec_hei * t_rec_heii / c;
  n_spec[ispec_e] = n_e;
  n_spec[ispec_hi] = n_hi;
  n_spec[ispec_hii] = n_hii;
  n_spec[ispec_hei] = n_hei;
  n_spec[ispec_heii] = n_heii;
  n_spec[ispec_heiii] = n_heiii;
  n_tot = 0.0;
  for (double n : n_spec) n_tot += n;
  mu = n_h / (1.0 - y) / n_tot;
}

bool cmp_cooling(double t2, double nh, const double (&t_rad_spec)[3], const double (&h_rad_spec)[3], double aexp,
                 const RateFactors& f, CoolingRates& out) {
  // 1. Bisection on the mean molecular weight: mu must equal the
  //    equilibrium value at T = mu * t2. At most 50 halvings count.
  double mu_left = 0.5, mu_right = double(1.3f);
  double t = 0.0, mu_new = 0.0, n_tot = 0.0;
  double n[nspec];
  bool converged = false;
  for (int niter = 1; niter <= 51 && !converged; ++niter) {
    const double mu = 0.5 * (mu_left + mu_right);
    t = mu * t2;
    cmp_chem_eq(t, nh, t_rad_spec, f, n, n_tot, mu_new);
    const double err = (mu_new - mu) / mu;
    if (err > 0.0)
      mu_left = mu;
    else
      mu_right = mu;
    if (std::fabs(err) <= 1e-4) {
      if (niter == 51) return false;
      converged = true;
    }
  }
  if (!converged) return false;

  // 2. Primordial cooling: thirteen terms n_e * n_ion * coefficient / nH^2.
  const double n_e = n[ispec_e], n_hi = n[ispec_hi], n_hii = n[ispec_hii];
  const double n_hei = n[ispec_hei], n_heii = n[ispec_heii], n_heiii = n[ispec_heiii];
  const double nh2 = nh * nh;
  const double cool_bre_tot = cool_bre(hi, t) * n_e * n_hii / nh2 + cool_bre(hei, t) * n_e * n_heii / nh2 +
                              cool_bre(heii, t) * n_e * n_heiii / nh2;
  const double cool_ion_tot = cool_ion(hi, t, f) * n_e * n_hi / nh2 + cool_ion(hei, t, f) * n_e * n_hei / nh2 +
                              cool_ion(heii, t, f) * n_e * n_heii / nh2;
  const double cool_rec_tot = cool_rec(hi, t) * n_e * n_hii / nh2 + cool_rec(hei, t) * n_e * n_heii / nh2 +
                              cool_rec(heii, t) * n_e * n_heiii / nh2;
  const double cool_die_tot = cool_die(t) * n_e * n_heii / nh2;
  const double cool_exc_tot = cool_exc(hi, t) * n_e * n_hi / nh2 + cool_exc(hei, t) * n_e * n_hei / nh2 +
                              cool_exc(heii, t) * n_e * n_heii / nh2;
  out.cool_tot = cool_bre_tot + cool_ion_tot + cool_rec_tot + cool_die_tot + cool_exc_tot;

  // 3. Photoheating.
  out.heat_tot = (n_hi * h_rad_spec[0] + n_hei * h_rad_spec[1] + n_heii * h_rad_spec[2]) / nh2;

  // 4. Compton exchange with the background, floored.
  out.cool_com = std::max(cool_compton(t, aexp) * n_e / nh, 1e-30);
  out.heat_com = std::max(heat_compton(t, aexp) * n_e / nh, 1e-30);

  out.mu = mu_new;
  for (int k = 0; k < nspec; ++k) out.n_spec[k] = n[k];
  return true;
}

}  // namespace korvel
