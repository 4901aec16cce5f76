// Particle-only density for the clump finder: the particles' mass deposited
// on the mesh by cloud-in-cell or triangular-shaped-cloud weights (Hockney
// & Eastwood, Computer Simulation Using Particles, 1988, ch. 5).
#include "clumps/rho_only.hpp"

#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/virtual_boundaries.hpp"
#include "clumps/clfind_parameters.hpp"
#include "particles/pm_commons.hpp"
#include "particles/rho_fine.hpp"
#include "poisson/poisson_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// Zeroes rho column 1 in all twotondim cells of each grid of the list. rho_only uses it on
// reception lists before a deposit and on boundary lists after the exchange.
void zero_list(const Communicator& list) {
  auto& rho = poisson_commons.rho;
  for (int ind = 1; ind <= twotondim; ++ind)
    for (std::int32_t i = 1; i <= list.ngrid; ++i) rho(cell_index(ind, list.igrid(i)), 1) = 0.0;
}

// Level geometry shared by both deposits. scale turns code positions into coarse-cell units and
// skip holds the coarse offset per axis. dx is the level cell width in those units, and vol is the
// cell volume in code units.
struct Geometry {
  double scale, skip[3], dx, vol;
};

Geometry geometry(int ilevel) {
  const auto& p = amr_parameters;
  Geometry g;
  // Example: boxlen 1 with icoarse_min equal to icoarse_max gives scale 1, and ilevel 3 then gives
  // dx 0.125 and vol 1/512.
  g.scale = p.boxlen / double(p.icoarse_max - p.icoarse_min + 1);
  g.skip[0] = p.icoarse_min;
  g.skip[1] = p.jcoarse_min;
  g.skip[2] = p.kcoarse_min;
  g.dx = std::ldexp(1.0, -ilevel);
  g.vol = std::pow(g.dx * g.scale, 3);
  return g;
}

// Cell of the father block at per-axis block coordinates k (0..5), 0 when
// its grid is absent.
std::int32_t block_cell(const VecCube& cube, int i, const int k[3]) {
  // The block has 3 father cells per axis, each split into 2 level cells, so k / 2 picks the
  // father (0..2) and k % 2 the cell in its son grid. Example: k = (3, 0, 5) gives father slot 1 +
  // 1 + 0 + 18 = 20 and cell 1 + 1 + 0 + 4 = 6.
  const std::int32_t father = cube(i, 1 + k[0] / 2 + 3 * (k[1] / 2) + 9 * (k[2] / 2));
  const std::int32_t g = amr_commons.son(father);
  // The callers skip a 0, so a share that falls on an unrefined father cell is not deposited.
  if (g == 0) return 0;
  return cell_index(1 + k[0] % 2 + 2 * (k[1] % 2) + 4 * (k[2] % 2), g);
}

}  // namespace

void cic_only(const VecInt& ind_cell, const VecInt& ind_part, const VecInt& ind_grid_part, const VecPos& x0, int ng,
              int np, int ilevel) {
  const auto& q = pm_commons;
  auto& rho = poisson_commons.rho;
  const Geometry geo = geometry(ilevel);
  // 1. The 27 father cells around every grid.
  VecCube cube;
  VecBlock blocks;
  get3cubefather(ind_cell, cube, blocks, ng, ilevel);
  // 2. Positions in cells from the block corner, checked before any deposit.
  VecPos x;
  bool bad = false;
  for (int j = 1; j <= np; ++j)
    for (int d = 1; d <= 3; ++d) {
      // x0 is the block's lower corner, so each coordinate lies in 0..6 level cells. The
      // one-cell-wide cloud reaches x - 0.5 and x + 0.5, hence the 0.5..5.5 bound.
      x(j, d) = (q.xp(ind_part(j), d) / geo.scale + geo.skip[d - 1] - x0(ind_grid_part(j), d)) / geo.dx;
      if (!(x(j, d) >= 0.5 && x(j, d) <= 5.5)) bad = true;
    }
  if (bad) {
    log_all(free_line("problem in cic_only"));
    // Every process that finds a bad particle prints its positions, one line per bad coordinate,
    // before the run ends.
    for (int d = 1; d <= 3; ++d)
      for (int j = 1; j <= np; ++j)
        if (!(x(j, d) >= 0.5 && x(j, d) <= 5.5)) log_all(free_line(x(j, 1), x(j, 2), x(j, 3)));
    abort_run();
  }
  // 3. Cloud-in-cell weights of the eight target cells, and the deposit.
  for (int j = 1; j <= np; ++j) {
    int id[3], ig[3];
    double dd[3], dg[3];
    for (int d = 0; d < 3; ++d) {
      // The range check keeps s at least 1, so int() acts as the floor. Example: x = 2.3 gives s =
      // 2.8, then id = 2 (centre 2.5) with weight 0.8 and ig = 1 (centre 1.5) with weight 0.2.
      const double s = x(j, d + 1) + 0.5;
      id[d] = int(s);
      dd[d] = s - id[d];
      dg[d] = 1.0 - dd[d];
      ig[d] = id[d] - 1;
    }
    // Mass is divided by the cell volume, so each cell receives a density.
    const double m = q.mp(ind_part(j)) / geo.vol;
    // Bit d of corner chooses the upper or lower cell on axis d. The eight weights are products of
    // per-axis pairs and sum to 1.
    for (int corner = 0; corner < 8; ++corner) {
      int k[3];
      double w = 1.0;
      for (int d = 0; d < 3; ++d) {
        const bool up = (corner >> d) & 1;
        k[d] = up ? id[d] : ig[d];
        w *= up ? dd[d] : dg[d];
      }
      const std::int32_t c = block_cell(cube, ind_grid_part(j), k);
      if (c > 0) rho(c, 1) += m * w;
    }
  }
}

void tsc_only(const VecInt& ind_cell, const VecInt& ind_part, const VecInt& ind_grid_part, const VecPos& x0, int ng,
              int np, int ilevel) {
  const auto& q = pm_commons;
  auto& rho = poisson_commons.rho;
  const Geometry geo = geometry(ilevel);
  VecCube cube;
  VecBlock blocks;
  get3cubefather(ind_cell, cube, blocks, ng, ilevel);
  for (int j = 1; j <= np; ++j) {
    double x[3];
    bool skip = false;
    for (int d = 0; d < 3; ++d) {
      x[d] = (q.xp(ind_part(j), d + 1) / geo.scale + geo.skip[d] - x0(ind_grid_part(j), d + 1)) / geo.dx;
      // A non-finite position ends the run, and the process holding the particle prints its id and
      // position.
      if (!std::isfinite(x[d])) {
        log_all(free_line("problem in tsc_only: particle", q.idp(ind_part(j)), "at", q.xp(ind_part(j), 1),
                          q.xp(ind_part(j), 2), q.xp(ind_part(j), 3)));
        abort_run();
      }
      if (x[d] < 1.0 || x[d] > 5.0) skip = true;
    }
    if (skip) continue;
    // Per axis the cells of centres int(x) - 0.5, int(x) + 0.5, int(x) + 1.5.
    int base[3];
    double w[3][3];
    for (int d = 0; d < 3; ++d) {
      base[d] = int(x[d]) - 1;
      for (int s = 0; s < 3; ++s) {
        const double cc = double(int(x[d])) - 0.5 + s;
        const double r = std::fabs(x[d] - cc);
        // Quadratic spline weights. Example: x = 2.3 gives centres 1.5, 2.5 and 3.5 at distances
        // 0.8, 0.2 and 1.2, with weights 0.245, 0.71 and 0.045, which sum to 1.
        w[d][s] = s == 1 ? 0.75 - r * r : 0.5 * (1.5 - r) * (1.5 - r);
      }
    }
    const double m = q.mp(ind_part(j)) / geo.vol;
    for (int sz = 0; sz < 3; ++sz)
      for (int sy = 0; sy < 3; ++sy)
        for (int sx = 0; sx < 3; ++sx) {
          const int k[3] = {base[0] + sx, base[1] + sy, base[2] + sz};
          // Cells outside the block's 0..5 range are skipped, for example cell 6 when x is exactly
          // 5.0.
          if (k[0] < 0 || k[1] < 0 || k[2] < 0 || k[0] > 5 || k[1] > 5 || k[2] > 5) continue;
          const std::int32_t c = block_cell(cube, ind_grid_part(j), k);
          if (c > 0) rho(c, 1) += m * w[0][sx] * w[1][sy] * w[2][sz];
        }
  }
}

void rho_only_level(int ilevel) {
  const auto& a = amr_commons;
  const auto& q = pm_commons;
  const auto& cp = clfind_parameters;
  // The age filter applies only when age_cut_clfind is positive and stars are on. A particle then
  // counts only with a nonzero tp and an age a.t - tp below the cut.
  const bool young_only = cp.age_cut_clfind > 0.0 && physics_parameters.star;
  const double dx = std::ldexp(1.0, -ilevel);
  auto selected = [&](std::int32_t ip) {
    return !young_only || (q.tp(ip) != 0.0 && a.t - q.tp(ip) < cp.age_cut_clfind);
  };
  VecInt ind_grid, ind_part, ind_grid_part;
  int ig = 0, ip = 0;
  // Sends the gathered batch to cic_only and restarts both counters. For each grid it passes the
  // father cell and the block corner, which is the grid centre less 3 level cells because the
  // three father cells span six level cells.
  auto flush = [&]() {
    VecInt fathers;
    VecPos x0;
    for (int i = 1; i <= ig; ++i) {
      fathers(i) = a.father(ind_grid(i));
      for (int d = 1; d <= 3; ++d) x0(i, d) = a.xg(ind_grid(i), d) - 3.0 * dx;
    }
    cic_only(fathers, ind_part, ind_grid_part, x0, ig, ip, ilevel);
    ig = ip = 0;
  };
  for (std::int32_t icpu = 1; icpu <= a.ncpu; ++icpu) {
    std::int32_t g = a.headl(icpu, ilevel);
    for (std::int32_t n = 1; n <= a.numbl(icpu, ilevel); ++n, g = a.next(g)) {
      if (q.numbp(g) == 0) continue;
      // Grids without a selected particle are left out, so every registered grid gets at least one
      // particle, ig never exceeds ip, and ind_grid stays within nvector.
      if (young_only) {
        bool any = false;
        for (std::int32_t k = q.headp(g); k != 0 && !any; k = q.nextp(k)) any = selected(k);
        if (!any) continue;
      }
      ind_grid(++ig) = g;
      for (std::int32_t k = q.headp(g); k != 0; k = q.nextp(k)) {
        if (!selected(k)) continue;
        // A flush in mid-grid resets ig, so the grid is registered again before its remaining
        // particles.
        if (ig == 0) ind_grid(++ig) = g;
        ind_part(++ip) = k;
        ind_grid_part(ip) = ig;
        if (ip == nvector) flush();
      }
    }
    // Leftovers are flushed at the end of each process's list, before the next icpu's grids are
    // gathered.
    if (ip > 0) flush();
    ig = 0;
  }
}

void rho_only(int ilevel) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& rho = poisson_commons.rho;
  if (!p.poisson || a.numbtot(1, ilevel) == 0) return;
  // 1. Entry report.
  if (p.verbose) log(fformat("('   Entering rho_only for level ',I2)", ilevel));
  // 2. The gas of every level.
  if (ilevel == p.levelmin)
    for (int i = p.nlevelmax; i >= p.levelmin; --i) {
      if (p.hydro && a.numbtot(1, i) > 0) multipole_fine(i);
      if (a.numbtot(1, i) > 0) cic_from_multipole(i);
      make_virtual_reverse_dp(rho, 1, i);
      make_virtual_fine_dp(rho, 1, i);
    }
  // 3. Ghost cells collect deposits for their owners: start from zero.
  for (std::int32_t icpu = 1; icpu <= a.ncpu; ++icpu) zero_list(a.reception(icpu, ilevel));
  // 4. Particles of this level.
  if (p.pic) rho_only_level(ilevel);
  // 5. Ghost contributions summed into their owners, then copied back.
  make_virtual_reverse_dp(rho, 1, ilevel);
  // Ghost cells were zeroed, so the reverse sum adds only their particle deposits to the owners.
  // This copy then gives the ghosts the owners' totals again, gas included.
  make_virtual_fine_dp(rho, 1, ilevel);
  // 6. Boundary cells hold no mass.
  for (int b = 1; b <= boundary_parameters.nboundary; ++b) zero_list(a.boundary(b, ilevel));
}

}  // namespace korvel
