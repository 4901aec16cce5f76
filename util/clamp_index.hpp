// The one conversion of a position (in lattice steps) to a lattice index.
#pragma once

#include <cstdint>

namespace korvel {

// Index of the lattice cell holding v on a lattice of n cells (0..n-1):
// floor(v), clamped to the lattice, so that a NaN, an infinite or a far
// out-of-box position never reaches an undefined float-to-int conversion.
// NaN and anything below 1 give 0, anything at or above n gives n - 1 (0 when
// n < 1). Inside the lattice this is the truncating conversion int(v).
// Valid for n <= 2^53, where double(n) is exact.
constexpr std::int64_t lattice_index(double v, std::int64_t n) {
  if (!(v >= 1.0) || n <= 1) return 0;
  if (v >= static_cast<double>(n)) return n - 1;
  return static_cast<std::int64_t>(v);
}

}  // namespace korvel
