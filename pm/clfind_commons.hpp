// Clump-finder state: the density threshold the finder uses, in code units,
// derived from its settings (pm/clfind_parameters.hpp) when they are read.
#pragma once

namespace korvel {

struct ClfindCommons {
  double density_threshold = -1.0;
};

inline ClfindCommons clfind_commons;

}  // namespace korvel
