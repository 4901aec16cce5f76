#include "hydro/hydro_services.hpp"

namespace korvel {

// Not built yet: these come with the gas solver. Until then a run with
// hydro has no gas state.
void upload_fine(int) {}
void write_screen() {}
// Without a gas state there is nothing to store: snapshots have no gas files yet.
void backup_hydro(const std::string&) {}
void file_descriptor_hydro(const std::string&) {}

void synchro_hydro_fine(int, double) {}
void set_unew(int) {}
void godunov_fine(int) {}
void reverse_gas_sums(int) {}
void set_uold(int) {}
void courant_fine(int) {}

}  // namespace korvel
