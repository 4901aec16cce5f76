// Gravity state: the per-cell arrays of the Newtonian solver, the multipole
// moments of the matter, and the multigrid tables and switches.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "poisson/multigrid_core.hpp"
#include "util/farray.hpp"

namespace korvel {

struct PoissonCommons {
  // Per cell, rows 1..ncell (one column for the scalar fields, so every array
  // is an (ncell, ncol) field of the cell-field registry).
  Array2<double> rho;      // mass density
  Array2<double> phi;      // potential divided by scale
  Array2<double> phi_old;  // potential of the previous solve
  Array2<double> f;        // (ncell, 3) acceleration; solver work space during a solve
  Array2<double> rho_top;  // only when cic_levelmax > 0

  // Total mass and mass-weighted sums of x, y, z, rebuilt by the deposit at levelmin.
  Array1<double> multipole{4, 1, 0.0};
  std::int32_t levelmin_mg = 0;  // coarsest multigrid level of the current solve
  // Solved level whose multigrid levels exist (0 when none), and whether its
  // V-cycles correct from the level beneath (false when that level is all
  // masked, or at level 1).
  std::int32_t mg_hierarchy_level = 0;
  bool mg_correct = false;
  // The hierarchy of the last solve is kept after it (its grids' lookup_mg
  // restored) and taken up again by the next solve of the same level while
  // the mesh it was built from is unchanged: the level built (0: none kept),
  // its lowest coarsest level, the mesh it describes (mg_mesh_key) and the
  // count of fine-stencil builds after it.
  std::int32_t mg_kept_level = 0;
  std::int32_t mg_kept_lowest = 0;
  std::int32_t mg_kept_levelmin = 0;
  bool mg_kept_correct = false;
  std::vector<std::int32_t> mg_kept_key;
  std::uint64_t mg_fine_builds = 0, mg_kept_fine_builds = 0;
  // Coarse multigrid levels of at most this many grids are held whole by
  // every process (mg_replicate_coarse_levels); 0 keeps every level
  // distributed, as tests do to compare the two. The relativistic cycles
  // (more sweeps per coarse level, two columns restricted in the nonlinear
  // ones, coarsest level 3) spend less distributing the level of 512 grids:
  // on 8 processes its redundant sweeps and the sums of its restrictions over
  // every process cost more than its exchanges.
  long mg_replicate_max_grids = 512;
  long mg_replicate_max_grids_gr = 64;
  // Levels held whole that cover the periodic box with every mask 1 keep
  // their rows in lattice order and run lattice kernels; on one process all
  // levels the mesh covers whole are held so, the solved level through a
  // copy (mg_fine_lattice). Off: the row-indexed kernels, as tests do to
  // compare the two.
  bool mg_lattice_levels = true;
  Array1<double> rho_max{MAXLEVEL, 1, 0.0};  // largest |rho| of each level
  // Called by the Newtonian force pass of a level once the gradient of the
  // potential is in f, before its ghost copies are refreshed: another
  // subsystem adds its own pull here (the start-up enters the sinks'). Collective.
  void (*level_force_hook)(int ilevel) = nullptr;
  // Density of the own cells of a level as the first of two deposits of one
  // sub-step left it before its particles (Newtonian predictor of
  // relativistic runs), so that the second deposit starts from it again.
  Array1<double> rho_gas_saved;

  // Per level 1..nlevelmax: 1 once a stalled cycle switched safe mode on.
  Array1<std::uint8_t> safe_mode;
  // Multigrid levels, (ncpu, nlevelmax - 1), empty between solves.
  Array2<Communicator> active_mg;
  Array2<Communicator> emission_mg;
  // Cell buffers and stencils of multigrid levels 1..nlevelmax-1 (entry 0
  // unused), and the stencil of the solved level, during one solve.
  std::vector<MgLevel> mg_levels;
  MgStencil mg_fine;
  // The solved level in lattice order during a linear solve on one process
  // (the Newtonian one or a linear relativistic one; mg_fine_lattice.lat.on),
  // with the unknown and right-hand side of that solve.
  MgStencil mg_fine_lattice;
  std::vector<double> mg_lattice_x, mg_lattice_b;
  std::vector<std::int32_t> mg_lattice_home;  // per lattice key, the grid's mesh row
  std::uint64_t mg_lattice_fine_builds = 0;  // mg_fine_builds it was made for
  // Per grid: the owner's number of a ghost grid taken into a multigrid
  // level, kept to restore lookup_mg when the level is freed.
  Array1<std::int32_t> mg_owner_grid;
  // Cycles (multigrid) or iterations (conjugate gradients) of the last solve
  // and the relative error after each (diagnostics).
  std::int32_t solve_steps = 0;
  std::vector<double> solve_errors;

  // Work buffers kept between calls so that a call allocates nothing once
  // they have grown; no call reads what an earlier one left in them.
  struct MgRequests {
    std::vector<MPI_Request> recv, send;
  } mg_requests;                            // multigrid level exchanges
  std::vector<double> mg_pair_sum;          // two columns of a level held whole, summed together
  std::vector<std::int32_t> mg_fine_visit;  // grids of the fine boundary terms
};

inline PoissonCommons poisson_commons;

}  // namespace korvel
