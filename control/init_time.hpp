// Friedmann tables and the initial time of a run. The tables integrate the
// Friedmann equation (e.g. Peebles 1993, Principles of Physical Cosmology)
// for a(tau) and a(t) with explicit midpoint steps.
//
// With cosmo the code time is the super-comoving conformal time tau
// (dtau = dt / a^2, in 1/H0, 0 today, negative in the past); the expansion
// factor, the expansion rate and the proper time are read off tables of the
// Friedmann solution that are built once here.
#pragma once

#include <cstdint>

#include "util/farray.hpp"

namespace korvel {

// Start-up entry (every process, once): reads the initial-condition headers
// on a fresh run, builds the Friedmann tables with cosmo, sets t, aexp, hexp
// and texp, and sets up the ultraviolet background when cooling is on.
void init_time();

// Fills the tables axp_out, hexp_out, tau_out, t_out (indices 0..ntable) by
// integrating the Friedmann equation backwards from a = 1 down to axp_min
// with steps that change a by the fraction alpha. Entry 0 is today, entry
// ntable the state one step below axp_min. Omegas whose sum is not 1 end the
// run (every process detects it).
void friedman(double o_mat_0, double o_vac_0, double o_k_0, double alpha, double axp_min,
              Array1<double>& axp_out, Array1<double>& hexp_out, Array1<double>& tau_out,
              Array1<double>& t_out, std::int32_t ntable);

// Code time at which aexp reaches a, from the Friedmann tables.
double time_of_aexp(double a);

// da/dtau and da/dt of the Friedmann equation (time in 1/H0).
double dadtau(double axp_tau, double o_mat_0, double o_vac_0, double o_k_0);
double dadt(double axp_t, double o_mat_0, double o_vac_0, double o_k_0);

}  // namespace korvel
