// Physical-boundary regions: layers of coarse cells outside the active box,
// refined exactly where the mesh is refined just inside it, so that every
// level has boundary cells for the gas and force fillers. This file keeps the
// region model shared by those fillers (face code, interior direction,
// reference cells) and the operations that keep the refinement flags and the
// refinement authorisation of the boundary layers in step with the interior.
#pragma once

#include <cstdint>

namespace korvel {

// Face code 1..6 (-x, +x, -y, +y, -z, +z) of a region's boundary_type; the
// kind (0 reflexive, 10 zero gradient, 20 imposed) is the rest.
constexpr int boundary_face(int boundary_type) { return boundary_type % 10; }

// Column of nbor (face direction) toward the interior, by face code 1..6.
constexpr int boundary_inbor(int face) {
  constexpr int inbor[6] = {2, 1, 4, 3, 6, 5};
  return inbor[face - 1];
}

// Child position of the reference grid that child ind (1..8) of a boundary
// grid takes its values from: a mirror for reflexive regions, the reference
// grid's layer facing the boundary otherwise.
constexpr int boundary_ind_ref(int boundary_type, int ind) {
  const int face = boundary_face(boundary_type);
  const int axis = (face - 1) / 2;  // 0, 1, 2 for x, y, z
  const int bits = ind - 1;
  if (boundary_type < 10) return 1 + (bits ^ (1 << axis));  // mirror
  // Zero gradient and imposed: the reference layer nearest the face.
  const int layer = face % 2 == 1 ? 0 : 1;
  return 1 + ((bits & ~(1 << axis)) | (layer << axis));
}

static_assert(boundary_ind_ref(1, 1) == 2 && boundary_ind_ref(3, 1) == 3 && boundary_ind_ref(5, 8) == 4);
static_assert(boundary_ind_ref(11, 2) == 1 && boundary_ind_ref(22, 7) == 8 && boundary_ind_ref(13, 4) == 2 &&
              boundary_ind_ref(24, 5) == 7 && boundary_ind_ref(15, 6) == 2 && boundary_ind_ref(26, 1) == 5);

// Copies flag1 of the interior neighbour into every coarse cell of every
// region. Local.
void make_boundary_coarse();
// Copies flag1 into the cells of every boundary grid of level ilevel from
// their reference cells. Local.
void make_boundary_flag(int ilevel);
// Extends the refinement authorisation flag2 of level ilevel into its
// boundary grids. Uses flag1 of the boundary cells as scratch: the caller
// restores it with make_boundary_flag(ilevel). Local.
void init_boundary_fine(int ilevel);

}  // namespace korvel
