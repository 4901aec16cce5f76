#include "pm/pm_services.hpp"

#include "amr/amr_commons.hpp"
#include "amr/virtual_boundaries.hpp"
#include "hydro/hydro_parameters.hpp"

namespace korvel {

// Not built yet: these come with the particle subsystem. Until then a run
// with pic has no particles.
void init_part() {}
void init_tree() {}
void make_tree_fine(int) {}
void kill_tree_fine(int) {}
void merge_tree_fine(int) {}
void virtual_tree_fine(int) {}
std::int32_t grid_particle_count(std::int32_t) { return 0; }

// Until particles and gas exist no cell holds mass: the refinement mass of
// every cell is 0, and the mass criterion marks the cells whose threshold
// that reaches (m_refine = 0 refines everywhere the region allows).
void rho_fine(int ilevel, int, bool) {
  auto& a = amr_commons;
  const auto& h = hydro_parameters;
  if (a.numbtot(1, ilevel) == 0 || h.m_refine(ilevel) <= -1.0) return;
  const std::int32_t mark = 0.0 >= h.m_refine(ilevel) ? 1 : 0;
  const Communicator& own = a.active(ilevel);
  for (int ind = 1; ind <= twotondim; ++ind)
    for (std::int32_t i = 1; i <= own.ngrid; ++i) a.cpu_map2(iskip(ind) + own.igrid(i)) = mark;
  make_virtual_fine_int(a.cpu_map2, ilevel);
}
// Without particles and sinks, snapshots have no particle, sink or GADGET-2
// files yet.
void backup_part(const std::string&) {}
void savegadget(const std::string&) {}

void synchro_fine(int) {}
void synchro_fine_static(int) {}
void synchro_fine_gr(int, int) {}
void move_fine(int) {}
void move_fine_static(int) {}
void move_fine_gr(int, int) {}
void particle_dt_limit(int) {}
float particle_memory_percent() { return 0.0f; }

}  // namespace korvel
