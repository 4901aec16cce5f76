// Particle slots and their lists: allocation, the free list, and the list
// operations on blocks of slots (particles/pm_commons.hpp describes the lists).
#pragma once

#include <array>
#include <cstdint>

#include "amr/vectors.hpp"
#include "particles/pm_commons.hpp"

namespace korvel {

// Sizes and zeroes the per-slot arrays for pm_parameters.npartmax slots (tp
// with star or sink, zp with metal; a restart file with birth times sizes tp
// too); the free list is built by init_tree.
void allocate_particles();
// Sizes and zeroes headp/tailp/numbp for ngridmax grids (the start-up
// enters them in the grid-field registry).
void allocate_particle_lists(std::int32_t ngridmax);
// Chains every slot into the free list after slots 1..npart were filled.
void build_free_list();

// List operations on vectors of np (<= nvector) slots, entries 1..np in
// order; all local and without allocation.
// Appends slot ind_part(j) at the tail of grid list2(j), for every ok(j).
void add_list(const VecInt& ind_part, const VecInt& list2, const VecLog& ok, int np);
// Unlinks slot ind_part(j) from grid list1(j), for every ok(j); the slot's
// own links are left as they were.
void remove_list(const VecInt& ind_part, const VecInt& list1, const VecLog& ok, int np);
// Clears the slots and appends them at the tail of the free list.
void add_free(const VecInt& ind_part, int np);
void add_free_cond(const VecInt& ind_part, const VecLog& ok, int np);
// Takes np slots from the head of the free list (their data are zero). An
// exhausted free list ends the run.
void remove_free(VecInt& ind_part, int np);

std::array<double, 3> cross(const std::array<double, 3>& a, const std::array<double, 3>& b);

// Number of particles in the list of grid igrid (numbp), which weighs the
// grid's cells in the load balance.
std::int32_t grid_particle_count(std::int32_t igrid);

}  // namespace korvel
