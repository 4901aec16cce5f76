// What the level step calls in relativistic gravity: the solve of one of the
// ten metric equations on a level, the field of one force group, and the
// saved potentials of the previous step. One include for their headers.
#pragma once

#include "poisson/force_fine_gr.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/interpol_phi.hpp"
#include "poisson/multigrid_fine_gr.hpp"
