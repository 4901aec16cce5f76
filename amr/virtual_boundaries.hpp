// Ghost exchanges of one-value-per-cell arrays: owner to ghost copies
// (forward), ghost copies added into the owner (reverse), and the sum over
// processes on the coarse cells. All are collective: every process calls them
// in the same order with the same level, also without grids of that level.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <span>

#include "util/farray.hpp"

namespace korvel {

// Tag of every message of the communicator builds and ghost exchanges.
inline constexpr int tag_cells = 101;

// Sends of the communicator builds and ghost exchanges (to rank dest, tag
// tag_cells). With KORVEL_SYNC_SENDS they complete only once the matching
// receive has started, which shows that no exchange relies on MPI buffering.
int exchange_isend(const void* data, int count, MPI_Datatype type, int dest, MPI_Request* req);
#ifdef KORVEL_SYNC_SENDS
inline bool synchronous_sends = true;
#else
inline bool synchronous_sends = false;  // tests switch it on
#endif
int exchange_send(const void* data, int count, MPI_Datatype type, int dest);

// Reverse exchanges on levels up to this one use the ordered, blocking
// scheme; finer levels have all messages in flight at once.
inline constexpr std::int32_t switchlevel = 3;

// A per-cell array is passed as a span starting at the element of cell 1,
// so xx[icell - 1] is cell icell (one column of an (cells, ncol) array, or
// flag1/flag2 from their element 1 on). It must hold every cell.
void make_virtual_fine_dp(std::span<double> xx, std::int32_t ilevel);
void make_virtual_fine_int(std::span<std::int32_t> xx, std::int32_t ilevel);
void make_virtual_reverse_dp(std::span<double> xx, std::int32_t ilevel);
void make_virtual_reverse_int(std::span<std::int32_t> xx, std::int32_t ilevel);
void make_virtual_coarse_int(std::span<std::int32_t> xx);

// The cells 1.. of a per-cell array, whatever its lower bound (0 or 1).
template <class T>
std::span<T> cell_span(Array1<T>& a) {
  return std::span<T>(&a(1), static_cast<std::size_t>(a.ubound()));
}
// The cells 1.. of column col of a per-cell (cells, ncol) array.
template <class T>
std::span<T> cell_span(Array2<T>& a, long col) {
  return std::span<T>(&a(1, col), static_cast<std::size_t>(a.ubound(1)));
}

inline void make_virtual_fine_dp(Array1<double>& xx, std::int32_t ilevel) {
  make_virtual_fine_dp(cell_span(xx), ilevel);
}
inline void make_virtual_fine_dp(Array2<double>& xx, long col, std::int32_t ilevel) {
  make_virtual_fine_dp(cell_span(xx, col), ilevel);
}
inline void make_virtual_fine_int(Array1<std::int32_t>& xx, std::int32_t ilevel) {
  make_virtual_fine_int(cell_span(xx), ilevel);
}
inline void make_virtual_reverse_dp(Array1<double>& xx, std::int32_t ilevel) {
  make_virtual_reverse_dp(cell_span(xx), ilevel);
}
inline void make_virtual_reverse_dp(Array2<double>& xx, long col, std::int32_t ilevel) {
  make_virtual_reverse_dp(cell_span(xx, col), ilevel);
}
inline void make_virtual_reverse_int(Array1<std::int32_t>& xx, std::int32_t ilevel) {
  make_virtual_reverse_int(cell_span(xx), ilevel);
}
inline void make_virtual_coarse_int(Array1<std::int32_t>& xx) { make_virtual_coarse_int(cell_span(xx)); }

}  // namespace korvel
