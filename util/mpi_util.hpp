// Small MPI helpers: the run's abort and typed reductions of one value.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <type_traits>

namespace korvel {

// Ends the whole run from any process: MPI abort with error code 1 (or a
// plain exit with status 1 before MPI started), for an error that only some
// processes find. Flushes standard output and standard error first.
[[noreturn]] void abort_run();

template <class T>
MPI_Datatype mpi_type() {
  if constexpr (std::is_same_v<T, double>) return MPI_DOUBLE;
  else if constexpr (std::is_same_v<T, float>) return MPI_FLOAT;
  else if constexpr (std::is_same_v<T, std::int32_t>) return MPI_INT32_T;
  else if constexpr (std::is_same_v<T, std::int64_t>) return MPI_INT64_T;
  else if constexpr (std::is_same_v<T, std::uint64_t>) return MPI_UINT64_T;
  else if constexpr (std::is_same_v<T, char>) return MPI_CHAR;
  else static_assert(sizeof(T) == 0, "no MPI type for this type");
}

// All-reduce of one value over the world communicator.
template <class T>
T allreduce(T v, MPI_Op op) {
  T out{};
  MPI_Allreduce(&v, &out, 1, mpi_type<T>(), op, MPI_COMM_WORLD);
  return out;
}
inline bool allreduce_or(bool v) { return allreduce<std::int32_t>(v ? 1 : 0, MPI_MAX) != 0; }
inline bool allreduce_and(bool v) { return allreduce<std::int32_t>(v ? 1 : 0, MPI_MIN) != 0; }

}  // namespace korvel
