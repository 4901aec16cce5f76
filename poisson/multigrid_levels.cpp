// Coarse-grid hierarchy of a multigrid cycle (Brandt 1977, Math. Comp. 31,
// 333; Trottenberg, Oosterlee & Schueller 2001, Multigrid, ch. 2).
// Multigrid levels: the temporary coarser levels beneath a solved level,
// built across processes from the level above, their ghost exchanges and
// their teardown. Levels held whole by every process are made in
// multigrid_replicate.cpp.
//
// A level L holds the level-L grids around the fathers of the finer level's
// own grids (first stage), and ghost copies of the neighbours its stencils
// reach (second stage). Each process owns the grids it owns on the mesh;
// the k-th grid sent to a process is the k-th ghost copy it holds of this
// one, so an exchange moves one message per peer with all eight cells of
// every listed grid.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/vectors.hpp"
#include "amr/virtual_boundaries.hpp"
#include "poisson/multigrid_core.hpp"
#include "poisson/multigrid_level_links.hpp"
#include "poisson/poisson_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

using namespace mglevels;

namespace {

using Lists = std::vector<std::vector<std::int32_t>>;

void ensure_storage() {
  auto& pc = poisson_commons;
  const auto& p = amr_parameters;
  if (pc.mg_levels.size() < std::size_t(p.nlevelmax)) pc.mg_levels.resize(std::size_t(p.nlevelmax));
  if (pc.mg_owner_grid.size() != p.ngridmax) pc.mg_owner_grid.resize(p.ngridmax);
}

// The owner's number of ghost grid g as the communicator build left it.
std::int32_t owner_side_number(std::int32_t g) {
  const std::int32_t n = -amr_commons.lookup_mg(g);
  if (n <= 0) {
    log_all(free_line("build_parent_comms_mg: ghost grid", g, "has no owner grid number"));
    abort_run();
  }
  return n;
}

// Every process sends lists[q] to process q and receives recv[q] from it:
// counts by an all-to-all, then one message per pair with a positive count.
void exchange_lists(const Lists& send, Lists& recv) {
  const int ncpu = amr_commons.ncpu;
  std::vector<int> scount(ncpu), rcount(ncpu);
  for (int q = 0; q < ncpu; ++q) scount[q] = static_cast<int>(send[q].size());
  MPI_Alltoall(scount.data(), 1, MPI_INT, rcount.data(), 1, MPI_INT, MPI_COMM_WORLD);
  recv.assign(ncpu, {});
  std::vector<MPI_Request> rr(ncpu, MPI_REQUEST_NULL), sr(ncpu, MPI_REQUEST_NULL);
  for (int q = 0; q < ncpu; ++q) {
    recv[q].resize(rcount[q]);
    if (rcount[q] > 0)
      MPI_Irecv(recv[q].data(), rcount[q], MPI_INT32_T, q, tag_mg_build, MPI_COMM_WORLD, &rr[q]);
  }
  for (int q = 0; q < ncpu; ++q) {
    if (scount[q] == 0) continue;
    if (amr_commons.synchronous_sends)
      MPI_Issend(send[q].data(), scount[q], MPI_INT32_T, q, tag_mg_build, MPI_COMM_WORLD, &sr[q]);
    else
      MPI_Isend(send[q].data(), scount[q], MPI_INT32_T, q, tag_mg_build, MPI_COMM_WORLD, &sr[q]);
  }
  MPI_Waitall(ncpu, rr.data(), MPI_STATUSES_IGNORE);
  MPI_Waitall(ncpu, sr.data(), MPI_STATUSES_IGNORE);
}

// Request arrays of the multigrid exchanges, kept between calls.
PoissonCommons::MgRequests& mg_requests(int n) {
  auto& req = poisson_commons.mg_requests;
  req.recv.assign(n, MPI_REQUEST_NULL);
  req.send.assign(n, MPI_REQUEST_NULL);
  return req;
}
}  // namespace

double* mg_col(std::int32_t L, int col) {
  auto& u = poisson_commons.mg_levels[std::size_t(L)].u;
  // A level with no row on this process has no storage: null, rather than
  // an offset from a null pointer.
  if (u.empty()) return nullptr;
  return u.column(col) - 1;
}

void mg_fill_col(std::int32_t L, int col, double v) {
  auto& lev = poisson_commons.mg_levels[std::size_t(L)];
  if (lev.ntot == 0) return;
  std::fill_n(lev.u.column(col), twotondim * long(lev.ntot), v);
}

namespace mglevels {

// Position of grid gc of level L in the level, or 0 when it is not part of it.
std::int32_t level_position(const MgLevel& lev, std::int32_t gc) {
  const auto& a = amr_commons;
  const std::int32_t lk = a.lookup_mg(gc);
  if (lk <= 0) return 0;
  const std::int32_t owner = a.cpu_map(a.father(gc));
  if (owner <= 0) return 0;
  return lev.offset(owner) + lk;
}

// Frees the exchange types of a level's ghost rows; n null entries stay.
void reset_ghost_types(MgLevel& lev, int n) {
  for (auto* types : {&lev.ghost_rows, &lev.colour_rows[0], &lev.colour_rows[1]}) {
    for (auto& t : *types)
      if (t != MPI_DATATYPE_NULL) MPI_Type_free(&t);
    types->assign(std::size_t(n), MPI_DATATYPE_NULL);
  }
}

}  // namespace mglevels

bool mg_all_masked(std::int32_t L) {
  const auto& lev = poisson_commons.mg_levels[std::size_t(L)];
  bool masked = true;
  if (lev.st.n > 0) {
    const double* m = lev.u.column(mg_col_m) - 1;
    for (int ind = 1; ind <= twotondim && masked; ++ind)
      for (std::int32_t i = 1; i <= lev.st.n; ++i)
        if (m[(ind - 1) * lev.ntot + i] > 0.0) {
          masked = false;
          break;
        }
  }
  return allreduce_and(masked);
}

namespace {

// One build of multigrid level L: the grids asked for from each owner in the
// two stages, the own grids others asked for and the owners' replies, per
// process (index q - 1).
struct ParentBuild {
  std::int32_t L = 0;
  std::vector<std::int32_t> own;  // own grids in level order
  Lists req1, req2;               // first- and second-stage ghost grids asked for
  Lists send, recv1, recv2;       // owner-side numbers sent, requests received
  Lists reply, answer;            // positions sent back, and received
};

// Marks a ghost grid asked for in the second stage while the build runs.
std::int32_t second_stage_mark() { return amr_parameters.ngridmax + 1; }

// Own and first-stage grids: the level-L grids around every father.
void first_stage(ParentBuild& b, const Communicator& fine, std::int32_t ifinelevel) {
  auto& a = amr_commons;
  auto& pc = poisson_commons;
  const int myid = a.myid;
  for (std::int32_t start = 1; start <= fine.ngrid; start += nvector) {
    const int ng = std::min<std::int32_t>(nvector, fine.ngrid - start + 1);
    VecInt fathers{};
    for (int i = 1; i <= ng; ++i) fathers(i) = a.father(fine.igrid(start + i - 1));
    VecBlock grids;
    get3cubefather_grids(fathers, grids, ng, ifinelevel);
    for (int i = 1; i <= ng; ++i)
      for (int slot = 1; slot <= twotondim; ++slot) {
        const std::int32_t g = grids(i, slot);
        if (g == 0 || a.lookup_mg(g) > 0) continue;
        const std::int32_t owner = a.cpu_map(a.father(g));
        if (owner == 0) continue;
        if (owner == myid) {
          b.own.push_back(g);
          a.lookup_mg(g) = static_cast<std::int32_t>(b.own.size());
        } else {
          pc.mg_owner_grid(g) = owner_side_number(g);
          b.req1[owner - 1].push_back(g);
          a.lookup_mg(g) = static_cast<std::int32_t>(b.req1[owner - 1].size());
        }
      }
  }
}

// Owners take in the grids others asked for, in process order.
void take_in_requests(ParentBuild& b) {
  auto& a = amr_commons;
  auto& pc = poisson_commons;
  const int ncpu = a.ncpu;
  for (int q = 0; q < ncpu; ++q)
    for (const std::int32_t g : b.req1[q]) b.send[q].push_back(pc.mg_owner_grid(g));
  exchange_lists(b.send, b.recv1);
  for (int q = 0; q < ncpu; ++q)
    for (const std::int32_t g : b.recv1[q])
      if (a.lookup_mg(g) <= 0) {
        b.own.push_back(g);
        a.lookup_mg(g) = static_cast<std::int32_t>(b.own.size());
      }
}

// Second stage: ghost neighbours the stencils of the own grids reach.
void second_stage(ParentBuild& b, const Communicator& mine) {
  auto& a = amr_commons;
  auto& pc = poisson_commons;
  const int myid = a.myid;
  const std::int32_t nown = mine.ngrid;
  for (std::int32_t start = 1; start <= nown; start += nvector) {
    const int ng = std::min<std::int32_t>(nvector, nown - start + 1);
    VecInt fathers{};
    for (int i = 1; i <= ng; ++i) fathers(i) = a.father(mine.igrid(start + i - 1));
    VecCube cells;
    VecBlock grids;
    get3cubefather(fathers, cells, grids, ng, b.L);
    for (int i = 1; i <= ng; ++i)
      for (int slot = 1; slot <= 27; ++slot) {
        const std::int32_t c = cells(i, slot);
        if (c == 0) continue;
        const std::int32_t owner = a.cpu_map(c);
        if (owner == 0 || owner == myid) continue;
        const std::int32_t h = a.son(c);
        if (h == 0 || a.lookup_mg(h) > 0) continue;
        pc.mg_owner_grid(h) = owner_side_number(h);
        b.req2[owner - 1].push_back(h);
        a.lookup_mg(h) = second_stage_mark();
      }
  }
}

// Owners answer with the grid's position in their level (<= 0: not in it).
void answer_second_stage(ParentBuild& b) {
  auto& a = amr_commons;
  auto& pc = poisson_commons;
  const int ncpu = a.ncpu;
  for (int q = 0; q < ncpu; ++q) {
    b.send[q].clear();
    for (const std::int32_t g : b.req2[q]) b.send[q].push_back(pc.mg_owner_grid(g));
  }
  exchange_lists(b.send, b.recv2);
  for (int q = 0; q < ncpu; ++q)
    for (const std::int32_t g : b.recv2[q]) b.reply[q].push_back(a.lookup_mg(g));
}

// Send lists: first-stage requests, then the second-stage grids we hold.
void emission_lists(const ParentBuild& b) {
  auto& a = amr_commons;
  auto& pc = poisson_commons;
  for (int q = 1; q <= a.ncpu; ++q) {
    if (q == a.myid) continue;
    Communicator& em = pc.emission_mg(q, b.L);
    std::vector<std::int32_t> pos;
    for (const std::int32_t g : b.recv1[q - 1]) pos.push_back(a.lookup_mg(g));
    for (const std::int32_t r : b.reply[q - 1])
      if (r > 0) pos.push_back(r);
    em.ngrid = static_cast<std::int32_t>(pos.size());
    if (em.ngrid > 0) {
      em.igrid.resize(em.ngrid);
      for (std::int32_t k = 1; k <= em.ngrid; ++k) em.igrid(k) = pos[std::size_t(k - 1)];
      em.u.resize(twotondim * em.ngrid, 2);  // two columns: a paired reverse exchange
    }
  }
}

// Ghost lists: first-stage grids, then the second-stage grids the owner holds.
void ghost_lists(const ParentBuild& b) {
  auto& a = amr_commons;
  auto& pc = poisson_commons;
  for (int q = 1; q <= a.ncpu; ++q) {
    if (q == a.myid) continue;
    Communicator& gh = pc.active_mg(q, b.L);
    std::vector<std::int32_t> list = b.req1[q - 1];
    const auto& r2 = b.req2[q - 1];
    for (std::size_t k = 0; k < r2.size(); ++k) {
      if (b.answer[q - 1][k] > 0)
        list.push_back(r2[k]);
      else
        a.lookup_mg(r2[k]) = -pc.mg_owner_grid(r2[k]);
    }
    gh.ngrid = static_cast<std::int32_t>(list.size());
    if (gh.ngrid > 0) {
      gh.igrid.resize(gh.ngrid);
      for (std::int32_t k = 1; k <= gh.ngrid; ++k) {
        gh.igrid(k) = list[std::size_t(k - 1)];
        a.lookup_mg(gh.igrid(k)) = k;
      }
    }
  }
}

// Cell buffers: own grids first, then each process's ghost copies.
void level_buffers(MgLevel& lev, std::int32_t L, std::int32_t nown) {
  const auto& a = amr_commons;
  auto& pc = poisson_commons;
  const int ncpu = a.ncpu;
  const int myid = a.myid;
  lev.offset.resize(ncpu);
  reset_ghost_types(lev, ncpu);
  std::int32_t ntot = nown;
  for (int q = 1; q <= ncpu; ++q) {
    if (q == myid) {
      lev.offset(q) = 0;
      continue;
    }
    lev.offset(q) = ntot;
    ntot += pc.active_mg(q, L).ngrid;
  }
  lev.ntot = ntot;
  lev.u.resize(twotondim * long(ntot), amr_parameters.gr ? 6 : 4);
  for (int q = 1; q <= ncpu; ++q) {
    const std::int32_t n = pc.active_mg(q, L).ngrid;
    if (q == myid || n == 0) continue;
    MPI_Type_vector(twotondim, n, ntot, MPI_DOUBLE, &lev.ghost_rows[std::size_t(q - 1)]);
    MPI_Type_commit(&lev.ghost_rows[std::size_t(q - 1)]);
    for (int colour = 0; colour < 2; ++colour) {
      int disp[4];
      for (int k = 0; k < 4; ++k) disp[k] = (colour_children(colour == 0)[k] - 1) * ntot;
      MPI_Datatype& t = lev.colour_rows[colour][std::size_t(q - 1)];
      MPI_Type_create_indexed_block(4, n, disp, MPI_DOUBLE, &t);
      MPI_Type_commit(&t);
    }
  }
}

// The stencil of the own grids: neighbours across the six faces.
void level_stencil(MgLevel& lev, const Communicator& mine, std::int32_t L) {
  const auto& a = amr_commons;
  const std::int32_t nown = mine.ngrid;
  MgStencil& s = lev.st;
  s.n = nown;
  s.stride = lev.ntot;
  s.dx2 = std::ldexp(1.0, -2 * L);
  s.self.resize(nown);
  s.nb.resize(nown, twondim);
  for (std::int32_t i = 1; i <= nown; ++i) {
    s.self(i) = i;
    const std::int32_t g = mine.igrid(i);
    for (int k = 1; k <= twondim; ++k) {
      const std::int32_t c = a.nbor(g, k);
      const std::int32_t h = c > 0 ? a.son(c) : 0;
      s.nb(i, k) = h > 0 ? level_position(lev, h) : 0;
    }
  }
}

}  // namespace

void build_parent_comms_mg(const Communicator& fine, std::int32_t ifinelevel) {
  auto& a = amr_commons;
  auto& pc = poisson_commons;
  const int ncpu = a.ncpu;
  ensure_storage();
  ParentBuild b;
  b.L = ifinelevel - 1;
  b.req1.resize(ncpu);
  b.req2.resize(ncpu);
  b.send.resize(ncpu);
  b.reply.resize(ncpu);

  first_stage(b, fine, ifinelevel);
  take_in_requests(b);

  // The own list is final.
  const std::int32_t nown = static_cast<std::int32_t>(b.own.size());
  Communicator& mine = pc.active_mg(a.myid, b.L);
  mine.ngrid = nown;
  mine.igrid.resize(nown);
  for (std::int32_t i = 1; i <= nown; ++i) mine.igrid(i) = b.own[std::size_t(i - 1)];

  second_stage(b, mine);
  answer_second_stage(b);
  emission_lists(b);
  // Replies go back in request order.
  exchange_lists(b.reply, b.answer);
  ghost_lists(b);

  MgLevel& lev = pc.mg_levels[std::size_t(b.L)];
  level_buffers(lev, b.L, nown);
  level_stencil(lev, mine, b.L);
  lev.built = true;
}

namespace {

}  // namespace

void mg_link_to_parent(MgStencil& s, const std::int32_t* mesh_grid, std::int32_t ifinelevel) {
  const MgLevel& lev = poisson_commons.mg_levels[std::size_t(ifinelevel - 1)];
  link_to_parent(s, mesh_grid, ifinelevel, lev.ntot, [&](std::int32_t g) { return level_position(lev, g); });
}

namespace {

// A forward exchange of column ivar of level ilevel: all eight cells of
// every listed grid (colour -1), or those of one colour (0 red, 1 black).
void virtual_mg(int ivar, std::int32_t ilevel, int colour) {
  auto& a = amr_commons;
  auto& pc = poisson_commons;
  MgLevel& lev = pc.mg_levels[std::size_t(ilevel)];
  if (lev.replicated) return;
  const int ncpu = a.ncpu;
  auto& [rr, sr] = mg_requests(ncpu);
  double* col = lev.ntot > 0 ? lev.u.column(ivar) : nullptr;
  const std::vector<MPI_Datatype>& types = colour < 0 ? lev.ghost_rows : lev.colour_rows[colour];
  static constexpr int all_children[twotondim] = {1, 2, 3, 4, 5, 6, 7, 8};
  const int* inds = colour < 0 ? all_children : colour_children(colour == 0);
  const int ninds = colour < 0 ? twotondim : twotondim / 2;
  count_exchange_round(ilevel);
  for (int q = 1; q <= ncpu; ++q) {
    if (q == a.myid || pc.active_mg(q, ilevel).ngrid == 0) continue;
    MPI_Irecv(col + lev.offset(q), 1, types[std::size_t(q - 1)], q - 1, tag_cells, MPI_COMM_WORLD, &rr[q - 1]);
  }
  for (int q = 1; q <= ncpu; ++q) {
    Communicator& em = pc.emission_mg(q, ilevel);
    const std::int32_t m = em.ngrid;
    if (q == a.myid || m == 0) continue;
    double* buf = em.u.column(1);
    const std::int32_t* e = em.igrid.data();
    for (int k = 0; k < ninds; ++k) {
      const double* src = col + (inds[k] - 1) * long(lev.ntot) - 1;
      double* dst = buf + k * long(m);
      for (std::int32_t j = 0; j < m; ++j) dst[j] = src[e[j]];
    }
    exchange_isend(buf, ninds * m, MPI_DOUBLE, q - 1, &sr[q - 1]);
  }
  MPI_Waitall(ncpu, rr.data(), MPI_STATUSES_IGNORE);
  MPI_Waitall(ncpu, sr.data(), MPI_STATUSES_IGNORE);
}

}  // namespace

void make_virtual_mg_dp(int ivar, std::int32_t ilevel) { virtual_mg(ivar, ilevel, -1); }

void make_virtual_mg_colour_dp(int ivar, std::int32_t ilevel, bool red) { virtual_mg(ivar, ilevel, red ? 0 : 1); }

void make_reverse_mg_dp(int ivar, std::int32_t ilevel, int ivar2) {
  auto& a = amr_commons;
  auto& pc = poisson_commons;
  MgLevel& lev = pc.mg_levels[std::size_t(ilevel)];
  const int ncol = ivar2 > 0 ? 2 : 1;
  const long n = twotondim * long(lev.ntot);
  if (lev.replicated) {
    // Each row has one contributor and zeros elsewhere, so the sum is exact
    // in any order; two columns are summed side by side in one call.
    if (!lev.sum_on_reverse || n == 0) return;
    count_exchange_round(ilevel);
    if (ncol == 1) {
      MPI_Allreduce(MPI_IN_PLACE, lev.u.column(ivar), int(n), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
      return;
    }
    auto& both = pc.mg_pair_sum;
    both.resize(std::size_t(2 * n));
    std::copy_n(lev.u.column(ivar), n, both.data());
    std::copy_n(lev.u.column(ivar2), n, both.data() + n);
    MPI_Allreduce(MPI_IN_PLACE, both.data(), int(2 * n), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    std::copy_n(both.data(), n, lev.u.column(ivar));
    std::copy_n(both.data() + n, n, lev.u.column(ivar2));
    return;
  }
  const int ncpu = a.ncpu;
  auto& [rr, sr] = mg_requests(ncol * ncpu);
  double* col[2] = {n > 0 ? lev.u.column(ivar) : nullptr, n > 0 && ncol == 2 ? lev.u.column(ivar2) : nullptr};
  count_exchange_round(ilevel);
  // One message per column and process; messages between two processes
  // with one tag arrive in the order sent, so each lands in its column.
  for (int k = 0; k < ncol; ++k)
    for (int q = 1; q <= ncpu; ++q) {
      Communicator& em = pc.emission_mg(q, ilevel);
      if (q == a.myid || em.ngrid == 0) continue;
      MPI_Irecv(em.u.column(k + 1), twotondim * em.ngrid, MPI_DOUBLE, q - 1, tag_cells, MPI_COMM_WORLD,
                &rr[k * ncpu + q - 1]);
    }
  for (int k = 0; k < ncol; ++k)
    for (int q = 1; q <= ncpu; ++q) {
      if (q == a.myid || pc.active_mg(q, ilevel).ngrid == 0) continue;
      exchange_isend(col[k] + lev.offset(q), 1, lev.ghost_rows[std::size_t(q - 1)], q - 1, &sr[k * ncpu + q - 1]);
    }
  MPI_Waitall(ncol * ncpu, rr.data(), MPI_STATUSES_IGNORE);
  // Sums in process order, so the result does not depend on arrival order.
  for (int k = 0; k < ncol; ++k)
    for (int q = 1; q <= ncpu; ++q) {
      Communicator& em = pc.emission_mg(q, ilevel);
      const std::int32_t m = em.ngrid;
      if (q == a.myid || m == 0) continue;
      const double* buf = em.u.column(k + 1);
      const std::int32_t* e = em.igrid.data();
      for (int ind = 0; ind < twotondim; ++ind) {
        double* dst = col[k] + ind * long(lev.ntot) - 1;
        const double* src = buf + ind * long(m);
        for (std::int32_t j = 0; j < m; ++j) dst[e[j]] += src[j];
      }
    }
  MPI_Waitall(ncol * ncpu, sr.data(), MPI_STATUSES_IGNORE);
}

void restore_lookup_mg(std::int32_t ilevel) {
  auto& a = amr_commons;
  auto& pc = poisson_commons;
  for (int q = 1; q <= a.ncpu; ++q) {
    const Communicator& c = pc.active_mg(q, ilevel);
    for (std::int32_t k = 1; k <= c.ngrid; ++k) {
      const std::int32_t g = c.igrid(k);
      a.lookup_mg(g) = a.cpu_map(a.father(g)) == a.myid ? 0 : -pc.mg_owner_grid(g);
    }
  }
}

void cleanup_mg_level(std::int32_t ilevel) {
  restore_lookup_mg(ilevel);
  free_mg_level(ilevel);
}

void free_mg_level(std::int32_t ilevel) {
  auto& a = amr_commons;
  auto& pc = poisson_commons;
  for (int q = 1; q <= a.ncpu; ++q) {
    Communicator& c = pc.active_mg(q, ilevel);
    for (Communicator* e : {&c, &pc.emission_mg(q, ilevel)}) {
      e->igrid.clear();
      e->u.clear();
      e->f.clear();
      e->ngrid = 0;
    }
  }
  if (std::size_t(ilevel) < pc.mg_levels.size()) {
    MgLevel& lev = pc.mg_levels[std::size_t(ilevel)];
    reset_ghost_types(lev, 0);
    // The cell buffers and the stencil's arrays keep their memory for the
    // next solve's level, which then touches no fresh pages.
    MgLevel fresh;
    fresh.u = std::move(lev.u);
    fresh.u.reshape(0, 0);
    fresh.st = std::move(lev.st);
    mg_clear_stencil(fresh.st);
    lev = std::move(fresh);
  }
}

}  // namespace korvel
