// Analytic gravity of runs without self-gravity (gravity_type 1 and 2) and
// the analytic halo density added to the source.
#pragma once

#include "amr/vectors.hpp"

namespace korvel {

// Analytic acceleration at user positions x (rows 1..ncell); dx unused.
// gravity_type 1: constant gravity_params(1:3); 2: point mass
// gravity_params(1), softening (2), centre (3:5). Other types write nothing.
void gravana(const VecPos& x, VecPos& f, double dx, int ncell);
// Cored halo density at user positions x: min(1/(r(1+r)^2), 1/(rc(1+rc)^2)),
// rc = gravity_params(1), centre gravity_params(2:4); dx unused.
void rho_ana(const VecPos& x, VecDbl& d, double dx, int ncell);

}  // namespace korvel
