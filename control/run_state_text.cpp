/*
 * Builds the text of the run-state file and writes it from one rank. output_run_state gathers
 * every rank's spare Gaussian random state, and the rank whose myid is 1 then calls
 * run_state_text. That text holds, in order: the heading, the snapshot line, ncpu, one gauss_spare
 * line per cpu, one line per key, a sink_level block for each kept level, and the closing word. A
 * key whose settings leave it without a value is still written, with none in its place.
 */
#include <mpi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/bisection.hpp"
#include "amr/init_file.hpp"
#include "amr/random.hpp"
#include "control/run_state_file.hpp"
#include "control/run_state_keys.hpp"
#include "cooling/cooling_commons.hpp"
#include "movies/movie.hpp"
#include "sinks/sink_commons.hpp"
#include "util/fformat.hpp"
#include "util/text_file.hpp"

namespace korvel {

using namespace run_state;

namespace {

// A level without grids keeps the last force and zone sums of its sinks, and
// the sinks go on adding them: they are kept for such levels only (the
// others are computed afresh before they are used).
bool sink_level_kept(int l) {
  const auto& s = sink_commons;
  // Any grid on the level means its sums are recomputed, so nothing is kept for it.
  if (amr_commons.numbtot(1, l) != 0) return false;
  // The level is kept as soon as one sink has one nonzero sum or a set level flag; a level that is
  // all zero for every sink writes no block.
  for (std::int32_t i = 1; i <= s.nsink; ++i) {
    for (int d = 1; d <= 3; ++d)
      if (s.fsink_partial(i, d, l) != 0.0 || s.weighted_momentum(i, l, d) != 0.0) return true;
    if (s.weighted_density(i, l) != 0.0 || s.weighted_volume(i, l) != 0.0 || s.weighted_ethermal(i, l) != 0.0 ||
        s.level_sink(i, l) != 0)
      return true;
  }
  return false;
}

// Values are grouped by quantity across all sinks, not sink by sink: three forces, density,
// volume, thermal energy, three momenta and the flag. That makes ten per sink, as
// sink_level_values says; with nsink 2 the line holds l, 2, then 20 values.
std::string sink_level_text(int l) {
  const auto& s = sink_commons;
  std::string t = "sink_level " + std::to_string(l) + " " + std::to_string(s.nsink);
  auto put = [&](double v) { t += " " + exact_text(v); };
  for (std::int32_t i = 1; i <= s.nsink; ++i)
    for (int d = 1; d <= 3; ++d) put(s.fsink_partial(i, d, l));
  for (std::int32_t i = 1; i <= s.nsink; ++i) put(s.weighted_density(i, l));
  for (std::int32_t i = 1; i <= s.nsink; ++i) put(s.weighted_volume(i, l));
  for (std::int32_t i = 1; i <= s.nsink; ++i) put(s.weighted_ethermal(i, l));
  for (std::int32_t i = 1; i <= s.nsink; ++i)
    for (int d = 1; d <= 3; ++d) put(s.weighted_momentum(i, l, d));
  // The flag is written as 1 or 0 rather than as a number in exact form.
  for (std::int32_t i = 1; i <= s.nsink; ++i) t += s.level_sink(i, l) ? " 1" : " 0";
  return t + "\n";
}

}  // namespace

// igauss and gaussbak must hold ncpu entries, cpu 1 at index 0.
std::string run_state_text(std::int32_t snapshot, const int* igauss, const double* gaussbak) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& m = movie_commons;
  std::string s = std::string(heading) + "\n";
  s += "snapshot " + std::to_string(snapshot) + " " + std::to_string(a.nstep_coarse) + " " + exact_text(a.t) + "\n";
  s += "ncpu " + std::to_string(a.ncpu) + "\n";
  for (int cpu = 1; cpu <= a.ncpu; ++cpu)
    s += "gauss_spare " + std::to_string(cpu) + " " + std::to_string(igauss[cpu - 1]) + " " +
         exact_text(gaussbak[cpu - 1]) + "\n";
  // value runs only when has is true, so arrays of a feature that is off are never read.
  auto key = [&](const char* name, bool has, auto&& value) {
    s += name;
    s += " ";
    if (has)
      value();
    else
      s += none;
    s += "\n";
  };
  key("imov", movie_on(), [&] { s += std::to_string(a.imov); });
  key("movie_times", movie_on(), [&] { s += movie_times_text(); });
  // The clock exists only once the movie has tested a frame time, so it also needs tested.
  key("movie_clock", movie_on() && m.tested, [&] { s += exact_text(m.tested_aexp) + " " + exact_text(m.tested_t); });
  key("focal_frame", !m.focal_frame.empty(), [&] {
    // focal_frame is 1-based, and its values are joined by single spaces with none before the
    // first.
    for (long i = 1; i <= m.focal_frame.size(); ++i) s += (i > 1 ? " " : "") + exact_text(m.focal_frame(i));
  });
  key("bisec_cpu_load", bisection_on(), [&] {
    s += std::to_string(a.ncpu);
    for (int cpu = 1; cpu <= a.ncpu; ++cpu) s += " " + std::to_string(bisection.bisec_cpu_load(cpu));
  });
  key("texp", p.cosmo, [&] { s += exact_text(a.texp); });
  key("nlevelmax_part", p.cosmo, [&] { s += std::to_string(init_commons.nlevelmax_part); });
  // A table_aexp of 0 or below writes none.
  key("cooling_table_aexp", cooling_table_on() && cooling_commons.table_aexp > 0.0,
      [&] { s += exact_text(cooling_commons.table_aexp); });
  const auto& sk = sink_commons;
  key("sink_rates", p.sink, [&] {
    s += std::to_string(sk.nsink);
    for (std::int32_t i = 1; i <= sk.nsink; ++i) s += " " + exact_text(sk.dmbhoverdt(i));
  });
  // The kept levels are found once, so the sink_levels list and the blocks written after all keys
  // name the same levels in the same order.
  std::vector<int> kept;
  if (p.sink)
    for (int l = p.levelmin; l <= p.nlevelmax; ++l)
      if (sink_level_kept(l)) kept.push_back(l);
  key("sink_levels", p.sink, [&] {
    s += std::to_string(kept.size());
    for (int l : kept) s += " " + std::to_string(l);
  });
  for (int l : kept) s += sink_level_text(l);
  return s + closing + "\n";
}

// Every rank must call this, since both gathers are collective; the receive buffers have room for
// all ranks only where myid is 1, and other ranks pass one-element vectors.
void output_run_state(const std::string& filename, std::int32_t snapshot) {
  const auto& a = amr_commons;
  const auto& r = random_state;
  const int mine = r.igauss;
  const double spare = r.gaussbak;
  std::vector<int> igauss(a.myid == 1 ? static_cast<std::size_t>(a.ncpu) : 1);
  std::vector<double> gaussbak(igauss.size());
  MPI_Gather(&mine, 1, MPI_INT, igauss.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Gather(&spare, 1, MPI_DOUBLE, gaussbak.data(), 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  if (a.myid == 1) write_text_file(filename, run_state_text(snapshot, igauss.data(), gaussbak.data()));
}

}  // namespace korvel
