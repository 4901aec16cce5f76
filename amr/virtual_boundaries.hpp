// Ghost exchanges of one-value-per-cell arrays: owner to ghost copies
// (forward), ghost copies added into the owner (reverse), and the sum over
// processes on the coarse cells. All are collective: every process calls them
// in the same order with the same level, also without grids of that level.
#pragma once

#include <mpi.h>

#include <cstdint>

#include "util/farray.hpp"

namespace korvel {

// Tag of every message of the communicator builds and ghost exchanges.
inline constexpr int tag_cells = 101;

// Sends of the communicator builds and ghost exchanges (to rank dest, tag
// tag_cells); synchronous when amr_commons.synchronous_sends is on.
int exchange_isend(const void* data, int count, MPI_Datatype type, int dest, MPI_Request* req);
int exchange_send(const void* data, int count, MPI_Datatype type, int dest);

// Exchanges of a few thousand values go in pieces of at most eager_piece
// doubles: Open MPI's shared-memory transport sends messages of up to 4 KB
// at once, and longer ones by a rendezvous whose set-up costs more than the
// copy at these sizes. Pieces between two processes arrive in the order
// sent; each call posts eager_pieces(n) requests from req on, tag tag_cells,
// to or from rank peer (0-based).
inline constexpr int eager_piece = 480;
inline int eager_pieces(int n) { return (n + eager_piece - 1) / eager_piece; }
void isend_pieces(const double* data, int n, int peer, MPI_Request* req);
void irecv_pieces(double* data, int n, int peer, MPI_Request* req);

// Counts one exchange round of level l (amr_commons.work.exchange).
void count_exchange_round(std::int32_t l);

// Reverse exchanges on levels up to this one use the ordered, blocking
// scheme; finer levels have all messages in flight at once.
inline constexpr std::int32_t switchlevel = 3;

// A per-cell array is passed as a 1-based view of its cells, xx(icell)
// (one column of an (cells, ncol) array, or flag1/flag2 from their element 1
// on). It must hold every cell.
void make_virtual_fine_dp(ColumnView<double> xx, std::int32_t ilevel);
// The ghost copies of the cells of one colour of a red-black sweep only
// (red_children or black_children): enough after a half sweep, which
// changes no other cell, when the other colour's copies were current.
void make_virtual_colour_dp(ColumnView<double> xx, std::int32_t ilevel, bool red);
// Of the ghost copies of one colour, only those that a cell of this
// process's own grids reads across a face: all a seven-point stencil on the
// own cells reads. The others keep older values.
void make_virtual_face_colour_dp(ColumnView<double> xx, std::int32_t ilevel, bool red);
void make_virtual_fine_int(ColumnView<std::int32_t> xx, std::int32_t ilevel);
void make_virtual_reverse_dp(ColumnView<double> xx, std::int32_t ilevel);
void make_virtual_reverse_int(ColumnView<std::int32_t> xx, std::int32_t ilevel);
void make_virtual_coarse_int(ColumnView<std::int32_t> xx);

// The local halves of make_virtual_fine_dp, without messages: the gather of
// the owners' values into the emission buffers and the scatter of the
// reception buffers into the ghost cells (benchmarks time them apart).
void gather_virtual_fine_dp(ColumnView<double> xx, std::int32_t ilevel);
void scatter_virtual_fine_dp(ColumnView<double> xx, std::int32_t ilevel);

inline void make_virtual_fine_dp(Array1<double>& xx, std::int32_t ilevel) {
  make_virtual_fine_dp(column_view(xx), ilevel);
}
inline void make_virtual_colour_dp(Array2<double>& xx, long col, std::int32_t ilevel, bool red) {
  make_virtual_colour_dp(column_view(xx, col), ilevel, red);
}
inline void make_virtual_face_colour_dp(Array2<double>& xx, long col, std::int32_t ilevel, bool red) {
  make_virtual_face_colour_dp(column_view(xx, col), ilevel, red);
}
inline void make_virtual_fine_dp(Array2<double>& xx, long col, std::int32_t ilevel) {
  make_virtual_fine_dp(column_view(xx, col), ilevel);
}
inline void make_virtual_fine_int(Array1<std::int32_t>& xx, std::int32_t ilevel) {
  make_virtual_fine_int(column_view(xx), ilevel);
}
inline void make_virtual_reverse_dp(Array1<double>& xx, std::int32_t ilevel) {
  make_virtual_reverse_dp(column_view(xx), ilevel);
}
inline void make_virtual_reverse_dp(Array2<double>& xx, long col, std::int32_t ilevel) {
  make_virtual_reverse_dp(column_view(xx, col), ilevel);
}
inline void make_virtual_reverse_int(Array1<std::int32_t>& xx, std::int32_t ilevel) {
  make_virtual_reverse_int(column_view(xx), ilevel);
}
inline void make_virtual_coarse_int(Array1<std::int32_t>& xx) { make_virtual_coarse_int(column_view(xx)); }

}  // namespace korvel
