// The solved level of a linear multigrid solve in lattice order.
//
// On one process, a level the mesh covers whole in a periodic box, every
// grid swept whole and the level beneath in lattice order, a linear
// equation (the Newtonian one, or a linear relativistic one) is solved on a
// copy of the level in lattice order (mg_fine_lattice, mg_lattice_x and
// mg_lattice_b): its unknown and right-hand side are copied in before the
// V-cycles and the unknown back after them, and the level's kernels run as
// strided loops with fused passes. The copy's stencil is made once per
// build of the level's stencil; its buffers serve one solve at a time.
#pragma once

#include "poisson/multigrid_core.hpp"

namespace korvel {

// Whether the solve of level ilevel can run in lattice order; makes the
// lattice stencil when the level's stencil was rebuilt.
bool use_fine_lattice(int ilevel);
// The unknown F.x and right-hand side F.b of the solved level into lattice
// order (to_lattice), or the unknown back into F.x.
void copy_fine_lattice(const MgFields& F, bool to_lattice);
// The lattice copy's unknown and right-hand side as core fields (no
// residual or mask: every mask is 1 and no kernel keeps the residual).
MgFields lattice_fields();

}  // namespace korvel
