// Initial gas state of a fresh run: each level's own cells from its
// initial-condition cubes (one grafic file per variable, read one plane at a
// time) or, for levels without cubes, from the regions of the parameter file;
// coarser levels by restriction, ghost and boundary cells by exchange.
#pragma once

#include <cstdint>

namespace korvel {

// Gas of every level, finest first, with restriction, ghost refresh and
// boundary fill. Collective.
void init_flow();

// Gas of this process's own cells of level ilevel. Collective when the
// level's cubes are read without per-process files (plane broadcasts).
void init_flow_fine(int ilevel);

// Index (1-based) of the initial-condition cell along one axis that holds
// the cell centre c (mesh units) of a level of cell size dx (mesh units),
// for a cube of cell size dxini and offset xoff starting at coarse index cmin.
inline std::int32_t ic_cell_index(double c, std::int32_t cmin, double dxini, double dx, double xoff) {
  return static_cast<std::int32_t>(((c - cmin) * dxini / dx - xoff) / dxini) + 1;
}

// What turns the values of a cosmological cube into the primitive gas state
// of a level: growth of the density contrast and velocities to the start,
// velocities from km/s to code units, temperatures to T/mu in code units.
struct IcConversion {
  double dfact = 1.0;        // D(aexp)/D(astart) of the level
  double vfact_start = 0.0;  // a f H/H0 at the start
  double vfact = 1.0;        // a f H of the level's cube, km/s/Mpc
  double dx_loc = 1.0;       // cell size in code units
  double dxini = 1.0;        // cube cell size, Mpc
  double omega_b = 0.0, omega_m = 1.0;
  double t2_start = 0.0;     // initial T/mu (K)
  double scale_T2 = 1.0;     // T/mu (K) per squared code velocity
};

// Value of variable ivar (1 density contrast, 2..4 velocity, 5 temperature
// contrast) of a cosmological cube as a gas density, velocity or T/mu.
inline double cosmo_ic_value(int ivar, double a, const IcConversion& c) {
  if (ivar == 1) return (1.0 + c.dfact * a) * c.omega_b / c.omega_m;
  if (ivar == 5) return (1.0 + a) * c.t2_start / c.scale_T2;
  return c.dfact * c.vfact_start * c.dx_loc / c.dxini * a / c.vfact;
}

}  // namespace korvel
