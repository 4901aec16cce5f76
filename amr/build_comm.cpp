#include "amr/build_comm.hpp"

#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/flag2_borrow.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/virtual_boundaries.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel {

namespace {

// Empties a list; its memory stays for the next build of the level.
void release(Communicator& c) {
  c.ngrid = 0;
  c.igrid.reshape(0);
}

// Lists the n grids of a linked list starting at head.
void fill_list(Communicator& c, std::int32_t head, std::int32_t n) {
  const auto& a = amr_commons;
  c.ngrid = n;
  if (n <= 0) return;
  c.igrid.reshape(n);
  std::int32_t g = head;
  for (std::int32_t i = 1; i <= n; ++i) {
    c.igrid(i) = g;
    g = a.next(g);
  }
}

// flag2 of a cell = its child grid when this process owns the cell, else 0.
void own_children(const Communicator& c) {
  auto& a = amr_commons;
  for (int ind = 1; ind <= twotondim; ++ind) {
    const std::int32_t skip = iskip(ind);
    for (std::int32_t i = 1; i <= c.ngrid; ++i) {
      const std::int32_t cell = skip + c.igrid(i);
      a.flag2(cell) = a.cpu_map(cell) == a.myid ? a.son(cell) : 0;
    }
  }
}

// MPI types of the rows of a list made of at most max_direct_runs runs
// (see Communicator); other lists keep null types.
void direct_types(Communicator& c) {
  constexpr std::int32_t max_direct_runs = 64;
  for (MPI_Datatype* t : {&c.rows_dp, &c.rows_int, &c.colour_dp[0], &c.colour_dp[1]})
    if (*t != MPI_DATATYPE_NULL) MPI_Type_free(t);
  if (c.nrun == 0 || c.nrun > max_direct_runs) return;
  auto& len = amr_commons.work.comm.len;
  auto& disp = amr_commons.work.comm.disp;
  len.resize(std::size_t(c.nrun));
  disp.resize(std::size_t(c.nrun));
  for (std::int32_t j = 0; j < c.nrun; ++j) {
    disp[j] = c.runs(2 * j + 1);
    len[j] = c.runs(2 * j + 2);
  }
  MPI_Type_indexed(c.nrun, len.data(), disp.data(), MPI_DOUBLE, &c.rows_dp);
  MPI_Type_indexed(c.nrun, len.data(), disp.data(), MPI_INT32_T, &c.rows_int);
  MPI_Type_commit(&c.rows_dp);
  MPI_Type_commit(&c.rows_int);
  // The runs of one colour, child position by child position.
  for (int colour = 0; colour < 2; ++colour) {
    int m = 0;
    for (int k = 0; k < 4; ++k) {
      const int ind = colour_children(colour == 0)[k];
      for (std::int32_t j = c.ind_run[ind - 1]; j < c.ind_run[ind]; ++j, ++m) {
        disp[std::size_t(m)] = c.runs(2 * j + 1);
        len[std::size_t(m)] = c.runs(2 * j + 2);
      }
    }
    MPI_Type_indexed(m, len.data(), disp.data(), MPI_DOUBLE, &c.colour_dp[colour]);
    MPI_Type_commit(&c.colour_dp[colour]);
  }
}

// The cells of the buffer rows of a list whose grids, in row order, are
// grids[0..n-1]: runs of consecutive cells when they average at least
// min_run cells (after a defragmentation the rows of a list are a few runs
// per child position on both sides; runs are copied whole), else one index
// per row (short runs cost more as runs than as a plain gather).
void exchange_rows(Communicator& c, const std::int32_t* grids) {
  constexpr std::int64_t min_run = 8;
  const std::int32_t n = c.ngrid;
  std::int32_t nrun = 0, last = -2;
  for (int ind = 1; ind <= twotondim; ++ind) {
    const std::int32_t skip = iskip(ind) - 1;
    last = -2;  // runs end with each child position
    for (std::int32_t i = 1; i <= n; ++i) {
      const std::int32_t cell = skip + grids[i - 1];
      if (cell != last + 1) ++nrun;
      last = cell;
    }
  }
  if (n > 0 && nrun * min_run <= std::int64_t(twotondim) * n) {
    c.nrun = nrun;
    c.cells.reshape(0);
    c.runs.reshape(2 * nrun);
    std::int32_t* r = c.runs.data() - 2;
    for (int ind = 1; ind <= twotondim; ++ind) {
      const std::int32_t skip = iskip(ind) - 1;
      c.ind_run[ind - 1] = std::int32_t(r + 2 - c.runs.data()) / 2;
      last = -2;
      for (std::int32_t i = 1; i <= n; ++i) {
        const std::int32_t cell = skip + grids[i - 1];
        if (cell != last + 1) {
          r += 2;
          r[0] = cell;
          r[1] = 0;
        }
        ++r[1];
        last = cell;
      }
    }
    c.ind_run[twotondim] = nrun;
    return;
  }
  c.nrun = 0;
  c.runs.reshape(0);
  c.cells.reshape(twotondim * n);
  std::int32_t* cells = c.cells.data();
  for (int ind = 1; ind <= twotondim; ++ind) {
    const std::int32_t skip = iskip(ind) - 1;
    for (std::int32_t i = 1; i <= n; ++i) *cells++ = skip + grids[i - 1];
  }
}

// The exchange rows of a ghost list follow the holder's grid numbers, not
// the list order: a defragmentation numbers each ghost list in the order of
// the owner's numbers, and groups the owner's grids by the processes that
// hold copies, so both sides then copy a few long runs. Sets the rows of the
// ghost list c (grids in increasing number) and rows n+1..2n of c.f to the
// owner's numbers in that order.
void ghost_rows(Communicator& c) {
  const std::int32_t n = c.ngrid;
  std::int32_t* owner = &c.f(n + 1, 1);
  if (std::is_sorted(c.igrid.data(), c.igrid.data() + n)) {
    std::copy(&c.f(1, 1), &c.f(1, 1) + n, owner);
    exchange_rows(c, c.igrid.data());
    return;
  }
  auto& pos = amr_commons.work.comm.pos;
  auto& rows = amr_commons.work.comm.rows;
  pos.resize(std::size_t(n));
  rows.resize(std::size_t(n));
  std::iota(pos.begin(), pos.end(), 1);
  std::sort(pos.begin(), pos.end(), [&](std::int32_t i, std::int32_t j) { return c.igrid(i) < c.igrid(j); });
  for (std::int32_t r = 0; r < n; ++r) {
    rows[std::size_t(r)] = c.igrid(pos[r]);
    owner[r] = c.f(pos[r], 1);
  }
  exchange_rows(c, rows.data());
}

// Cell - 1 of every exchange row of c, in row order.
void list_row_cells(const Communicator& c, std::vector<std::int32_t>& out) {
  out.resize(std::size_t(twotondim) * std::size_t(std::max(c.ngrid, 0)));
  if (c.nrun == 0) {
    std::copy_n(c.cells.data(), out.size(), out.data());
    return;
  }
  std::size_t k = 0;
  for (std::int32_t j = 0; j < c.nrun; ++j)
    for (std::int32_t m = 0; m < c.runs(2 * j + 2); ++m) out[k++] = c.runs(2 * j + 1) + m;
}

// Whether a cell of this process's own grids reads the ghost cell `cell` at
// child position ind across a face: one of the grids across the three faces
// of the cell that lie outside its own grid is this process's.
bool read_across_face(std::int32_t cell, int ind) {
  const auto& a = amr_commons;
  const std::int32_t g = cell - iskip(ind);
  for (int j = 1; j <= twondim; ++j) {
    if (nbor_tables.ggg[j - 1][ind - 1] == 0) continue;
    const std::int32_t f = a.nbor(g, j);
    if (f > 0 && a.son(f) != 0 && a.cpu_map(f) == a.myid) return true;
  }
  return false;
}

// The face rows of a list (see Communicator::face_cells) from a flag per row.
void set_face_cells(Communicator& c, const std::vector<std::int32_t>& row_cell, const std::int32_t* read) {
  const std::int32_t n = c.ngrid;
  for (int colour = 0; colour < 2; ++colour) {
    std::vector<std::int32_t>& out = c.face_cells[colour];
    out.clear();
    for (int k = 0; k < twotondim / 2; ++k) {
      const std::size_t first = std::size_t(colour_children(colour == 0)[k] - 1) * std::size_t(n);
      for (std::size_t r = first; r < first + std::size_t(n); ++r)
        if (read[r] != 0) out.push_back(row_cell[r]);
    }
  }
}

// Clears the build's requests and posts, from each process holding copies
// of this one's grids of level l, a receive of per_grid integers per grid
// into the integer buffer of its emission list.
void receive_from_holders(std::int32_t l, int per_grid) {
  auto& a = amr_commons;
  auto& w = a.work.comm;
  w.rrec.assign(a.ncpu, MPI_REQUEST_NULL);
  w.rsnd.assign(a.ncpu, MPI_REQUEST_NULL);
  for (int q = 1; q <= a.ncpu; ++q) {
    Communicator& em = a.emission(q, l);
    if (em.ngrid > 0)
      MPI_Irecv(em.f.column(1), per_grid * em.ngrid, MPI_INT, q - 1, tag_cells, MPI_COMM_WORLD, &w.rrec[q - 1]);
  }
}

}  // namespace

void build_comm(std::int32_t ilevel) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const std::int32_t l = ilevel;
  const int ncpu = a.ncpu;
  if (p.verbose) log(fformat("('   Entering build_comm for level ',I2)", l));

  // 1. Child numbers on the owners of the level l-1 cells, in every copy.
  Flag2Borrow flag2_borrow(Flag2Owner::CommBuild);
  if (l == 1) {
    for (std::int32_t k = p.kcoarse_min; k <= p.kcoarse_max; ++k)
      for (std::int32_t j = p.jcoarse_min; j <= p.jcoarse_max; ++j)
        for (std::int32_t i = p.icoarse_min; i <= p.icoarse_max; ++i) {
          const std::int32_t cell = coarse_index(i, j, k);
          a.flag2(cell) = a.cpu_map(cell) == a.myid ? a.son(cell) : 0;
        }
    make_virtual_coarse_int(a.flag2);
  } else {
    own_children(a.active(l - 1));
    for (int q = 1; q <= ncpu; ++q) own_children(a.reception(q, l - 1));
    make_virtual_reverse_int(a.flag2, l - 1);
    make_virtual_fine_int(a.flag2, l - 1);
  }

  // 2. Own grids.
  Communicator& act = a.active(l);
  release(act);
  fill_list(act, a.headl(a.myid, l), a.numbl(a.myid, l));
  if (p.poisson)
    for (std::int32_t i = 1; i <= act.ngrid; ++i) a.lookup_mg(act.igrid(i)) = 0;

  // 3. Physical-boundary grids.
  for (int b = 1; b <= boundary_parameters.nboundary; ++b) {
    Communicator& c = a.boundary(b, l);
    release(c);
    fill_list(c, a.headb(b, l), a.numbb(b, l));
  }

  // 4. Ghost grids and, for each, its number on the owner.
  auto& sendcount = a.work.comm.sendcount;
  auto& recvcount = a.work.comm.recvcount;
  sendcount.assign(ncpu, 0);
  recvcount.assign(ncpu, 0);
  for (int q = 1; q <= ncpu; ++q) {
    Communicator& em = a.emission(q, l);
    Communicator& re = a.reception(q, l);
    release(em);
    release(re);
    const std::int32_t n = q == a.myid ? 0 : a.numbl(q, l);
    if (n > 0) {
      fill_list(re, a.headl(q, l), n);
      // Rows 1..n: the owner's numbers in list order; rows n+1..2n: the
      // same in row order.
      re.f.reshape(2 * n, 1);
      for (std::int32_t i = 1; i <= n; ++i) re.f(i, 1) = a.flag2(a.father(re.igrid(i)));
      if (p.poisson)
        for (std::int32_t i = 1; i <= n; ++i) a.lookup_mg(re.igrid(i)) = -re.f(i, 1);
      ghost_rows(re);
    } else {
      exchange_rows(re, nullptr);
    }
    sendcount[q - 1] = re.ngrid;
  }
  flag2_borrow.release();

  // 5. Each owner learns how many of its grids every other process holds.
  MPI_Alltoall(sendcount.data(), 1, MPI_INT, recvcount.data(), 1, MPI_INT, MPI_COMM_WORLD);
  for (int q = 1; q <= ncpu; ++q) {
    Communicator& em = a.emission(q, l);
    em.ngrid = recvcount[q - 1];
    if (em.ngrid > 0) {
      em.igrid.reshape(em.ngrid);
      em.f.reshape(2 * em.ngrid, 1);
    }
  }

  // 6. The owner receives the numbers of its grids in the holder's order.
  auto& rrec = a.work.comm.rrec;
  auto& rsnd = a.work.comm.rsnd;
  receive_from_holders(l, 2);
  for (int q = 1; q <= ncpu; ++q) {
    Communicator& re = a.reception(q, l);
    if (re.ngrid > 0) exchange_isend(re.f.column(1), 2 * re.ngrid, MPI_INT, q - 1, &rsnd[q - 1]);
  }
  MPI_Waitall(ncpu, rsnd.data(), MPI_STATUSES_IGNORE);
  MPI_Waitall(ncpu, rrec.data(), MPI_STATUSES_IGNORE);
  for (int q = 1; q <= ncpu; ++q) {
    Communicator& em = a.emission(q, l);
    for (std::int32_t i = 1; i <= em.ngrid; ++i) em.igrid(i) = em.f(i, 1);
  }

  // 7. Exchange buffers of eight cells per shared grid and the cells they
  // hold, row (ind-1)*n + i for child ind of the i-th grid in row order.
  for (int q = 1; q <= ncpu; ++q) {
    Communicator& em = a.emission(q, l);
    Communicator& re = a.reception(q, l);
    exchange_rows(em, em.ngrid > 0 ? &em.f(em.ngrid + 1, 1) : nullptr);
    for (Communicator* c : {&em, &re}) {
      const std::int32_t n = c->ngrid;
      c->u.reshape(twotondim * n, 1);
      c->f.reshape(twotondim * n, 1);
    }
    // Only ghost lists are exchanged in place.
    direct_types(a.reception(q, l));
  }

  // 8. The rows a holder's own cells read across faces: the holder flags
  // them and tells the owner, so both list the same rows.
  auto& row_cell = a.work.comm.row_cell;
  receive_from_holders(l, twotondim);
  for (int q = 1; q <= ncpu; ++q) {
    Communicator& re = a.reception(q, l);
    const std::int32_t n = re.ngrid;
    if (n <= 0) {
      for (auto& f : re.face_cells) f.clear();
      continue;
    }
    list_row_cells(re, row_cell);
    std::int32_t* read = re.f.column(1);
    for (std::int32_t r = 0; r < twotondim * n; ++r) read[r] = read_across_face(row_cell[r] + 1, r / n + 1) ? 1 : 0;
    set_face_cells(re, row_cell, read);
    exchange_isend(read, twotondim * n, MPI_INT, q - 1, &rsnd[q - 1]);
  }
  MPI_Waitall(ncpu, rrec.data(), MPI_STATUSES_IGNORE);
  for (int q = 1; q <= ncpu; ++q) {
    Communicator& em = a.emission(q, l);
    if (em.ngrid <= 0) {
      for (auto& f : em.face_cells) f.clear();
      continue;
    }
    list_row_cells(em, row_cell);
    set_face_cells(em, row_cell, em.f.column(1));
  }
  MPI_Waitall(ncpu, rsnd.data(), MPI_STATUSES_IGNORE);

  // 9. Partners of the level's exchanges.
  for (auto* peers : {&a.emission_peers, &a.reception_peers})
    if (peers->size() < std::size_t(l)) peers->resize(l);
  std::vector<std::int32_t>& ep = a.emission_peers[l - 1];
  std::vector<std::int32_t>& rp = a.reception_peers[l - 1];
  ep.clear();
  rp.clear();
  for (int q = 1; q <= ncpu; ++q) {
    if (a.emission(q, l).ngrid > 0) ep.push_back(q);
    if (a.reception(q, l).ngrid > 0) rp.push_back(q);
  }
}

}  // namespace korvel
