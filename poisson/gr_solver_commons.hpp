// State of the relativistic multigrid solver between the equations of one
// level step: the source means, the lapse coefficients of the
// solved level and a scratch column of one multigrid level.
#pragma once

#include <cstdint>
#include <vector>

namespace korvel {

struct GrSolverCommons {
  // Means over the base level of the source of the linear equation being
  // solved and of the nonlinear one (zero on finer levels and at start-up).
  double src_mean_ln = 0.0;
  double src_mean_nl = 0.0;
  // Coefficient K and source S of the lapse equation at the own cells of the
  // solved level, row (ind - 1) n + i for own grid i of n; fixed during a
  // solve, so formed once at its start.
  std::vector<double> lapse_k, lapse_s;
  std::vector<double> lapse_inv;  // 1 / (6 + K dx^2), the lapse sweep's divisor

  // Residual of the conformal-factor equation at the whole grids of the
  // solved level, child position by child position, in the order its
  // squares are summed.
  std::vector<double> whole_res;

  // Masked difference (column 1 - column 5) of a multigrid level, rows 1..8 ntot.
  std::vector<double> fas_diff;

  // Boundary terms of the nonlinear equation being solved at the flagged
  // cells of the solved level, rows as in gr_pot: the sum over the cell's
  // masked or missing face neighbours of twice the boundary value on the
  // face; formed once per solve.
  std::vector<double> nl_edge;
};

inline GrSolverCommons gr_solver_commons;

}  // namespace korvel
