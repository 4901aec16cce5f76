// What the mesh and run control call in the gas solver before the solver
// itself exists: each routine here keeps its final name and arguments and
// does nothing yet. The gas solver replaces them.
#pragma once

#include <cstdint>
#include <string>

#include "util/farray.hpp"

namespace korvel {

// Gas refinement criteria of level ilevel (gradients of density, pressure and
// velocity, Jeans length): raise flag1 of own cells that meet them, inside the
// level's geometric region, and return the number of newly flagged cells. No
// ghost exchange; the caller refreshes flag1.
std::int32_t hydro_flag(int ilevel);

// Gas arrays (and the gas file on a restart).
void init_hydro();
// Gas of every level from the initial conditions, with restriction and ghost
// refresh. Collective.
void init_flow();
// Gas of the own cells of one level from the initial conditions. Collective.
void init_flow_fine(int ilevel);
// Gas of refined cells replaced by the mean of their children.
void upload_fine(int ilevel);
// Gas of the physical-boundary cells of one level.
void make_boundary_hydro(int ilevel);

// Ghost refresh of the gas of one level: the gas state (and, when
// with_star_momentum and momentum feedback is on, the stellar momentum
// field) from the owners, then the physical-boundary fill. Collective.
void refresh_gas(int ilevel, bool with_star_momentum);
// The gas state (cells, variables) as registered by the gas solver; ends the
// run with a message when the run has no gas arrays.
const Array2<double>& gas_state();

// Snapshot hooks. write_screen is an empty hook called first by every
// snapshot. backup_hydro writes this process's gas file: filename followed
// by the five-digit process number. file_descriptor_hydro writes the list of
// stored gas variables (process 1).
void write_screen();
void backup_hydro(const std::string& filename);
void file_descriptor_hydro(const std::string& filename);
// Restart: this process's gas file of output nrestart into uold; a missing,
// truncated or foreign file ends the run with a message naming it.
void read_hydro_file();


// The level's gas update: half kick of gravity on the gas (dteff), update
// preparation, Godunov step, reverse sums of the update from ghost copies,
// the new state, and the gas Courant limit of the time step.
void synchro_hydro_fine(int ilevel, double dteff);
void set_unew(int ilevel);
void godunov_fine(int ilevel);
void reverse_gas_sums(int ilevel);
void set_uold(int ilevel);
void courant_fine(int ilevel);
// The gas limit of the time step of ncell gathered cells (uu: the columns of
// uold, gg: acceleration), dx the cell size in user units.
double cmpdt(double (&uu)[5][32], const double (&gg)[3][32], double dx, int ncell);

}  // namespace korvel
