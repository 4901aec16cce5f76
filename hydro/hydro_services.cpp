#include "hydro/hydro_services.hpp"

namespace korvel {

// Not built yet: these come with the gas solver. Until then a run with
// hydro has no gas state.
void write_screen() {}
// Without a gas state there is nothing to store: snapshots have no gas files yet.
void backup_hydro(const std::string&) {}
void file_descriptor_hydro(const std::string&) {}


}  // namespace korvel
