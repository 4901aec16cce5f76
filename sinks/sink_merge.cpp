// Merging of sinks that come too close, keeping mass, momentum and centre of
// mass: star-forming sinks within the cloud radius (Federrath et al. 2010,
// ApJ 713, 269), black holes within two softening lengths unless a heavy
// pair is unbound (relative speed at or above sqrt(2 G m / r)).
#include "sinks/sink_merge.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "particles/particle_lists.hpp"
#include "particles/pm_parameters.hpp"
#include "sinks/sink_commons.hpp"
#include "util/constants.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel {

namespace {

using Vec3 = std::array<double, 3>;

// Sink j absorbed into sink i < j: mass, centre of mass, momentum and spin
// kept; the earlier birth time and the smaller identity survive. Black holes
// also pool the mass accreted since their last feedback.
void absorb(std::int32_t i, std::int32_t j, bool black_holes) {
  auto& s = sink_commons;
  log(free_line("merged ", s.idsink(j), " to ", s.idsink(i)));
  const double mi = s.msink(i), mj = s.msink(j), m = mi + mj;
  Vec3 xc, vc, xi, xj, vi, vj;
  for (int d = 0; d < 3; ++d) {
    xi[d] = s.xsink(i, d + 1);
    xj[d] = s.xsink(j, d + 1);
    vi[d] = s.vsink(i, d + 1);
    vj[d] = s.vsink(j, d + 1);
    xc[d] = (xj[d] * mj + xi[d] * mi) / m;
    vc[d] = (vj[d] * mj + vi[d] * mi) / m;
  }
  const Vec3 li = cross({xi[0] - xc[0], xi[1] - xc[1], xi[2] - xc[2]}, {vi[0] - vc[0], vi[1] - vc[1], vi[2] - vc[2]});
  const Vec3 lj = cross({xj[0] - xc[0], xj[1] - xc[1], xj[2] - xc[2]}, {vj[0] - vc[0], vj[1] - vc[1], vj[2] - vc[2]});
  for (int d = 1; d <= 3; ++d) {
    s.lsink(i, d) = mi * li[d - 1] + mj * lj[d - 1] + s.lsink(i, d) + s.lsink(j, d);
    s.xsink(i, d) = xc[d - 1];
    s.vsink(i, d) = vc[d - 1];
  }
  s.msink(i) = m;
  if (black_holes) s.delta_mass(i) += s.delta_mass(j);
  s.msink(j) = -10.0;
  s.tsink(i) = std::min(s.tsink(i), s.tsink(j));
  s.idsink(i) = std::min(s.idsink(i), s.idsink(j));
}

double dist2(std::int32_t i, std::int32_t j) {
  const auto& s = sink_commons;
  double r2 = 0.0;
  for (int d = 1; d <= 3; ++d) r2 += (s.xsink(i, d) - s.xsink(j, d)) * (s.xsink(i, d) - s.xsink(j, d));
  return r2;
}

// Absorbed entries (msink < -1) removed; the others keep their order. Every
// per-sink quantity of the list moves with its sink.
void compact(int nmerge) {
  auto& s = sink_commons;
  log(free_line("merged ", nmerge, " sinks"));
  std::int32_t i = 1;
  while (i <= s.nsink) {
    if (!(s.msink(i) < -1.0)) {
      ++i;
      continue;
    }
    const std::int32_t n = s.nsink;
    for (std::int32_t k = i; k < n; ++k) {
      for (int d = 1; d <= 3; ++d) {
        s.xsink(k, d) = s.xsink(k + 1, d);
        s.vsink(k, d) = s.vsink(k + 1, d);
        s.lsink(k, d) = s.lsink(k + 1, d);
      }
      s.msink(k) = s.msink(k + 1);
      s.mseed(k) = s.mseed(k + 1);
      s.new_born(k) = s.new_born(k + 1);
      s.tsink(k) = s.tsink(k + 1);
      s.idsink(k) = s.idsink(k + 1);
      s.delta_mass(k) = s.delta_mass(k + 1);
    }
    for (int d = 1; d <= 3; ++d) s.xsink(n, d) = s.vsink(n, d) = s.lsink(n, d) = 0.0;
    s.msink(n) = s.mseed(n) = s.tsink(n) = s.delta_mass(n) = 0.0;
    s.new_born(n) = 0;
    s.idsink(n) = 0;
    s.nsink = n - 1;
  }
}

}  // namespace

void merge_star_sink() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& pp = pm_parameters;
  auto& s = sink_commons;
  if (s.nsink < 2) return;
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  const double tmerge = pp.merging_timescale * 365.25 * 24.0 * 3600.0 / scale_t;
  const double dx_min = a.scale * std::ldexp(1.0, -p.nlevelmax);
  const double rmerge = pp.ir_cloud * dx_min / a.aexp;
  const double r2 = rmerge * rmerge;
  int nmerge = 0;
  for (std::int32_t i = 1; i <= s.nsink - 1; ++i) {
    if (!(s.msink(i) > -1.0)) continue;
    for (std::int32_t j = i + 1; j <= s.nsink; ++j) {
      const bool young_i = a.t - s.tsink(i) < tmerge, young_j = a.t - s.tsink(j) < tmerge;
      if (!young_i && !young_j) continue;
      const double rr = dist2(i, j);
      const bool close = rr < r2 || (young_i && young_j && rr < 4.0 * r2);
      if (close && s.msink(j) >= 0.0) {
        absorb(i, j, false);
        ++nmerge;
      }
    }
  }
  if (nmerge > 0) compact(nmerge);
}

void merge_smbh_sink() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& pp = pm_parameters;
  auto& s = sink_commons;
  if (s.nsink == 0) return;
  const double dx_min = a.scale * std::ldexp(1.0, -p.nlevelmax);
  s.ssoft = pp.sink_soft * dx_min / a.aexp;
  if (s.nsink == 1) return;
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  const double msun = constants::solar_mass / (scale_l * scale_l * scale_l * scale_d);
  const double factg = gravity_constant(constants::three_over_8pi_single_pi);
  int nmerge = 0;
  for (std::int32_t i = 1; i <= s.nsink - 1; ++i) {
    if (!(s.msink(i) > -1.0)) continue;
    for (std::int32_t j = i + 1; j <= s.nsink; ++j) {
      const double rr = dist2(i, j);
      if (!(rr < 4.0 * s.ssoft * s.ssoft) || !(s.msink(j) > 0.0)) continue;
      const double m = s.msink(i) + s.msink(j);
      if (pp.mass_merger_vel_check_agn > 0.0 && m >= pp.mass_merger_vel_check_agn * msun) {
        double dv2 = 0.0;
        for (int d = 1; d <= 3; ++d) dv2 += (s.vsink(i, d) - s.vsink(j, d)) * (s.vsink(i, d) - s.vsink(j, d));
        if (!(2.0 * factg * m / std::sqrt(rr) > dv2)) continue;
      }
      absorb(i, j, true);
      ++nmerge;
    }
  }
  if (nmerge > 0) compact(nmerge);
}

}  // namespace korvel
