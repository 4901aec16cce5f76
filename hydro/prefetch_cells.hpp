// Cache hints for the sweeps over the grids of a level in blocks: while one
// block is computed, the memory system fetches the next block's cells.
// Hints only: nothing is read or written.
#pragma once

#include <cstdint>

#include "amr/amr_commons.hpp"
#include "hydro/hydro_commons.hpp"

namespace korvel {

// The son links and the old gas state (with WithNew also the new one) of
// the cells of the n grids from position start of the list act.
template <bool WithNew>
inline void prefetch_gas_cells(const Communicator& act, std::int32_t start, int n) {
  const auto& hc = hydro_commons;
  const std::int32_t* son = &amr_commons.son(1) - 1;
  for (int ind = 1; ind <= 8; ++ind) {
    const std::int32_t off = iskip(ind);
    for (int i = 0; i < n; ++i) __builtin_prefetch(son + off + act.igrid(start + i), 0, 2);
    for (int v = 1; v <= nvar; ++v) {
      const double* uo = hc.uold.column(v) - 1;
      for (int i = 0; i < n; ++i) __builtin_prefetch(uo + off + act.igrid(start + i), 0, 2);
      if constexpr (WithNew) {
        const double* un = hc.unew.column(v) - 1;
        for (int i = 0; i < n; ++i) __builtin_prefetch(un + off + act.igrid(start + i), 1, 2);
      }
    }
  }
}

}  // namespace korvel
