#include "amr/virtual_boundaries.hpp"

#include <mpi.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// The exchange buffer of a communicator for the element type.
Array2<double>& buffer(Communicator& c, double*) { return c.u; }
Array2<std::int32_t>& buffer(Communicator& c, std::int32_t*) { return c.f; }

template <class T>
Array2<T>& buf(Communicator& c) {
  return buffer(c, static_cast<T*>(nullptr));
}

// The in-place MPI type of a list's rows for the element type (null when
// the list goes through its buffer).
MPI_Datatype rows_type(const Communicator& c, double*) { return c.rows_dp; }
MPI_Datatype rows_type(const Communicator& c, std::int32_t*) { return c.rows_int; }

template <class T>
MPI_Datatype rows_type(const Communicator& c) {
  return rows_type(c, static_cast<T*>(nullptr));
}

// Request arrays of the level exchanges, kept between calls so that an
// exchange allocates nothing once its partners are known.
MeshWork::Exchange& sized_requests(std::size_t nrecv, std::size_t nsend) {
  auto& w = amr_commons.work.exchange;
  if (w.recv_req.size() < nrecv) w.recv_req.resize(nrecv);
  if (w.send_req.size() < nsend) w.send_req.resize(nsend);
  return w;
}

// Processes sharing grids of level l with this one (see AmrCommons).
const std::vector<std::int32_t>& peers(const std::vector<std::vector<std::int32_t>>& table, std::int32_t l) {
  static const std::vector<std::int32_t> none;
  return std::size_t(l) <= table.size() ? table[l - 1] : none;
}

void check_cells(long n) {
#ifdef KORVEL_CHECK_BOUNDS
  if (n < ncell()) detail::array_bounds_fault("ghost exchange", ncell(), 1, n);
#else
  (void)n;
#endif
}

// Buffer row k holds the k-th cell of the list (child position by child
// position, grids in list order), found as whole runs of consecutive cells
// or by one index per row (see Communicator). The indexed loops fetch the
// cells some rows ahead: the rows jump between cache lines faster than the
// hardware prefetchers follow.
constexpr std::int32_t prefetch_rows = 64;

// Which rows of a list an exchange moves: all, those of one colour of a
// red-black sweep (the child positions of colour_children, in that order),
// or of these only the ghosts read across a face (Communicator::face_cells).
enum class Rows { all = -1, red = 0, black = 1, face_red = 2, face_black = 3 };

bool face_rows(Rows rows) { return rows == Rows::face_red || rows == Rows::face_black; }
const std::vector<std::int32_t>& face_list(const Communicator& c, Rows rows) {
  return c.face_cells[rows == Rows::face_red ? 0 : 1];
}

int row_count(const Communicator& c, Rows rows) {
  if (face_rows(rows)) return int(face_list(c, rows).size());
  return (rows == Rows::all ? twotondim : twotondim / 2) * c.ngrid;
}

// The in-place type of the selected rows (colours: real lists only; face
// rows go through the buffer).
template <class T>
MPI_Datatype rows_type(const Communicator& c, Rows rows) {
  if (rows == Rows::all) return rows_type<T>(c);
  if (face_rows(rows)) return MPI_DATATYPE_NULL;
  if constexpr (std::is_same_v<T, double>) return c.colour_dp[int(rows)];
  return MPI_DATATYPE_NULL;
}

// Calls run(buffer offset, cell - 1 of its first row, length) for each run
// of the selected rows, or each(buffer offset, cell - 1, the cell - 1 of the
// row prefetch_rows ahead or -1) row by row.
template <class Run, class Each>
void for_rows(const Communicator& c, Rows rows, Run&& run, Each&& each) {
  const int nsel = rows == Rows::all ? 1 : 4;
  std::int32_t off = 0;
  for (int k = 0; k < nsel; ++k) {
    // The selected child positions, or all eight as one stretch.
    const int ind = rows == Rows::all ? 1 : colour_children(rows == Rows::red)[k];
    const int span = rows == Rows::all ? twotondim : 1;
    if (c.nrun > 0) {
      const std::int32_t* r = c.runs.data() + 2 * c.ind_run[ind - 1];
      const std::int32_t* end = c.runs.data() + 2 * c.ind_run[ind - 1 + span];
      for (; r != end; r += 2) {
        run(off, r[0], r[1]);
        off += r[1];
      }
      continue;
    }
    const std::int32_t m = span * c.ngrid;
    const std::int32_t* cell = c.cells.data() + std::size_t(ind - 1) * std::size_t(c.ngrid);
    std::int32_t j = 0;
    for (; j < m - prefetch_rows; ++j) each(off + j, cell[j], cell[j + prefetch_rows]);
    for (; j < m; ++j) each(off + j, cell[j], -1);
    off += m;
  }
}

// The selected rows from the cells into the buffer (gather) or back.
template <bool Gather, class T>
void copy_rows(Communicator& c, ColumnView<T> xx, Rows rows) {
  T* b = buf<T>(c).column(1);
  T* x = xx.data();
  if (face_rows(rows)) {
    const std::vector<std::int32_t>& cells = face_list(c, rows);
    const std::size_t m = cells.size();
    for (std::size_t k = 0; k < m; ++k) {
      if (k + prefetch_rows < m) __builtin_prefetch(x + cells[k + prefetch_rows], Gather ? 0 : 1);
      if constexpr (Gather)
        b[k] = x[cells[k]];
      else
        x[cells[k]] = b[k];
    }
    return;
  }
  for_rows(
      c, rows,
      [&](std::int32_t k, std::int32_t first, std::int32_t len) {
        if constexpr (Gather)
          std::memcpy(b + k, x + first, sizeof(T) * std::size_t(len));
        else
          std::memcpy(x + first, b + k, sizeof(T) * std::size_t(len));
      },
      [&](std::int32_t k, std::int32_t cell, std::int32_t ahead) {
        if (ahead >= 0) __builtin_prefetch(x + ahead, Gather ? 0 : 1);
        if constexpr (Gather)
          b[k] = x[cell];
        else
          x[cell] = b[k];
      });
}

template <class T>
void gather(Communicator& c, ColumnView<T> xx, Rows rows = Rows::all) {
  copy_rows<true>(c, xx, rows);
}

template <class T>
void scatter(Communicator& c, ColumnView<T> xx, Rows rows = Rows::all) {
  copy_rows<false>(c, xx, rows);
}

template <class T>
void accumulate(Communicator& c, ColumnView<T> xx) {
  const T* __restrict b = buf<T>(c).column(1);
  T* __restrict x = xx.data();
  for_rows(
      c, Rows::all,
      [&](std::int32_t k, std::int32_t first, std::int32_t len) {
        T* __restrict xr = x + first;
        const T* __restrict br = b + k;
        for (std::int32_t j = 0; j < len; ++j) xr[j] += br[j];
      },
      [&](std::int32_t k, std::int32_t cell, std::int32_t ahead) {
        if (ahead >= 0) __builtin_prefetch(x + ahead, 1);
        x[cell] += b[k];
      });
}

// One non-blocking exchange of a level: every list of send_tab is gathered
// from xx and sent at once, so that the first messages travel while the
// next are packed; every list of recv_tab is handed to unpack as it arrives,
// or in increasing process order when in_order is set (sums whose order
// must not depend on timing). Lists with an in-place type bypass the
// buffers on the side in_place names: on the receiving side (forward
// exchanges) the message lands straight in the ghost cells, on the sending
// side (reverse exchanges) it leaves straight from them.
enum class InPlace { receive, send };

template <class T, class Unpack>
void exchange_lists(Array2<Communicator>& recv_tab, const std::vector<std::int32_t>& recv_from,
                    Array2<Communicator>& send_tab, const std::vector<std::int32_t>& send_to, ColumnView<T> xx,
                    std::int32_t l, bool in_order, InPlace in_place, Rows sel, Unpack&& unpack) {
  const MPI_Datatype type = mpi_type<T>();
  const int nrecv = int(recv_from.size()), nsend = int(send_to.size());
  MeshWork::Exchange& work = sized_requests(nrecv, nsend);
  std::vector<MPI_Request>& recv_req = work.recv_req;
  std::vector<MPI_Request>& send_req = work.send_req;
  for (int i = 0; i < nrecv; ++i) {
    Communicator& c = recv_tab(recv_from[i], l);
    const MPI_Datatype rows = in_place == InPlace::receive ? rows_type<T>(c, sel) : MPI_DATATYPE_NULL;
    if (rows != MPI_DATATYPE_NULL)
      MPI_Irecv(xx.data(), 1, rows, recv_from[i] - 1, tag_cells, MPI_COMM_WORLD, &recv_req[i]);
    else
      MPI_Irecv(buf<T>(c).column(1), row_count(c, sel), type, recv_from[i] - 1, tag_cells, MPI_COMM_WORLD,
                &recv_req[i]);
  }
  for (int i = 0; i < nsend; ++i) {
    Communicator& c = send_tab(send_to[i], l);
    const MPI_Datatype rows = in_place == InPlace::send ? rows_type<T>(c, sel) : MPI_DATATYPE_NULL;
    if (rows != MPI_DATATYPE_NULL) {
      exchange_isend(xx.data(), 1, rows, send_to[i] - 1, &send_req[i]);
      continue;
    }
    gather<T>(c, xx, sel);
    exchange_isend(buf<T>(c).column(1), row_count(c, sel), type, send_to[i] - 1, &send_req[i]);
  }
  auto arrived = [&](int i) {
    Communicator& c = recv_tab(recv_from[i], l);
    if (in_place != InPlace::receive || rows_type<T>(c, sel) == MPI_DATATYPE_NULL) unpack(c);
  };
  if (in_order) {
    for (int i = 0; i < nrecv; ++i) {
      MPI_Wait(&recv_req[i], MPI_STATUS_IGNORE);
      arrived(i);
    }
  } else {
    for (int n = 0; n < nrecv; ++n) {
      int i = 0;
      MPI_Waitany(nrecv, recv_req.data(), &i, MPI_STATUS_IGNORE);
      arrived(i);
    }
  }
  MPI_Waitall(nsend, send_req.data(), MPI_STATUSES_IGNORE);
}

// The start of an exchange round of level l over an array of `cells` cells:
// false when no process has grids there (nothing to do); else the verbose
// line of `name`, and the round counted.
bool open_round(long cells, std::int32_t l, const char* name) {
  if (amr_commons.numbtot(1, l) == 0) return false;
  if (amr_parameters.verbose) log(fformat(std::string("('   Entering ") + name + " for level ',I2)", l));
  check_cells(cells);
  count_exchange_round(l);
  return true;
}

template <class T>
void virtual_fine(ColumnView<T> xx, std::int32_t l, Rows sel = Rows::all) {
  auto& a = amr_commons;
  if (!open_round(xx.size(), l, "make_virtual_fine")) return;
  // Every ghost cell has one owner, so the receptions touch disjoint cells.
  exchange_lists<T>(a.reception, peers(a.reception_peers, l), a.emission, peers(a.emission_peers, l), xx, l, false,
                    InPlace::receive, sel, [&](Communicator& c) { scatter<T>(c, xx, sel); });
}

// The face rows of one colour (sel face_red or face_black) from the owners
// to the holders, in eager pieces. Lists without such rows send nothing
// (both sides agree on the count).
void face_exchange(ColumnView<double> xx, std::int32_t l, Rows sel) {
  auto& a = amr_commons;
  if (!open_round(xx.size(), l, "make_virtual_fine")) return;
  const std::vector<std::int32_t>& from = peers(a.reception_peers, l);
  const std::vector<std::int32_t>& to = peers(a.emission_peers, l);
  std::size_t nrecv = 0, nsend = 0;
  for (const std::int32_t q : from) nrecv += std::size_t(eager_pieces(row_count(a.reception(q, l), sel)));
  for (const std::int32_t q : to) nsend += std::size_t(eager_pieces(row_count(a.emission(q, l), sel)));
  MeshWork::Exchange& work = sized_requests(nrecv, nsend);
  MPI_Request* r = work.recv_req.data();
  for (const std::int32_t q : from) {
    Communicator& c = a.reception(q, l);
    const int m = row_count(c, sel);
    irecv_pieces(buf<double>(c).column(1), m, q - 1, r);
    r += eager_pieces(m);
  }
  MPI_Request* s = work.send_req.data();
  for (const std::int32_t q : to) {
    Communicator& c = a.emission(q, l);
    const int m = row_count(c, sel);
    gather<double>(c, xx, sel);
    isend_pieces(buf<double>(c).column(1), m, q - 1, s);
    s += eager_pieces(m);
  }
  // Every ghost cell has one owner, so the lists touch disjoint cells.
  MPI_Waitall(int(nrecv), work.recv_req.data(), MPI_STATUSES_IGNORE);
  for (const std::int32_t q : from) scatter<double>(a.reception(q, l), xx, sel);
  MPI_Waitall(int(nsend), work.send_req.data(), MPI_STATUSES_IGNORE);
}

template <class T>
void virtual_reverse(ColumnView<T> xx, std::int32_t l) {
  auto& a = amr_commons;
  if (!open_round(xx.size(), l, "make_virtual_reverse")) return;
  const std::vector<std::int32_t>& owners = peers(a.reception_peers, l);
  const std::vector<std::int32_t>& holders = peers(a.emission_peers, l);

  if (l > switchlevel) {
    exchange_lists<T>(a.emission, holders, a.reception, owners, xx, l, true, InPlace::send, Rows::all,
                      [&](Communicator& c) { accumulate<T>(c, xx); });
    return;
  }

  // Ordered scheme: a ghost holder sends its values only after the owner has
  // announced with an empty message that it is about to receive them; lower
  // processes are served before this one sends its own values.
  const MPI_Datatype type = mpi_type<T>();
  const int myid = a.myid;
  std::int32_t ready = 0;
  for (const std::int32_t p : owners) gather<T>(a.reception(p, l), xx);
  auto serve = [&](int p) {
    Communicator& c = a.emission(p, l);
    exchange_send(&ready, 0, MPI_INT, p - 1);
    MPI_Recv(buf<T>(c).column(1), twotondim * c.ngrid, type, p - 1, tag_cells, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  };
  for (const std::int32_t p : holders)
    if (p < myid) serve(p);
  for (const std::int32_t p : owners) {
    Communicator& c = a.reception(p, l);
    MPI_Recv(&ready, 0, MPI_INT, p - 1, tag_cells, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    exchange_send(buf<T>(c).column(1), twotondim * c.ngrid, type, p - 1);
  }
  for (const std::int32_t p : holders)
    if (p > myid) serve(p);
  for (const std::int32_t p : holders) accumulate<T>(a.emission(p, l), xx);
}

}  // namespace

void isend_pieces(const double* data, int n, int peer, MPI_Request* req) {
  for (int off = 0; off < n; off += eager_piece, ++req)
    exchange_isend(data + off, std::min(eager_piece, n - off), MPI_DOUBLE, peer, req);
}

void irecv_pieces(double* data, int n, int peer, MPI_Request* req) {
  for (int off = 0; off < n; off += eager_piece, ++req)
    MPI_Irecv(data + off, std::min(eager_piece, n - off), MPI_DOUBLE, peer, tag_cells, MPI_COMM_WORLD, req);
}

void count_exchange_round(std::int32_t l) {
  auto& w = amr_commons.work.exchange;
  ++w.rounds;
  if (l < 1) return;
  if (w.rounds_of_level.size() < std::size_t(l)) w.rounds_of_level.resize(std::size_t(l), 0);
  ++w.rounds_of_level[std::size_t(l - 1)];
}

int exchange_isend(const void* data, int count, MPI_Datatype type, int dest, MPI_Request* req) {
  if (amr_commons.synchronous_sends) return MPI_Issend(data, count, type, dest, tag_cells, MPI_COMM_WORLD, req);
  return MPI_Isend(data, count, type, dest, tag_cells, MPI_COMM_WORLD, req);
}

int exchange_send(const void* data, int count, MPI_Datatype type, int dest) {
  if (amr_commons.synchronous_sends) return MPI_Ssend(data, count, type, dest, tag_cells, MPI_COMM_WORLD);
  return MPI_Send(data, count, type, dest, tag_cells, MPI_COMM_WORLD);
}

void make_virtual_fine_dp(ColumnView<double> xx, std::int32_t ilevel) { virtual_fine<double>(xx, ilevel); }
void make_virtual_colour_dp(ColumnView<double> xx, std::int32_t ilevel, bool red) {
  virtual_fine<double>(xx, ilevel, red ? Rows::red : Rows::black);
}
void make_virtual_face_colour_dp(ColumnView<double> xx, std::int32_t ilevel, bool red) {
  face_exchange(xx, ilevel, red ? Rows::face_red : Rows::face_black);
}
void gather_virtual_fine_dp(ColumnView<double> xx, std::int32_t ilevel) {
  check_cells(xx.size());
  for (const std::int32_t p : peers(amr_commons.emission_peers, ilevel))
    gather<double>(amr_commons.emission(p, ilevel), xx);
}
void scatter_virtual_fine_dp(ColumnView<double> xx, std::int32_t ilevel) {
  check_cells(xx.size());
  for (const std::int32_t p : peers(amr_commons.reception_peers, ilevel))
    scatter<double>(amr_commons.reception(p, ilevel), xx);
}
void make_virtual_fine_int(ColumnView<std::int32_t> xx, std::int32_t ilevel) {
  virtual_fine<std::int32_t>(xx, ilevel);
}
void make_virtual_reverse_dp(ColumnView<double> xx, std::int32_t ilevel) { virtual_reverse<double>(xx, ilevel); }
void make_virtual_reverse_int(ColumnView<std::int32_t> xx, std::int32_t ilevel) {
  virtual_reverse<std::int32_t>(xx, ilevel);
}

void make_virtual_coarse_int(ColumnView<std::int32_t> xx) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const int n = (p.icoarse_max - p.icoarse_min + 1) * (p.jcoarse_max - p.jcoarse_min + 1) *
                (p.kcoarse_max - p.kcoarse_min + 1);
  check_cells(xx.size());
  auto& loc = amr_commons.work.exchange.loc;
  auto& sum = amr_commons.work.exchange.sum;
  loc.resize(n);
  sum.resize(n);
  int m = 0;
  for (int k = p.kcoarse_min; k <= p.kcoarse_max; ++k)
    for (int j = p.jcoarse_min; j <= p.jcoarse_max; ++j)
      for (int i = p.icoarse_min; i <= p.icoarse_max; ++i) {
        const std::int32_t c = coarse_index(i, j, k);
        loc[m++] = a.cpu_map(c) == a.myid ? xx(c) : 0;
      }
  MPI_Allreduce(loc.data(), sum.data(), n, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  m = 0;
  for (int k = p.kcoarse_min; k <= p.kcoarse_max; ++k)
    for (int j = p.jcoarse_min; j <= p.jcoarse_max; ++j)
      for (int i = p.icoarse_min; i <= p.icoarse_max; ++i) xx(coarse_index(i, j, k)) = sum[m++];
}

}  // namespace korvel
