// Multigrid on the solved mesh level: its kernels (right-hand side,
// residual, smoother, restriction to and correction from the multigrid
// level beneath) and the driver multigrid_fine; its mask and the levels
// beneath are made in multigrid_fine_mask.
//
// During a solve of level ilevel, f of the level's cells holds the residual
// (column 1), the right-hand side (column 2) and the mask (column 3: > 0
// solved, <= 0 a fixed potential outside the solved region).
#pragma once

#include <functional>

#include "amr/vectors.hpp"
#include "poisson/interpol_phi.hpp"
#include "poisson/multigrid_core.hpp"
#include "poisson/multigrid_fine_mask.hpp"
#include "poisson/poisson_commons.hpp"

namespace korvel {

// Poisson solve of level ilevel by multigrid V-cycles (sub-step icount).
void multigrid_fine(int ilevel, int icount);

// Columns phi, f(:,2), f(:,1), f(:,3) of the solved level as core fields.
MgFields fine_fields();
// 4 pi (or 1.5 omega_m aexp with cosmo) times the coarse-cell side.
double fourpi_scaled();

// Values of the potential at the eight children of up to nvector cells of
// the next coarser level (the level's coarse-fine boundary values).
using FineInterp = std::function<void(const VecInt& cells, VecChild& values, int ncell)>;
// Boundary terms of the right-hand side F.b of the solved level where a face
// neighbour is masked or missing: the value on the crossing of the mask,
// from the neighbour's F.x (for a missing neighbour, interp's value of the
// coarser level at its place), enters as -2 value / dx^2. Needs the
// level's stencil and current ghost masks.
void add_fine_boundary_rhs(const MgFields& F, const FineInterp& interp);

void make_fine_bc_rhs(int ilevel, int icount);
// Also returns the sum of the squared residual over own cells with mask > 0.
double cmp_residual_mg_fine(int ilevel);
void cmp_residual_norm2_fine(int ilevel, double& norm2);
void gauss_seidel_mg_fine(int ilevel, bool redstep);
void restrict_residual_fine_reverse(int ifinelevel);
void interpolate_and_correct_fine(int ifinelevel);

}  // namespace korvel
