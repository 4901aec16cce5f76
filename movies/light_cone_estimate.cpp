// Light cone at start-up: what a cone will write (particle images, bytes of
// files) and walk (box copies times batches of particles) over the run,
// checked before the first step; the warning for a cone written from far
// away.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/timer.hpp"
#include "cooling/cooling_model.hpp"
#include "movies/light_cone.hpp"
#include "particles/pm_commons.hpp"
#include "util/constants.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

constexpr double deg2rad = constants::deg_to_rad;

// hexp = (da/dtau)/a = a^2 E(a) in units of H0.
double hexp_of(double a, const ConeCosmology& c) {
  return a * a * hsurh0(1.0 / a - 1.0, c.omega0, c.omegal, c.omegar);
}

// Super-comoving time from ln a = u1 to u2, the integral of du / hexp:
// Simpson's rule on 32 intervals, far below the 0.1% of cone_step_pad over
// the steps of about 0.1 in ln a it measures (the integrand is smooth).
double tau_between(double u1, double u2, const ConeCosmology& c) {
  constexpr int n = 32;
  const double h = (u2 - u1) / n;
  double s = 1.0 / hexp_of(std::exp(u1), c) + 1.0 / hexp_of(std::exp(u2), c);
  for (int i = 1; i < n; ++i) s += (i % 2 ? 4.0 : 2.0) / hexp_of(std::exp(u1 + i * h), c);
  return s * h / 3.0;
}

// Root of a monotone f that is negative at u_in, looked for on the side of
// u_in + first: the distance from u_in doubles until f >= 0 (up to 50), then
// bisection; returns the end of the last bracket where f >= 0.
template <class F>
double bracket_root(double u_in, double first, F&& f) {
  double inner = u_in, outer = u_in + first;
  while (f(outer) < 0.0 && std::abs(outer - u_in) < 50.0) {
    inner = outer;
    outer = u_in + 2.0 * (outer - u_in);
  }
  for (int it = 0; it < 60; ++it) {
    const double mid = 0.5 * (inner + outer);
    (f(mid) < 0.0 ? inner : outer) = mid;
  }
  return outer;
}

double step_limit(double a, const ConeCosmology& c) { return cone_step_pad * double(0.1f) / hexp_of(a, c); }

}  // namespace

double cone_longest_step_end(double a, const ConeCosmology& c) {
  // The time from a grows with the end; the end lies beyond 0.1 in ln a
  // because hexp grows with a.
  const double u = std::log(a), limit = step_limit(a, c);
  return std::exp(bracket_root(u, 0.1, [&](double v) { return tau_between(u, v, c) - limit; }));
}

double cone_longest_step_start(double a, const ConeCosmology& c) {
  // A later start shortens the time to a by dt and the start's limit by at
  // most 0.1 * (d ln hexp / d ln a) <= 0.2 of dt, so the excess falls
  // monotonically as the start nears a; the side returned is the earlier.
  const double u = std::log(a);
  return std::exp(bracket_root(u, -0.1, [&](double v) { return tau_between(v, u, c) - step_limit(std::exp(v), c); }));
}

std::vector<ConeShellEdges> cone_run_shells(double zmax_cone, double aexp, std::int64_t nstep, double aexp_end,
                                            std::span<const double> aout, std::int32_t foutput,
                                            std::int32_t nstepmax, const ConeCosmology& c) {
  constexpr double tol = 1e-8;  // of the snapshot test at an output time
  std::vector<ConeShellEdges> shells;
  std::size_t next = 0;  // the next output ahead
  while (next < aout.size() && aexp >= aout[next] - tol) ++next;
  double a = aexp;
  double a_out = aexp;  // the last output passed, or the start: no step begins before it
  std::int64_t n = nstep;
  // Each step grows ln a by 0.1 at least, or lands on an output; a
  // cosmology without a positive expansion rate has no steps to count.
  while (a < aexp_end && n < nstepmax && std::isfinite(step_limit(a, c)) && step_limit(a, c) > 0.0) {
    // 1. The longest coarse step, cut at the next output.
    double a_next = cone_longest_step_end(a, c);
    const bool at_output = next < aout.size() && a_next >= aout[next] - tol;
    if (at_output) a_next = aout[next];
    if (!(a_next > a)) break;
    a = a_next;
    n += 1;
    // 2. The snapshot test of the next coarse step; its shell is the step
    // just made, at most the longest step that ends here.
    if ((at_output || n % foutput == 0) && n > 1) {
      const double a_far = std::max(a_out, cone_longest_step_start(a, c));
      const ConeShellEdges s{1.0 / a - 1.0, std::min(zmax_cone, 1.0 / a_far - 1.0)};
      if (s.z_near < s.z_far) shells.push_back(s);
    }
    if (at_output) {
      a_out = a;
      while (next < aout.size() && a >= aout[next] - tol) ++next;
    }
  }
  return shells;
}

double cone_walk_copies(std::span<const ConeShellEdges> shells, double thetay, double thetaz, const ConeCosmology& c,
                        double lbox) {
  const double observer[3] = {lbox / 2.0, lbox / 2.0, lbox / 2.0};
  double copies = 0.0;
  for (const ConeShellEdges& s : shells)
    copies += cone_shell(s.z_near, s.z_far, c, lbox, observer, thetay, thetaz, cone_axis_theta, cone_axis_phi).copies;
  return copies;
}

double cone_solid_angle(double thetay, double thetaz) {
  // The selection keeps |y'/x'| <= tan(thetay), |z'/x'| <= tan(thetaz) for
  // x' > 0: the half angles are atan of those tangents, and a negative
  // tangent keeps nothing.
  const double ty = std::tan(thetay * deg2rad), tz = std::tan(thetaz * deg2rad);
  if (!(ty >= 0.0 && tz >= 0.0)) return 0.0;
  // sin(atan t) = t / sqrt(1 + t^2), 1 for an infinite tangent.
  auto sin_atan = [](double t) { return std::isinf(t) ? 1.0 : t / std::sqrt(1.0 + t * t); };
  return 4.0 * std::asin(std::min(1.0, sin_atan(ty) * sin_atan(tz)));
}

ConeEstimate cone_estimate(double zmax_cone, double thetay, double thetaz, double aexp_start, double aexp_end,
                           const ConeCosmology& c, double lbox, double nparttot, int ncpu) {
  ConeEstimate e;
  // No shell lies beyond the start or zmax_cone, nor closer than the end
  // (a run that goes past a = 1 reaches the observer).
  e.z_far = std::min(zmax_cone, 1.0 / aexp_start - 1.0);
  e.z_near = std::max(1.0 / aexp_end - 1.0, 0.0);
  if (!(e.z_far > e.z_near) || !(lbox > 0.0) || !(nparttot > 0.0)) return e;
  const double d1 = coord_distance(e.z_near, c), d2 = coord_distance(e.z_far, c);
  const double volume = cone_solid_angle(thetay, thetaz) * (d2 * d2 * d2 - d1 * d1 * d1) / 3.0;
  e.images = nparttot / (lbox * lbox * lbox) * volume;
  if (!(e.images > 0.0)) return e;
  // Shared by the processes, each file with its header and a last chunk
  // that is not full.
  e.bytes = std::max(ncpu, 1) * cone_file_bytes(e.images / std::max(ncpu, 1));
  return e;
}

std::string cone_reach_text(double zmax_cone, double aexp, const ConeCosmology& c, double lbox) {
  const double zstart = 1.0 / aexp - 1.0;
  if (!(zmax_cone > zstart && zstart > 0.0) || !cone_flat(c) || !(lbox > 0.0)) return {};
  const double reach = coord_distance(zstart, c) / lbox;
  if (!(reach > cone_reach_warning)) return {};
  return "Warning: zmax_cone = " + real_text(zmax_cone) + " is beyond the starting redshift " + real_text(zstart) +
         ": the light cone is written from the first step on, " + real_text(reach) +
         " box lengths from the observer, and its files can grow very large";
}

void announce_cone() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  if (!p.lightcone) return;
  // Without cosmology the universe does not expand and no shell is ever
  // crossed.
  if (!p.cosmo) {
    log(free_line("Warning: lightcone without cosmo: no light cone is written"));
    return;
  }
  // The run's own start (aexp_ini, kept in the mesh files), not a restart's
  // snapshot: a restart warns where the run did, with the redshift it printed.
  const std::string text = cone_reach_text(p.zmax_cone, a.aexp_ini, init_cosmo_cone(a.omega_m, a.omega_l, a.h0 / 100.0),
                                           a.boxlen_ini / (a.h0 / 100.0));
  if (!text.empty()) log(free_line(text));
}

void check_cone_size() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& q = pm_commons;
  if (!p.lightcone || !p.cosmo) return;
  const std::int64_t nparttot = allreduce(std::int64_t(p.pic ? q.npart : 0), MPI_SUM);
  // The run ends at its last output expansion factor, or goes on to a = 1.
  const double aexp_end = std::min(p.aout(p.noutput), 1.0);
  const double hubin = a.h0 / 100.0;
  const ConeCosmology cosmo = init_cosmo_cone(a.omega_m, a.omega_l, hubin);
  const double lbox = a.boxlen_ini / hubin;
  const ConeEstimate e = cone_estimate(p.zmax_cone, p.thetay_cone, p.thetaz_cone, a.aexp, aexp_end, cosmo, lbox,
                                       static_cast<double>(nparttot), a.ncpu);
  const std::string keys = "zmax_cone = " + real_text(p.zmax_cone) + ", thetay_cone = " + real_text(p.thetay_cone) +
                           ", thetaz_cone = " + real_text(p.thetaz_cone);
  const std::string cost = real_text(e.images) + " particle images, " + real_text(e.bytes) + " bytes of cone files";
  log(free_line("Light cone estimate: " + cost + " from z = " + real_text(e.z_far) + " to z = " + real_text(e.z_near) +
                " (" + keys + ")"));
  // Every batch of particles on a process steps through every box copy of
  // every shell.
  const std::int64_t batches = allreduce(std::int64_t(p.pic ? (q.npart + nvector - 1) / nvector : 0), MPI_MAX);
  const std::vector<ConeShellEdges> shells =
      cone_run_shells(p.zmax_cone, a.aexp, a.nstep_coarse, aexp_end, std::span<const double>(&p.aout(1), p.noutput),
                      p.foutput, p.nstepmax, cosmo);
  const double copies = cone_walk_copies(shells, p.thetay_cone, p.thetaz_cone, cosmo, lbox);
  const double walk = copies * static_cast<double>(batches);
  const std::string walked = real_text(copies) + " box copies over " + std::to_string(shells.size()) + " shells";
  log(free_line("Light cone walk: " + walked + ", " + std::to_string(batches) +
                " batches of particles on the busiest process"));
  // The files are written relative to the working directory; process 1
  // looks at its file system, so every process decides alike.
  double free_bytes = -1.0;
  if (a.myid == 1) {
    std::error_code ec;
    const auto space = std::filesystem::space(".", ec);
    if (!ec) free_bytes = static_cast<double>(space.available);
  }
  MPI_Bcast(&free_bytes, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  std::vector<std::string> errors;
  if (free_bytes >= 0.0 && e.bytes > free_bytes)
    errors.insert(errors.end(),
                  {"Error: the light cone of " + keys + " would write about " + cost + ",",
                   "more than the " + real_text(free_bytes) + " bytes free in the file system of the working directory;",
                   "a smaller zmax_cone, thetay_cone or thetaz_cone writes fewer"});
  if (walk > cone_walk_limit)
    errors.insert(errors.end(),
                  {"Error: the light cone of " + keys + " would walk " + walked + ",",
                   "for each of " + std::to_string(batches) + " batches of particles on a process: " +
                       real_text(walk) + " batch copies, more than the " + real_text(cone_walk_limit) +
                       " one process walks in about an hour;",
                   "a smaller zmax_cone, thetay_cone or thetaz_cone walks fewer copies, more processes fewer batches"});
  if (!errors.empty()) stop_with(errors);
}

}  // namespace korvel
