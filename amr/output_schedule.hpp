// The output schedule: which entry of the output tables tout and aout a run
// writes its next snapshot at. The snapshot test, the snapshot driver and a
// restart read it through these two functions.
#pragma once

#include <algorithm>
#include <cstdint>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"

namespace korvel {

// Entry i of the output tables is reached: t at or past tout(i), or aexp
// within tol of aout(i) or past it. Entries past the tables read the spare
// entry of defaults.
inline bool output_entry_reached(std::int32_t i, double tol) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const std::int32_t io = std::min(i, MAXOUT + 1);
  return a.t >= p.tout(io) || a.aexp >= p.aout(io) - tol;
}

// The entry a restart goes on with, from the index the snapshot stored: the
// first entry of this run's tables (up to noutput) that the snapshot's t and
// aexp have not reached, or noutput + 1 past the last one; never beyond the
// stored index, which the snapshot test may have left on a reached entry of
// an unchanged table (two entries passed in one step). The snapshot driver
// advances the index past the table's end after the last output; a run made
// longer reads its new entries from there.
inline std::int32_t resumed_output_index(std::int32_t stored) {
  const std::int32_t n = amr_parameters.noutput;
  std::int32_t first = 1;
  while (first <= n && output_entry_reached(first, 1e-8)) ++first;
  return std::min(stored, first);
}

}  // namespace korvel
