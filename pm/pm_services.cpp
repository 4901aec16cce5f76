#include "pm/pm_services.hpp"

#include "amr/amr_commons.hpp"
#include "amr/virtual_boundaries.hpp"
#include "hydro/hydro_parameters.hpp"

namespace korvel {

// Not built yet: these come with the particle subsystem. Until then a run
// with pic has no particles.
void init_part() {}

// Without particles and sinks, snapshots have no particle, sink or GADGET-2
// files yet.
void backup_part(const std::string&) {}
void savegadget(const std::string&) {}

void synchro_fine_gr(int, int) {}
void move_fine_static(int) {}
void move_fine_gr(int, int) {}
void particle_dt_limit(int) {}
float particle_memory_percent() { return 0.0f; }

}  // namespace korvel
