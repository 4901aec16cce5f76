// Gas time step of a level: the Courant condition on the fastest signal of
// each leaf cell, lengthened for the distance covered under the cell's
// gravitational acceleration, and the level's gas mass and energy sums.
// Reference: Courant, Friedrichs & Lewy 1928, Math. Ann. 100, 32; Toro 2009,
// ch. 6.3 (time-step choice for Godunov schemes).
#include "hydro/courant_fine.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/grid_blocks.hpp"
#include "amr/run_state.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/prefetch_cells.hpp"
#include "poisson/poisson_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

// Starts from the floor-sound-speed limit cf*dx/smallc and lowers it to the smallest limit among
// the ncell cells.
double cmpdt(double (&uu)[nvar][nvector], const double (&gg)[3][nvector], double dx, int ncell) {
  const auto& h = hydro_parameters;
  // A pressure floor of rho*smallp keeps every cell's sound speed at least smallc.
  const double smallp = h.smallc * h.smallc / h.gamma;
  const double cf = h.courant_factor;
  double dt = cf * dx / h.smallc;
  // Density is clamped at smallr before the test, so any cell whose stored density is at or below
  // smallr aborts in debug runs, as does one with non-positive internal energy.
  if (amr_parameters.debug)
    for (int k = 0; k < ncell; ++k) {
      const double rho = std::max(uu[0][k], h.smallr);
      const double v1 = uu[1][k] / rho, v2 = uu[2][k] / rho, v3 = uu[3][k] / rho;
      const double e = uu[4][k] - 0.5 * rho * v1 * v1 - 0.5 * rho * v2 * v2 - 0.5 * rho * v3 * v3;
      if (e <= 0.0 || rho <= h.smallr) {
        log_all(free_line("stop in cmpdt"));
        log_all(free_line("dx   =", dx));
        log_all(free_line("ncell=", ncell));
        log_all(free_line("rho  =", rho));
        log_all(free_line("P    =", e));
        log_all(free_line("vel  =", v1, v2, v3));
        abort_run();
      }
    }
  // The cells' limits in one loop over the block, their minimum in order.
  const double gamma = h.gamma, smallr = h.smallr;
  double dtcell[nvector];
  for (int k = 0; k < ncell; ++k) {
    const double rho = std::max(uu[0][k], smallr);
    const double v1 = uu[1][k] / rho, v2 = uu[2][k] / rho, v3 = uu[3][k] / rho;
    const double e = uu[4][k] - 0.5 * rho * v1 * v1 - 0.5 * rho * v2 * v2 - 0.5 * rho * v3 * v3;
    const double p = std::max((gamma - 1.0) * e, rho * smallp);
    const double c = std::sqrt(gamma * p / rho);
    // Signal speed, summed over the three directions.
    const double wave = 3.0 * c + std::fabs(v1) + std::fabs(v2) + std::fabs(v3);
    const double g = std::fabs(gg[0][k]) + std::fabs(gg[1][k]) + std::fabs(gg[2][k]);
    const double ratio = std::max(g * dx / (wave * wave), 1e-4);
    // Solves wave*dt + 0.5*g*dt^2 = cf*dx for dt. The 1e-4 floor on ratio avoids a division by
    // zero when g = 0 and still gives about cf*dx/wave; with cf = 0.8 the result is
    // 0.79997*dx/wave.
    dtcell[k] = dx / wave * (std::sqrt(1.0 + 2.0 * cf * ratio) - 1.0) / ratio;
  }
  for (int k = 0; k < ncell; ++k) dt = std::min(dt, dtcell[k]);
  return dt;
}

void courant_fine(int ilevel) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& h = hydro_parameters;
  auto& r = run_state;
  const auto& uold = hydro_commons.uold;
  // An empty level returns before the reductions, leaving dtnew and the run's sums untouched.
  if (a.numbtot(1, ilevel) == 0) return;
  if (p.verbose) log(fformat("('   Entering courant_fine for level ',I2)", ilevel));

  double dt_loc = a.dtnew(ilevel);
  double sums[3] = {0.0, 0.0, 0.0};  // mass, total energy, internal energy
  // Cell size of the level, for example 0.125*boxlen at ilevel 3 with a single coarse cell across.
  const double dx = std::pow(0.5, ilevel) * p.boxlen / double(p.icoarse_max - p.icoarse_min + 1);
  const double vol = dx * dx * dx;

  const Communicator& act = a.active(ilevel);
  for (std::int32_t start = 1; start <= act.ngrid; start += nvector) {
    const int ng = std::min<std::int32_t>(nvector, act.ngrid - start + 1);
    // Prefetches the cells of the next block while this one is processed.
    if (start + nvector <= act.ngrid)
      prefetch_gas_cells<false>(act, start + nvector, std::min<std::int32_t>(nvector, act.ngrid - start - nvector + 1));
    VecInt grids{};
    for (int i = 1; i <= ng; ++i) grids(i) = act.igrid(start + i - 1);
    for (int ind = 1; ind <= 8; ++ind) {
      const std::int32_t off = iskip(ind);
      std::int32_t leaf[nvector];
      int nleaf = 0;
      // Only leaf cells are counted, so the gas of a refined cell is not counted again through its
      // children.
      for (int i = 1; i <= ng; ++i)
        if (a.son(off + grids(i)) == 0) leaf[nleaf++] = off + grids(i);
      double uu[nvar][nvector];
      // Without gravity g stays 0, so cmpdt applies the plain Courant limit.
      double gg[3][nvector] = {};
      for (int v = 0; v < nvar; ++v)
        for (int i = 0; i < nleaf; ++i) uu[v][i] = uold(leaf[i], v + 1);
      if (p.poisson)
        for (int d = 0; d < 3; ++d)
          for (int i = 0; i < nleaf; ++i) gg[d][i] = poisson_commons.f(leaf[i], d + 1);
      for (int i = 0; i < nleaf; ++i) {
        sums[0] += uu[0][i] * vol;
        sums[1] += uu[4][i] * vol;
        sums[2] += uu[4][i] * vol;
      }
      for (int m = 1; m <= 3; ++m)
        for (int i = 0; i < nleaf; ++i) sums[2] -= 0.5 * uu[m][i] * uu[m][i] / std::max(uu[0][i], h.smallr) * vol;
      if (nleaf > 0) dt_loc = std::min(dt_loc, cmpdt(uu, gg, dx, nleaf));
    }
  }

  double tot[3];
  // Sums are added over all processes, and the time step is the minimum over all of them.
  MPI_Allreduce(sums, tot, 3, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  const double dt_all = allreduce(dt_loc, MPI_MIN);
  // The run totals accumulate with +=, so they keep growing from level to level.
  r.mass_tot += tot[0];
  r.ekin_tot += tot[1];
  r.eint_tot += tot[2];
  // dtnew can only shrink here.
  a.dtnew(ilevel) = std::min(a.dtnew(ilevel), dt_all);
}

void synchro_hydro_fine(int ilevel, double dteff) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& h = hydro_parameters;
  auto& uold = hydro_commons.uold;
  if (!p.poisson || a.numbtot(1, ilevel) == 0) return;
  if (p.verbose) log(fformat("('   Entering synchro_hydro_fine for level',i2)", ilevel));
  const auto& f = poisson_commons.f;
  for_grid_blocks(a.active(ilevel), [&](const VecInt& grids, int ng) {
    for (int ind = 1; ind <= 8; ++ind) {
      const std::int32_t off = iskip(ind);
      for (int i = 1; i <= ng; ++i) {
        const std::int32_t cell = off + grids(i);
        const double d = std::max(uold(cell, idens), h.smallr);
        // Kick at constant internal energy.
        double mx = uold(cell, imomx), my = uold(cell, imomy), mz = uold(cell, imomz);
        // Removes the old kinetic energy, leaving internal energy in iener. The new kinetic energy
        // is added back after the momenta change, so the kick keeps internal energy fixed. The
        // same clamped d is used on both sides of the kick.
        const double pp = uold(cell, iener) - 0.5 * mx * mx / d - 0.5 * my * my / d - 0.5 * mz * mz / d;
        uold(cell, iener) = pp;
        // Acts on every cell of the level's active grids, not only on the leaves.
        for (int idim = 1; idim <= 3; ++idim) uold(cell, imom(idim)) += d * f(cell, idim) * dteff;
        mx = uold(cell, imomx), my = uold(cell, imomy), mz = uold(cell, imomz);
        uold(cell, iener) += 0.5 * mx * mx / d + 0.5 * my * my / d + 0.5 * mz * mz / d;
      }
    }
  });
}

}  // namespace korvel
