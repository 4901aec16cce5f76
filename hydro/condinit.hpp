// Initial gas state from the regions of the parameter file: a background of
// the smallest density and pressure, then "square" regions (super-ellipsoids,
// boxes for exponents of 10 or more) that replace the state inside them and
// "point" regions that add a quantity spread over the cells around a point
// with cloud-in-cell weights (Hockney & Eastwood 1988).
#pragma once

#include "amr/vectors.hpp"
#include "hydro/hydro_parameters.hpp"
#include "util/farray.hpp"

namespace korvel {

// Gas values of a block of cells, (cell, variable).
using VecVar = FArray2<double, nvector, nvar>;

// Primitive states (density, velocity x, y, z, thermal pressure) of the nn
// (at most nvector) cells whose centres are x(1..nn, :) in code units; dx is
// the cell size in code units.
void region_condinit(const VecPos& x, VecVar& q, double dx, int nn);

// Conserved states (density, momenta, total energy) of the same cells.
void condinit(const VecPos& x, VecVar& u, double dx, int nn);

// Conserved state of one primitive state (density, velocities, pressure) in
// place: the kinetic energy is summed over x, y, z in that order.
inline void primitive_to_conserved(double& d, double& m1, double& m2, double& m3, double& e, double gamma) {
  const double v1 = m1, v2 = m2, v3 = m3, p = e;
  m1 = d * v1;
  m2 = d * v2;
  m3 = d * v3;
  e = 0.5 * d * (v1 * v1) + 0.5 * d * (v2 * v2) + 0.5 * d * (v3 * v3) + p / (gamma - 1.0);
}

}  // namespace korvel
