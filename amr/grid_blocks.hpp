// Sweeps over the grids of a communicator list in blocks of nvector.
#pragma once

#include <algorithm>

#include "amr/amr_commons.hpp"
#include "amr/vectors.hpp"

namespace korvel {

// Calls visit(grids, ng) for successive blocks of at most nvector grids of
// the list, in list order.
template <class F>
void for_grid_blocks(const Communicator& set, F&& visit) {
  for (std::int32_t start = 1; start <= set.ngrid; start += nvector) {
    const int ng = std::min<std::int32_t>(nvector, set.ngrid - start + 1);
    VecInt grids{};
    for (int i = 1; i <= ng; ++i) grids(i) = set.igrid(start + i - 1);
    visit(grids, ng);
  }
}

}  // namespace korvel
