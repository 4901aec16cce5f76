#include "control/run_state_file.hpp"

#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/bisection.hpp"
#include "amr/init_file.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/random.hpp"
#include "amr/timer.hpp"
#include "amr/units.hpp"
#include "control/run_state_keys.hpp"
#include "cooling/cooling_commons.hpp"
#include "movies/movie.hpp"
#include "particles/pm_commons.hpp"
#include "sinks/sink_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/text_file.hpp"

namespace korvel {

using namespace run_state;

namespace {

// Reads and checks the file into k; false when the snapshot has none. A
// damaged file ends the run in order, naming it.
bool load(const std::string& filename, KeptState& k) {
  const SharedTextFile f =
      read_shared_text_file(filename, most_file_bytes(), [&](const std::string& text) { return parse(text, k); });
  stop_if_found(f.fault);
  return f.present;
}

// Whether the run drew the maps of each projection (1..nmov) in the frame
// before the kept frame number, as the movie folders show: process 1 looks,
// every process learns. Only under the run's own frame table, whose frame
// numbers are the run's.
std::vector<bool> projections_drawn(const KeptState& k) {
  std::vector<bool> drawn(AmrParameters::nmov + 1, false);
  if (!k.same_frame_table() || *k.imov < 2) return drawn;
  std::int32_t mask = 0;
  if (amr_commons.myid == 1) {
    const std::string suffix = title(*k.imov - 1) + ".map";
    for (int i = 1; i <= AmrParameters::nmov; ++i) {
      std::error_code ec;
      for (std::filesystem::directory_iterator it("movie" + std::to_string(i), ec), end; !ec && it != end;
           it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
          mask |= 1 << i;
          break;
        }
      }
    }
  }
  MPI_Bcast(&mask, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
  for (int i = 1; i <= AmrParameters::nmov; ++i) drawn[static_cast<std::size_t>(i)] = (mask >> i) & 1;
  return drawn;
}

// A snapshot older than the file: what this run cannot take from it.
void say_what_starts_afresh(const std::string& filename) {
  const auto& p = amr_parameters;
  std::vector<std::string> afresh;
  if (physics_parameters.star) afresh.push_back("the random generator's spare normal deviates");
  if (movie_on()) afresh.push_back("the movie frame number (from the frame times) and camera focal lengths");
  if (bisection_on()) afresh.push_back("the bisection cell counts (0 until the next load balance)");
  if (p.cosmo) afresh.push_back("the proper time (interpolated anew) and the finest initial-condition level (from the particle masses)");
  if (p.cosmo && cooling_table_on()) afresh.push_back("the cooling table (for the snapshot's expansion factor)");
  if (p.sink) afresh.push_back("the sink forces and accretion-zone sums of levels without grids (0)");
  if (afresh.empty()) return;
  std::string list;
  for (std::size_t n = 0; n < afresh.size(); ++n)
    list += (n == 0 ? "" : n + 1 == afresh.size() ? " and " : ", ") + afresh[n];
  log(free_line("Restart without " + filename + " (a snapshot older than it): " + list + " start afresh"));
}

// The frame a restart goes on with. Under the run's own frame table, the
// one the run drew next; under another, the one the new times give, but
// past every number the run had reached, so that no frame the run drew
// before the snapshot is written over.
void choose_frame_number(const std::string& filename, const KeptState& k) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const bool kept = k.same_frame_table();
  if (kept) {
    a.imov = *k.imov;
  } else {
    a.imov = frame_number_from_times();
    if (movie_on() && k.imov) {
      const std::int32_t from = std::max(a.imov, 1);
      const std::int32_t next = std::min(std::max(a.imov, *k.imov), p.imovout + 1);
      std::string line = "The movie frame times differ from those of the run that wrote " + filename +
                         ": the frame number follows from the frame times";
      if (next > from)
        line += ", past frames " + title(from) + " to " + title(next - 1) +
                ", whose numbers the run had reached before the snapshot and which are left alone";
      log(free_line(line));
      a.imov = next;
    }
  }
  announce_frame_number();
}

}  // namespace

KeptSinkValues read_run_state_file(const std::string& filename) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  KeptState k;
  const bool present = load(filename, k);
  if (present) {
    const std::string wrong = check_drawn_focal(k, projections_drawn(k));
    stop_if_found(wrong.empty() ? wrong : free_line("Error reading " + filename + ": " + wrong));
  }
  KeptSinkValues sink_values{filename, std::move(k.sink_rates), k.sink_rates_none, std::move(k.sink_levels)};
  if (!present) {
    say_what_starts_afresh(filename);
  } else {
    random_state.igauss = k.igauss[static_cast<std::size_t>(a.myid - 1)];
    random_state.gaussbak = k.gaussbak[static_cast<std::size_t>(a.myid - 1)];
    if (k.tested_aexp) {
      auto& m = movie_commons;
      m.tested = true;
      m.tested_aexp = *k.tested_aexp;
      m.tested_t = *k.tested_t;
    }
    if (!k.focal.empty()) {
      // A length of 0 or below is one no frame has taken yet (the run drew
      // no such projection): it takes this run's setting, as in a fresh run,
      // so that a projection added at the restart gets its own at its first
      // frame.
      auto& focal = movie_commons.focal_frame;
      focal.resize(AmrParameters::nmov);
      for (int i = 1; i <= AmrParameters::nmov; ++i) {
        const double v = k.focal[static_cast<std::size_t>(i - 1)];
        focal(i) = v > 0.0 ? v : p.focal_camera(i);
      }
    }
    if (bisection_on() && !k.cpu_load.empty())
      for (int cpu = 1; cpu <= a.ncpu; ++cpu)
        bisection.bisec_cpu_load(cpu) = k.cpu_load[static_cast<std::size_t>(cpu - 1)];
    if (p.cosmo && k.texp) a.texp = *k.texp;
    if (p.cosmo && k.nlevelmax_part) {
      init_commons.nlevelmax_part = *k.nlevelmax_part;
      init_commons.nlevelmax_part_kept = true;
    }
    if (cooling_table_on() && k.cooling_table_aexp) cooling_commons.table_aexp = *k.cooling_table_aexp;
  }
  choose_frame_number(filename, k);
  return sink_values;
}

void restore_kept_sink_values(const KeptSinkValues& kept) {
  const auto& p = amr_parameters;
  auto& s = sink_commons;
  // The values belong to the snapshot's sinks, the first ones the run
  // holds; sinks that an initial-sink file adds at the restart start from 0.
  const std::int32_t nsink = pm_commons.nsink_file;
  std::string wrong;
  if (kept.rates_none && nsink > 0)
    wrong = "its sink_rates is none, but the snapshot holds " + std::to_string(nsink) + " sinks";
  if (wrong.empty() && kept.rates && static_cast<std::int32_t>(kept.rates->size()) != nsink)
    wrong = "its sink_rates holds " + std::to_string(kept.rates->size()) + " sinks, the run has " +
            std::to_string(nsink) + " in its snapshot";
  for (const KeptSinkLevel& sl : kept.levels) {
    if (!wrong.empty()) break;
    if (sl.level < p.levelmin || sl.level > p.nlevelmax || sl.nsink != nsink)
      wrong = "its sink_level " + std::to_string(sl.level) + " holds " + std::to_string(sl.nsink) +
              " sinks, the run has " + std::to_string(nsink) + " in its snapshot, on levels " +
              std::to_string(p.levelmin) + " to " + std::to_string(p.nlevelmax);
  }
  stop_if_found(wrong.empty() ? wrong : free_line("Error reading " + kept.filename + ": " + wrong));
  if (kept.rates)
    for (std::int32_t i = 1; i <= nsink; ++i) s.dmbhoverdt(i) = (*kept.rates)[static_cast<std::size_t>(i - 1)];
  for (const KeptSinkLevel& sl : kept.levels) {
    const int l = sl.level;
    auto v = sl.values.begin();
    for (std::int32_t i = 1; i <= nsink; ++i)
      for (int d = 1; d <= 3; ++d) s.fsink_partial(i, d, l) = *v++;
    for (std::int32_t i = 1; i <= nsink; ++i) s.weighted_density(i, l) = *v++;
    for (std::int32_t i = 1; i <= nsink; ++i) s.weighted_volume(i, l) = *v++;
    for (std::int32_t i = 1; i <= nsink; ++i) s.weighted_ethermal(i, l) = *v++;
    for (std::int32_t i = 1; i <= nsink; ++i)
      for (int d = 1; d <= 3; ++d) s.weighted_momentum(i, l, d) = *v++;
    for (std::int32_t i = 1; i <= nsink; ++i) s.level_sink(i, l) = *v++ != 0.0;
  }
}

}  // namespace korvel
