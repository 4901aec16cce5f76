// Clump-finder settings (clumpfind_params).
#pragma once

#include <cstdint>

namespace korvel {

struct ClfindParameters {
  // Thresholds in physical units are negative when not given; the density
  // threshold in code units as given (the finder's own is in clfind_commons).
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

inline ClfindParameters clfind_parameters;

}  // namespace korvel
