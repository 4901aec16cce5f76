// Gas settings: the fixed sizes of the gas solver and every key of the groups
// init_params, refine_params, hydro_params, boundary_params and
// physics_params (apart from those kept in the run records amr_parameters and
// amr_commons, and the mesh's own keys in init_parameters, refine_parameters
// and boundary_parameters), with what the gas reader derives from them: the
// imposed boundary states, the star switch and the passive-variable columns.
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

  // physics_params (omega_b and the unit scales live in amr_commons)
  bool cooling = false;
  bool haardt_madau = false;
  bool metal = false;
  bool isothermal = false;
  double m_star = -1.0;
  double t_star = 0.0;
  double n_star = 0.1;
  double t2_star = 0.0;
  double g_star = 1.6;
  double del_star = 200.0;
  double eps_star = 0.0;
  double jeans_ncells = -1.0;
  double eta_sn = 0.0;
  double eta_ssn = double(0.95f);
  double yield = 0.0;
  double rbubble = 0.0;
  double f_ek = 1.0;
  std::int32_t ndebris = 1;
  double f_w = 0.0;
  double mass_gmc = -1.0;
  double kappa_ir = 0.0;
  double j21 = 0.0;
  double a_spec = 1.0;
  double z_ave = 0.0;
  double z_reion = 8.5;
  double ind_rsink = 4.0;
  bool delayed_cooling = false;
  double t2max = 1e50;
  bool self_shielding = false;
  bool smbh = false;
  bool agn = false;
  bool momentum_feedback = false;
  bool neq_chem = false;
  bool ir_feedback = false;
  double ir_eff = 0.75;
  double t_diss = 20.0;
  double t_sne = 10.0;
  bool sf_virial = false;
  double sf_trelax = 0.0;
  double sf_tdiss = 0.0;
  std::int32_t sf_model = 3;
  bool sf_log_properties = false;
  bool sf_imf = false;
  double mass_star_max = 120.0;
  double mass_sne_min = 10.0;
  bool sf_compressive = false;

  // Star formation is on (set with pic when t_star or eps_star is positive).
  bool star = false;

  // Columns of the passive variables; none exists with nvar = 5, so the
  // switches that name them must not touch the gas state.
  std::int32_t imetal = 6;
  std::int32_t idelay = 6;
  std::int32_t ivirial1 = 6;
  std::int32_t ivirial2 = 6;
  std::int32_t ixion = 6;
};

inline HydroParameters hydro_parameters;

}  // namespace korvel
