// State of the relativistic multigrid solver between the equations of one
// level step: which level's multigrid hierarchy is built, whether its
// V-cycles descend to it, the source means, the lapse coefficients of the
// solved level and a scratch column of one multigrid level.
#pragma once

#include <cstdint>
#include <vector>

namespace korvel {

struct GrSolverCommons {
  // Level whose multigrid levels exist (built at its first equation, freed
  // after its last), 0 when none.
  std::int32_t hierarchy_level = 0;
  // Whether the V-cycles correct from the multigrid level beneath (false when
  // the restricted mask leaves it empty, or at level 1).
  bool coarse_correction = false;
  // Means over the base level of the source of the linear equation being
  // solved and of the nonlinear one (zero on finer levels and at start-up).
  double src_mean_ln = 0.0;
  double src_mean_nl = 0.0;
  // Coefficient K and source S of the lapse equation at the own cells of the
  // solved level, row (ind - 1) n + i for own grid i of n; fixed during a
  // solve, so formed once at its start.
  std::vector<double> lapse_k, lapse_s;
  std::vector<double> lapse_inv;  // 1 / (6 + K dx^2), the lapse sweep's divisor

  // Masked difference (column 1 - column 5) of a multigrid level, rows 1..8 ntot.
  std::vector<double> fas_diff;
};

inline GrSolverCommons gr_solver_commons;

}  // namespace korvel
