#include "pm/sink_services.hpp"

namespace korvel {

void update_cloud(int) {}
void collect_acczone_avg(int) {}
void update_sink(int) {}
void grow_sink(int, bool) {}
void create_sink() {}

// Without sinks, snapshots have no sink file or table.
void backup_sink(const std::string&) {}
void output_sink(const std::string&) {}
void output_sink_csv(const std::string&) {}

double rho_sink_tff(int) { return 0.0; }
void hand_back_sink_velocities(int, int) {}
void f_gas_sink(int) {}

}  // namespace korvel
