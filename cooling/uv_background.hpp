// Photoionisation and photoheating rates of HI, HeI and HeII under a cosmic
// ultraviolet background, for six background models:
//   1 morandel     power-law spectrum J(nu) = J0 (nu/nu_HI)^-alpha with the
//                  rates integrated over frequency (cross sections of
//                  Osterbrock 1989, Astrophysics of Gaseous Nebulae, ch. 2);
//   2 theuns       the same spectrum with the closed-form rates of Theuns et
//                  al. 1998, MNRAS 301, 478 (their appendix);
//   3 madau        exp(quadratic in z) fits to the background of Haardt &
//                  Madau 1996, ApJ 461, 20, below z = 15;
//   4 weinberg     no rates (refused by set_model);
//   5 weinbergint  exp(polynomial of degree 6 in z) fits below z = 8.5;
//   6 courty       10^(polynomial of degree 7 in z) fits to the Haardt &
//                  Madau background, cut off towards the reionisation
//                  redshift.
// In models 1 and 2 the intensity J0 switches on at reionisation and
// follows aexp (j0simple); every model is floored by the power-law rates of
// the minimum intensity j0min, which with high_z_realistic_ne falls as
// aexp^-2 from j0min_ref at aexp_ref.
//
// Photoionisation rates are per ion in s^-1, photoheating rates per ion in
// erg s^-1; species index ispec 1 (HI), 2 (HeI), 3 (HeII).
#pragma once

namespace korvel {

enum class UvModel : int { morandel = 1, theuns = 2, madau = 3, weinberg = 4, weinbergint = 5, courty = 6 };

// State of the background: the model and its parameters, set by set_model;
// j0min follows the expansion at every set_rates while high_z_realistic_ne.
struct UvBackground {
  UvModel model = UvModel::courty;
  double j0in = 1e-22;                   // erg s^-1 cm^-2 Hz^-1 sr^-1 at the HI threshold
  double j0min = 1e-29;                  // minimum intensity
  double j0min_ref = 2.7716851036529996e-25;
  double aexp_ref = double(1e-4f);
  bool high_z_realistic_ne = true;
  double alpha = 1.0;                    // spectral index
  double normfacj0 = double(0.74627f);   // normalisation of the fits of models 3 and 5
  double zreioniz = 8.5;
};

// Rates of the selected model at aexp (model 4 writes none); updates j0min
// first when high_z_realistic_ne is on.
void set_rates(UvBackground& uv, double aexp, double (&t_rad_spec)[3], double (&h_rad_spec)[3]);

// J0 of models 1 and 2 at aexp.
double j0simple(const UvBackground& uv, double aexp);

// Power-law spectrum, cross sections and the integrated rates of model 1.
double j_nu(const UvBackground& uv, double e, double j0);
double sigma_rad(double e, int ispec);
double taux_rad(const UvBackground& uv, int ispec, double j0);
double heat_rad(const UvBackground& uv, int ispec, double j0);

// Closed-form power-law rates (model 2 and every floor).
double taux_rad_theuns(const UvBackground& uv, int ispec, double j0);
double heat_rad_theuns(const UvBackground& uv, int ispec, double j0);

// Fitted models at redshift z, floored at the rates of j0min.
double taux_rad_madau(const UvBackground& uv, int ispec, double z);
double heat_rad_madau(const UvBackground& uv, int ispec, double z);
double taux_rad_weinbergint(const UvBackground& uv, int ispec, double z);
double heat_rad_weinbergint(const UvBackground& uv, int ispec, double z);
double taux_rad_courty(const UvBackground& uv, int ispec, double z);
double heat_rad_courty(const UvBackground& uv, int ispec, double z);

// Whether the model is one of the fitted ones (3, 5, 6).
inline bool uv_fitted(UvModel m) {
  return m == UvModel::madau || m == UvModel::weinbergint || m == UvModel::courty;
}

}  // namespace korvel
