// Defragmentation of the grid store: the used grids of this process are
// renumbered 1..n, each list a block of consecutive numbers, so that
// snapshots hold a compact store and the free list is the tail of the store.
#pragma once

#include <cstdint>
#include <vector>

namespace korvel {

// Renumbers the used grids level by level (level lists of processes
// 1..ncpu, then boundary regions 1..nboundary, each a block of numbers in
// that order), moves every grid- and cell-indexed quantity of the store and
// of the registered fields (CellField::defrag, every GridField) to the new
// numbers, relinks every list in its old order with the free list
// n+1..ngridmax, rebuilds the exchange lists of every level and sets
// ngrid_current = n. Within the own and ghost blocks the numbers follow the
// ghost exchanges (see group_numbers in defrag.cpp) rather than the list
// order; nothing computed depends on that but memory order. Uses cpu_map2,
// flag2 and hilbert_key as scratch. Collective (exchange lists).
void defrag();

// The grid numbers the mesh files hold: right after a defragmentation (no
// grid taken, freed or relinked since), the place of each used grid in list
// order, list after list, so that the files do not depend on how the pass
// numbered the grids inside a list; otherwise the numbers themselves.
class FileNumbers {
 public:
  FileNumbers();
  std::int32_t grid(std::int32_t g) const {
    return g > 0 && std::size_t(g) < place_.size() ? place_[std::size_t(g)] : g;
  }
  std::int32_t cell(std::int32_t c) const;

 private:
  std::vector<std::int32_t> place_;  // place_[g]; empty when numbers are kept
};

}  // namespace korvel
