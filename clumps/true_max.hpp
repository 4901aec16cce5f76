// Sub-cell position of a density maximum: one Newton step on the quadratic
// fit of the density by central differences on a 3x3x3 stencil of cells.
#pragma once

namespace korvel {

// Moves (x, y, z), in code length units, toward the maximum of the quadratic
// fit of the clump finder's density around it, the stencil spacing being the
// cell width of level ilevel. The step is -H^-1 g from the finite-difference
// gradient g and Hessian H, shortened so that its largest component is at
// most 0.499999 (4-byte) cell widths. Unchanged when the gradient vanishes,
// when H is singular, and for a gas column without the gas solver.
void true_max(double& x, double& y, double& z, int ilevel);

}  // namespace korvel
