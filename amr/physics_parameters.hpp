// Physics settings of the group physics_params: cooling, star formation,
// supernova feedback and sinks, read by every subsystem that models them.
// omega_b and the unit scales of the same group live with the run's units in
// amr_commons. Derived here when read: the star switch and the columns the
// passive scalars would take in the gas state.
#pragma once

#include <cstdint>

namespace korvel {

struct PhysicsParameters {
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

  // Derived: star formation is on (set with pic when t_star or eps_star is
  // positive).
  bool star = false;

  // Derived: columns of the passive scalars (metals, the delayed-cooling
  // clock, the turbulence memory, the ionised fraction). None exists with the
  // five gas variables, so the switches that name them must not touch the gas
  // state.
  std::int32_t imetal = 6;
  std::int32_t idelay = 6;
  std::int32_t ivirial1 = 6;
  std::int32_t ivirial2 = 6;
  std::int32_t ixion = 6;
};

inline PhysicsParameters physics_parameters;

}  // namespace korvel
