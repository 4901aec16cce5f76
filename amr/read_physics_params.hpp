// Reader of the physics settings: the group physics_params into
// physics_parameters, with omega_b and the unit scales into amr_commons.
#pragma once

#include "util/namelist.hpp"

namespace korvel {

// Reads the optional group physics_params on this process; omega_b starts
// from its default of 0.045 (single precision). Read errors of the file
// propagate.
void read_physics_params(const nml::NamelistFile& file);

// Derives the star switch (and pic with it) and the passive-scalar columns,
// sets omega_b to 0 without gas, and refuses the switches this build cannot
// run and a non-positive ind_rsink. Expects hydro, pic and sink set by the
// run-control reader. Refusals print their lines on process 1 and clear
// nml_ok (never set here).
void derive_physics_params(bool& nml_ok);

// Refuses values no run can mean: unit scales at or below 0, eta_sn outside
// [0, 1], a negative f_w, eps_star, n_star, t_sne, t2_star or t_star, and
// with cooling a t2max at or below 0. Reports as derive_physics_params does.
void check_physics_ranges(bool& nml_ok);

}  // namespace korvel
