// The cells and weights of a particle's force interpolation, the record that
// the particle state keeps between force groups and that the cloud-in-cell
// stencil (particles/cic_stencil.hpp) fills.
#pragma once

#include <cstdint>

#include "amr/vectors.hpp"

namespace korvel {

// (nvector, 1:8) per point and target cell.
using VecCorner = FArray2<std::int32_t, nvector, twotondim>;
using VecCornerW = FArray2<double, nvector, twotondim>;

// Cells and weights the force at each point is interpolated from: the eight
// cells of level ilevel when they all exist, otherwise eight cells of the
// father block at level ilevel - 1 with that level's weights.
struct ForceStencil {
  VecCorner indp;
  VecCornerW vol;
};

}  // namespace korvel
