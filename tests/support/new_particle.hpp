// Placing a particle by hand in a test or benchmark.
#pragma once

#include <cstdint>

#include "amr/vectors.hpp"
#include "particles/particle_lists.hpp"

namespace meshtest {

// Takes a free particle slot and links it into the particle list of grid g;
// the caller fills in the particle. Returns the slot.
inline std::int32_t new_particle_in(std::int32_t g) {
  using namespace korvel;
  VecInt slot{}, grid{};
  VecLog ok{};
  grid(1) = g;
  ok(1) = true;
  remove_free(slot, 1);
  add_list(slot, grid, ok, 1);
  return slot(1);
}

}  // namespace meshtest
