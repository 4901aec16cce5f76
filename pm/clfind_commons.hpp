// Clump-finder state: its settings (clumpfind_params) with the derived
// density threshold.
#pragma once

#include <cstdint>

namespace korvel {

struct ClfindCommons {
  // clumpfind_params. Thresholds in physical units are negative when not
  // given; density_threshold is in code units once derived.
  std::int32_t ivar_clump = 1;  // 0: particle density in rho; k > 0: gas column k
  double relevance_threshold = 2.0;
  double density_threshold = -1.0;
  double saddle_threshold = -1.0;
  double mass_threshold = 0.0;  // particle masses
  bool clinfo = false;
  double n_clfind = -1.0;    // hydrogen atoms per cm^3
  double rho_clfind = -1.0;  // g/cm^3
  double age_cut_clfind = 0.0;
};

inline ClfindCommons clfind_commons;

}  // namespace korvel
