// Fields of the relativistic force groups: minus the five-point gradient of
// one potential (the twin of the Newtonian force), and for the shift groups
// 7-9 also minus the second derivatives d_d d_j W of the shift scalar, by
// centred differences (the mixed ones over the four diagonal neighbours).
#include "poisson/force_fine_gr.hpp"

#include <cmath>
#include <optional>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "poisson/force_fine.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/gr_potentials.hpp"
#include "poisson/gr_stencil.hpp"
#include "poisson/poisson_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel {

void gradient_gr_pot(const VecInt& ind_grid, int ngrid, int ilevel, int icount, int igrp) {
  const auto& gp = gr_commons.gr_pot;
  auto& f = poisson_commons.f;

  // 1. -grad of column igrp.
  five_point_gradient(
      ind_grid, ngrid, ilevel, [&](std::int32_t c) { return gp(c, igrp); },
      [&](const VecInt& cells, VecChild& v, int n) { interpol_gr_pot(cells, v, n, ilevel, icount, igrp); });
  if (!grpot::is_b(igrp)) return;

  // 2. Shift groups: -d_d d_j W.
  constexpr int W = grpot::w;
  const int j = igrp - grpot::bx + 1;
  const double dx = std::ldexp(1.0, -ilevel);
  const double dx2 = dx * dx;
  std::optional<GrBlock> local;
  const GrBlock& b =
      gr_block_of(ind_grid, ngrid, ilevel, "Neighbouring grids incorrectly labelled in force_fine_gr", local);
  GrFallback fb(b, icount, W);
  auto point = [](int ind, int d1, int o1, int d2, int o2) {
    int o[3] = {0, 0, 0};
    o[d1 - 1] += o1;
    o[d2 - 1] += o2;
    return gr_point(ind, o[0], o[1], o[2]);
  };
  // dx is a power of two: multiplying by these reciprocals is exact division.
  const double inv_dx2 = 1.0 / dx2, inv_4dx2 = 1.0 / (4.0 * dx2);
  auto second_derivatives = [&](auto&& value) {
    for (int ind = 1; ind <= twotondim; ++ind) {
      for (int d = 1; d <= 3; ++d) {
        if (d == j) {
          const GrPoint pm = point(ind, j, -1, j, 0), pp = point(ind, j, 1, j, 0);
          for (int i = 1; i <= ngrid; ++i) {
            const std::int32_t c = iskip(ind) + ind_grid(i);
            const double wm = value(i, pm), wp = value(i, pp);
            f(c, d) -= (wm + wp - 2.0 * gp(c, W)) * inv_dx2;
          }
        } else {
          const GrPoint mm = point(ind, d, -1, j, -1), pm = point(ind, d, 1, j, -1);
          const GrPoint mp = point(ind, d, -1, j, 1), pp = point(ind, d, 1, j, 1);
          for (int i = 1; i <= ngrid; ++i) {
            const std::int32_t c = iskip(ind) + ind_grid(i);
            const double w_mm = value(i, mm), w_pm = value(i, pm);
            const double w_mp = value(i, mp), w_pp = value(i, pp);
            f(c, d) -= (w_mm - w_pm - w_mp + w_pp) * inv_4dx2;
          }
        }
      }
    }
  };
  if (b.whole()) {
    const double* w = gp.column(W);
    const long lo = gp.lbound(1);
    second_derivatives([&](int i, GrPoint pt) { return w[iskip(pt.child) + b.nbor_grid(i, pt.slot) - lo]; });
  } else {
    second_derivatives([&](int i, GrPoint pt) { return gr_value(b, fb, gp, W, i, pt); });
  }
}

double force_fine_gr(int ilevel, int icount, int igrp) {
  if (amr_commons.numbtot(1, ilevel) == 0) return 0.0;
  if (amr_parameters.verbose) log(fformat("('   Entering force_fine_gr for level ',I2)", ilevel));
  return level_force(ilevel, icount, igrp, gradient_gr_pot);
}

}  // namespace korvel
