// Defragmentation of the grid store: the used grids of this process are
// renumbered 1..n in list order, so that snapshots hold a compact store and
// the free list is the tail of the store.
#pragma once

namespace korvel {

// Renumbers the used grids level by level (level lists of processes
// 1..ncpu, then boundary regions 1..nboundary, each in list order), moves
// every grid- and cell-indexed quantity of the store and of the registered
// fields (CellField::defrag, every GridField) to the new numbers, rebuilds
// all lists as contiguous runs with the free list n+1..ngridmax, rebuilds
// the exchange lists of every level and sets ngrid_current = n. Uses
// cpu_map2, flag2 and hilbert_key as scratch. Collective (exchange lists).
void defrag();

}  // namespace korvel
