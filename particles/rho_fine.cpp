// Mass deposit of a level: particles and gas cells assigned to the mesh by
// cloud-in-cell (Hockney & Eastwood 1988, ch. 5), the coarser levels' mass
// through the father cells, and the monopole moments of the whole box used
// for isolated boundary potentials (Binney & Tremaine 2008, sect. 2.4).
#include "particles/rho_fine.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/grid_blocks.hpp"
#include "amr/refine_parameters.hpp"
#include "amr/run_state.hpp"
#include "amr/virtual_boundaries.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "particles/cic_amr.hpp"
#include "particles/particle_sweep.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/force_fine.hpp"
#include "poisson/poisson_parameters.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel {

namespace {

// Calls visit(cell) for the eight cells of every grid of the list.
template <class F>
void for_list_cells(const Communicator& set, F&& visit) {
  for (int ind = 1; ind <= twotondim; ++ind) {
    const std::int32_t off = iskip(ind);
    for (std::int32_t i = 1; i <= set.ngrid; ++i) visit(off + set.igrid(i));
  }
}

// Reverse then forward exchange of the relativistic sources of a level.
void exchange_sources(int ilevel) {
  auto& g = gr_commons;
  for (int k = 1; k <= 4; ++k) {
    make_virtual_reverse_dp(g.gr_mat, k, ilevel);
    make_virtual_fine_dp(g.gr_mat, k, ilevel);
    make_virtual_reverse_dp(g.gr_mat2, k, ilevel);
    make_virtual_fine_dp(g.gr_mat2, k, ilevel);
  }
}

void zero_sources(std::int32_t c) {
  auto& g = gr_commons;
  for (int k = 1; k <= 4; ++k) g.gr_mat(c, k) = g.gr_mat2(c, k) = 0.0;
}

bool deposit_sources(bool gr2) { return amr_parameters.gr && gr2; }

}  // namespace

void multipole_fine(int ilevel) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& h = hydro_parameters;
  auto& unew = hydro_commons.unew;
  const auto& uold = hydro_commons.uold;
  if (a.numbtot(1, ilevel) == 0) return;
  if (p.verbose) log(fformat("('   Entering multipole_fine for level',i2)", ilevel));
  const double dx = std::ldexp(1.0, -ilevel);
  const double dx_loc = dx * a.scale, vol_loc = dx_loc * dx_loc * dx_loc;
  const double skip[3] = {double(p.icoarse_min), double(p.jcoarse_min), double(p.kcoarse_min)};

  // 1. The level's sums start from zero.
  for_list_cells(a.active(ilevel), [&](std::int32_t c) {
    for (int k = 1; k <= 4; ++k) unew(c, k) = 0.0;
  });
  // 2. Leaf cells hold their own gas (and analytic halo); refined cells the
  // sums of their children, built when the finer level went through here.
  for_grid_blocks(a.active(ilevel), [&](const VecInt& grids, int ng) {
    for (int ind = 1; ind <= twotondim; ++ind) {
      const std::int32_t off = iskip(ind);
      VecInt leaf;
      VecPos xx;
      int nleaf = 0;
      for (int i = 1; i <= ng; ++i) {
        const std::int32_t c = off + grids(i);
        const std::int32_t son = a.son(c);
        if (son > 0) {
          for (int k = 1; k <= 4; ++k)
            for (int ic = 1; ic <= twotondim; ++ic) unew(c, k) += unew(iskip(ic) + son, k);
          continue;
        }
        leaf(++nleaf) = c;
        for (int d = 1; d <= ndim; ++d) {
          const double off_d = ((((ind - 1) >> (d - 1)) & 1) - 0.5) * dx;
          xx(nleaf, d) = (a.xg(grids(i), d) + off_d - skip[d - 1]) * a.scale;
        }
      }
      if (p.hydro) {
        for (int j = 1; j <= nleaf; ++j) {
          const std::int32_t c = leaf(j);
          const double mm = std::max(uold(c, idens), h.smallr) * vol_loc;
          unew(c, 1) += mm;
          for (int d = 1; d <= ndim; ++d) unew(c, 1 + d) += mm * xx(j, d);
        }
      }
      if (poisson_parameters.gravity_type < 0 && nleaf > 0) {
        VecDbl dd;
        rho_ana(xx, dd, dx_loc, nleaf);
        for (int j = 1; j <= nleaf; ++j) {
          const std::int32_t c = leaf(j);
          unew(c, 1) += dd(j) * vol_loc;
          for (int d = 1; d <= ndim; ++d) unew(c, 1 + d) += dd(j) * vol_loc * xx(j, d);
        }
      }
    }
  });
  // 3. Ghost copies of the sums.
  for (int k = 1; k <= 4; ++k) make_virtual_fine_dp(unew, k, ilevel);
}

void cic_from_multipole(int ilevel, bool gr2) {
  const auto& a = amr_commons;
  const auto& bp = boundary_parameters;
  auto& pc = poisson_commons;
  if (a.numbtot(1, ilevel) == 0) return;
  if (amr_parameters.verbose) log(fformat("('   Entering cic_from_multipole for level',i2)", ilevel));
  const bool sources = deposit_sources(gr2);
  auto clear = [&](std::int32_t c) {
    pc.rho(c, 1) = 0.0;
    if (sources) zero_sources(c);
  };
  for (int icpu = 1; icpu <= a.ncpu; ++icpu) for_list_cells(a.reception(icpu, ilevel), clear);
  for_list_cells(a.active(ilevel), clear);
  for (int b = 1; b <= bp.nboundary; ++b) for_list_cells(a.boundary(b, ilevel), clear);
  if (amr_parameters.hydro)
    for_grid_blocks(a.active(ilevel), [&](const VecInt& grids, int ng) { cic_cell(grids, ng, ilevel); });
}

void rho_from_current_level(int ilevel, bool gr2) {
  const auto& a = amr_commons;
  const double dx = std::ldexp(1.0, -ilevel);
  sweep_level_particles(ilevel, [&](const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part,
                                    int ng, int np) {
    VecInt fathers;
    VecPos x0;
    for (int i = 1; i <= ng; ++i) {
      fathers(i) = a.father(ind_grid(i));
      for (int d = 1; d <= ndim; ++d) x0(i, d) = a.xg(ind_grid(i), d) - 3.0 * dx;
    }
    cic_amr(fathers, ind_part, ind_grid_part, x0, ng, np, ilevel, gr2);
  });
}

void rho_fine(int ilevel, int icount, bool gr2) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& h = hydro_parameters;
  const auto& rp = refine_parameters;
  const auto& bp = boundary_parameters;
  auto& pc = poisson_commons;
  const int cic_levelmax = poisson_parameters.cic_levelmax;

  // 1. Only with gravity, and only on a level in use.
  if (!p.poisson) return;
  if (a.numbtot(1, ilevel) == 0) return;
  if (p.verbose) log(fformat("('   Entering rho_fine for level ',I2)", ilevel));
  const bool sources = deposit_sources(gr2);
  const double scale = a.scale;
  const Communicator& own = a.active(ilevel);

  // 2. Mass moments start afresh at levelmin.
  if (ilevel == p.levelmin) pc.multipole.fill(0.0);

  // 3. Gas of this and the finer levels.
  const bool gas_pass = ilevel == p.levelmin || icount > 1;
  if (gas_pass) {
    for (int i = p.nlevelmax; i >= ilevel; --i) {
      if (p.hydro && a.numbtot(1, i) > 0) multipole_fine(i);
      if (a.numbtot(1, i) > 0) cic_from_multipole(i, gr2);
      make_virtual_reverse_dp(pc.rho, 1, i);
      make_virtual_fine_dp(pc.rho, 1, i);
      if (sources) exchange_sources(i);
    }
  }

  // Newtonian predictor of relativistic runs: two deposits in one sub-step.
  // Without a gas pass the second would land on top of the first, so it
  // starts again from the density the first one started from.
  const bool predictor = p.gr && p.gr_newtonian && !gas_pass;
  if (predictor && gr2 && pc.rho_gas_saved.size() == 8L * own.ngrid) {
    long n = 0;
    for_list_cells(own, [&](std::int32_t c) { pc.rho(c, 1) = pc.rho_gas_saved(++n); });
  }

  // 4. The refinement mass (held in phi) and the deposit at cic_levelmax start
  // from zero.
  for_list_cells(own, [&](std::int32_t c) {
    pc.phi(c, 1) = 0.0;
    if (ilevel == cic_levelmax) pc.rho_top(c, 1) = 0.0;
  });
  if (predictor && !gr2) {
    pc.rho_gas_saved.resize(8L * own.ngrid);
    long n = 0;
    for_list_cells(own, [&](std::int32_t c) { pc.rho_gas_saved(++n) = pc.rho(c, 1); });
  }

  // 5. Non-star particles of cic_levelmax, carried down to the finer levels.
  if (cic_levelmax > 0 && ilevel > cic_levelmax) {
    for (int ind = 1; ind <= twotondim; ++ind) {
      const std::int32_t off = iskip(ind);
      for (std::int32_t i = 1; i <= own.ngrid; ++i) {
        const std::int32_t g = own.igrid(i), c = off + g;
        pc.rho_top(c, 1) = pc.rho_top(a.father(g), 1);
        pc.rho(c, 1) += pc.rho_top(c, 1);
      }
    }
  }

  // 6. Gas refinement mass: the gas mass in units of mass_sph, optionally
  // only where a tracer variable exceeds its cut.
  if (rp.m_refine(ilevel) > -1.0 && p.hydro) {
    const auto& uold = hydro_commons.uold;
    const double dx_loc = std::ldexp(1.0, -ilevel) * scale;
    const double w = std::max(amr_commons.mass_sph / (dx_loc * dx_loc * dx_loc), h.smallr);
    for_list_cells(own, [&](std::int32_t c) {
      if (rp.ivar_refine > 0 &&
          !(uold(c, rp.ivar_refine) / std::max(uold(c, idens), h.smallr) > rp.var_cut_refine))
        return;
      pc.phi(c, 1) = pc.rho(c, 1) / w;
    });
  }

  // 7. Ghost cells collect deposits for their owners: start from zero.
  for (int icpu = 1; icpu <= a.ncpu; ++icpu)
    for_list_cells(a.reception(icpu, ilevel), [&](std::int32_t c) {
      pc.rho(c, 1) = 0.0;
      pc.phi(c, 1) = 0.0;
      if (sources) zero_sources(c);
      if (ilevel == cic_levelmax) pc.rho_top(c, 1) = 0.0;
    });

  // 8. Particles of this level.
  if (p.pic) rho_from_current_level(ilevel, gr2);

  // 9. Ghost contributions summed into their owners, then copied back.
  make_virtual_reverse_dp(pc.rho, 1, ilevel);
  make_virtual_fine_dp(pc.rho, 1, ilevel);
  if (sources) exchange_sources(ilevel);
  if (ilevel == cic_levelmax) make_virtual_reverse_dp(pc.rho_top, 1, ilevel);
  if (cic_levelmax > 0 && ilevel >= cic_levelmax) make_virtual_fine_dp(pc.rho_top, 1, ilevel);
  if (rp.m_refine(ilevel) > -1.0) {
    make_virtual_reverse_dp(pc.phi, 1, ilevel);
    make_virtual_fine_dp(pc.phi, 1, ilevel);
  }

  // 10. Mass moments summed over the processes.
  if (ilevel == p.levelmin) {
    double sum[4];
    MPI_Allreduce(pc.multipole.data(), sum, 4, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    for (int i = 1; i <= 4; ++i) pc.multipole(i) = sum[i - 1];
  }

  // 11. Mean density removed from the source of a periodic box.
  if (bp.nboundary == 0) {
    run_state.rho_tot = pc.multipole(1) / (scale * scale * scale);
    if (p.debug) log_all(free_line("rho_average=", run_state.rho_tot));
  } else {
    run_state.rho_tot = 0.0;
    for (int b = 1; b <= bp.nboundary; ++b)
      for_list_cells(a.boundary(b, ilevel), [&](std::int32_t c) {
        pc.phi(c, 1) = 0.0;
        pc.rho(c, 1) = 0.0;
        if (sources) zero_sources(c);
      });
  }

  // 12. Cells whose refinement mass reaches the threshold.
  if (rp.m_refine(ilevel) > -1.0) {
    for_list_cells(own, [&](std::int32_t c) { a.cpu_map2(c) = pc.phi(c, 1) >= rp.m_refine(ilevel) ? 1 : 0; });
    make_virtual_fine_int(a.cpu_map2, ilevel);
  }
}

}  // namespace korvel
