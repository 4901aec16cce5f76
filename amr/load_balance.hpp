// Cost-weighted load balancing: from time to time the mesh is redistributed
// so that every process carries about the same work. With a key ordering the
// key axis is cut anew so that every domain gets the same share of the
// estimated cost of its leaf cells; with the bisection ordering the tree is
// rebuilt on leaf-cell counts.
#pragma once

#include <cstdint>

#include "amr/amr_parameters.hpp"
#include "util/farray.hpp"

namespace korvel {

// Computes the next decomposition: bound_key2 (key orderings) or the new
// bisection tree, then cpu_map2, the new owner of every cell of the own and
// ghost grids (physical-boundary grids read 0). Uses flag1, flag2 and
// hilbert_key as scratch. Collective.
void cmp_new_cpu_map();
// Whether the next decomposition (cmp_new_cpu_map) is the current one: key
// bounds equal bit for bit.
bool same_decomposition();

// Moves the mesh to the next decomposition: the grids of the new domain are
// built next to the old ones, the cell data of every registered field that
// asks for it follows by the forward ghost exchange, the grids change lists,
// the owners and bounds switch, particles follow, and the grids no process
// needs any more are removed; when the decomposition does not change, only
// the owners are computed. The caller defragments afterwards. Nothing
// happens on one process. Collective.
void load_balance();

}  // namespace korvel
