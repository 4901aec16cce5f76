// The sink values a restart keeps from the run-state file: read with the
// file, put in place once the sinks are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The sink values a restart takes from the file, put in place once the
// sinks are read: each sink's accretion rate, and per level without grids
// its sinks' force and accretion-zone sums (10 values per sink: fsink_partial
// on 3 axes, weighted_density, weighted_volume, weighted_ethermal,
// weighted_momentum on 3 axes, level_sink; grouped by value as written).
struct KeptSinkLevel {
  int level = 0;
  std::int32_t nsink = 0;
  std::vector<double> values;
};
struct KeptSinkValues {
  std::string filename;
  std::optional<std::vector<double>> rates;
  bool rates_none = false;  // the file says none: the writing run had no sinks
  std::vector<KeptSinkLevel> levels;
};

}  // namespace korvel
