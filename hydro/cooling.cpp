#include "hydro/cooling.hpp"

namespace korvel {

// Placeholders: the run proceeds without a cooling model.
void set_model(std::int32_t /*nmodel*/, double /*j0in_in*/, double /*j0min_in*/, double /*alpha_in*/,
               double /*normfacj0_in*/, double /*zreioniz_in*/, std::int32_t /*correct_cooling*/,
               std::int32_t /*realistic_ne*/, double /*h*/, double /*omegab*/, double /*omega0*/,
               double /*omegal*/, double /*astart_sim*/, double& t2_sim) {
  t2_sim = 0.0;
}

void set_table(double) {}
// Without a table, snapshots have no cooling file.
void output_cool(const std::string&) {}

void cooling_fine(int) {}

}  // namespace korvel
