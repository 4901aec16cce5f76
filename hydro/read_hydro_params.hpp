// Reader of the gas settings: the groups init_params, refine_params,
// hydro_params and boundary_params, and at its place among them the physics
// group physics_params (amr/read_physics_params.hpp).
#pragma once

#include "util/namelist.hpp"

namespace korvel {

// Reads the five groups from the parameter file on this process and derives
// the boundary regions of the mesh (boundary_parameters) with the coarse
// grid, the imposed boundary states, the physics switches (star switch,
// passive columns) and the level shift of jeans_refine; a known solver,
// scheme and slope are resolved into hydro_commons.kernel.
// Expects levelmin, nlevelmax, hydro, pic and sink set by the run-control
// reader.
// Errors that the caller collects print their lines on process 1 and clear
// nml_ok (never set here); a missing init_params group or too many boundary
// entries end the run at once; read errors of the file propagate.
void read_hydro_params(const nml::NamelistFile& file, bool& nml_ok);

// Moves the per-level gas settings (r_refine, a_refine, b_refine, x_refine,
// y_refine, z_refine, m_refine, exp_refine, initfile) up so that the user's
// first entry belongs to levelmin, and gives levels 1..levelmin-1 the values
// that switch them off.
void shift_hydro_level_params(int levelmin, int nlevelmax);

}  // namespace korvel
