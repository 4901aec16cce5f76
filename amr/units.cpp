/*
 * Turns the run's settings into cgs scale factors and other code-unit quantities, switching
 * between fixed units and cosmological ones that depend on the current expansion factor. units
 * builds length, time and density first and derives velocity, temperature and hydrogen density
 * from them; light_speed_code reuses it. title and process_file_name build per-process file names,
 * and getpropertime interpolates the Friedmann tables.
 */
#include "amr/units.hpp"

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "util/constants.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

void units(double& scale_l, double& scale_t, double& scale_d, double& scale_v, double& scale_nH,
           double& scale_T2) {
  const auto& a = amr_commons;
  if (amr_parameters.cosmo) {
    const double h = a.h0 / 100.0;
    // Mean matter density at expansion factor a: omega_m times the critical density for h, diluted
    // by a^3.
    scale_d = a.omega_m * constants::critical_density_h1 * (h * h) / (a.aexp * a.aexp * a.aexp);
    scale_t = time_scale(a.aexp);
    scale_l = a.aexp * a.boxlen_ini * constants::megaparsec / h;
  } else {
    scale_d = a.units_density;
    scale_t = a.units_time;
    scale_l = a.units_length;
  }
  scale_v = scale_l / scale_t;
  scale_T2 = scale_v * scale_v * constants::hydrogen_mass / constants::boltzmann;
  scale_nH = constants::hydrogen_mass_fraction / constants::hydrogen_mass * scale_d;
}

double time_scale(double aexp) {
  const auto& a = amr_commons;
  if (!amr_parameters.cosmo) return a.units_time;
  // h0 * 1e5 / megaparsec turns H0 from km/s/Mpc into 1/s; the time unit grows as a^2 over that
  // rate.
  return aexp * aexp / (a.h0 * 1e5 / constants::megaparsec);
}

double light_speed_code() {
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  return constants::speed_of_light / scale_v;
}

std::string title(std::int32_t n) {
  if (n < 0) {
    log_all("title: negative number " + std::to_string(n) + " has no file-name text");
    abort_run();
  }
  std::string s = std::to_string(n);
  // Example: 12 gives "00012", while 123456 keeps all six digits.
  if (s.size() < 5) s.insert(0, 5 - s.size(), '0');
  return s;
}

double star_density_threshold(double n_star, double del_star) {
  const auto& a = amr_commons;
  if (!amr_parameters.cosmo) return n_star;
  const double hh = a.h0 / 100.0;
  // The cosmological floor is del_star times the mean baryon density at the current a, converted
  // to hydrogen atoms per cm^3 by X over the hydrogen mass.
  return std::max(n_star, del_star * a.omega_b * constants::critical_density_h1 * (hh * hh) /
                                std::pow(a.aexp, 3) * constants::hydrogen_mass_fraction / constants::hydrogen_mass);
}

double gravity_constant(double three_over_8pi) {
  const auto& a = amr_commons;
  return amr_parameters.cosmo ? three_over_8pi * a.omega_m * a.aexp : 1.0;
}

void getpropertime(double tau, double& tproper) {
  if (!amr_parameters.cosmo || tau == 0.0) {
    tproper = tau;
    return;
  }
  const auto& a = amr_commons;
  // The scan stops at the first entry not above tau, or at n_frw when none is, so i >= 1 always
  // leaves i - 1 a valid index.
  std::int32_t i = 1;
  while (i < a.n_frw && a.tau_frw(i) > tau) ++i;
  // Linear in tau on the pair (i-1, i); before the table's start this
  // extrapolates from its last pair.
  tproper = a.t_frw(i) * (tau - a.tau_frw(i - 1)) / (a.tau_frw(i) - a.tau_frw(i - 1)) +
            a.t_frw(i - 1) * (tau - a.tau_frw(i)) / (a.tau_frw(i - 1) - a.tau_frw(i));
}

}  // namespace korvel

namespace korvel {

std::string process_file_name(const std::string& stem) {
  std::string name = stem;
  // An all-blank stem makes find_last_not_of return npos, and npos + 1 wraps to 0, erasing it all.
  // Example: "out_ " on process 3 gives "out_00003".
  name.erase(name.find_last_not_of(' ') + 1);
  return name + title(amr_commons.myid);
}

}  // namespace korvel
