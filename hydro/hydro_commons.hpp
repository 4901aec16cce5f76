// Gas state: the conserved gas variables of every cell and their companions
// during a level step, with the numeric constants of the gas kernels and the
// kernel chosen for the run.
//
// Every per-cell array has one row per cell (1..ncell, the cell numbering of
// the mesh: rows 1..ncoarse the coarse cells, ncoarse + (ind-1)*ngridmax +
// igrid child ind of grid igrid) and is entered in the cell-field registry
// under its own name ("uold", "unew", "divu", "enew", "pstarold",
// "pstarnew"), so the mesh, the exchanges, load balancing, defragmentation
// and the snapshots carry it.
#pragma once

#include <memory>
#include <optional>

#include "hydro/hydro_parameters.hpp"
#include "hydro/kernel_choice.hpp"
#include "util/farray.hpp"

namespace korvel {

struct HydroBlock;  // the Godunov kernel's block arrays (hydro/unsplit.hpp)

// Columns of uold and unew: mass density, momentum density along x, y, z
// (imom(idim) = 1 + idim) and total energy density (thermal plus kinetic).
inline constexpr int idens = 1;
inline constexpr int imomx = 2;
inline constexpr int imomy = 3;
inline constexpr int imomz = 4;
inline constexpr int iener = 5;
constexpr int imom(int idim) { return 1 + idim; }

// Numeric constants of the gas kernels. sixth is 1/6 as a 4-byte value.
namespace gas_const {
inline constexpr double zero = 0.0;
inline constexpr double half = 0.5;
inline constexpr double one = 1.0;
inline constexpr double two = 2.0;
inline constexpr double three = 3.0;
inline constexpr double sixth = double(1.0f / 6.0f);  // 0.1666666716337204
}  // namespace gas_const

struct HydroCommons {
  Array2<double> uold;      // (ncell, nvar) state between level steps
  Array2<double> unew;      // (ncell, nvar) state being advanced in a level step
  Array2<double> divu;      // (ncell, 1) with pressure_fix: velocity divergence of the step
  Array2<double> enew;      // (ncell, 1) with pressure_fix: internal energy advanced apart
  Array2<double> pstarold;  // (ncell, 1) with momentum_feedback: non-thermal pressure
  Array2<double> pstarnew;  // (ncell, 1) with momentum_feedback: its new value
  // Block work arrays of the Godunov kernel, made at the first level update.
  std::shared_ptr<HydroBlock> work;
  // Solver, scheme and slope of the kernel, resolved from the settings once
  // they are read (resolve_kernel_choice); none before.
  std::optional<KernelChoice> kernel;

  // Reionisation redshift of the cooling model: z_reion, clipped to the
  // start of a cosmological run.
  double z_reion = 0.0;
};

inline HydroCommons hydro_commons;

}  // namespace korvel
