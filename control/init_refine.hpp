// The initial mesh of a fresh run.
#pragma once

namespace korvel {

// Uniform levels down to levelmin, then finer levels from the criteria, the
// gas initial conditions and the refinement map. Collective.
void init_refine();
// Finer levels rebuilt from the particle distribution (not for grafic
// initial conditions). Collective.
void init_refine_2();

}  // namespace korvel
