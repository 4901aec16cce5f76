// Kinetic supernova feedback through debris particles, a mass-loaded wind:
// the ejecta and the entrained gas of each debris particle spread over a
// sphere with a velocity growing linearly with radius, as in the
// free-expansion stage of a Sedov-Taylor blast (Sedov 1959, Similarity and
// Dimensional Methods in Mechanics, ch. IV).
//
// Blasts are not wrapped across the periodic faces of the box: cells on
// the other side of a face never receive a share.
#include "stars/kinetic_feedback.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/grid_blocks.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/units.hpp"
#include "amr/virtual_boundaries.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/interpol_hydro.hpp"
#include "particles/particle_kinds.hpp"
#include "particles/particle_lists.hpp"
#include "particles/pm_commons.hpp"
#include "stars/thermal_feedback.hpp"
#include "util/constants.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// Sum over processes in place.
template <class T>
void sum_in_place(T* v, int n) {
  if (n > 0) MPI_Allreduce(MPI_IN_PLACE, v, n, mpi_type<T>(), MPI_SUM, MPI_COMM_WORLD);
}

// Visits the own leaf cells of levels levelmin..nlevelmax with their
// centre (code units), half width and volume.
template <class F>
void for_own_leaf_cells(F&& visit) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const double skip[3] = {double(p.icoarse_min), double(p.jcoarse_min), double(p.kcoarse_min)};
  for (int ilevel = p.levelmin; ilevel <= p.nlevelmax; ++ilevel) {
    const double dx = std::ldexp(1.0, -ilevel);
    const double dx_loc = dx * a.scale;
    const double vol = dx_loc * dx_loc * dx_loc;
    for_grid_blocks(a.active(ilevel), [&](const VecInt& grids, int ng) {
      for (int ind = 1; ind <= twotondim; ++ind)
        for (int i = 1; i <= ng; ++i) {
          const std::int32_t c = iskip(ind) + grids(i);
          if (a.son(c) != 0) continue;
          double x[3];
          for (int d = 0; d < 3; ++d)
            x[d] = (a.xg(grids(i), d + 1) + ((((ind - 1) >> d) & 1) - 0.5) * dx - skip[d]) * a.scale;
          visit(c, x, 0.5 * dx_loc, vol);
        }
    });
  }
}

}  // namespace

double blast_radius() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  double scale_l, scale_t, scale_d, scale_v, scale_nh, scale_t2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nh, scale_t2);
  const double dx_min = std::ldexp(1.0, -p.nlevelmax) * a.scale;
  return std::max(2.0 * dx_min * scale_l / a.aexp, constants::parsec * physics_parameters.rbubble) / scale_l;
}

BlastConsts blast_consts() {
  BlastConsts b;
  b.k = supernova_consts();
  b.rmax = blast_radius();
  b.rmax2 = b.rmax * b.rmax;
  b.f_ek = physics_parameters.f_ek;
  return b;
}

void average_sn(const Array2<double>& xsn, int nsn, const BlastConsts& b, BlastAverages& avg) {
  const auto& p = amr_parameters;
  avg.vol_gas.resize(nsn);
  avg.dq.resize(nsn, 3);
  avg.ekblast.resize(nsn);
  avg.indsn.resize(nsn);
  if (nsn == 0) return;
  if (p.verbose) log(free_line("Entering average_SN"));
  const double rmax = b.rmax, rmax2 = b.rmax2;
  Array2<double> u2blast(nsn, 3);
  for (int i = 1; i <= nsn; ++i) {
    avg.vol_gas(i) = avg.ekblast(i) = 0.0;
    avg.indsn(i) = -1;
    for (int d = 1; d <= 3; ++d) avg.dq(i, d) = u2blast(i, d) = 0.0;
  }

  // 1. Volume, mean and spread of the scaled offsets of the cells
  // within rmax, and the cell that holds each supernova.
  for_own_leaf_cells([&](std::int32_t c, const double (&x)[3], double half, double vol) {
    for (int i = 1; i <= nsn; ++i) {
      const double dx = x[0] - xsn(i, 1), dy = x[1] - xsn(i, 2), dz = x[2] - xsn(i, 3);
      if (dx * dx + dy * dy + dz * dz < rmax2) {
        avg.vol_gas(i) += vol;
        const double o[3] = {dx / rmax, dy / rmax, dz / rmax};
        for (int d = 1; d <= 3; ++d) {
          avg.dq(i, d) += vol * o[d - 1];
          u2blast(i, d) += vol * o[d - 1] * o[d - 1];
        }
      }
      if (std::max({std::fabs(dx), std::fabs(dy), std::fabs(dz)}) <= half) {
        avg.indsn(i) = c;
        avg.ekblast(i) = vol;
      }
    }
  });

  // 2. Over all processes.
  sum_in_place(avg.vol_gas.data(), nsn);
  sum_in_place(avg.dq.data(), 3 * nsn);
  sum_in_place(u2blast.data(), 3 * nsn);
  sum_in_place(avg.ekblast.data(), nsn);
  for (int i = 1; i <= nsn; ++i) {
    if (!(avg.vol_gas(i) > 0.0)) continue;
    double spread = 0.0;
    for (int d = 1; d <= 3; ++d) {
      avg.dq(i, d) /= avg.vol_gas(i);
      u2blast(i, d) /= avg.vol_gas(i);
      spread += u2blast(i, d) - avg.dq(i, d) * avg.dq(i, d);
    }
    avg.ekblast(i) = std::max(0.5 * spread, 0.0);
  }
  if (p.verbose) log(free_line("Exiting average_SN"));
}

void sedov_blast(const Array2<double>& xsn, const Array2<double>& vsn, const Array1<double>& msn,
                 const Array1<double>& ssn, const Array1<double>& zsn, int nsn, const BlastConsts& b,
                 const BlastAverages& avg) {
  const auto& p = amr_parameters;
  auto& u = hydro_commons.uold;
  (void)zsn;  // metals are refused with the five gas columns of this build
  if (nsn == 0) return;
  if (p.verbose) log(free_line("Entering Sedov_blast"));
  const SupernovaConsts& k = b.k;
  const double rmax = b.rmax, rmax2 = b.rmax2;

  // 1. Mass density, heat and velocity scale of each blast.
  std::vector<double> d_gas(nsn + 1), p_gas(nsn + 1), usedov(nsn + 1);
  for (int i = 1; i <= nsn; ++i) {
    const double e = returned_fraction(msn(i), k) * ssn(i) * k.esn;
    if (avg.vol_gas(i) > 0.0) {
      d_gas[i] = msn(i) / avg.vol_gas(i);
      if (avg.ekblast(i) == 0.0) {
        p_gas[i] = e / avg.vol_gas(i);
        usedov[i] = 0.0;
      } else {
        p_gas[i] = (1.0 - b.f_ek) * e / avg.vol_gas(i);
        usedov[i] = std::sqrt(b.f_ek * e / msn(i) / avg.ekblast(i));
      }
    } else {
      d_gas[i] = msn(i) / avg.ekblast(i);
      p_gas[i] = e / avg.ekblast(i);
      usedov[i] = 0.0;
    }
  }

  // 2. The cells within rmax.
  for_own_leaf_cells([&](std::int32_t c, const double (&x)[3], double, double) {
    for (int i = 1; i <= nsn; ++i) {
      const double o[3] = {x[0] - xsn(i, 1), x[1] - xsn(i, 2), x[2] - xsn(i, 3)};
      if (!(o[0] * o[0] + o[1] * o[1] + o[2] * o[2] < rmax2)) continue;
      u(c, idens) += d_gas[i];
      double ek = 0.0;
      for (int d = 1; d <= 3; ++d) {
        const double v = vsn(i, d) + (o[d - 1] / rmax - avg.dq(i, d)) * usedov[i];
        u(c, idens + d) += d_gas[i] * v;
        ek += v * v;
      }
      u(c, iener) += 0.5 * d_gas[i] * ek + p_gas[i];
    }
  });

  // 3. Blasts too small for any cell centre: into the host cell.
  for (int i = 1; i <= nsn; ++i) {
    if (avg.vol_gas(i) != 0.0 || avg.indsn(i) <= 0) continue;
    const std::int32_t c = avg.indsn(i);
    u(c, idens) += d_gas[i];
    double ek = 0.0;
    for (int d = 1; d <= 3; ++d) {
      u(c, idens + d) += d_gas[i] * vsn(i, d);
      ek += vsn(i, d) * vsn(i, d);
    }
    u(c, iener) += 0.5 * d_gas[i] * ek + p_gas[i];
  }
  if (p.verbose) log(free_line("Exiting Sedov_blast"));
}

void kinetic_feedback() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& q = pm_commons;
  if (!p.hydro) return;
  if (p.verbose) log(free_line("Entering make_sn"));
  const BlastConsts b = blast_consts();
  const SupernovaConsts& k = b.k;
  const double tlimit = k.current_time - k.t0;
  // Debris only: a non-positive identity with a birth time (dark matter of
  // non-positive identity has none).
  auto exploding = [&](std::int32_t ip) { return is_debris(ip) && q.tp(ip) < tlimit; };

  // 1. Debris particles older than t_sne, counted per process.
  std::int32_t nsn_loc = 0;
  for (int icpu = 1; icpu <= a.ncpu; ++icpu) {
    std::int32_t igrid = a.headl(icpu, p.levelmin);
    for (std::int32_t n = 1; n <= a.numbl(icpu, p.levelmin); ++n, igrid = a.next(igrid))
      for (std::int32_t ip = q.headp(igrid); ip != 0; ip = q.nextp(ip))
        if (exploding(ip)) ++nsn_loc;
  }
  std::vector<std::int32_t> nsn_icpu(a.ncpu, 0);
  nsn_icpu[a.myid - 1] = nsn_loc;
  sum_in_place(nsn_icpu.data(), a.ncpu);
  std::int32_t nsn_tot = 0, first = 0;
  for (int icpu = 1; icpu <= a.ncpu; ++icpu) {
    if (icpu < a.myid) first += nsn_icpu[icpu - 1];
    nsn_tot += nsn_icpu[icpu - 1];
  }
  if (nsn_tot == 0) return;

  // 2. Report of the count.
  const std::string dashes(47, '-');
  log(free_line(dashes));
  log(free_line("Number of GMC to explode=", nsn_tot));
  log(free_line(dashes));

  // 3. This process's entries of the list; the particles leave.
  Array2<double> xsn(nsn_tot, 3), vsn(nsn_tot, 3);
  Array1<double> msn(nsn_tot), ssn(nsn_tot), zsn(nsn_tot);
  std::int32_t isn = first;
  for (int icpu = 1; icpu <= a.ncpu; ++icpu) {
    std::int32_t igrid = a.headl(icpu, p.levelmin);
    for (std::int32_t n = 1; n <= a.numbl(icpu, p.levelmin); ++n, igrid = a.next(igrid)) {
      VecInt slots{}, grids{};
      VecLog ok{};
      int np = 0;
      auto flush = [&] {
        remove_list(slots, grids, ok, np);
        add_free_cond(slots, ok, np);
        np = 0;
      };
      for (std::int32_t ip = q.headp(igrid); ip != 0;) {
        const std::int32_t next = q.nextp(ip);
        if (exploding(ip)) {
          ++isn;
          for (int d = 1; d <= 3; ++d) {
            xsn(isn, d) = q.xp(ip, d);
            vsn(isn, d) = q.vp(ip, d);
          }
          msn(isn) = q.mp(ip);
          ssn(isn) = -q.idp(ip) * k.mstar;
          ++np;
          slots(np) = ip;
          grids(np) = igrid;
          ok(np) = true;
          if (np == nvector) flush();
        }
        ip = next;
      }
      if (np > 0) flush();
    }
  }

  // 4. The whole list on every process.
  sum_in_place(xsn.data(), 3 * nsn_tot);
  sum_in_place(vsn.data(), 3 * nsn_tot);
  sum_in_place(msn.data(), nsn_tot);
  sum_in_place(ssn.data(), nsn_tot);
  sum_in_place(zsn.data(), nsn_tot);

  // 5. Blast averages, then the blasts.
  BlastAverages avg;
  average_sn(xsn, nsn_tot, b, avg);
  sedov_blast(xsn, vsn, msn, ssn, zsn, nsn_tot, b, avg);

  // 6. Coarser levels and ghost copies follow the changed leaf cells.
  for (int ilevel = p.nlevelmax; ilevel >= p.levelmin; --ilevel) {
    upload_fine(ilevel);
    for (int ivar = 1; ivar <= nvar; ++ivar) make_virtual_fine_dp(hydro_commons.uold, ivar, ilevel);
  }
}

}  // namespace korvel
