// Prolongation of the gas to new cells (limited linear reconstruction from
// the father and its six face neighbours) and restriction of refined cells
// to the mean of their children.
// References: Berger & Colella 1989, J. Comput. Phys. 82, 64 (conservative
// prolongation and restriction on nested grids); Barth & Jespersen 1989,
// AIAA paper 89-0366 (the common limiter of compute_limiter_central).
#include "hydro/interpol_hydro.hpp"

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/grid_blocks.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/physics_parameters.hpp"
#include "hydro/gas_floor.hpp"
#include "hydro/hydro_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// Offset of child ind (1..8) from its father's centre along idim, in father
// cell sizes.
constexpr double xc(int ind, int idim) { return double(((ind - 1) >> (idim - 1)) & 1) - 0.5; }

}  // namespace

void compute_central(const double (&a)[7][nvector], double (&w)[3][nvector], int nn) {
  for (int d = 0; d < 3; ++d)
    for (int i = 0; i < nn; ++i) w[d][i] = 0.25 * (a[2 * d + 2][i] - a[2 * d + 1][i]);
}

void compute_limiter_minmod(const double (&a)[7][nvector], double (&w)[3][nvector], int nn) {
  for (int d = 0; d < 3; ++d)
    for (int i = 0; i < nn; ++i) {
      const double dl = 0.5 * (a[0][i] - a[2 * d + 1][i]);
      const double dr = 0.5 * (a[2 * d + 2][i] - a[0][i]);
      w[d][i] = dl * dr <= 0.0 ? 0.0 : std::copysign(std::min(std::fabs(dl), std::fabs(dr)), dr);
    }
}

void compute_limiter_central(const double (&a)[7][nvector], double (&w)[3][nvector], int nn) {
  compute_central(a, w, nn);
  for (int i = 0; i < nn; ++i) {
    const double a0 = a[0][i];
    double cmax = -HUGE_VAL, cmin = HUGE_VAL;
    for (int k = 1; k <= 8; ++k) {
      const double corner = a0 + 2.0 * w[0][i] * xc(k, 1) + 2.0 * w[1][i] * xc(k, 2) + 2.0 * w[2][i] * xc(k, 3);
      cmax = std::max(cmax, corner);
      cmin = std::min(cmin, corner);
    }
    double nmax = a[1][i], nmin = a[1][i];
    for (int j = 2; j <= 6; ++j) {
      nmax = std::max(nmax, a[j][i]);
      nmin = std::min(nmin, a[j][i]);
    }
    const double up = (a0 - nmax) * (a0 - cmax) > 0.0 ? std::min(1.0, (a0 - nmax) / (a0 - cmax)) : 0.0;
    const double lo = (a0 - nmin) * (a0 - cmin) > 0.0 ? std::min(1.0, (a0 - nmin) / (a0 - cmin)) : 0.0;
    const double lim = std::min(up, lo);
    for (int d = 0; d < 3; ++d) w[d][i] *= lim;
  }
}

void interpol_hydro(InterpBlock& b, int nn) {
  const auto& h = hydro_parameters;
  const double smallr = h.smallr;
  const int ivar_e = iener - 1;

  // 1. Internal energy (and velocities) instead of total energy (and momenta).
  if (h.interpol_var == 1 || h.interpol_var == 2) {
    for (int j = 0; j < 7; ++j)
      for (int i = 0; i < nn; ++i) {
        const double d = std::max(b.u1[0][j][i], smallr);
        double ekin = 0.0;
        for (int m = 1; m <= 3; ++m) ekin += 0.5 * b.u1[m][j][i] * b.u1[m][j][i] / d;
        b.u1[ivar_e][j][i] -= ekin;
        if (h.interpol_var == 2)
          for (int m = 1; m <= 3; ++m) b.u1[m][j][i] /= d;
      }
  }

  // 2. Slopes of each variable and the children's values.
  if (h.interpol_type == 4 && h.interpol_var != 2) {
    log_all(free_line("interpol_type=4 is designed for interpol_var=2"));
    abort_run();
  }
  for (int v = 0; v < nvar; ++v) {
    double w[3][nvector] = {};
    switch (h.interpol_type) {
      case 1: compute_limiter_minmod(b.u1[v], w, nn); break;
      case 2: compute_limiter_central(b.u1[v], w, nn); break;
      case 3: compute_central(b.u1[v], w, nn); break;
      case 4:
        if (v >= 1 && v <= 3)
          compute_central(b.u1[v], w, nn);
        else
          compute_limiter_central(b.u1[v], w, nn);
        break;
      default: break;  // injection
    }
    for (int ind = 1; ind <= 8; ++ind)
      for (int i = 0; i < nn; ++i)
        b.u2[v][ind - 1][i] = b.u1[v][0][i] + w[0][i] * xc(ind, 1) + w[1][i] * xc(ind, 2) + w[2][i] * xc(ind, 3);
  }

  // 3. Back to momenta, keeping exactly the father's momentum.
  if (h.interpol_var == 2) {
    for (int m = 1; m <= 3; ++m)
      for (int i = 0; i < nn; ++i) {
        double mean = 0.0;
        for (int ind = 0; ind < 8; ++ind) {
          b.u2[m][ind][i] *= b.u2[0][ind][i];
          mean += b.u2[m][ind][i];
        }
        const double excess = mean / 8.0 - b.u1[m][0][i] * b.u1[0][0][i];
        for (int ind = 0; ind < 8; ++ind) b.u2[m][ind][i] -= excess;
      }
  }

  // 4. Total energy of the children from their internal and kinetic energy.
  if (h.interpol_var == 1 || h.interpol_var == 2) {
    for (int ind = 0; ind < 8; ++ind)
      for (int i = 0; i < nn; ++i) {
        const double d = std::max(b.u2[0][ind][i], smallr);
        double ekin = 0.0;
        for (int m = 1; m <= 3; ++m) ekin += 0.5 * b.u2[m][ind][i] * b.u2[m][ind][i] / d;
        b.u2[ivar_e][ind][i] += ekin;
      }
  }
}

void interpol_new_children(InterpBlock& b, int nn) {
  const double smallr = hydro_parameters.smallr;
  const int ivar_e = iener - 1;
  // Specific internal and kinetic energy of slot i of a state, as the gas
  // file and the update compute them.
  auto energies = [&](const auto& u, int j, int i, double& e, double& k) {
    const double d = std::max(u[0][j][i], smallr);
    double ekin = 0.0;
    for (int m = 1; m <= 3; ++m) ekin += 0.5 * u[m][j][i] * u[m][j][i] / d;
    e = (u[ivar_e][j][i] - ekin) / d;
    k = ekin / d;
  };

  // 1. Specific internal energy of each father and the smallest of its
  // stencil (father and face neighbours), and whether the father moves
  // faster than sound (kinetic above thermal energy), before the
  // interpolation converts the stencil.
  double efather[nvector], emin[nvector];
  bool supersonic[nvector];
  for (int i = 0; i < nn; ++i) {
    double k = 0.0;
    energies(b.u1, 0, i, efather[i], k);
    supersonic[i] = k > efather[i];
    emin[i] = efather[i];
    for (int j = 1; j < 7; ++j) {
      double e = 0.0;
      energies(b.u1, j, i, e, k);
      emin[i] = std::min(emin[i], e);
    }
  }

  // 2. The children's states.
  interpol_hydro(b, nn);

  // 3. Thermal energy of the children. Where the kinetic energy exceeds the
  // thermal one (supersonic flow, by a factor of hundreds in cold
  // cosmological gas), the total energy interpolated apart from the momenta
  // and density leaves a child's thermal energy as the small difference of
  // two large ones: its truncation error can make the child far colder than
  // any cell of the stencil, or leave it nothing. Such a child (below the
  // stencil's smallest specific internal energy under a supersonic father,
  // or below the floor of the gas update anywhere) takes its father's
  // specific internal energy, and never less than the floor.
  const double efloor = floor_specific_energy();
  for (int ind = 0; ind < 8; ++ind)
    for (int i = 0; i < nn; ++i) {
      double e = 0.0, k = 0.0;
      energies(b.u2, ind, i, e, k);
      if (e >= efloor && !(supersonic[i] && e < emin[i])) continue;
      const double d = std::max(b.u2[0][ind][i], smallr);
      const double et =
          total_energy_with(d, b.u2[1][ind][i], b.u2[2][ind][i], b.u2[3][ind][i], std::max(efather[i], efloor));
      if (std::isfinite(et)) b.u2[ivar_e][ind][i] = et;
    }
}

void interpol_new_cells(const std::int32_t* newg, const std::int32_t* fcell, int nn) {
  const auto& a = amr_commons;
  auto& uold = hydro_commons.uold;
  if (nn <= 0) return;
  // Level of the new grids: one more than the level of their father cells.
  int ilevel = 1;
  for (std::int32_t c = fcell[0]; c > a.ncoarse; ++ilevel) {
    const std::int32_t g = (c - a.ncoarse - 1) % amr_parameters.ngridmax + 1;
    c = a.father(g);
  }
  VecInt cells{};
  for (int i = 0; i < nn; ++i) cells(i + 1) = fcell[i];
  VecNbor nb{};
  getnborfather(cells, nb, nn, ilevel);
  InterpBlock ib;
  for (int v = 0; v < nvar; ++v)
    for (int j = 0; j <= 6; ++j)
      for (int i = 0; i < nn; ++i) ib.u1[v][j][i] = uold(nb(i + 1, j), v + 1);
  interpol_new_children(ib, nn);
  for (int v = 0; v < nvar; ++v)
    for (int ind = 1; ind <= 8; ++ind) {
      const std::int32_t off = iskip(ind);
      for (int i = 0; i < nn; ++i) uold(off + newg[i], v + 1) = ib.u2[v][ind - 1][i];
    }
}

void upl(const std::int32_t* ind_cell, int ncell) {
  const auto& a = amr_commons;
  const auto& h = hydro_parameters;
  const auto& ph = physics_parameters;
  auto& hc = hydro_commons;
  auto& uold = hc.uold;
  for (int i = 0; i < ncell; ++i) {
    const std::int32_t cell = ind_cell[i];
    const std::int32_t g = a.son(cell);
    // 1. Mean of the eight children, summed in child order.
    for (int v = 1; v <= nvar; ++v) {
      double s = 0.0;
      for (int ind = 1; ind <= 8; ++ind) s += uold(iskip(ind) + g, v);
      uold(cell, v) = s * 0.125;
    }
    // 2. Non-thermal pressure.
    if (ph.momentum_feedback) {
      double s = 0.0;
      for (int ind = 1; ind <= 8; ++ind) s += hc.pstarold(iskip(ind) + g, 1);
      hc.pstarold(cell, 1) = s * 0.125;
    }
    // 3. Mean internal energy plus the kinetic energy of the mean state.
    if (h.interpol_var == 1 || h.interpol_var == 2) {
      auto ekin = [&](std::int32_t c) {
        const double d = std::max(uold(c, idens), h.smallr);
        return 0.5 * uold(c, imomx) * uold(c, imomx) / d + 0.5 * uold(c, imomy) * uold(c, imomy) / d +
               0.5 * uold(c, imomz) * uold(c, imomz) / d;
      };
      double s = 0.0;
      for (int ind = 1; ind <= 8; ++ind) {
        const std::int32_t c = iskip(ind) + g;
        s += uold(c, iener) - ekin(c);
      }
      uold(cell, iener) = s * 0.125 + ekin(cell);
    }
  }
}

void upload_fine(int ilevel) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  if (ilevel == p.nlevelmax) return;
  if (a.numbtot(1, ilevel) == 0) return;
  if (p.verbose) log(fformat("('   Entering upload_fine for level',i2)", ilevel));
  for_grid_blocks(a.active(ilevel), [&](const VecInt& grids, int ng) {
    for (int ind = 1; ind <= 8; ++ind) {
      std::int32_t cells[nvector];
      int n = 0;
      const std::int32_t off = iskip(ind);
      for (int i = 1; i <= ng; ++i)
        if (a.son(off + grids(i)) > 0) cells[n++] = off + grids(i);
      if (n > 0) upl(cells, n);
    }
  });
}

}  // namespace korvel
