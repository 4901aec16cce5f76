// Particle settings, with the sink settings (sink_params) and the values the
// sink reader derives from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvel {

// Widths of the text settings of sink_params.
inline constexpr std::size_t accretion_scheme_len = 15;
inline constexpr std::size_t feedback_scheme_len = 15;

// How sinks take gas, from accretion_scheme: not at all, at the Bondi rate,
// the gas above d_sink, or the mass flux into the accretion zone (any other
// name is refused when read).
enum class AccretionScheme { none, bondi, threshold, flux };

// How black holes heat their surroundings, from feedback_scheme: thermal
// energy, momentum in a cone, or neither (any other name).
enum class AgnFeedback { energy, momentum, other };

struct PmParameters {
  std::int32_t npartmax = 0;  // particle slots per process

  // sink_params. Thresholds of sink formation and accretion: hydrogen atoms
  // per cm^3, g/cm^3 or code density; negative means not given.
  double n_sink = -1.0;
  double rho_sink = -1.0;
  double d_sink = -1.0;
  std::string accretion_scheme = "none";  // 15 characters: none, bondi, threshold, flux
  double merging_timescale = -1.0;        // years
  std::int32_t ir_cloud_massive = 3;      // finest cells
  double sink_soft = 2.0;                 // finest cells
  double mass_sink_direct_force = -1.0;   // solar masses
  std::int32_t ir_cloud = 4;              // finest cells
  std::int32_t nsinkmax = 20000;
  double c_acc = -1.0;
  bool create_sinks = false;
  // Seed mass of a new sink, solar masses. Star-forming sinks form only in
  // clumps whose kinetic term is below mass_sink_seed G M_sun over the cloud
  // radius, so with the default 0 no sink ever forms from a clump.
  double mass_sink_seed = 0.0;
  bool eddington_limit = false;
  bool sink_drag = false;
  double acc_sink_boost = 1.0;
  double mass_merger_vel_check_agn = 0.0;  // solar masses
  bool clump_core = false;
  bool verbose_agn = false;
  double t2_agn = 1e12;          // K
  double v_agn = 1e4;            // km/s
  double cone_opening = 180.0;   // degrees, kept within (0, 180] when read
  double mass_halo_agn = 1e10;   // solar masses
  double mass_clump_agn = 1e10;  // solar masses
  std::string feedback_scheme = "energy";  // 15 characters: energy, momentum

  // Derived from accretion_scheme, feedback_scheme and merging_timescale.
  AccretionScheme accretion = AccretionScheme::none;
  AgnFeedback agn_feedback = AgnFeedback::energy;
  double cont_speed = 0.0;  // 1/code time

  // Limits of black-hole accretion and feedback.
  static constexpr double t2_min = 1e7;  // K
  static constexpr double t2_max = 1e9;  // K
  static constexpr double v_max = 5e4;   // km/s
};

inline PmParameters pm_parameters;

}  // namespace korvel
