// The maps of a movie frame as the frame writer (movie.cpp) and the
// projection kernels (frame_projection.cpp) both see them: the kinds of map,
// their places in the frame's data, and how a projection combines the values
// that fall on one pixel. Private to movies/.
#pragma once

#include "amr/amr_parameters.hpp"
#include "util/text.hpp"

namespace korvel::frame_maps {

// The kinds of map in the order of movie_vars: the gas kinds up to k_pres,
// then the particle kinds.
inline constexpr int nkinds = AmrParameters::nmovie_vars;
enum Kind { k_temp = 0, k_dens, k_vx, k_vy, k_vz, k_pres, k_dm, k_stars, k_lum };
inline bool is_particle_kind(int kind) { return kind >= k_dm; }

enum class Method { MeanMass, MeanDens, MeanVol, Sum, Min, Max };

// The method of projection i, from its method_frame.
inline Method method_of(int i) {
  const auto m = trim_right(amr_parameters.method_frame(i));
  if (m == "mean_mass") return Method::MeanMass;
  if (m == "mean_dens") return Method::MeanDens;
  if (m == "mean_vol") return Method::MeanVol;
  if (m == "sum") return Method::Sum;
  if (m == "min") return Method::Min;
  return Method::Max;  // the settings reader lets no other text through
}
inline bool is_mean(Method m) { return m == Method::MeanMass || m == Method::MeanDens || m == Method::MeanVol; }

// Index of each switched-on kind in data_frame (0 when off) and their number.
inline int map_indices(int idx[nkinds]) {
  int n = 0;
  for (int k = 0; k < nkinds; ++k) idx[k] = amr_parameters.movie_vars(k) == 1 ? ++n : 0;
  return n;
}

}  // namespace korvel::frame_maps
