// The Godunov update of a level patch by patch: a patch is a run of up to
// patch_grids own grids of the level's active list with the grids around
// them. Primitive variables, slopes and face states are computed once per
// cell of the patch and each face flux once, instead of once per 2x2x2 grid
// stencil; the fluxes enter the own cells and the coarser neighbours in the
// order of the block kernel, block of nvector grids by block, so the result
// is the same to the last bit.
#pragma once

#include <cstdint>
#include <vector>

#include "hydro/unsplit.hpp"

namespace korvel {

inline constexpr int patch_grids = 4096;  // own grids per patch, a multiple of nvector

// Work arrays of the patch kernel, kept between level steps (they grow to the
// largest patch and stay). Positions are the grids of the patch, own ones
// first (0..nown-1), then the neighbours, existing or interpolated from their
// father cell; per-cell arrays are [column][child 0..7][position].
struct GodunovPatch {
  std::vector<std::int32_t> slot_of;  // per cell number: position of the grid it fathers, -1 none
  std::vector<std::int32_t> key;      // father cell of each position
  std::vector<std::int32_t> grid;     // its grid, 0 when interpolated
  std::vector<std::int32_t> nb;       // [position][6] face-neighbour positions, -1 unknown
  std::vector<std::int32_t> missing;  // positions to interpolate
  std::vector<std::uint8_t> need;     // children whose face states the fluxes read (bit per child)
  std::vector<std::uint8_t> ok;       // [child][position] refined cell
  std::vector<double> q;              // [nvar][child][position] primitive state
  std::vector<double> cs;             // [child][position] sound speed (characteristic tracing)
  std::vector<double> qp, qm;         // [3][nvar][child][position] lower and upper face states
  std::vector<double> fl;             // [3][nvar][3][4][own] fluxes times dt/dx
  std::vector<double> tm;             // [3][2][3][4][own] divergence and internal-energy fluxes
};

// Whether the patch kernel serves this choice and these settings (else the
// block kernel runs: multidimensional slopes, artificial diffusion and the
// stellar-momentum pressure read stencils the patch does not hold).
bool patch_kernel_serves(const KernelChoice& kc);
// Fluxes of the own grids of level ilevel into unew (and divu, enew with
// pressure_fix), and into coarser leaf neighbours; patches of grids_per_patch
// own grids (a multiple of nvector).
void godunov_patches(int ilevel, const KernelChoice& kc, int grids_per_patch = patch_grids);

}  // namespace korvel
