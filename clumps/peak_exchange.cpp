// Peak identities across processes: global numbers from the per-process
// counts, ghost peaks of other processes kept in a chained hash table
// (Knuth, The Art of Computer Programming, vol. 3, 2nd ed. 1998, sec. 6.4)
// and their values exchanged between owners and ghost holders.
#include "clumps/peak_exchange.hpp"

#include <mpi.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "clumps/clfind_commons.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// Grows only. Existing values are kept and new elements get `fill`.
template <class T>
void grow1(Array1<T>& x, std::int32_t n, T fill) {
  if (x.size() >= n) return;
  Array1<T> y(n);
  const long old = x.size();
  for (long i = 1; i <= old; ++i) y(i) = x(i);
  for (long i = old + 1; i <= n; ++i) y(i) = fill;
  x = std::move(y);
}

// Adds rows, keeps the column count, and leaves new rows uninitialised.
template <class T>
void grow2(Array2<T>& x, std::int32_t n) {
  if (x.size(1) >= n) return;
  Array2<T> y(n, x.size(2));
  for (long j = 1; j <= x.size(2); ++j)
    for (long i = 1; i <= x.size(1); ++i) y(i, j) = x(i, j);
  x = std::move(y);
}

// Every new row gets a 3 by 3 block; old blocks are copied.
template <class T>
void grow3(Array3<T>& x, std::int32_t n) {
  if (x.size(1) >= n) return;
  Array3<T> y(n, 3, 3);
  for (long k = 1; k <= 3; ++k)
    for (long j = 1; j <= 3; ++j)
      for (long i = 1; i <= x.size(1); ++i) y(i, j, k) = x(i, j, k);
  x = std::move(y);
}

void exchange_check(const char* what) {
#ifdef KORVEL_CHECK_BOUNDS
  const auto& c = clfind_commons;
  // Ghosts added after the last build would be missing from the exchange tables, so the run
  // aborts.
  if (c.hfree != c.hfree_built) {
    log_all(std::string(what) + ": ghost peaks registered since the last build of the peak communicator");
    abort_run();
  }
#else
  (void)what;
#endif
}

// Owners' values (own slot s at x[s-1]) to the ghost slots of the holders.
template <class T>
void boundary_peak(T* x) {
  // The owner sends, for each id requested of it, the value of its local slot (id minus
  // `ipeak_start`). The receive tables of the build serve as send tables here. Buffers hold at
  // least one element so their pointers stay valid.
  auto& c = clfind_commons;
  exchange_check("boundary_peak");
  const std::int32_t start = c.ipeak_start(amr_commons.myid);
  std::vector<T> send(std::max(c.peak_recv_tot, 1)), recv(std::max(c.peak_send_tot, 1));
  for (std::int32_t i = 1; i <= c.peak_recv_tot; ++i) send[i - 1] = x[c.peak_recv_buf(i) - start - 1];
  MPI_Alltoallv(send.data(), c.peak_recv_cnt.data(), c.peak_recv_oft.data(), mpi_type<T>(), recv.data(),
                c.peak_send_cnt.data(), c.peak_send_oft.data(), mpi_type<T>(), MPI_COMM_WORLD);
  for (std::int32_t k = 1; k <= c.peak_send_tot; ++k) x[c.peak_send_slot(k) - 1] = recv[k - 1];
}

// Ghost slots' values combined into their owners' slots.
template <class T>
void virtual_peak(T* x, PeakOp op) {
  // Every ghost value is combined into its owner slot, so copies held by several processes all
  // count.
  auto& c = clfind_commons;
  exchange_check("virtual_peak");
  const std::int32_t start = c.ipeak_start(amr_commons.myid);
  std::vector<T> send(std::max(c.peak_send_tot, 1)), recv(std::max(c.peak_recv_tot, 1));
  for (std::int32_t k = 1; k <= c.peak_send_tot; ++k) send[k - 1] = x[c.peak_send_slot(k) - 1];
  MPI_Alltoallv(send.data(), c.peak_send_cnt.data(), c.peak_send_oft.data(), mpi_type<T>(), recv.data(),
                c.peak_recv_cnt.data(), c.peak_recv_oft.data(), mpi_type<T>(), MPI_COMM_WORLD);
  for (std::int32_t i = 1; i <= c.peak_recv_tot; ++i) {
    T& own = x[c.peak_recv_buf(i) - start - 1];
    const T v = recv[i - 1];
    switch (op) {
      case PeakOp::max: own = std::max(own, v); break;
      case PeakOp::min: own = std::min(own, v); break;
      case PeakOp::sum: own += v; break;
    }
  }
}

}  // namespace

void grow_peak_arrays(std::int32_t n) {
  auto& c = clfind_commons;
  // Never shrinks. Grown `relevance` elements start at 1 and `min_dens` elements at the largest
  // double, as after a fresh start.
  if (n <= c.npeaks_max) return;
  const double huge = std::numeric_limits<double>::max();
  grow1(c.max_dens, n, 0.0);
  grow1(c.peak_cell, n, 0);
  grow1(c.peak_cell_level, n, 0);
  grow1(c.n_cells, n, 0);
  grow1(c.n_cells_halo, n, 0);
  grow1(c.lev_peak, n, 0);
  grow1(c.new_peak, n, 0);
  grow1(c.ind_halo, n, 0);
  grow1(c.relevance, n, 1.0);
  grow1(c.min_dens, n, huge);
  grow1(c.av_dens, n, 0.0);
  grow1(c.halo_mass, n, 0.0);
  grow1(c.clump_mass, n, 0.0);
  grow1(c.clump_vol, n, 0.0);
  grow2(c.peak_pos, n);
  grow2(c.center_of_mass, n);
  grow2(c.clump_velocity, n);
  grow2(c.clump_size, n);
  for (Array1<double>* a : {&c.clump_mass4, &c.kinetic_support, &c.thermal_support, &c.magnetic_support, &c.psurf,
                            &c.magpsurf, &c.magtsurf, &c.grav_term, &c.rad_term, &c.icl, &c.icl_d, &c.icl_dd})
    grow1(*a, n, 0.0);
  grow3(c.icl_3by3, n);
  grow3(c.icl_d_3by3, n);
  grow1(c.contracting, n, std::uint8_t{0});
  // `occupied` grows only when it is already allocated.
  if (!c.occupied.empty()) grow1(c.occupied, n, 0);
  grow1(c.alive, n, 0);
  grow1(c.gkey, n, 0);
  grow1(c.nkey, n, 0);
  sparse_grow_rows(n, c.sparse_saddle_dens);
  // Set last; `get_local_peak_id` compares `hfree` with this value.
  c.npeaks_max = n;
}

void allocate_peak_patch_arrays() {
  auto& c = clfind_commons;
  // The size is the slot count `npeaks_max`, which covers own and ghost slots.
  const std::int32_t n = c.npeaks_max;
  // 1. Per-peak arrays and the saddle matrix.
  for (Array1<std::int32_t>* a : {&c.n_cells, &c.n_cells_halo, &c.lev_peak, &c.new_peak, &c.ind_halo}) a->resize(n);
  for (Array1<double>* a : {&c.min_dens, &c.av_dens, &c.halo_mass, &c.clump_mass, &c.clump_vol, &c.relevance,
                            &c.clump_mass4, &c.kinetic_support, &c.thermal_support, &c.magnetic_support, &c.psurf,
                            &c.magpsurf, &c.magtsurf, &c.grav_term, &c.rad_term, &c.icl, &c.icl_d, &c.icl_dd})
    a->resize(n);
  for (Array2<double>* a : {&c.clump_size, &c.peak_pos, &c.center_of_mass, &c.clump_velocity}) a->resize(n, 3);
  c.icl_3by3.resize(n, 3, 3);
  c.icl_d_3by3.resize(n, 3, 3);
  c.contracting.resize(n);
  c.alive.resize(n);
  sparse_initialize(n, c.sparse_saddle_dens);
  c.peak_arrays = true;

  // 2. Bucket count from the ghost slots available.
  std::int32_t r = n - c.npeaks;
  // The ghost slots available are halved until at most 3 remain; the count of halvings picks the
  // table entry, capped at index 30. Example: 100 gives 50, 25, 12, 6, 3: five halvings, index 7.
  int halvings = 0;
  while (r > 3) {
    r /= 2;
    ++halvings;
  }
  c.nhash = hash_primes[std::min(2 + halvings, 30)];

  // 3. The hash table, empty; local peaks keep the first slots.
  c.hkey.resize(c.nhash);
  c.gkey.resize(n);
  c.nkey.resize(n);
  // Ghost slots follow the own slots.
  c.hfree = c.npeaks + 1;
  c.hcollision = 0;

  // 4. Foreign peaks labelling test cells of this process.
  const auto& flag2 = amr_commons.flag2;
  for (std::int32_t i = 1; i <= c.ntest; ++i) {
    const std::int32_t label = flag2(c.icellp(i));
    // Foreign labels become ghosts now, so the first communicator build covers them.
    if (label > 0) get_local_peak_id(label);
  }

  // 5. Merge levels, targets and halos cleared; every peak starts relevant.
  c.lev_peak.fill(0);
  c.new_peak.fill(0);
  c.ind_halo.fill(0);
  c.relevance.fill(1.0);
}

void deallocate_all() {
  auto& c = clfind_commons;
  // Calling this without allocated peak arrays aborts the run.
  if (!c.peak_arrays) {
    log_all("deallocate_all: the peak arrays are not allocated");
    abort_run();
  }
  for (Array1<std::int32_t>* a : {&c.peak_cell, &c.peak_cell_level, &c.n_cells, &c.n_cells_halo, &c.lev_peak,
                                  &c.new_peak, &c.ind_halo, &c.alive, &c.hkey, &c.gkey, &c.nkey})
    a->clear();
  for (Array1<double>* a : {&c.max_dens, &c.min_dens, &c.av_dens, &c.halo_mass, &c.clump_mass, &c.clump_vol,
                            &c.relevance, &c.clump_mass4, &c.kinetic_support, &c.thermal_support,
                            &c.magnetic_support, &c.psurf, &c.magpsurf, &c.magtsurf, &c.grav_term, &c.rad_term,
                            &c.icl, &c.icl_d, &c.icl_dd})
    a->clear();
  for (Array2<double>* a : {&c.clump_size, &c.peak_pos, &c.center_of_mass, &c.clump_velocity}) a->clear();
  c.icl_3by3.clear();
  c.icl_d_3by3.clear();
  c.contracting.clear();
  sparse_kill(c.sparse_saddle_dens);
  c.peak_arrays = false;
}

std::int32_t get_local_peak_id(std::int32_t g) {
  auto& c = clfind_commons;
  const std::int32_t start = c.ipeak_start(amr_commons.myid);
  // Own ids map directly: with start 100 and 5 own peaks, id 103 is slot 3. Other ids are looked
  // up in the chain of bucket `g % nhash + 1`.
  if (g > start && g <= start + c.npeaks_per_cpu(amr_commons.myid)) return g - start;
  const std::int32_t h = g % c.nhash + 1;
  std::int32_t last = 0;
  for (std::int32_t s = c.hkey(h); s != 0; s = c.nkey(s)) {
    if (c.gkey(s) == g) return s;
    last = s;
  }
  // A new ghost slot; the per-peak arrays grow when none is left.
  if (c.hfree > c.npeaks_max) grow_peak_arrays(std::max(2 * c.npeaks_max, c.hfree));
  const std::int32_t s = c.hfree++;
  // The first entry of a bucket starts its chain; a later one is appended and counted as a
  // collision.
  if (last == 0) {
    c.hkey(h) = s;
  } else {
    c.nkey(last) = s;
    ++c.hcollision;
  }
  c.gkey(s) = g;
  c.nkey(s) = 0;
  return s;
}

std::int32_t peak_owner(std::int32_t g) {
  const auto& c = clfind_commons;
  const std::int32_t ncpu = amr_commons.ncpu;
  // Linear search over the ranges of all processes. An id in no range yields the last process.
  for (std::int32_t p = 1; p <= ncpu; ++p)
    if (g > c.ipeak_start(p) && g <= c.ipeak_start(p) + c.npeaks_per_cpu(p)) return p;
  return ncpu;
}

std::int32_t get_local_peak_cpu(std::int32_t slot) {
  const auto& c = clfind_commons;
  if (slot <= c.npeaks) return amr_commons.myid;
  return peak_owner(c.gkey(slot));
}

void build_peak_communicator() {
  auto& c = clfind_commons;
  const auto& a = amr_commons;
  const std::int32_t ncpu = a.ncpu, me = a.myid;
  // 1. Ghost counts of every process per owner.
  std::vector<std::int32_t> owner(std::max(c.hfree - 1 - c.npeaks, 0));
  // `cnt` is an ncpu by ncpu table of ghost counts indexed by (holder, owner). Each process fills
  // its own row, and the sum gives all processes the full table.
  std::vector<std::int32_t> cnt(std::size_t(ncpu) * ncpu, 0), all(cnt.size());
  for (std::int32_t s = c.npeaks + 1; s < c.hfree; ++s) {
    owner[s - c.npeaks - 1] = peak_owner(c.gkey(s));
    ++cnt[std::size_t(me - 1) + std::size_t(ncpu) * (owner[s - c.npeaks - 1] - 1)];
  }
  MPI_Allreduce(cnt.data(), all.data(), int(cnt.size()), MPI_INT32_T, MPI_SUM, MPI_COMM_WORLD);
  // 2. Send and receive counts and offsets.
  if (c.peak_send_cnt.empty())
    for (Array1<std::int32_t>* x : {&c.peak_send_cnt, &c.peak_send_oft, &c.peak_recv_cnt, &c.peak_recv_oft})
      x->resize(ncpu);
  c.peak_send_tot = c.peak_recv_tot = 0;
  for (std::int32_t p = 1; p <= ncpu; ++p) {
    // Send count to p: my ghosts owned by p. Receive count from p: p's ghosts owned by me.
    // Example: if process 2 holds 4 ghosts of process 1, then process 1 receives 4 ids from 2.
    c.peak_send_cnt(p) = all[std::size_t(me - 1) + std::size_t(ncpu) * (p - 1)];
    c.peak_recv_cnt(p) = all[std::size_t(p - 1) + std::size_t(ncpu) * (me - 1)];
    c.peak_send_oft(p) = c.peak_send_tot;
    c.peak_recv_oft(p) = c.peak_recv_tot;
    c.peak_send_tot += c.peak_send_cnt(p);
    c.peak_recv_tot += c.peak_recv_cnt(p);
  }
  // 3. Ids of the ghost slots by owner, in slot order.
  c.peak_send_buf.resize(c.peak_send_tot);
  c.peak_send_slot.resize(c.peak_send_tot);
  c.peak_recv_buf.resize(c.peak_recv_tot);
  std::vector<std::int32_t> fill(ncpu, 0);
  // Ghost ids are placed per owner block in slot order. `boundary_peak` and `virtual_peak` rely on
  // this order through `peak_send_slot`.
  for (std::int32_t s = c.npeaks + 1; s < c.hfree; ++s) {
    const std::int32_t p = owner[s - c.npeaks - 1];
    const std::int32_t k = c.peak_send_oft(p) + fill[p - 1]++ + 1;
    c.peak_send_buf(k) = c.gkey(s);
    c.peak_send_slot(k) = s;
  }
  // 4. The owners receive the ids.
  std::int32_t dummy = 0;
  // `dummy` supplies a valid pointer when a side has nothing to send or receive.
  MPI_Alltoallv(c.peak_send_tot ? c.peak_send_buf.data() : &dummy, c.peak_send_cnt.data(), c.peak_send_oft.data(),
                MPI_INT32_T, c.peak_recv_tot ? c.peak_recv_buf.data() : &dummy, c.peak_recv_cnt.data(),
                c.peak_recv_oft.data(), MPI_INT32_T, MPI_COMM_WORLD);
  // Recorded so that `exchange_check` can detect ghosts registered later.
  c.hfree_built = c.hfree;
}

// The exchanges index from this element as slot 1; for an `Array2` that is the element of slot 1
// in the given column.
void boundary_peak_int(Array1<std::int32_t>& xx) { boundary_peak(&xx(1)); }
void boundary_peak_dp(Array1<double>& xx) { boundary_peak(&xx(1)); }
void boundary_peak_dp(Array2<double>& xx, int column) { boundary_peak(&xx(1, column)); }
void virtual_peak_int(Array1<std::int32_t>& xx, PeakOp op) { virtual_peak(&xx(1), op); }
void virtual_peak_dp(Array1<double>& xx, PeakOp op) { virtual_peak(&xx(1), op); }
void virtual_peak_dp(Array2<double>& xx, int column, PeakOp op) {
  virtual_peak(&xx(1, column), op);
}

void virtual_saddle_max() {
  auto& c = clfind_commons;
  exchange_check("virtual_saddle_max");
  auto& mat = c.sparse_saddle_dens;
  const std::int32_t start = c.ipeak_start(amr_commons.myid);
  std::vector<double> sval(std::max(c.peak_send_tot, 1)), rval(std::max(c.peak_recv_tot, 1));
  std::vector<std::int32_t> sloc(sval.size()), rloc(rval.size());
  // Each ghost's row maximum and its location (a global id) go to the owner.
  for (std::int32_t k = 1; k <= c.peak_send_tot; ++k) {
    sval[k - 1] = mat.maxval(c.peak_send_slot(k));
    sloc[k - 1] = mat.maxloc(c.peak_send_slot(k));
  }
  MPI_Alltoallv(sval.data(), c.peak_send_cnt.data(), c.peak_send_oft.data(), MPI_DOUBLE, rval.data(),
                c.peak_recv_cnt.data(), c.peak_recv_oft.data(), MPI_DOUBLE, MPI_COMM_WORLD);
  MPI_Alltoallv(sloc.data(), c.peak_send_cnt.data(), c.peak_send_oft.data(), MPI_INT32_T, rloc.data(),
                c.peak_recv_cnt.data(), c.peak_recv_oft.data(), MPI_INT32_T, MPI_COMM_WORLD);
  for (std::int32_t i = 1; i <= c.peak_recv_tot; ++i) {
    const std::int32_t s = c.peak_recv_buf(i) - start;
    // The owner keeps the larger maximum. A new location may name a peak unknown here, so it is
    // registered as a ghost, and the caller rebuilds the communicator.
    if (rval[i - 1] > mat.maxval(s)) {
      mat.maxval(s) = rval[i - 1];
      mat.maxloc(s) = rloc[i - 1];
      get_local_peak_id(rloc[i - 1]);
    }
  }
}

void get_max(std::int32_t i, SparseMat& mat) {
  const auto& c = clfind_commons;
  const std::int32_t start = c.ipeak_start(amr_commons.myid);
  // Starting at 0 means only positive entries count and an empty row keeps `maxloc` 0. On equal
  // values the first entry met wins. `maxloc` is stored as a global id.
  mat.maxval(i) = 0.0;
  mat.maxloc(i) = 0;
  for (std::int32_t e = mat.first(i); e != 0; e = mat.next[e]) {
    if (mat.val[e] > mat.maxval(i)) {
      mat.maxval(i) = mat.val[e];
      const std::int32_t j = mat.col[e];
      mat.maxloc(i) = j <= c.npeaks ? j + start : c.gkey(j);
    }
  }
}

}  // namespace korvel
