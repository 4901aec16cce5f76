// What the level step calls in relativistic gravity: the solve of one of the
// ten metric equations on a level, and the field of one force group. One
// include for their headers.
#pragma once

#include "poisson/force_fine_gr.hpp"
#include "poisson/multigrid_fine_gr.hpp"
