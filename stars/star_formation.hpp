// Star formation on one level: dense, cold leaf cells turn a Poisson-drawn
// number of star masses of their gas into one star particle (and, with mass
// loading f_w, one debris particle that kinetic feedback explodes later).
#pragma once

#include <cstdint>

#include "amr/nbors_utils.hpp"
#include "amr/vectors.hpp"

namespace korvel {

// Collective: every process calls it for the same level. Afterwards flag2
// holds, for every cell of the level's own grids, the number of stars
// formed in it.
void star_formation(int ilevel);

// Mass of one star in code units: m_star mass units, or the gas of density
// n_star in one cell of the finest level.
double star_particle_mass();

// Number of stars a cell of gas mass mcell keeps from a draw of n: the star
// and debris mass n mstar (1 + f_w) never exceeds half the cell's gas, the
// rest is booked as lost.
std::int32_t capped_star_count(std::int32_t n, double mstar, double mcell, double f_w);

// Column 0: the cells ind_cell(1..ncell) of level ilevel; columns 1..6:
// their face neighbours -x, +x, -y, +y, -z, +z, the cell itself where a
// neighbour is missing. On level 1 it only warns.
void getnbor(const VecInt& ind_cell, VecNbor& ind_father, int ncell, int ilevel);

}  // namespace korvel
