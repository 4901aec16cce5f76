// Kernels of the multigrid core on a level in lattice order (MgLattice):
// strided loops over lattice rows with the same operands, in the same
// order, as the row-indexed kernels of multigrid_core.cpp, which call them.
#pragma once

#include "poisson/multigrid_core.hpp"

namespace korvel {

// What a residual pass does besides returning the sum of r^2.
enum class ResidualPass {
  keep,      // r stored on every own cell
  norm,      // r of whole grids not stored (no kernel reads it)
  restrict,  // r stored and restricted into the coarser level's right-hand side
  restrict_only,  // restricted; r of whole grids not stored
};

namespace mglattice {

// Red or black half sweep; b enters as b dx2, the diagonal as its inverse.
void sweep(const MgStencil& s, const MgFields& f, bool red, double dx2, double inv_diag);
// A red and a black half sweep in one pass.
void sweep_pair(const MgStencil& s, const MgFields& f, double dx2, double inv_diag);
// The residual pass; returns the sum of r^2 in the level's grid order.
double residual(ResidualPass pass, const MgStencil& s, const MgFields& f, const MgOperator& op,
                const double* coarse_m, double* coarse_b);
// A sweep pair and the residual pass after it (pass norm or restrict_only).
double pair_residual(ResidualPass pass, const MgStencil& s, const MgFields& f, const MgOperator& op,
                     const double* coarse_m, double* coarse_b);
// The correction of the next coarser level, itself in lattice order, added
// to x; alone or followed by a sweep pair in one pass.
void prolong_add(const MgStencil& s, double* x, const double* coarse_x);
void prolong_add_pair(const MgStencil& s, const MgFields& f, const MgOperator& op, const double* coarse_x);

}  // namespace mglattice

}  // namespace korvel
