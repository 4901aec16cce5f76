// Accretion-zone sums of the sinks. A cloud particle's cloud-in-cell
// fractions (Hockney & Eastwood 1988, sec. 5-2) times the volume of one
// lattice cell give its weight in each cell; a lattice of half the finest
// cell spacing fills a cell to exactly its capacity, so where clouds overlap
// the weights are scaled down until they add up to the cell volume.
#include "sinks/sink_acczone.hpp"

#include <mpi.h>

#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/virtual_boundaries.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "sinks/sink_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

void cic_get_cells(const VecInt& ind_grid, const VecPos& xpart, const VecInt& ind_grid_part, int ng, int np,
                   int ilevel, CloudCells& c) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const double dx = std::ldexp(1.0, -ilevel);
  const double skip[3] = {double(p.icoarse_min), double(p.jcoarse_min), double(p.kcoarse_min)};

  // 1. Block corners and the 27 father cells around each grid.
  VecPos x0{};
  VecCube cube;
  cic_block_setup(ind_grid, ng, ilevel, x0, cube);

  // 2. Positions in cells of the level from the block corner.
  VecPos x{};
  if (!cic_positions(xpart, x0, ind_grid_part, np, dx, x)) {
    for (int j = 1; j <= np; ++j) {
      bool bad = false, far = false;
      for (int d = 1; d <= ndim; ++d) {
        bad = bad || !(x(j, d) >= 0.5 && x(j, d) <= 5.5);
        far = far || !(x(j, d) >= 0.0 && x(j, d) <= 6.0);
      }
      if (!bad) continue;
      log_all(free_line("particle outside allowed boundary for cic_get_cell"));
      log_all(free_line(x(j, 1), x(j, 2), x(j, 3)));
      if (far) log_all(free_line("particle outside allowed 3by3by3 grid cube"));
    }
    abort_run();
  }

  // 3. The eight cells, their fractions, centres and leaf flags.
  CicTargets t;
  cic_level_targets(x, cube, ind_grid_part, np, t);
  for (int k = 1; k <= twotondim; ++k)
    for (int j = 1; j <= np; ++j) {
      const std::int32_t g = t.igrid(j, k);
      c.vol(j, k) = t.vol(j, k);
      c.indp(j, k) = t.indp(j, k);
      c.ok(j, k) = g != 0 && a.son(t.indp(j, k)) == 0;
      if (g == 0) continue;
      const std::int32_t child = cell_child(t.indp(j, k));
      for (int d = 1; d <= ndim; ++d) {
        const int off = ((child - 1) >> (d - 1)) & 1;
        c.xx[k - 1](j, d) = (a.xg(g, d) + (off - 0.5) * dx - skip[d - 1]) * a.scale;
      }
    }
}

namespace {

VecPos positions(const VecInt& ind_part, int np) {
  const auto& q = pm_commons;
  VecPos x{};
  for (int d = 1; d <= ndim; ++d)
    for (int j = 1; j <= np; ++j) x(j, d) = q.xp(ind_part(j), d);
  return x;
}

// Every cell of the level's grids in every process list.
template <class F>
void level_cells(int ilevel, F&& f) {
  const auto& a = amr_commons;
  for (std::int32_t icpu = 1; icpu <= a.ncpu; ++icpu) {
    std::int32_t igrid = a.headl(icpu, ilevel);
    for (std::int32_t n = 1; n <= a.numbl(icpu, ilevel); ++n) {
      for (int ind = 1; ind <= twotondim; ++ind) f(cell_index(ind, igrid));
      igrid = a.next(igrid);
    }
  }
}

// Weights and floors of the accretion zones on one level, resolved once
// before its batches of cloud particles.
struct ZoneConsts {
  int ilevel = 0;
  double unit = 0.0;      // weight of a whole cloud particle: an eighth of a finest cell's volume
  double capacity = 0.0;  // most cloud particles a cell of the level holds at full weight
  double smallr = 0.0;
};

ZoneConsts zone_consts(int ilevel) {
  const auto& p = amr_parameters;
  ZoneConsts z;
  z.ilevel = ilevel;
  const double dx_min = amr_commons.scale * std::ldexp(1.0, -p.nlevelmax);
  z.unit = 0.125 * dx_min * dx_min * dx_min;
  z.capacity = double(8.0f * std::pow(8.0f, float(p.nlevelmax - ilevel)));
  z.smallr = hydro_parameters.smallr;
  return z;
}

void count_clouds_np(const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part, int ng, int np,
                     CloudAction action, const ZoneConsts& z) {
  auto& s = sink_commons;
  CloudCells c;
  cic_get_cells(ind_grid, positions(ind_part, np), ind_grid_part, ng, np, z.ilevel, c);
  if (action == CloudAction::Count) {
    for (int k = 1; k <= twotondim; ++k)
      for (int j = 1; j <= np; ++j)
        if (c.ok(j, k)) s.cloud_count(c.indp(j, k), 1) += c.vol(j, k);
    return;
  }
  for (int k = 1; k <= twotondim; ++k)
    for (int j = 1; j <= np; ++j) {
      double w = 0.0;
      if (c.ok(j, k)) {
        w = z.unit * c.vol(j, k);
        const double count = s.cloud_count(c.indp(j, k), 1);
        if (count > z.capacity) w *= z.capacity / count;
      }
      s.weightp(ind_part(j), k) = w;
    }
}

void collect_acczone_avg_np(const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part, int ng,
                            int np, const ZoneConsts& z) {
  const auto& uold = hydro_commons.uold;
  const double smallr = z.smallr;
  const int ilevel = z.ilevel;
  auto& s = sink_commons;
  CloudCells c;
  cic_get_cells(ind_grid, positions(ind_part, np), ind_grid_part, ng, np, ilevel, c);
  for (int k = 1; k <= twotondim; ++k)
    for (int j = 1; j <= np; ++j) {
      if (!c.ok(j, k)) continue;
      const std::int32_t cell = c.indp(j, k);
      const double d = std::max(uold(cell, idens), smallr);
      double v[3], v2 = 0.0;
      for (int dd = 1; dd <= 3; ++dd) {
        v[dd - 1] = uold(cell, imom(dd)) / d;
        v2 += v[dd - 1] * v[dd - 1];
      }
      const double e = uold(cell, iener) / d - 0.5 * v2;
      const double w = s.weightp(ind_part(j), k);
      const std::int32_t isink = -pm_commons.idp(ind_part(j));
      if (w > 0.0) s.level_sink_new(isink, ilevel) = 1;
      s.wvol(isink) += w;
      s.wden(isink) += w * d;
      s.weth(isink) += w * d * e;
      for (int dd = 1; dd <= 3; ++dd) s.wmom(isink, dd) += w * d * v[dd - 1];
    }
}

}  // namespace

void count_clouds(int ilevel, CloudAction action) {
  if (action == CloudAction::Count) {
    auto& cc = sink_commons.cloud_count;
    level_cells(ilevel, [&](std::int32_t cell) { cc(cell, 1) = 0.0; });
  }
  const ZoneConsts z = zone_consts(ilevel);
  sweep_cloud_particles(ilevel, [&](const VecInt& ig, const VecInt& ip, const VecInt& igp, int ng, int np) {
    count_clouds_np(ig, ip, igp, ng, np, action, z);
  });
}

void collect_acczone_avg(int ilevel) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& s = sink_commons;
  if (ilevel < p.levelmin) return;
  if (p.verbose) log(fformat("('   Entering collect_acczone_avg for level ',I2)", ilevel));

  // 1. Cloud counts per cell over all processes, then the weights.
  if (a.numbtot(1, ilevel) > 0) {
    count_clouds(ilevel, CloudAction::Count);
    make_virtual_reverse_dp(s.cloud_count, 1, ilevel);
    make_virtual_fine_dp(s.cloud_count, 1, ilevel);
    count_clouds(ilevel, CloudAction::Weight);
  }

  // 2. This process's zone sums.
  const std::int32_t nmax = pm_parameters.nsinkmax;
  for (std::int32_t i = 1; i <= nmax; ++i) {
    s.level_sink_new(i, ilevel) = 0;
    s.wden(i) = s.wvol(i) = s.weth(i) = 0.0;
    for (int d = 1; d <= 3; ++d) s.wmom(i, d) = 0.0;
  }
  if (a.numbtot(1, ilevel) > 0) {
    const ZoneConsts z = zone_consts(ilevel);
    sweep_cloud_particles(ilevel, [&](const VecInt& ig, const VecInt& ip, const VecInt& igp, int ng, int np) {
      collect_acczone_avg_np(ig, ip, igp, ng, np, z);
    });
  }

  // 3. Sums over processes.
  const std::int32_t n = s.nsink;
  if (n == 0) return;
  MPI_Allreduce(s.wden.data(), s.wden_new.data(), n, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(s.wvol.data(), s.wvol_new.data(), n, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(s.weth.data(), s.weth_new.data(), n, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  for (int d = 1; d <= 3; ++d)
    MPI_Allreduce(&s.wmom(1, d), &s.wmom_new(1, d), n, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(s.level_sink_new.data(), s.level_sink.data(), static_cast<int>(s.level_sink_new.size()), MPI_UINT8_T,
                MPI_MAX, MPI_COMM_WORLD);
  for (std::int32_t i = 1; i <= n; ++i) {
    s.weighted_density(i, ilevel) = s.wden_new(i);
    s.weighted_volume(i, ilevel) = s.wvol_new(i);
    s.weighted_ethermal(i, ilevel) = s.weth_new(i);
    for (int d = 1; d <= 3; ++d) s.weighted_momentum(i, ilevel, d) = s.wmom_new(i, d);
  }
}

}  // namespace korvel
