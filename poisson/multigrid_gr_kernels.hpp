// Kernels of the relativistic multigrid solver on one level: the linear
// equations on the solved level (the generic core's seven-point operator
// with the Helmholtz term and source factor of the initial-conditions pass),
// and the full-approximation scheme of the two nonlinear equations (5, the
// conformal factor; 6, the lapse) on the solved level and on the multigrid
// levels beneath it. None of them communicates; the driver
// (multigrid_fine_gr.cpp) refreshes ghost copies between calls.
//
// Columns. Solved level: gr_pot column igr the solution, f column 1 the
// residual, 2 the right-hand side (linear equations), 3 the mask. Multigrid
// level: buffer column 1 the solution (nonlinear) or correction (linear), 2
// the right-hand side, 3 the residual, 4 the mask, 5 the restricted finer
// solution, 6 the restricted coefficient (A for equation 5, K for 6).
#pragma once

#include <cstdint>

#include "poisson/multigrid_core.hpp"

namespace korvel {

inline constexpr int mg_col_coef = 6;  // restricted coefficient

// gr_pot column igr, f columns 2, 1, 3 of the solved level as core fields.
MgFields gr_fine_fields(int igr);

// ---- Linear equations on the solved level ----
// Residual into f column 1; returns the sum of its squares over own cells
// with mask > 0.
double cmp_residual_mg_fine_gr_ln(int ilevel, int igr);
// The same residual, restricted into level ilevel - 1 as it is computed.
double cmp_residual_restrict_mg_fine_gr_ln(int ilevel, int igr);
// The same sum, the residual of whole grids not stored (after
// post-smoothing, where no kernel reads it).
double cmp_residual_norm_mg_fine_gr_ln(int ilevel, int igr);
void gauss_seidel_mg_fine_gr_ln(int ilevel, bool redstep, int igr);
void interpolate_and_correct_fine_gr_ln(int ifinelevel, int igr);
// The operator those kernels apply: diagonal 6 and source factor 1, or on
// the initial-conditions pass the Helmholtz diagonal and source factor (the
// lattice kernels of the solved level take it from here).
MgOperator gr_linear_operator(int ilevel, int igr);

// ---- Nonlinear equations on the solved level ----
// K and S of the lapse equation at the own cells, from the current u5, rho
// and gr_mat; the driver forms them once at the start of each lapse solve,
// before any lapse kernel runs.
void make_lapse_coefficients(int ilevel);
// Boundary terms of the flagged cells for the nonlinear equation igr, as
// the linear equations fold them into their right-hand side: the face value
// between a cell and a masked neighbour, or a missing one (its value
// prolonged from the coarser level, interpol_gr_pot), interpolated by the
// masks from the neighbour's value and the cell's guess. Formed once per
// solve, after the guess, before any sweep.
void make_fine_bc_gr_nl(int ilevel, int icount, int igr);
// f column 1 := -N(u) / dx^2 (0 on cells with mask <= 0); returns the sum
// of its squares over own cells with mask > 0.
double cmp_residual_mg_fine_gr_nl(int ilevel, int igr);
// The same sum, the residual not stored.
double cmp_residual_norm_mg_fine_gr_nl(int ilevel, int igr);
void gauss_seidel_mg_fine_gr_nl(int ilevel, bool redstep, int igr);
void cmp_source_mean_gr_nl(int ilevel, int igr, double& src_nl_sum);
void restrict_gr_pot_fine_reverse_gr_nl(int ifinelevel, int igr);
void restrict_coeff_fine_reverse_gr_nl(int ifinelevel, int igr);
void interpolate_and_correct_fine_gr_nl(int ifinelevel, int igr);

// ---- Nonlinear equations on a multigrid level ----
void cmp_residual_mg_coarse_gr_nl(std::int32_t ilevel, int igr);
void gauss_seidel_mg_coarse_gr_nl(std::int32_t ilevel, bool safe, bool redstep, int igr);
void make_physical_rhs_coarse_gr_nl(std::int32_t ilevel, int igr);
void restrict_gr_pot_coarse_reverse_gr_nl(std::int32_t ifinelevel);
void restrict_coeff_coarse_reverse_gr_nl(std::int32_t ifinelevel);
void interpolate_and_correct_coarse_gr_nl(std::int32_t ifinelevel);
// The lapse equation's coarse levels at the base level must hold no
// boundary cell: stops the run when one does.
void cmp_source_mean_mg_coarse_gr_nl(std::int32_t ilevel, int igr);

}  // namespace korvel
