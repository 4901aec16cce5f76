// Set-up of the cooling model at the start of a run: the ultraviolet
// background and its parameters, the collisional correction factors, the
// minimum background intensity, and the temperature that gas at the cosmic
// mean density has reached when the simulation starts, from the thermal
// history of one mean-density cell integrated from very early times
// (implicit in the energy equation, with the rates of
// cooling/cooling_rates.hpp under the background of cooling/uv_background.hpp).
//
// With realistic_ne = 2 the minimum intensity at aexp_ref is chosen by
// bisection so that the history keeps the residual electron fraction
// 1.2e-5 sqrt(omega0)/(h omegab) left after recombination (Peebles 1993,
// Principles of Physical Cosmology, ch. 6) until reionisation.
//
// Works on the state in cooling_commons. Every process runs it with the same
// arguments; its errors print their lines on every process and end the run
// through clean_stop with status 1.
#pragma once

#include <cstdint>

namespace korvel {

// nmodel: background model 1 to 6 except 4 (which has no rates), -1 keeps the
// current one; j0in_in (>= 0), j0min_in (> 0), alpha_in (> 0), normfacj0_in
// (> 0) and zreioniz_in (>= 0) replace their settings, other values keep
// them; correct_cooling 0 (factors 1), 1 (2 and 0.75) or -1 (keep);
// realistic_ne 0 (fixed j0min), 1 (j0min_ref given, scaled with aexp) or 2
// (j0min_ref from compute_j0min); h, omegab, omega0, omegal the cosmology
// of the history. Returns in t2_sim the T/mu in K at astart_sim.
void set_model(std::int32_t nmodel, double j0in_in, double j0min_in, double alpha_in, double normfacj0_in,
               double zreioniz_in, std::int32_t correct_cooling, std::int32_t realistic_ne, double h,
               double omegab, double omega0, double omegal, double astart_sim, double& t2_sim);

// Thermal history of a mean-density cell from astart to aend in steps of
// dasura*aexp: the T2 solved at the start of the last step, the mean
// molecular weight and the electron fraction n_e/nH of its last evaluation.
// A positive j0min_in first sets j0min_ref (with aexp_ref = astart) or j0min.
// Without a step: the neutral start, T2 = 2.726/astart/1.2195, mu = 1.2195,
// no electrons.
void evol_single_cell(double astart, double aend, double dasura, double h, double omegab, double omega0,
                      double omegal, double j0min_in, double& t2end, double& mu, double& ne);

// The minimum intensity at aexp_ref that leaves the residual electron
// fraction at the end of the dark ages.
void compute_j0min(double h, double omegab, double omega0, double omegal, double& j0min_in);

// H(z)/H0.
double hsurh0(double z, double omega0, double omegal, double omegar);

}  // namespace korvel
