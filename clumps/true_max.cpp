/*
 * Estimates where the density peaks between cell centres. get_cell_index finds the 27 cells around
 * the point, and the gas column ivar_clump or the particle density rho supplies their values.
 * Central differences give a gradient and a Hessian, and their Newton step, capped in length,
 * moves the point in place.
 */
#include "clumps/true_max.hpp"

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "hydro/hydro_commons.hpp"
#include "clumps/cell_lookup.hpp"
#include "clumps/clfind_parameters.hpp"
#include "poisson/poisson_commons.hpp"

namespace korvel {

void true_max(double& x, double& y, double& z, int ilevel) {
  const auto& p = amr_parameters;
  const auto& c = clfind_parameters;
  if (c.ivar_clump != 0 && !p.hydro) return;
  // h is the level cell width in code length: boxlen over the number of coarse cells per axis,
  // halved ilevel times.
  const double h = p.boxlen / double(p.icoarse_max - p.icoarse_min + 1) * std::ldexp(1.0, -ilevel);

  // 1. The 27 stencil cells, slot 1 + (i+1) + 3(j+1) + 9(k+1).
  VecPos xs;
  for (int k = -1; k <= 1; ++k)
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) {
        const int s = 1 + (i + 1) + 3 * (j + 1) + 9 * (k + 1);
        xs(s, 1) = x + i * h;
        xs(s, 2) = y + j * h;
        xs(s, 3) = z + k * h;
      }
  VecInt cells, levs;
  get_cell_index(cells, levs, xs, ilevel, 27);

  // 2. Densities.
  double rho[3][3][3];
  for (int s = 1; s <= 27; ++s) {
    const double d = c.ivar_clump != 0 ? hydro_commons.uold(cells(s), c.ivar_clump) : poisson_commons.rho(cells(s), 1);
    // Values are stored as rho[i][j][k] with i the x offset, matching the slot order in which i
    // varies fastest.
    rho[(s - 1) % 3][((s - 1) / 3) % 3][(s - 1) / 9] = d;
  }
  auto at = [&](int i, int j, int k) { return rho[i + 1][j + 1][k + 1]; };
  const int e[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

  // 3. Gradient.
  double g[3];
  for (int a = 0; a < 3; ++a)
    g[a] = (at(e[a][0], e[a][1], e[a][2]) - at(-e[a][0], -e[a][1], -e[a][2])) * 0.5 / h;
  if (g[0] == 0.0 && g[1] == 0.0 && g[2] == 0.0) return;

  // 4. Hessian.
  const double rho0 = at(0, 0, 0);
  double H[3][3];
  for (int a = 0; a < 3; ++a) {
    H[a][a] = (at(e[a][0], e[a][1], e[a][2]) + at(-e[a][0], -e[a][1], -e[a][2]) - 2.0 * rho0) / (h * h);
    for (int b = a + 1; b < 3; ++b) {
      const int pp[3] = {e[a][0] + e[b][0], e[a][1] + e[b][1], e[a][2] + e[b][2]};
      const int pm[3] = {e[a][0] - e[b][0], e[a][1] - e[b][1], e[a][2] - e[b][2]};
      // The mixed derivative comes from the four diagonal neighbours: (f(++) + f(--) - f(+-) -
      // f(-+)) / (4 h^2).
      H[a][b] = H[b][a] =
          (at(pp[0], pp[1], pp[2]) + at(-pp[0], -pp[1], -pp[2]) - at(pm[0], pm[1], pm[2]) - at(-pm[0], -pm[1], -pm[2])) *
          0.25 / (h * h);
    }
  }

  // 5. Determinant and adjugate (the cofactors; H is symmetric).
  double A[3][3];
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      const int a1 = (a + 1) % 3, a2 = (a + 2) % 3, b1 = (b + 1) % 3, b2 = (b + 2) % 3;
      // A[b][a] is the cofactor of H[a][b], so A is the adjugate, and det follows from expanding
      // along the first row.
      A[b][a] = H[a1][b1] * H[a2][b2] - H[a1][b2] * H[a2][b1];
    }
  const double det = H[0][0] * A[0][0] + H[0][1] * A[1][0] + H[0][2] * A[2][0];
  if (det == 0.0) return;

  // 6. Newton step -H^-1 g = -A g / det, every term taken.
  double dl[3];
  for (int a = 0; a < 3; ++a) dl[a] = -(A[a][0] * g[0] + A[a][1] * g[1] + A[a][2] * g[2]) / det;

  // 7. At most 0.499999 (4-byte) cell widths along any axis.
  const double lim = double(0.499999f);
  const double m = std::max({std::fabs(dl[0]), std::fabs(dl[1]), std::fabs(dl[2])});
  // All three components are scaled by one factor, which keeps the step's direction. Example: h =
  // 1 and dl = (1.0, 0.2, 0) give dl of about (0.5, 0.1, 0).
  if (m > lim * h)
    for (double& d : dl) d = d / m * h * lim;

  // 8. The peak moves by the step.
  x += dl[0];
  y += dl[1];
  z += dl[2];
}

}  // namespace korvel
