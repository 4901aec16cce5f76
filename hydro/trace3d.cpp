// MUSCL-Hancock predictor: face states of each cell at the half time step.
//
// The cell's primitive state is extrapolated to each face with its limited
// slopes and advanced by half a time step with the primitive equations,
// using all three slopes at once (unsplit).
// References: van Leer 1984, SIAM J. Sci. Stat. Comput. 5, 1; Toro, Riemann
// Solvers and Numerical Methods for Fluid Dynamics, 3rd ed., Springer 2009,
// ch. 14.4 and 16; Colella 1990, J. Comput. Phys. 87, 171 (unsplit form).
#include <algorithm>

#include "hydro/face_states.hpp"
#include "hydro/unsplit.hpp"

namespace korvel {

void trace3d(HydroBlock& b, double dx, double dy, double dz, double dt, int ngrid) {
  const double gamma = hydro_parameters.gamma;
  const double smallr = hydro_parameters.smallr;
  const double dtd[3] = {dt / dx, dt / dy, dt / dz};
  alignas(64) double q[nvar][nvector], dq[3][nvar][nvector], qp[3][nvar][nvector], qm[3][nvar][nvector];
  for (int k = 0; k <= 3; ++k)
    for (int j = 0; j <= 3; ++j)
      for (int i = 0; i <= 3; ++i) {
        if (!traced_cell(i, j, k)) continue;
        for (int v = 0; v < nvar; ++v) {
          std::copy_n(b.qin[v][k + 1][j + 1][i + 1], ngrid, q[v]);
          for (int d = 0; d < 3; ++d) std::copy_n(b.dq[d][v][k][j][i], ngrid, dq[d][v]);
        }
        muscl_hancock_states(q, dq, qp, qm, ngrid, gamma, smallr, dtd);
        for (int d = 0; d < 3; ++d)
          for (int v = 0; v < nvar; ++v) {
            std::copy_n(qp[d][v], ngrid, b.qp[d][v][k][j][i]);
            std::copy_n(qm[d][v], ngrid, b.qm[d][v][k][j][i]);
          }
      }
}

}  // namespace korvel
