#include "sinks/read_sink_params.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "amr/amr_parameters.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/timer.hpp"
#include "amr/units.hpp"
#include "particles/pm_parameters.hpp"
#include "util/constants.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace korvel {

std::int64_t sink_cloud_size(std::int32_t ir_cloud, std::int64_t cap) {
  if (ir_cloud < 0) return 0;
  // In half cells a point (i, j, k) lies in the cloud when
  // i^2 + j^2 + k^2 <= (2 ir_cloud)^2, exactly the test on its distance.
  const std::int64_t n = 2 * std::int64_t(ir_cloud);
  // The cube inscribed in the sphere, points up to m from the centre along
  // each axis with 3 m^2 <= n^2, is a lower bound of the count (m is taken
  // one short of it against rounding).
  const double m = std::max(0.0, std::floor(double(n) / std::sqrt(3.0)) - 1.0);
  if (std::pow(2.0 * m + 1.0, 3) > double(cap)) return cap + 1;
  // Past the bound, n is at most a few times cap^(1/3).
  const std::int64_t r2 = n * n;
  // Column by column along z.
  auto isqrt = [](std::int64_t v) {
    auto k = static_cast<std::int64_t>(std::sqrt(double(v)));
    while (k * k > v) --k;
    while ((k + 1) * (k + 1) <= v) ++k;
    return k;
  };
  std::int64_t count = 0;
  for (std::int64_t i = -n; i <= n; ++i)
    for (std::int64_t j = -n; j <= n; ++j) {
      const std::int64_t rest = r2 - i * i - j * j;
      if (rest >= 0) count += 2 * isqrt(rest) + 1;
    }
  return count > cap ? cap + 1 : count;
}

void set_cont_speed() {
  auto& s = pm_parameters;
  s.cont_speed = 0.0;
  if (physics_parameters.smbh || !(s.merging_timescale > 0.0)) return;
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  s.cont_speed = -1.0 / (s.merging_timescale / (scale_t / constants::julian_year));
}

namespace {

// Values that would change the run without a word are refused as read, each
// fault on its line: an accretion scheme of no known name (which accretes
// nothing), a negative accretion factor other than -1 (the default, which
// stands for 0.75), and a negative radius of the massive part of the clouds
// (which leaves every cloud particle massless).
void refuse_bad_sink_keys() {
  const auto& s = pm_parameters;
  std::vector<std::string> faults;
  const auto scheme = trim_right(s.accretion_scheme);
  if (scheme != "none" && scheme != "bondi" && scheme != "threshold" && scheme != "flux")
    faults.push_back("accretion_scheme = '" + std::string(scheme) + "' should be none, bondi, threshold or flux");
  if (s.c_acc < 0.0 && s.c_acc != -1.0)
    faults.push_back("c_acc should not be negative (-1, the default, stands for 0.75), got " + real_text(s.c_acc));
  if (s.ir_cloud_massive < 0)
    faults.push_back("ir_cloud_massive should not be negative, got " + std::to_string(s.ir_cloud_massive));
  if (faults.empty()) return;
  for (auto& f : faults) f.insert(0, "Error in sink_params: ");
  stop_with(faults);
}

}  // namespace

void read_sink_params(const nml::NamelistFile& file) {
  auto& s = pm_parameters;
  const auto& a = amr_parameters;

  double scale_l = 1.0, scale_t = 1.0, scale_d = 1.0, scale_v = 1.0, scale_nH = 1.0, scale_T2 = 1.0;
  if (!a.cosmo) units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);

  nml::Group g("sink_params");
  g.bind("n_sink", s.n_sink)
      .bind("rho_sink", s.rho_sink)
      .bind("d_sink", s.d_sink)
      .bind_text("accretion_scheme", s.accretion_scheme, accretion_scheme_len)
      .bind("merging_timescale", s.merging_timescale)
      .bind("ir_cloud_massive", s.ir_cloud_massive)
      .bind("sink_soft", s.sink_soft)
      .bind("mass_sink_direct_force", s.mass_sink_direct_force)
      .bind("ir_cloud", s.ir_cloud)
      .bind("nsinkmax", s.nsinkmax)
      .bind("c_acc", s.c_acc)
      .bind("create_sinks", s.create_sinks)
      .bind("mass_sink_seed", s.mass_sink_seed)
      .bind("eddington_limit", s.eddington_limit)
      .bind("sink_drag", s.sink_drag)
      .bind("acc_sink_boost", s.acc_sink_boost)
      .bind("mass_merger_vel_check_agn", s.mass_merger_vel_check_agn)
      .bind("clump_core", s.clump_core)
      .bind("verbose_agn", s.verbose_agn)
      .bind("t2_agn", s.t2_agn)
      .bind("v_agn", s.v_agn)
      .bind("cone_opening", s.cone_opening)
      .bind("mass_halo_agn", s.mass_halo_agn)
      .bind("mass_clump_agn", s.mass_clump_agn)
      .bind_text("feedback_scheme", s.feedback_scheme, feedback_scheme_len);
  if (!file.read(g)) {
    log(free_line("You did not set up &SINK_PARAMS in the namelist file"));
    log(free_line("Using default values "));
  }

  refuse_bad_sink_keys();

  if (a.levelmin == a.nlevelmax)
    stop_with({"sink particles do currently not work in a single-level cartesian grid",
               "because they need level 1 to be activated."});

  const auto scheme = trim_right(s.accretion_scheme);
  const bool forming = s.create_sinks || scheme != "none";
  if (forming) {
    if (s.create_sinks && scheme == "none") {
      log(free_line("formation of new sinks without subsequent accretion is pointless."));
      log(free_line("Choose accretion_scheme=...!"));
    }
    if (!a.hydro) stop_with({"sink creation and accretion require hydro to be turned on"});
  }

  // The name is one of the four (refuse_bad_sink_keys).
  s.accretion = scheme == "none"        ? AccretionScheme::none
                : scheme == "bondi"     ? AccretionScheme::bondi
                : scheme == "threshold" ? AccretionScheme::threshold
                                        : AccretionScheme::flux;
  const auto feedback = trim_right(s.feedback_scheme);
  s.agn_feedback = feedback == "energy"     ? AgnFeedback::energy
                   : feedback == "momentum" ? AgnFeedback::momentum
                                            : AgnFeedback::other;
  // The opening of the feedback cone, degrees: above 0 so that the momentum
  // per unit solid angle stays finite, at most a full sphere.
  s.cone_opening = std::clamp(s.cone_opening, double(std::numeric_limits<float>::min()), 180.0);

  // Cosmological runs give d_sink in code units as read.
  if (forming && !a.cosmo) {
    const int given = (s.n_sink > 0.0) + (s.rho_sink > 0.0) + (s.d_sink > 0.0);
    if (s.d_sink > 0.0 && s.n_sink < 0.0 && s.rho_sink < 0.0) {
      log(free_line("Found d_sink! Assuming code units"));
    } else if (s.rho_sink > 0.0 && s.n_sink < 0.0 && s.d_sink < 0.0) {
      log(free_line("Found rho_sink! Assuming g/cc"));
      s.d_sink = s.rho_sink / scale_d;
    } else if (s.n_sink > 0.0 && s.rho_sink < 0.0 && s.d_sink < 0.0) {
      log(free_line("Found n_sink! Assuming H/cc"));
      s.d_sink = s.n_sink / scale_nH;
    } else if (given >= 2) {
      stop_with({"Use n_sink [H/cc] OR rho_sink [g/cc] OR d_sink [code_units]"});
    } else {
      // Jeans length of isothermal gas at t2_star resolved by 4 finest cells.
      log(free_line("Trying to setting sink threshold such that jeans length at "));
      log(free_line("max resolution is resolved by 4 cells, assuming isothermal gas"));
      // A negative temperature would give a negative threshold that every
      // cell exceeds, so it is refused like a missing one.
      if (!(physics_parameters.t2_star > 0.0))
        stop_with({"No value for T2_star given. Do not know what to do..."});
      const double dx_min = a.boxlen / double(a.icoarse_max - a.icoarse_min + 1) * std::pow(0.5, a.nlevelmax);
      s.d_sink = (physics_parameters.t2_star / scale_T2) * double(3.14159f) * 0.0625 / (dx_min * dx_min);
      log(free_line("d_sink = ", s.d_sink));
      log(free_line("rho_sink = ", s.d_sink * scale_d));
      log(free_line("n_sink = ", s.d_sink * scale_nH));
    }
  }

  // Cosmological runs have no time unit yet; sink creation sets the rate.
  if (!a.cosmo) set_cont_speed();

  if (s.c_acc < 0.0) s.c_acc = 0.75;

  if ((a.nx == 1 || a.ny == 1 || a.nz == 1) && s.mass_sink_direct_force >= 0.0) {
    log(free_line("periodic boundaries in combination with "));
    log(free_line("direct force sinks are not treated accurately...."));
  }
  if (s.mass_sink_direct_force < 0.0) s.mass_sink_direct_force = std::numeric_limits<double>::max();
}

}  // namespace korvel
