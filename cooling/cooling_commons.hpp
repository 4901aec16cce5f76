// State of the radiative-cooling module: the ultraviolet background and the
// collisional correction factors set by set_model, the current cooling
// table, and the Jeans-floor constant of the per-level update.
#pragma once

#include "cooling/cooling_rates.hpp"
#include "cooling/cooling_table_data.hpp"
#include "cooling/uv_background.hpp"

namespace korvel {

struct CoolingCommons {
  UvBackground uv;
  RateFactors factors;
  CoolingTable table;                // built by set_table, identical on every process
  double table_aexp = 0.0;           // expansion factor the table was built for (0 before the first)
  double polytropic_constant = 1.0;  // T2 per code density of the Jeans floor
};

inline CoolingCommons cooling_commons;

}  // namespace korvel
