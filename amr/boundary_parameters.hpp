// Physical-boundary settings of the mesh: the regions of coarse cells outside
// the active box (group boundary_params), which the mesh builds and refines
// and the gas and gravity fill. The states imposed on the gas in a region
// stay with the gas settings (hydro/hydro_parameters.hpp).
#pragma once

#include <cstdint>

#include "amr/amr_parameters.hpp"
#include "util/farray.hpp"

namespace korvel {

struct BoundaryParameters {
  // Whether physical boundaries exist (the group was given with regions).
  bool simple_boundary = false;
  // After reading, regions 1..nboundary are the kept entries with their
  // extents in coarse-cell indices.
  std::int32_t nboundary = 0;
  Array1<std::int32_t> bound_type{MAXBOUND, 1, 0};  // as given; 1..3 kept
  Array1<std::int32_t> ibound_min{MAXBOUND, 1, 0};
  Array1<std::int32_t> ibound_max{MAXBOUND, 1, 0};
  Array1<std::int32_t> jbound_min{MAXBOUND, 1, 0};
  Array1<std::int32_t> jbound_max{MAXBOUND, 1, 0};
  Array1<std::int32_t> kbound_min{MAXBOUND, 1, 0};
  Array1<std::int32_t> kbound_max{MAXBOUND, 1, 0};
  // The code side + 10*kind of each region (side 1..6 = -x, +x, -y, +y, -z,
  // +z; kind 0 reflexive, 1 zero gradient, 2 imposed).
  Array1<std::int32_t> boundary_type{MAXBOUND, 1, 0};
};

inline BoundaryParameters boundary_parameters;

}  // namespace korvel
