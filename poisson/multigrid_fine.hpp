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
#include "poisson/multigrid_cycle.hpp"
#include "poisson/poisson_commons.hpp"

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

// ---- The solved level in lattice order ----
//
// On one process, a level the mesh covers whole in a periodic box, every
// grid swept whole and the level beneath in lattice order, a linear
// equation (the Newtonian one, or a linear relativistic one) is solved on a
// copy of the level in lattice order (mg_fine_lattice, mg_lattice_x and
// mg_lattice_b): its unknown and right-hand side are copied in before the
// V-cycles and the unknown back after them, and the level's kernels run as
// strided loops with fused passes. The copy's stencil is made once per
// build of the level's stencil; its buffers serve one solve at a time.

// Whether the solve of level ilevel can run in lattice order; makes the
// lattice stencil when the level's stencil was rebuilt.
bool use_fine_lattice(int ilevel);
// The unknown F.x and right-hand side F.b of the solved level into lattice
// order (to_lattice), or the unknown back into F.x.
void copy_fine_lattice(const MgFields& F, bool to_lattice);
// The lattice copy's unknown and right-hand side as core fields (no
// residual or mask: every mask is 1 and no kernel keeps the residual).
MgFields lattice_fields();

// The solved level's kernels of eq on the lattice copy, for the linear
// operator Op(ilevel, igr). The fused residual passes are the only ones the
// cycle calls with a level beneath (use_fine_lattice asks for one); the
// residual itself is read by no kernel and not kept.
template <MgOperator (*Op)(int ilevel, int igr)>
void set_fine_lattice_kernels(MgEquation& eq) {
  eq.fine_sweep = [](int l, bool red, int k) {
    mg_gauss_seidel(poisson_commons.mg_fine_lattice, lattice_fields(), Op(l, k), red, false);
  };
  eq.fine_residual_restrict = [](int l, int k) {
    return mg_residual_restrict_only(poisson_commons.mg_fine_lattice, lattice_fields(), Op(l, k),
                                     mg_col(l - 1, mg_col_m), mg_col(l - 1, mg_col_b));
  };
  eq.fine_residual_norm = [](int l, int k) {
    return mg_residual_norm(poisson_commons.mg_fine_lattice, lattice_fields(), Op(l, k));
  };
  eq.fine_sweep_pair = [](int l, int k) {
    return mg_gauss_seidel_pair(poisson_commons.mg_fine_lattice, lattice_fields(), Op(l, k));
  };
  eq.fine_pair_residual = [](int l, int k, bool restrict) {
    double norm2 = 0.0;
    mg_gauss_seidel_pair_residual(poisson_commons.mg_fine_lattice, lattice_fields(), Op(l, k),
                                  mg_col(l - 1, mg_col_m), restrict ? mg_col(l - 1, mg_col_b) : nullptr, norm2);
    return norm2;
  };
  eq.fine_correct_pair = [](int l, int k) {
    mg_prolong_add_pair(poisson_commons.mg_fine_lattice, lattice_fields(), Op(l, k), mg_col(l - 1, mg_col_x));
  };
  eq.fine_residual = eq.fine_residual_norm;
  eq.fine_restrict_residual = nullptr;
  eq.fine_correct = [](int l, int) {
    mg_prolong_add(poisson_commons.mg_fine_lattice, lattice_fields().x, nullptr, mg_col(l - 1, mg_col_x));
  };
}

}  // namespace korvel
