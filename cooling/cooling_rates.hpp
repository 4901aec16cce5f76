// Ionisation equilibrium and cooling function of primordial gas (hydrogen
// and helium) under collisional ionisation, radiative and dielectronic
// recombination and photoionisation by an ultraviolet background, with the
// Compton cooling and heating on the cosmic microwave background.
//
// Rate set: Cen 1992, ApJS 78, 341 (collisional ionisation and excitation,
// recombination and bremsstrahlung fits with the 1 + sqrt(T/1e5)
// correction), as collected by Katz, Weinberg & Hernquist 1996, ApJS 105, 19
// (Table 2, and eqs. 33-38 for the equilibrium); dielectronic recombination
// of HeII after Aldrovandi & Pequignot 1973, A&A 25, 137; Compton exchange
// with the background at 2.726/aexp K after Ikeuchi & Ostriker 1986, ApJ
// 301, 522. The collisional
// ionisation rates and the recombination rate of HII carry the correction
// factors dumfac_ion and dumfac_rec.
//
// Species vectors are always (electrons, HI, HII, HeI, HeII, HeIII), number
// densities in cm^-3. Temperatures are in K; t2 is T over the mean molecular
// weight.
#pragma once

namespace korvel {

// Positions in a species vector.
inline constexpr int ispec_e = 0, ispec_hi = 1, ispec_hii = 2, ispec_hei = 3, ispec_heii = 4, ispec_heiii = 5;
inline constexpr int nspec = 6;

// Rate selectors: the ion (1 HI, 2 HeI, 3 HeII) for ionisation and
// excitation, the recombining ion (1 HII, 2 HeII, 3 HeIII) for recombination
// and bremsstrahlung. Any other selector gives a rate of 0.
inline constexpr int hi = 1, hei = 2, heii = 3;

// Correction factors of the collisional ionisation rates (and their cooling)
// and of the radiative recombination rate of HII.
struct RateFactors {
  double dumfac_ion = 2.0;
  double dumfac_rec = 0.75;
};

// Rate coefficients (cm^3 s^-1) and cooling coefficients (erg cm^3 s^-1).
double taux_ion(int sel, double t, const RateFactors& f);
double cool_ion(int sel, double t, const RateFactors& f);
double taux_rec(int sel, double t, const RateFactors& f);
double cool_rec(int sel, double t);
double cool_exc(int sel, double t);
double cool_bre(int sel, double t);
double taux_die(double t);
double cool_die(double t);
// Compton cooling and heating per electron (erg s^-1).
double cool_compton(double t, double aexp);
double heat_compton(double t, double aexp);

// Ionisation equilibrium at temperature t and hydrogen density n_h under the
// photoionisation rates t_rad_spec (s^-1) of HI, HeI, HeII: the species, the
// total particle density and the mean molecular weight.
void cmp_chem_eq(double t, double n_h, const double (&t_rad_spec)[3], const RateFactors& f,
                 double (&n_spec)[nspec], double& n_tot, double& mu);

// Cooling function at (t2, nh): the self-consistent mean molecular weight,
// the total cooling and photoheating rates per nH^2 (erg cm^3 s^-1, no floor)
// and the Compton cooling and heating per nH (erg s^-1, at least 1e-30).
struct CoolingRates {
  double cool_tot = 0.0;
  double heat_tot = 0.0;
  double cool_com = 0.0;
  double heat_com = 0.0;
  double mu = 0.0;
  double n_spec[nspec] = {};
};

// False when the bisection on the molecular weight does not converge; the
// caller reports "ERROR in cmp_cooling : too many iterations." and ends the
// run as fits where it was detected.
bool cmp_cooling(double t2, double nh, const double (&t_rad_spec)[3], const double (&h_rad_spec)[3], double aexp,
                 const RateFactors& f, CoolingRates& out);

// The message of a failed cmp_cooling.
inline constexpr const char* cmp_cooling_error = "ERROR in cmp_cooling : too many iterations.";

}  // namespace korvel
