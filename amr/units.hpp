// Unit scales (code units to cgs), the five-digit number texts of file names,
// and the conversion of conformal code time to proper time.
#pragma once

#include <cstdint>
#include <string>

namespace korvel {

// Factors turning code units into cgs: length (cm), time (s), density
// (g/cm^3), velocity (cm/s), hydrogen number density (1/cm^3) and
// temperature over mean molecular weight per squared code velocity (K).
// Cosmological runs use the current expansion factor.
void units(double& scale_l, double& scale_t, double& scale_d, double& scale_v, double& scale_nH,
           double& scale_T2);

// The time factor of units (s per code time unit) at expansion factor aexp;
// runs without cosmology ignore aexp.
double time_scale(double aexp);

// The speed of light in code velocity units (cm/s over scale_v), at the
// current expansion factor in a cosmological run: no gas or particle of a
// run moves faster.
double light_speed_code();

// n as five digits with leading zeros ("00012"); numbers above 99999 keep all
// their digits so that names never collide. A negative n is an internal error.
std::string title(std::int32_t n);

// Name of this process's file of a snapshot: the stem without trailing
// blanks followed by the five-digit process number.
std::string process_file_name(const std::string& stem);

// Hydrogen number density (1/cm^3) above which gas forms stars and below
// which the polytropic floor is referred: n_star, in a cosmological run at
// least del_star times the mean baryon density (the star-formation settings
// of physics_params).
double star_density_threshold(double n_star, double del_star);

// Gravitational constant in code units: 1, or in a cosmological run
// three_over_8pi Omega_m a, the factor of the density contrast in the
// comoving Poisson equation. The caller gives 3/(8 pi) in the form its
// physics uses (util/constants.hpp).
double gravity_constant(double three_over_8pi);

// Proper time of the code time tau, from the Friedmann tables (cosmological
// runs); tau itself otherwise and for tau = 0.
void getpropertime(double tau, double& tproper);

}  // namespace korvel
