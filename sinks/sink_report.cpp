// The sink report of process 1, sorted by mass, most massive first.
#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/sort.hpp"
#include "amr/units.hpp"
#include "particles/pm_parameters.hpp"
#include "sinks/sink_accretion.hpp"
#include "sinks/sink_commons.hpp"
#include "util/constants.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel {

// Writes only on process 1 and only when there are sinks. With smbh on, each call prints a
// black-hole table of at most eleven rows and then returns. Otherwise a full star-sink table is
// printed, but only on coarse steps that are multiples of ncontrol.
void print_sink_properties() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& s = sink_commons;
  if (a.myid != 1 || s.nsink < 1) return;
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  // Factor from code mass to solar masses, applied to every mass column below.
  const double msun = scale_d * scale_l * scale_l * scale_l / constants::solar_mass;
  const std::int32_t n = s.nsink;

  // Ascending sort of the masses; rows from the last position down.
  for (std::int32_t i = 1; i <= n; ++i) s.xmsink(i) = s.msink(i);
  // idsink_sort(k) holds the list index of the k-th smallest mass, and that index is used for
  // every other per-sink array.
  quick_sort_dp(s.xmsink, s.idsink_sort, n);

  if (physics_parameters.smbh) {
    const std::string rule = fformat("(' " + std::string(92, '=') + "')");
    // Code mass per code time to solar masses per year.
    const double rate = scale_d * scale_l * scale_l * scale_l / scale_t / constants::solar_mass_per_year;
    log(free_line("Number of sink = ", n));
    log(rule);
    log(fformat("(' Id     Mass(Msol) Bondi(Msol/yr)   Edd(Msol/yr)              x              y              z')"));
    log(rule);
    // For example, n = 20 prints positions 20 down to 10, eleven rows. For n <= 11, last is 1 and
    // every sink is shown.
    const std::int32_t last = std::max(1, n - 10);
    for (std::int32_t k = n; k >= last; --k) {
      const std::int32_t i = s.idsink_sort(k);
      log(fformat("(I3,10(1X,1PE14.7))", s.idsink(i), s.msink(i) * msun, s.dmbhoverdt(i) * rate,
                  s.dmedoverdt(i) * rate, s.xsink(i, 1), s.xsink(i, 2), s.xsink(i, 3), s.delta_mass(i) * msun));
    }
    log(rule);
    if (pm_parameters.verbose_agn) {
      log(fformat("(' Id     rho(H/cc)  rho_inf(H/cc) Mgas(Msol) cs(km/s) rBondi(pc)')"));
      log(fformat("(' vgas(km/s):  x   y   z     vsink(km/s):  x   y   z')"));
      log(rule);
      const double kms = scale_v / 1e5, pc = scale_l / double(3.086e18f);
      for (std::int32_t k = n; k >= last; --k) {
        const std::int32_t i = s.idsink_sort(k);
        // The gas mass is the density times volume_gas, and the radius column is the square root
        // of r2.
        log(fformat("(I3,12(1X,1PE14.7))", s.idsink(i), s.rho_gas(i) * scale_nH, s.rho_inf(i) * scale_nH,
                    s.rho_gas(i) * s.volume_gas(i) * msun, std::sqrt(s.c2sink(i)) * kms, std::sqrt(s.r2(i)) * pc));
        log(fformat("(6(1X,1PE14.7))", s.vel_gas(i, 1) * kms, s.vel_gas(i, 2) * kms, s.vel_gas(i, 3) * kms,
                    s.vsink(i, 1) * kms, s.vsink(i, 2) * kms, s.vsink(i, 3) * kms));
      }
      log(rule);
    }
    return;
  }

  // For example, ncontrol = 10 prints at coarse steps 0, 10, 20, and so on. Other steps print
  // nothing.
  if (a.nstep_coarse % p.ncontrol != 0) return;
  double mtot = 0.0;
  for (std::int32_t i = 1; i <= n; ++i) mtot += s.msink(i);
  log(free_line("Number of sink = ", n));
  log(free_line("Total mass in sink = ", mtot * msun));
  log(free_line("simulation time = ", a.t));
  const std::string rule = fformat("(' " + std::string(129, '=') + "')");
  log(rule);
  log(fformat("('   Id     M[Msol]          x             y             z            vx            vy            vz"
              "    acc rate[Msol/y]     age[yr]')"));
  log(rule);
  // Dividing by scale_t gives a rate per second, and the day, hour and second factors raise it to
  // a rate per year.
  const double rate = scale_d * scale_l * scale_l * scale_l / constants::solar_mass / scale_t * constants::days_per_year *
                      constants::hours_per_day * constants::seconds_per_hour;
  for (std::int32_t k = n; k >= 1; --k) {
    const std::int32_t i = s.idsink_sort(k);
    // The age is t - tsink in code time, turned into seconds by scale_t and then into years by
    // julian_year.
    log(fformat("(I5,9(2X,E12.5))", s.idsink(i), s.msink(i) * msun, s.xsink(i, 1), s.xsink(i, 2), s.xsink(i, 3),
                s.vsink(i, 1), s.vsink(i, 2), s.vsink(i, 3), s.dmsink_overdt(i) * rate,
                (a.t - s.tsink(i)) * scale_t / constants::julian_year));
  }
  log(rule);
}

}  // namespace korvel
