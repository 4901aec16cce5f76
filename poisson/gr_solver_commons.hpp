// State of the relativistic multigrid solver between the equations of one
// level step: the source means, the lapse coefficients of the
// solved level, a scratch column of one multigrid level and the stencil
// blocks of the sources and forces.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "poisson/gr_block.hpp"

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

  // Stencil blocks of the sources and forces kept for a level step (see
  // GrBlockKeep): block k holds grids k nvector + 1 onwards of the level's
  // own list, filled at its first use. The memory stays for the next step.
  struct KeptBlocks {
    bool on = false;
    int ilevel = 0;
    std::unordered_map<std::int32_t, std::size_t> by_first;  // first grid -> block
    std::vector<GrBlock> blocks;
    std::vector<char> filled;
  } kept_blocks;
};

inline GrSolverCommons gr_solver_commons;

}  // namespace korvel
