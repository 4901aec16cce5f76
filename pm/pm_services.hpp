// What run control and the mesh call in the particle subsystem: one include
// for the headers of those routines.
#pragma once

#include "pm/gadget.hpp"
#include "pm/init_part.hpp"
#include "pm/move_fine.hpp"
#include "pm/move_fine_gr.hpp"
#include "pm/newdt_particles.hpp"
#include "pm/particle_file.hpp"
#include "pm/particle_lists.hpp"
#include "pm/particle_tree.hpp"
#include "pm/rho_fine.hpp"
#include "pm/synchro_fine.hpp"
#include "pm/synchro_fine_gr.hpp"
#include "pm/virtual_tree.hpp"
