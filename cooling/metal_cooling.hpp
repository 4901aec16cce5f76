// Metal cooling of gas at solar metallicity, per nH^2 (erg cm^3 s^-1), with
// its slope in temperature.
//
// Three pieces: above 10^3.9684 K the tabulated excess of the solar
// cooling function over the primordial one in collisional ionisation
// equilibrium (after Sutherland & Dopita 1993, ApJS 88, 253), interpolated
// linearly in log T; from 10 K an analytic fine-structure term for the gas
// below 1e4 K (in the form of Rosen & Bregman 1995, ApJ 440, 634); and a
// reduction by photoionisation that grows with the ultraviolet intensity per
// hydrogen atom, taken for the fitted background models from a tabulated
// redshift history of the field strength and otherwise from J0 of the
// power-law models (cooling/uv_background.hpp).
#pragma once

#include "cooling/uv_background.hpp"

namespace korvel {

// Metal cooling at temperature t2 * mu, hydrogen density nh and expansion
// factor aexp under the background uv: metal_tot (at least 1e-100) and its
// slope metal_prime, which equals d log10 metal_tot / d log10 T when the
// background does not suppress.
void cmp_metals(double t2, double nh, double mu, double aexp, const UvBackground& uv, double& metal_tot,
                double& metal_prime);

}  // namespace korvel
