#include "particles/particle_checks.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/timer.hpp"
#include "amr/units.hpp"
#include "particles/particle_kinds.hpp"
#include "particles/particle_tree.hpp"
#include "particles/pm_commons.hpp"
#include "util/constants.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

bool inside_box(double x, int d) {
  const ParticleGeometry g = particle_geometry();
  const double v = x / g.scale + g.skip_loc[d - 1];
  return v >= 0.0 && v <= g.xbound[d - 1];
}

std::string motion_fault(const double (&x)[3], const double (&v)[3], double m) {
  const char axis[3] = {'x', 'y', 'z'};
  for (int d = 1; d <= ndim; ++d)
    if (!inside_box(x[d - 1], d)) return std::string("lies outside the box: ") + axis[d - 1] + " = " + real_text(x[d - 1]);
  for (int d = 1; d <= ndim; ++d)
    if (!std::isfinite(v[d - 1])) return std::string("has velocity v") + axis[d - 1] + " = " + real_text(v[d - 1]);
  if (!(std::isfinite(m) && m > 0.0)) return "has mass " + real_text(m) + ", not above 0";
  return {};
}

double schwarzschild_mass_bound() {
  const double c = light_speed_code();
  const double g = gravity_constant(constants::three_over_8pi_single_pi);
  return 0.5 * c * c * amr_parameters.boxlen / g;
}

std::string mass_bound_fault(double m) {
  const double mmax = schwarzschild_mass_bound();
  if (!(m > mmax)) return {};
  return "a mass of " + real_text(m) + ", above " + real_text(mmax) +
         ", the mass whose Schwarzschild radius 2 G m / c^2 is the box size";
}

namespace {

// The birth times a star or a debris particle of the snapshot being read can
// carry, in the time the particle file holds: from the start of the run to
// the time of the snapshot. Files hold proper times when the run keeps them
// and converts none.
struct BirthRange {
  double earliest, latest;
};
BirthRange birth_range() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const bool proper = p.cosmo && p.use_proper_time && !p.convert_birth_times;
  return {run_start_time(proper), proper ? a.texp : a.t};
}

}  // namespace

double run_start_time(bool proper) {
  const auto& a = amr_commons;
  if (!amr_parameters.cosmo) return 0.0;
  if (a.tau_frw.empty()) return -std::numeric_limits<double>::infinity();
  return proper ? a.t_frw(a.n_frw) : a.tau_frw(a.n_frw);
}

std::string particle_fault(std::int32_t i) {
  const auto& p = amr_parameters;
  const auto& q = pm_commons;
  const std::string who = "Particle " + std::to_string(i) + " (identity " + std::to_string(q.idp(i)) + ")";
  const double x[3] = {q.xp(i, 1), q.xp(i, 2), q.xp(i, 3)}, v[3] = {q.vp(i, 1), q.vp(i, 2), q.vp(i, 3)};
  // Clouds carry minus their sink's number; only the inner part of an
  // ordinary sink's cloud carries mass.
  const std::int32_t id = q.idp(i);
  const bool cloud = is_cloud(i) && -static_cast<std::int64_t>(id) <= q.nsink_file;
  const std::string motion = motion_fault(x, v, cloud && q.mp(i) == 0.0 ? 1.0 : q.mp(i));
  if (!motion.empty()) return who + " " + motion;
  // Heavier than this, a particle of any kind wrecks the gravity solve.
  const std::string heavy = mass_bound_fault(q.mp(i));
  if (!heavy.empty()) return who + " has " + heavy;
  const double tp = birth_time(i);
  if (!std::isfinite(tp)) return who + " has birth time " + real_text(tp);
  if (q.levelp(i) < p.levelmin || q.levelp(i) > p.nlevelmax)
    return who + " has level " + std::to_string(q.levelp(i)) + ", outside levelmin..levelmax = " +
           std::to_string(p.levelmin) + ".." + std::to_string(p.nlevelmax);
  // Dark matter keeps any identity its initial conditions gave it; in a run
  // with sinks a negative one names a sink, and a birth time with identity 0
  // is neither a star's nor a cloud's.
  if (!cloud && !is_dark_matter(i) && !is_star(i) && !is_debris(i))
    return who + " has an identity that no particle of a run holds";
  // Stars are numbered 1..nstar_tot in the order of their birth.
  if (is_star(i) && id > q.nstar_tot)
    return who + " is a star with an identity above the count of stars formed, nstar_tot = " +
           std::to_string(q.nstar_tot);
  if (is_star(i) || is_debris(i)) {
    const BirthRange r = birth_range();
    if (tp > r.latest + birth_margin * std::fabs(r.latest))
      return who + " has birth time " + real_text(tp) + ", after the time of the snapshot, " + real_text(r.latest);
    if (tp < r.earliest - birth_margin * std::fabs(r.earliest))
      return who + " has birth time " + real_text(tp) + ", before the start of the run, " + real_text(r.earliest);
  }
  return {};
}

void refuse_input_together(const std::string& what, const std::string& name) {
  stop_if_found(what.empty() ? what
                             : free_line(what) + "\n" +
                                   free_line("Found in file " + name + " by process " +
                                             std::to_string(amr_commons.myid)));
}

void refuse_input_everywhere(const std::string& what, const std::string& name) {
  log(free_line(what));
  log(free_line("Found in file " + name + " by process " + std::to_string(amr_commons.myid)));
  clean_stop(STOP_ERROR);
}

void check_unique_identities(const std::function<std::string(std::int32_t)>& file_of) {
  const auto& a = amr_commons;
  const auto& q = pm_commons;
  const int ncpu = a.ncpu;
  // Dark matter and stars are numbered apart: a star and a dark-matter
  // particle may share an identity, two of one kind may not. Every cloud of
  // a sink carries minus its number and debris minus a star count, so those
  // kinds repeat identities by construction.
  enum : std::int32_t { unchecked = 0, dark_matter = 1, star = 2 };
  auto kind_of = [](std::int32_t i) -> std::int32_t {
    return is_star(i) ? star : is_dark_matter(i) ? dark_matter : unchecked;
  };
  // Identity k is checked by process mod(k, ncpu) + 1 (k taken as unsigned),
  // which gathers every copy of it with its kind.
  auto checker = [&](std::int32_t id) { return static_cast<int>(static_cast<std::uint32_t>(id) % ncpu); };
  std::vector<int> scount(ncpu, 0), rcount(ncpu, 0), sdisp(ncpu, 0), rdisp(ncpu, 0);
  for (std::int32_t i = 1; i <= q.npart; ++i)
    if (kind_of(i) != unchecked) scount[checker(q.idp(i))] += 2;
  for (int k = 1; k < ncpu; ++k) sdisp[k] = sdisp[k - 1] + scount[k - 1];
  std::vector<std::int32_t> out(static_cast<std::size_t>(sdisp[ncpu - 1] + scount[ncpu - 1]));
  std::vector<int> fill = sdisp;
  for (std::int32_t i = 1; i <= q.npart; ++i) {
    const std::int32_t kind = kind_of(i);
    if (kind == unchecked) continue;
    int& at = fill[checker(q.idp(i))];
    out[at++] = kind;
    out[at++] = q.idp(i);
  }
  MPI_Alltoall(scount.data(), 1, MPI_INT, rcount.data(), 1, MPI_INT, MPI_COMM_WORLD);
  for (int k = 1; k < ncpu; ++k) rdisp[k] = rdisp[k - 1] + rcount[k - 1];
  std::vector<std::int32_t> in(static_cast<std::size_t>(rdisp[ncpu - 1] + rcount[ncpu - 1]));
  MPI_Alltoallv(out.data(), scount.data(), sdisp.data(), MPI_INT32_T, in.data(), rcount.data(), rdisp.data(),
                MPI_INT32_T, MPI_COMM_WORLD);
  // (kind, identity, sending process), sorted: a repeat sits next to its
  // twin.
  std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>> got;
  got.reserve(in.size() / 2);
  for (int k = 0; k < ncpu; ++k)
    for (int j = rdisp[k]; j < rdisp[k] + rcount[k]; j += 2) got.emplace_back(in[j], in[j + 1], k + 1);
  std::sort(got.begin(), got.end());
  std::string repeat;
  for (std::size_t j = 1; j < got.size() && repeat.empty(); ++j) {
    const auto& [kind, id, from] = got[j];
    const auto& [kind0, id0, from0] = got[j - 1];
    if (kind != kind0 || id != id0) continue;
    const std::string f1 = file_of(from0), f2 = file_of(from);
    repeat = free_line("Identity " + std::to_string(id) + " is held by two particles, in " + f1 +
                       (f2 != f1 ? " and in " + f2 : std::string())) +
             "\n" + free_line("Found by process " + std::to_string(a.myid));
  }
  // Every process is here: the run ends in order, named once.
  stop_if_found(repeat);
}

}  // namespace korvel
