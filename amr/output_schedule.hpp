// The output schedule: which entry of the output tables tout and aout a run
// writes its next snapshot at. The snapshot test, the snapshot driver and a
// restart read it through the functions below.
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

// The snapshot test: entry i is due. No entry past the table is ever due.
inline bool output_entry_due(std::int32_t i) { return i <= amr_parameters.noutput && output_entry_reached(i, 1e-8); }

// Entry i, 2 to noutput, of a table in use (one not left at its defaults)
// lies at or before an earlier entry. Only a restart's table can do so: the
// snapshot's stored times followed by the parameter file's later ones.
inline bool output_entry_behind(std::int32_t i) {
  const auto& p = amr_parameters;
  if (i < 2 || i > p.noutput) return false;
  const auto behind = [&](const Array1<double>& table, double fallback) {
    bool in_use = false;
    double latest = table(1);
    for (std::int32_t j = 1; j <= p.noutput; ++j) in_use = in_use || table(j) != fallback;
    for (std::int32_t j = 2; j < i; ++j) latest = std::max(latest, table(j));
    return in_use && !(table(i) > latest);
  };
  return behind(p.tout, 0.0) || behind(p.aout, double(1.1f));
}

// The entry a run waits on from entry i: entries behind an earlier one are
// passed over, since their snapshots would fall one coarse step after the
// one before. In a table that increases this is i itself.
inline std::int32_t live_output_index(std::int32_t i) {
  while (output_entry_behind(i)) ++i;
  return std::min(i, MAXOUT + 1);
}

// The entry a restart goes on with, from the index the snapshot stored: the
// first entry of this run's tables (up to noutput) that the snapshot's t and
// aexp have not reached and that lies past every earlier entry, or
// noutput + 1 past the last one; never beyond the stored index, which the
// snapshot test may have left on a reached entry of an unchanged table (two
// entries passed in one step). The snapshot driver advances the index past
// the table's end after the last output; a run made longer reads its new
// entries from there.
inline std::int32_t resumed_output_index(std::int32_t stored) {
  const std::int32_t n = amr_parameters.noutput;
  std::int32_t first = 1;
  while (first <= n && (output_entry_reached(first, 1e-8) || output_entry_behind(first))) ++first;
  return std::min(live_output_index(stored), first);
}

}  // namespace korvel
