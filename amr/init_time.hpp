// Friedmann tables, the initial time of a run, and the linear growth
// functions of the initial-condition factors.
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

// da/dtau and da/dt of the Friedmann equation (time in 1/H0).
double dadtau(double axp_tau, double o_mat_0, double o_vac_0, double o_k_0);
double dadt(double axp_t, double o_mat_0, double o_vac_0, double o_k_0);

// Linear growth, for the cosmology of the run (omega_m, omega_l):
// fy(a) = 1 / y(a)^1.5 with y = (aH/H0)^2 of a flat model;
// rombint: Romberg integral of fy from a to b to relative accuracy tol;
// d1a: growth factor D(a); fpeebl: growth rate dlnD/dlna.
double fy(double a);
double rombint(double a, double b, double tol);
double d1a(double a);
double fpeebl(double a);

}  // namespace korvel
