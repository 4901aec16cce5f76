// Refinement flags: which cells have a child grid after the next refinement
// pass. Levels are flagged from the finest down, so a cell keeps its child
// grid while that grid still carries refinement or flags; on levels at or
// above levelmin the kept refinement is widened by smoothing, the refinement
// criteria add flags, more smoothing follows, and between the two sub-steps
// of a sub-cycled level a strict nesting rule removes unsupported flags.
#pragma once

#include <cstdint>

#include "amr/nbors_utils.hpp"

namespace korvel {

// Minimum number of flagged face neighbours that flags a cell in the three
// smoothing passes.
inline constexpr std::int32_t n_nbor_smooth[3] = {1, 2, 2};

// Sets flag1 of every own cell of level ilevel. icount (1 or 2) is the
// current step of level ilevel within one step of level ilevel-1. Nothing
// happens on the finest level or on a level without grids. Collective.
void flag_fine(int ilevel, int icount);
// Flags every coarse cell of the active box. Collective.
void flag_coarse();
// Flags the whole hierarchy for one refinement pass of the initial build.
void flag();

// The steps of flag_fine.
void init_flag(int ilevel);
void test_flag(int ilevel);
void smooth_fine(int ilevel);
void ensure_ref_rules(int ilevel);

// Clears the flag of every own unrefined cell of the level that lacks one of
// its six face neighbours, so that no child grid is made without them, and
// refreshes the ghost flags when any process cleared one. Returns the number
// cleared on all processes. Collective.
std::int32_t drop_unsupported_flags(int ilevel);

}  // namespace korvel
