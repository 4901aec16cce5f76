// Multigrid on the solved mesh level: its kernels (mask, right-hand side,
// scan flags, residual, smoother, restriction to and correction from the
// multigrid level beneath) and the driver multigrid_fine.
//
// During a solve of level ilevel, f of the level's cells holds the residual
// (column 1), the right-hand side (column 2) and the mask (column 3: > 0
// solved, <= 0 a fixed potential outside the solved region).
#pragma once

#include <functional>

#include "amr/vectors.hpp"
#include "poisson/interpol_phi.hpp"
#include "poisson/multigrid_core.hpp"

namespace korvel {

// Poisson solve of level ilevel by multigrid V-cycles (sub-step icount).
void multigrid_fine(int ilevel, int icount);

// Columns phi, f(:,2), f(:,1), f(:,3) of the solved level as core fields.
MgFields fine_fields();
// 4 pi (or 1.5 omega_m aexp with cosmo) times the coarse-cell side.
double fourpi_scaled();
// Own grids of the level and their same-level face neighbours.
void build_fine_stencil(int ilevel);

// Values of the potential at the eight children of up to nvector cells of
// the next coarser level (the level's coarse-fine boundary values).
using FineInterp = std::function<void(const VecInt& cells, VecChild& values, int ncell)>;
// Boundary terms of the right-hand side F.b of the solved level where a face
// neighbour is masked or missing: the value on the crossing of the mask,
// from the neighbour's F.x (for a missing neighbour, interp's value of the
// coarser level at its place), enters as -2 value / dx^2. Needs the
// level's stencil and current ghost masks.
void add_fine_boundary_rhs(const MgFields& F, const FineInterp& interp);

void make_fine_mask(int ilevel);
// The mask of the solved level with its ghost copies and physical-boundary
// cells. Collective.
void set_fine_mask(int ilevel);
// The mask of the solved level with its ghost copies and physical-boundary
// cells, and the level's stencil. Collective.
void prepare_fine_mask(int ilevel);
// Builds the multigrid levels ilevel-1 .. 1 beneath the solved level, each
// linked to the one above it. Collective.
void link_mg_levels(int ilevel);
// Restricts the mask down the multigrid levels and returns the coarsest
// level worth relaxing: the one above the first level the mask leaves empty
// (at least 2 with physical boundaries). Collective.
std::int32_t coarsest_mg_level(int ilevel);
void make_fine_bc_rhs(int ilevel, int icount);
void set_scan_flag_fine(int ilevel);
// Also returns the sum of the squared residual over own cells with mask > 0.
double cmp_residual_mg_fine(int ilevel);
void cmp_residual_norm2_fine(int ilevel, double& norm2);
void gauss_seidel_mg_fine(int ilevel, bool redstep);
void restrict_mask_fine_reverse(int ifinelevel);
void restrict_residual_fine_reverse(int ifinelevel);
void interpolate_and_correct_fine(int ifinelevel);

}  // namespace korvel
