/*
 * Checks particles read on restart and refuses bad input. motion_fault tests position, velocity
 * and mass in that order. particle_fault adds checks on birth time, level range and the sign rules
 * for identities, and prefixes the particle's slot and identity to the message. refuse_input logs
 * a fault with its file and process, then calls abort_run. check_unique_identities routes every
 * positive identity to one owner process with two all-to-all exchanges and aborts on the first
 * repeat. Every process must call it at the same point.
 */
#include "pm/particle_checks.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "pm/sink_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// A real in a message, without padding.
std::string real_text(double x) {
  // The ES12.5 edit gives a right-justified field, and the substr strips its leading blanks.
  const std::string s = fformat("(ES12.5)", x);
  return s.substr(s.find_first_not_of(' '));
}

}  // namespace

// Converts x to mesh units (x / scale plus the skip offset of axis d, 1-based) and accepts the
// closed range 0..xbound. For example, with scale 2, skip 0 and xbound 1, x = 2 maps to 1 and is
// inside, while x = 2.2 maps to 1.1 and is outside. A NaN fails both comparisons.
bool inside_box(double x, int d) {
  const ParticleGeometry g = particle_geometry();
  const double v = x / g.scale + g.skip_loc[d - 1];
  return v >= 0.0 && v <= g.xbound[d - 1];
}

// Returns the first fault as a message fragment, or an empty string. Only the first ndim axes are
// tested for position and velocity.
std::string motion_fault(const double (&x)[3], const double (&v)[3], double m) {
  const char axis[3] = {'x', 'y', 'z'};
  for (int d = 1; d <= ndim; ++d)
    if (!inside_box(x[d - 1], d)) return std::string("lies outside the box: ") + axis[d - 1] + " = " + real_text(x[d - 1]);
  for (int d = 1; d <= ndim; ++d)
    if (!std::isfinite(v[d - 1])) return std::string("has velocity v") + axis[d - 1] + " = " + real_text(v[d - 1]);
  // The negated form rejects NaN as well as zero and negative mass.
  if (!(std::isfinite(m) && m > 0.0)) return "has mass " + real_text(m) + ", not above 0";
  return {};
}

// Returns the whole message for slot i, or an empty string when the particle passes every check.
std::string particle_fault(std::int32_t i) {
  const auto& p = amr_parameters;
  const auto& q = pm_commons;
  const std::string who = "Particle " + std::to_string(i) + " (identity " + std::to_string(q.idp(i)) + ")";
  const double x[3] = {q.xp(i, 1), q.xp(i, 2), q.xp(i, 3)}, v[3] = {q.vp(i, 1), q.vp(i, 2), q.vp(i, 3)};
  // Clouds carry minus their sink's number; debris of kinetic feedback
  // (runs without sinks) minus a star count and a birth time. Only the inner
  // part of an ordinary sink's cloud carries mass.
  const std::int32_t id = q.idp(i);
  // Identity -k counts as a cloud only in runs with sinks and only when k <= nsink. With nsink 5,
  // identity -3 is a cloud and -7 is not.
  const bool cloud = p.sink && id < 0 && -static_cast<std::int64_t>(id) <= sink_commons.nsink;
  // A cloud of zero mass is checked as if its mass were 1, so massless outer cloud particles pass.
  // Every other particle needs positive mass.
  const std::string motion = motion_fault(x, v, cloud && q.mp(i) == 0.0 ? 1.0 : q.mp(i));
  if (!motion.empty()) return who + " " + motion;
  // Without the birth-time array, every birth time counts as 0.
  const double tp = q.tp.empty() ? 0.0 : q.tp(i);
  if (!std::isfinite(tp)) return who + " has birth time " + real_text(tp);
  if (q.levelp(i) < p.levelmin || q.levelp(i) > p.nlevelmax)
    return who + " has level " + std::to_string(q.levelp(i)) + ", outside levelmin..levelmax = " +
           std::to_string(p.levelmin) + ".." + std::to_string(p.nlevelmax);
  // Debris requires a run without sinks, a non-positive identity and a nonzero birth time.
  const bool debris = !p.sink && id <= 0 && tp != 0.0;
  // A non-positive identity must be a cloud or debris. Positive identities always pass here.
  if (id <= 0 && !cloud && !debris) return who + " has an identity that no particle of a run holds";
  return {};
}

// Every process that calls this logs the message and the file name, then calls abort_run.
void refuse_input(const std::string& what, const std::string& name) {
  log_all(free_line(what));
  log_all(free_line("Found in file " + name + " by process " + std::to_string(amr_commons.myid)));
  abort_run();
}

// Collective. file_of maps a process number (1..ncpu) to the file that process read and is used
// only in the message. Identities of 0 or less are not checked.
void check_unique_identities(const std::function<std::string(std::int32_t)>& file_of) {
  const auto& a = amr_commons;
  const auto& q = pm_commons;
  const int ncpu = a.ncpu;
  // Identity k is checked by process mod(k, ncpu) + 1, which gathers every
  // copy of it.
  std::vector<int> scount(ncpu, 0), rcount(ncpu, 0), sdisp(ncpu, 0), rdisp(ncpu, 0);
  // Identity k goes to bucket k mod ncpu. For example, with ncpu 4, identity 10 goes to bucket 2,
  // which is process 3.
  for (std::int32_t i = 1; i <= q.npart; ++i)
    if (q.idp(i) > 0) ++scount[q.idp(i) % ncpu];
  // An exclusive prefix sum gives each bucket's start in out. Counts 3, 0, 2 give displacements 0,
  // 3, 3.
  for (int k = 1; k < ncpu; ++k) sdisp[k] = sdisp[k - 1] + scount[k - 1];
  std::vector<std::int32_t> out(static_cast<std::size_t>(sdisp[ncpu - 1] + scount[ncpu - 1]));
  // fill is a per-bucket cursor, so out is grouped by destination in the layout sdisp describes.
  std::vector<int> fill = sdisp;
  for (std::int32_t i = 1; i <= q.npart; ++i)
    if (q.idp(i) > 0) out[fill[q.idp(i) % ncpu]++] = q.idp(i);
  // Counts are exchanged first so each process can size its receive buffer and displacements.
  MPI_Alltoall(scount.data(), 1, MPI_INT, rcount.data(), 1, MPI_INT, MPI_COMM_WORLD);
  for (int k = 1; k < ncpu; ++k) rdisp[k] = rdisp[k - 1] + rcount[k - 1];
  std::vector<std::int32_t> in(static_cast<std::size_t>(rdisp[ncpu - 1] + rcount[ncpu - 1]));
  MPI_Alltoallv(out.data(), scount.data(), sdisp.data(), MPI_INT32_T, in.data(), rcount.data(), rdisp.data(),
                MPI_INT32_T, MPI_COMM_WORLD);
  // (identity, sending process), sorted: a repeat sits next to its twin.
  std::vector<std::pair<std::int32_t, std::int32_t>> got;
  got.reserve(in.size());
  // Entries from rdisp[k] to rdisp[k] + rcount[k] came from process k + 1, which becomes their
  // sender tag.
  for (int k = 0; k < ncpu; ++k)
    for (int j = rdisp[k]; j < rdisp[k] + rcount[k]; ++j) got.emplace_back(in[j], k + 1);
  // Pairs sort by identity, then by sender.
  std::sort(got.begin(), got.end());
  for (std::size_t j = 1; j < got.size(); ++j)
    if (got[j].first == got[j - 1].first) {
      // When both copies came from one process, the message names its file once.
      const std::string f1 = file_of(got[j - 1].second), f2 = file_of(got[j].second);
      log_all(free_line("Identity " + std::to_string(got[j].first) + " is held by two particles, in " + f1 +
                        (f2 != f1 ? " and in " + f2 : std::string())));
      log_all(free_line("Found by process " + std::to_string(a.myid)));
      abort_run();
    }
}

}  // namespace korvel
