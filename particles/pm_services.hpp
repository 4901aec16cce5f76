// What run control and the mesh call in the particle subsystem: one include
// for the headers of those routines.
#pragma once

#include "particles/gadget.hpp"
#include "particles/init_part.hpp"
#include "particles/move_fine.hpp"
#include "particles/move_fine_gr.hpp"
#include "particles/newdt_particles.hpp"
#include "particles/particle_file.hpp"
#include "particles/particle_lists.hpp"
#include "particles/particle_tree.hpp"
#include "particles/rho_fine.hpp"
#include "particles/synchro_fine.hpp"
#include "particles/synchro_fine_gr.hpp"
#include "particles/virtual_tree.hpp"
