// Particle state of this process: per-slot arrays of fixed capacity
// npartmax, the particle list of every grid and the free list of slots.
//
// A slot (1..npartmax) is either free, and then in the free list, or holds
// one particle and is in the list of exactly one grid. Both kinds of list are
// doubly linked through nextp/prevp (0 ends a list). A grid list g runs from
// headp(g) to tailp(g) and holds numbp(g) slots; numbp(g) = 0 alone means
// empty. Slots are taken from the head of the free list and returned at its
// tail; free slots hold zeros in every per-slot array.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "amr/amr_parameters.hpp"
#include "amr/vectors.hpp"
#include "particles/force_stencil.hpp"
#include "util/farray.hpp"

namespace korvel {

using VecLog = FArray1<bool, nvector>;

struct PmCommons {
  // Per slot, 1..npartmax. Positions in user units (0..boxlen on each axis
  // of the active region), velocities in code units.
  Array2<double> xp;  // (npartmax, 3)
  Array2<double> vp;  // (npartmax, 3)
  Array1<double> mp;
  Array1<std::int32_t> idp;     // identity; the kinds it tells: particles/particle_kinds.hpp
  Array1<std::int32_t> levelp;  // level of the last kick; 0 in a free slot
  Array1<double> tp;            // birth time; sized with star or sink, or by a restart file that has it
  Array1<double> zp;            // metallicity; sized only with metal
  Array1<std::int32_t> nextp, prevp;

  // Per grid, 1..ngridmax (registered as grid fields: zeroed when a grid is
  // destroyed, renumbered by defragmentation).
  Array1<std::int32_t> headp, tailp, numbp;

  // Free list.
  std::int32_t headp_free = 0, tailp_free = 0, numbp_free = 0;
  std::int32_t numbp_free_tot = 0;  // smallest numbp_free over the processes

  std::int32_t npart = 0;  // particles held here: npartmax - numbp_free

  // Star-formation counters, kept in the particle file.
  std::array<std::int32_t, 4> localseed{-1, -1, -1, -1};  // random stream; -1 first: unset
  std::int32_t nstar_tot = 0;  // stars formed, over all processes
  double mstar_tot = 0.0;      // stellar mass formed here
  double mstar_lost = 0.0;     // stellar mass drawn here but not formed
  // Sinks counted by the particle file of a restart: the negative identities
  // of its cloud particles name them, and the sinks' own file must agree.
  std::int32_t nsink_file = 0;

  // Snapshot whose star event log this run has written to (0: none yet).
  std::int32_t star_log_interval = 0;

  // Force stencils of this process's particles of one level, one per block
  // of the sweep, kept from the first to the last force group of a
  // relativistic kick or move: the groups change velocities only, so every
  // group reads the cells and weights the first one found.
  struct StencilBlock {
    int np = 0;
    VecInt parts;  // the block's particles and their positions, checked on reuse
    VecPos pos;
    ForceStencil st;
  };
  int group_stencil_level = 0;  // 0: none kept
  int group_stencil_blocks = 0;
  std::vector<StencilBlock> group_stencils;
};

inline PmCommons pm_commons;

}  // namespace korvel
