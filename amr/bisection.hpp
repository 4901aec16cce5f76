// Bisection-tree decomposition: one axis-aligned box per process, cut by a
// tree of walls (x at the root, then y, z, x, ... by depth) -- recursive
// coordinate bisection (Berger & Bokhari 1987, IEEE Trans. Comput. C-36, 570). The initial tree
// divides each box in proportion to the process counts on either side; at a
// load balance the walls move until the leaf-cell counts agree within
// bisec_tol. The owner of a position is found by descending the tree.
#pragma once

#include <cstdint>

#include "amr/vectors.hpp"
#include "util/farray.hpp"

namespace korvel {

struct BisectionState {
  // Tree of the current decomposition, a heap: root 1, children of node k
  // are 2k (low side) and 2k+1 (high side). Kept in the mesh file.
  std::int32_t bisec_root = 0;           // 1 once a tree has been built
  Array1<double> bisec_wall;             // (nbinodes) wall along the node's axis, user units
  Array2<std::int32_t> bisec_next;       // (nbinodes, 2) children; (k, 1) = 0 marks a leaf
  Array1<std::int32_t> bisec_indx;       // (nbinodes) process of a leaf
  Array2<double> bisec_cpubox_min, bisec_cpubox_max;    // (ncpu, 3) box of each process
  Array2<double> bisec_cpubox_min2, bisec_cpubox_max2;  // (ncpu, 3) boxes being built by a load balance
  // Leaf cells in each process's box after the last load balance (0 before
  // the first one). Eight bytes: the counts of a box add up cells of many
  // processes' stores.
  Array1<std::int64_t> bisec_cpu_load;  // (ncpu)

  // Working data of a load-balancing build. The leaf cells listed here are
  // grouped by slice (the nodes of the current depth): slice m occupies
  // positions bisec_hist_bounds(m) .. bisec_hist_bounds(m+1)-1.
  std::int32_t bisec_ncell = 0;                // cells listed
  Array1<std::int32_t> bisec_ind_cell;         // (ncell) listed cell numbers
  Array1<std::int32_t> cell_level;             // (ncell) by cell number: level of a listed cell, 0 coarse
  Array1<std::int32_t> bisec_bins;             // (ncell) bins of each slice's cells along the axis, sorted per slice
  Array1<std::int32_t> bisec_hist_bounds;      // (nbileafnodes+1)
  Array1<std::int32_t> new_hist_bounds;        // (nbileafnodes+1)
};

inline BisectionState bisection;

// Creates the bisection arrays zeroed, with bisec_root = 0 (ordering
// "bisection"; the sizes nbinodes, nbileafnodes are those of amr_commons).
void create_bisection_arrays();

// Builds the whole tree. update false: the initial decomposition by process
// counts, into bisec_cpubox_min/max; every process computes the same tree
// without communicating. update true: the load-balancing decomposition by
// leaf-cell counts, into bisec_cpubox_min2/max2; collective (all-reductions),
// every process must call it. Both write bisec_wall, bisec_next, bisec_indx,
// bisec_cpu_load and bisec_root.
void build_bisection(bool update);

// Owning process of each of the first nn positions (user units) by the
// current tree; a point exactly on a wall belongs to the low side.
void cmp_bisection_cpumap(const VecPos& x, VecInt& c, int nn);

// Steps of a load-balancing build.
// Lists this process's own leaf cells as one slice.
void init_bisection_histogram();
// Prepares the counts of the 2^lev slices of depth lev along axis dir.
void build_bisection_histogram(std::int32_t lev, std::int32_t dir);
// Number of cells of slice m whose bin along the current axis is at most b,
// i.e. whose position is below b*bisec_res: the cumulative histogram.
std::int32_t bisec_hist(std::int32_t m, std::int32_t b);
// Splits every slice m of depth lev at walls(m) (1..2^lev) along dir: cells
// at or below the wall (those the owner lookup gives the low side) first.
// The slices of depth lev+1 follow.
void splitsort_bisection_histogram(std::int32_t lev, std::int32_t dir, const Array1<double>& walls);
// x to the nearest multiple of bisec_res (halves away from zero).
double round_to_bisec_res(double x);
// Bin of a position: floor(x / bisec_res) + 1.
std::int32_t bisec_bin(double x);

// Whether the tree arrays (as read from a file) form the tree of ncpu
// processes: heap links, leaves naming processes 1..ncpu. Guards the owner
// lookup against damaged files.
bool bisection_tree_is_valid();

}  // namespace korvel
