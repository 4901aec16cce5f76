// The mesh store: creation and initialisation of every mesh array.
#pragma once

#include <cstdint>

namespace korvel {

// Allocates and initialises the mesh store (fresh part); on a restart the
// mesh file is read afterwards by the restart reader.
void init_amr();

// Free-list operations. Grids are taken at the head and returned at the tail.
std::int32_t take_free_grid();
void return_free_grid(std::int32_t g);

// Appends grid g to the list (head, tail, count), or unlinks it.
void append_to_list(std::int32_t g, std::int32_t& head, std::int32_t& tail, std::int32_t& count);
void unlink_from_list(std::int32_t g, std::int32_t& head, std::int32_t& tail);

}  // namespace korvel
