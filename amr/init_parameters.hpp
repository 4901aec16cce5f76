// Initial-condition settings of the mesh (group init_params): where the
// initial conditions of each level are and in which format. The regions of
// the analytic gas state in the same group stay with the gas settings
// (hydro/hydro_parameters.hpp).
#pragma once

#include <cstddef>
#include <string>

#include "amr/amr_parameters.hpp"
#include "util/farray.hpp"

namespace korvel {

// Width of the fixed-length format name.
inline constexpr std::size_t filetype_len = 20;

struct InitParameters {
  std::string filetype = "ascii";
  Array1<std::string> initfile{MAXLEVEL, 1, std::string()};  // directory per level
  bool multiple = false;  // one file per process instead of one shared file
};

inline InitParameters init_parameters;

}  // namespace korvel
