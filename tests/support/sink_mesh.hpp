// A uniform gas mesh of level L with the sink list allocated, for the tests
// that mark formation cells by hand: uniform density rho0, a velocity and a
// pressure that vary from cell to cell (so the fitted density maximum of
// every cell is its centre and each cell's state can be told apart).
#pragma once

#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "amr/virtual_boundaries.hpp"
#include "control/connect_subsystems.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/init_hydro.hpp"
#include "clumps/clfind_parameters.hpp"
#include "particles/pm_parameters.hpp"
#include "sinks/sink_init.hpp"
#include "support/fresh_state.hpp"
#include "support/mesh_build.hpp"

namespace meshtest {

inline void sink_mesh(int L, double rho0, int nsinkmax) {
  using namespace korvel;
  fresh_state();
  auto& p = amr_parameters;
  const auto& a = amr_commons;
  p.levelmin = p.nlevelmax = L;
  p.ngridmax = 1000;
  p.hydro = true;
  p.sink = true;
  pm_parameters.nsinkmax = nsinkmax;
  hydro_parameters.gamma = 5.0 / 3.0;
  init_amr();
  refine_uniform(L);
  for (int l = 1; l <= L; ++l) update_level_stats(l);
  create_hydro_arrays();
  connect_gas();
  allocate_sinks();
  auto& u = hydro_commons.uold;
  for (std::int32_t g = a.headl(a.myid, L); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind) {
      const std::int32_t c = cell_index(ind, g);
      const auto x = child_centre(g, ind, L);
      const double v[3] = {0.1 * std::sin(6.283185307179586 * x[0]), 0.2 * x[1], -0.3 * x[2]};
      u(c, idens) = rho0;
      for (int d = 0; d < 3; ++d) u(c, imom(d + 1)) = rho0 * v[d];
      u(c, iener) = (1.0 + x[0]) / (hydro_parameters.gamma - 1.0) +
                    0.5 * rho0 * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    }
  for (int col = 1; col <= 5; ++col) make_virtual_fine_dp(u, col, L);
  amr_commons.flag2.fill(0);
}

}  // namespace meshtest
