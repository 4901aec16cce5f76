// Linear growth of density perturbations, for the cosmology of the run
// (omega_m, omega_l), as the initial-condition factors need it.
//
// The growing mode D(a) proportional to H(a) * integral_0^a da' / (a' H(a'))^3
// (Heath 1977, MNRAS 179, 351; Peebles 1980, The Large-Scale Structure of the
// Universe), here D = sqrt(y) / a * integral of fy; its rate f = dlnD/dlna
// follows by differentiating that expression. The
// integral is taken by Romberg integration: trapezoid sums of halving steps
// with Richardson extrapolation (Press et al. 1992, Numerical Recipes, 2nd
// ed., sec. 4.3).
#pragma once

namespace korvel {

// fy(a) = 1 / y(a)^1.5 with y = (aH/H0)^2 of a flat model.
double fy(double a);
// Romberg integral of fy from a to b to relative accuracy tol.
double rombint(double a, double b, double tol);
// Growth factor D(a); a <= 0 or y < 0 ends the run.
double d1a(double a);
// Growth rate dlnD/dlna.
double fpeebl(double a);

}  // namespace korvel
