// Domains along a space-filling curve exchange the particles that left them
// (Warren & Salmon 1993, Proc. Supercomputing '93, 12).
// Particle exchange between processes. The holder of a ghost grid packs
// the grid's particles into the buffers of its reception list for the
// owner; the owner unpacks them from its emission list for that holder,
// which lists the same grids in the same order. Counts travel by one
// all-to-all; then one integer and one real message per pair, tag 102.
#include "particles/virtual_tree.hpp"

#include <mpi.h>

#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/virtual_boundaries.hpp"
#include "particles/particle_lists.hpp"
#include "particles/particle_sweep.hpp"
#include "particles/pm_parameters.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

int particle_data_width() {
  const auto& q = pm_commons;
  return 7 + (q.tp.empty() ? 0 : 1) + (q.zp.empty() ? 0 : 1);
}

namespace {

// Packs slots ind_part(1..np) into rows ind_com of c, unlinks them from
// their grids ind_list and frees their slots.
void fill_comm(const VecInt& ind_part, const VecInt& ind_com, const VecInt& ind_list, int np, Communicator& c) {
  auto& q = pm_commons;
  const bool has_tp = !q.tp.empty(), has_zp = !q.zp.empty();
  for (int j = 1; j <= np; ++j) {
    const std::int32_t i = ind_part(j), r = ind_com(j);
    c.fp(r, 2) = q.levelp(i);
    c.fp(r, 3) = q.idp(i);
    for (int d = 1; d <= ndim; ++d) {
      c.up(r, d) = q.xp(i, d);
      c.up(r, ndim + d) = q.vp(i, d);
    }
    c.up(r, 7) = q.mp(i);
    int col = 8;
    if (has_tp) c.up(r, col++) = q.tp(i);
    if (has_zp) c.up(r, col) = q.zp(i);
  }
  VecLog all{};
  for (int j = 1; j <= np; ++j) all(j) = true;
  remove_list(ind_part, ind_list, all, np);
  add_free(ind_part, np);
}

// Unpacks rows ind_com(1..np) of c into new slots at the tails of their grids.
void empty_comm(const VecInt& ind_com, int np, const Communicator& c) {
  auto& q = pm_commons;
  const bool has_tp = !q.tp.empty(), has_zp = !q.zp.empty();
  VecInt ind_part{}, ind_list{};
  VecLog all{};
  for (int j = 1; j <= np; ++j) {
    ind_list(j) = c.igrid(c.fp(ind_com(j), 1));
    all(j) = true;
  }
  remove_free(ind_part, np);
  add_list(ind_part, ind_list, all, np);
  for (int j = 1; j <= np; ++j) {
    const std::int32_t i = ind_part(j), r = ind_com(j);
    q.levelp(i) = c.fp(r, 2);
    q.idp(i) = c.fp(r, 3);
    for (int d = 1; d <= ndim; ++d) {
      q.xp(i, d) = c.up(r, d);
      q.vp(i, d) = c.up(r, ndim + d);
    }
    q.mp(i) = c.up(r, 7);
    int col = 8;
    if (has_tp) q.tp(i) = c.up(r, col++);
    if (has_zp) q.zp(i) = c.up(r, col);
  }
}

int particle_isend(const void* data, int count, MPI_Datatype type, int dest, MPI_Request* req) {
  if (amr_commons.synchronous_sends) return MPI_Issend(data, count, type, dest, tag_particles, MPI_COMM_WORLD, req);
  return MPI_Isend(data, count, type, dest, tag_particles, MPI_COMM_WORLD, req);
}

}  // namespace

void virtual_tree_fine(int ilevel) {
  auto& a = amr_commons;
  auto& q = pm_commons;
  if (a.numbtot(1, ilevel) == 0) return;
  if (amr_parameters.verbose) log(fformat("('   Entering virtual_tree_fine for level ',I2)", ilevel));
  const int ncpu = a.ncpu;
  const int width = particle_data_width();

  // 1. Count and pack the particles of the ghost grids, per owner.
  std::vector<int> sendcnt(ncpu, 0), recvcnt(ncpu, 0);
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    Communicator& c = a.reception(icpu, ilevel);
    c.npart = 0;
    for (std::int32_t ig = 1; ig <= c.ngrid; ++ig) c.npart += q.numbp(c.igrid(ig));
    sendcnt[icpu - 1] = c.npart;
    if (c.npart == 0) continue;
    c.fp.resize(c.npart, 3);
    c.up.resize(c.npart, width);
    VecInt ind_part{}, ind_com{}, ind_list{};
    int ip = 0;
    std::int32_t row = 0;
    for (std::int32_t ig = 1; ig <= c.ngrid; ++ig) {
      const std::int32_t g = c.igrid(ig);
      const std::int32_t npart1 = q.numbp(g);
      std::int32_t ipart = q.headp(g);
      for (std::int32_t j = 1; j <= npart1; ++j) {
        const std::int32_t next_part = q.nextp(ipart);
        ++row;
        c.fp(row, 1) = ig;
        ind_part(++ip) = ipart;
        ind_com(ip) = row;
        ind_list(ip) = g;
        if (ip == nvector) {
          fill_comm(ind_part, ind_com, ind_list, ip, c);
          ip = 0;
        }
        ipart = next_part;
      }
    }
    if (ip > 0) fill_comm(ind_part, ind_com, ind_list, ip, c);
  }

  // 2. Counts.
  MPI_Alltoall(sendcnt.data(), 1, MPI_INT, recvcnt.data(), 1, MPI_INT, MPI_COMM_WORLD);
  std::int64_t nin = 0;
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    Communicator& c = a.emission(icpu, ilevel);
    c.npart = recvcnt[icpu - 1];
    nin += c.npart;
    if (c.npart > 0) {
      c.fp.resize(c.npart, 3);
      c.up.resize(c.npart, width);
    }
  }

  // 3. Receives first, then sends; integers before reals on each pair.
  std::vector<MPI_Request> rreq, sreq;
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    Communicator& c = a.emission(icpu, ilevel);
    if (c.npart == 0) continue;
    rreq.emplace_back();
    MPI_Irecv(c.fp.data(), 3 * c.npart, MPI_INT, icpu - 1, tag_particles, MPI_COMM_WORLD, &rreq.back());
    rreq.emplace_back();
    MPI_Irecv(c.up.data(), width * c.npart, MPI_DOUBLE, icpu - 1, tag_particles, MPI_COMM_WORLD, &rreq.back());
  }
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    Communicator& c = a.reception(icpu, ilevel);
    if (c.npart == 0) continue;
    sreq.emplace_back();
    particle_isend(c.fp.data(), 3 * c.npart, MPI_INT, icpu - 1, &sreq.back());
    sreq.emplace_back();
    particle_isend(c.up.data(), width * c.npart, MPI_DOUBLE, icpu - 1, &sreq.back());
  }
  MPI_Waitall(static_cast<int>(rreq.size()), rreq.data(), MPI_STATUSES_IGNORE);
  MPI_Waitall(static_cast<int>(sreq.size()), sreq.data(), MPI_STATUSES_IGNORE);

  // 4. Room for the arrivals, counted after the departures were freed.
  q.numbp_free_tot = allreduce<std::int32_t>(q.numbp_free, MPI_MIN);
  if (q.numbp_free < nin) {
    log_all(free_line("No more free memory for particles"));
    log_all(free_line("Increase npartmax"));
    log_all(free_line(q.numbp_free, static_cast<std::int32_t>(nin)));
    log_all(free_line(a.myid));
    std::vector<std::int32_t> nrecv(ncpu), nsend(ncpu);
    for (int icpu = 1; icpu <= ncpu; ++icpu) {
      nrecv[icpu - 1] = a.emission(icpu, ilevel).npart;
      nsend[icpu - 1] = a.reception(icpu, ilevel).npart;
    }
    log_all(free_line(nrecv));
    log_all(free_line("============================"));
    log_all(free_line(nsend));
    abort_run();
  }

  // 5. Unpack in increasing sender order.
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    const Communicator& c = a.emission(icpu, ilevel);
    for (std::int32_t start = 1; start <= c.npart; start += nvector) {
      const int np = std::min<std::int32_t>(nvector, c.npart - start + 1);
      VecInt ind_com{};
      for (int j = 1; j <= np; ++j) ind_com(j) = start + j - 1;
      empty_comm(ind_com, np, c);
    }
  }

  // 6. Buffers released; the counts stay.
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    for (Communicator* c : {&a.emission(icpu, ilevel), &a.reception(icpu, ilevel)}) {
      c->fp.clear();
      c->up.clear();
    }
  }
}

}  // namespace korvel
