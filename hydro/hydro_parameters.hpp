// Gas settings: the fixed sizes of the gas solver and every key of the groups
// init_params, refine_params, hydro_params and boundary_params (apart from
// those kept in the run records amr_parameters and amr_commons, and the
// mesh's own keys in init_parameters, refine_parameters and
// boundary_parameters), with what the gas reader derives from them: the
// imposed boundary states. The physics_params keys are the physics
// settings' (amr/physics_parameters.hpp).
#pragma once

#include <cstdint>
#include <string>

#include "amr/amr_parameters.hpp"
#include "util/farray.hpp"

namespace korvel {

// Gas variables per cell: density, three momenta, total energy.
inline constexpr int nvar = 5;
inline constexpr int nener = 0;

// Stencil of the gas kernels: six cells per axis around a grid, three faces
// per axis of its cells.
inline constexpr int iu1 = -1, iu2 = 4;
inline constexpr int ju1 = -1, ju2 = 4;
inline constexpr int ku1 = -1, ku2 = 4;
inline constexpr int if1 = 1, if2 = 3;
inline constexpr int jf1 = 1, jf2 = 3;
inline constexpr int kf1 = 1, kf2 = 3;

// Parameter of the generalised minmod limiter.
inline constexpr double slope_theta = 1.5;

// Widths of the fixed-length text settings.
inline constexpr std::size_t region_type_len = 10;
inline constexpr std::size_t scheme_len = 10;
inline constexpr std::size_t riemann_len = 10;

struct HydroParameters {
  // init_params
  std::int32_t nregion = 0;
  Array1<std::string> region_type{MAXREGION, 1, std::string("square")};
  Array1<double> x_center{MAXREGION, 1, 0.0};
  Array1<double> y_center{MAXREGION, 1, 0.0};
  Array1<double> z_center{MAXREGION, 1, 0.0};
  Array1<double> length_x{MAXREGION, 1, 1e10};
  Array1<double> length_y{MAXREGION, 1, 1e10};
  Array1<double> length_z{MAXREGION, 1, 1e10};
  Array1<double> exp_region{MAXREGION, 1, 2.0};
  Array1<double> d_region{MAXREGION, 1, 0.0};
  Array1<double> u_region{MAXREGION, 1, 0.0};
  Array1<double> v_region{MAXREGION, 1, 0.0};
  Array1<double> w_region{MAXREGION, 1, 0.0};
  Array1<double> p_region{MAXREGION, 1, 0.0};

  // refine_params
  Array1<double> jeans_refine{MAXLEVEL, 1, -1.0};  // per level
  double err_grad_d = -1.0, err_grad_p = -1.0, err_grad_u = -1.0;
  double floor_d = 1e-10, floor_u = 1e-10, floor_p = 1e-10;
  std::int32_t interpol_var = 0;
  std::int32_t interpol_type = 1;
  bool sink_refine = false;

  // hydro_params
  double gamma = 1.4;
  double courant_factor = 0.5;
  double smallr = 1e-10;
  double smallc = 1e-10;
  std::int32_t niter_riemann = 10;
  std::int32_t slope_type = 1;
  double difmag = 0.0;
  bool pressure_fix = false;
  double beta_fix = 0.0;
  std::string scheme = "muscl";
  std::string riemann = "llf";

  // boundary_params: the states imposed on the gas in regions 1..nboundary
  // (the regions themselves are the mesh's, amr/boundary_parameters.hpp).
  Array1<double> d_bound{MAXBOUND, 1, 0.0};
  Array1<double> u_bound{MAXBOUND, 1, 0.0};
  Array1<double> v_bound{MAXBOUND, 1, 0.0};
  Array1<double> w_bound{MAXBOUND, 1, 0.0};
  Array1<double> p_bound{MAXBOUND, 1, 0.0};
  bool no_inflow = false;

  // Derived: the conserved state (density, momenta, total energy) imposed in
  // each region.
  Array2<double> boundary_var{MAXBOUND, nvar};
};

inline HydroParameters hydro_parameters;

}  // namespace korvel
