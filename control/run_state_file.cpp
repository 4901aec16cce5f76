#include "control/run_state_file.hpp"

#include <mpi.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/bisection.hpp"
#include "amr/init_file.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/random.hpp"
#include "amr/timer.hpp"
#include "cooling/cooling_commons.hpp"
#include "movies/movie.hpp"
#include "sinks/sink_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/text_file.hpp"

namespace korvel {

namespace {

constexpr const char* heading = "# run state that a restart goes on from";

// Shortest text that reads back to the same bits.
std::string exact(double x) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

bool read_exact(const std::string& word, double& x) {
  const auto r = std::from_chars(word.data(), word.data() + word.size(), x);
  return r.ec == std::errc() && r.ptr == word.data() + word.size() && std::isfinite(x);
}

template <class I>
bool read_int(const std::string& word, I& x) {
  const auto r = std::from_chars(word.data(), word.data() + word.size(), x);
  return r.ec == std::errc() && r.ptr == word.data() + word.size();
}

// The settings that make the frame table: a kept frame number counts only
// under the same table.
std::string movie_times_text() {
  const auto& p = amr_parameters;
  return std::to_string(p.imovout) + " " + exact(p.tstartmov) + " " + exact(p.tendmov) + " " + exact(p.astartmov) +
         " " + exact(p.aendmov);
}

bool movie_on() { return amr_parameters.movie && amr_parameters.imovout >= 1; }
bool bisection_on() { return amr_parameters.ordering_kind == Ordering::Bisection; }
bool cooling_table_on() { return physics_parameters.cooling && !physics_parameters.neq_chem; }

// Values per sink of one level's force and accretion-zone sums, in this
// order: fsink_partial (3 axes), weighted_density, weighted_volume,
// weighted_ethermal, weighted_momentum (3 axes), level_sink.
constexpr int sink_level_values = 10;

// A level without grids keeps the last force and zone sums of its sinks, and
// the sinks go on adding them: they are kept for such levels only (the
// others are computed afresh before they are used).
bool sink_level_kept(int l) {
  const auto& s = sink_commons;
  if (amr_commons.numbtot(1, l) != 0) return false;
  for (std::int32_t i = 1; i <= s.nsink; ++i) {
    for (int d = 1; d <= 3; ++d)
      if (s.fsink_partial(i, d, l) != 0.0 || s.weighted_momentum(i, l, d) != 0.0) return true;
    if (s.weighted_density(i, l) != 0.0 || s.weighted_volume(i, l) != 0.0 || s.weighted_ethermal(i, l) != 0.0 ||
        s.level_sink(i, l) != 0)
      return true;
  }
  return false;
}

std::string sink_level_text(int l) {
  const auto& s = sink_commons;
  std::string t = "sink_level " + std::to_string(l) + " " + std::to_string(s.nsink);
  auto put = [&](double v) { t += " " + exact(v); };
  for (std::int32_t i = 1; i <= s.nsink; ++i)
    for (int d = 1; d <= 3; ++d) put(s.fsink_partial(i, d, l));
  for (std::int32_t i = 1; i <= s.nsink; ++i) put(s.weighted_density(i, l));
  for (std::int32_t i = 1; i <= s.nsink; ++i) put(s.weighted_volume(i, l));
  for (std::int32_t i = 1; i <= s.nsink; ++i) put(s.weighted_ethermal(i, l));
  for (std::int32_t i = 1; i <= s.nsink; ++i)
    for (int d = 1; d <= 3; ++d) put(s.weighted_momentum(i, l, d));
  for (std::int32_t i = 1; i <= s.nsink; ++i) t += s.level_sink(i, l) ? " 1" : " 0";
  return t + "\n";
}

struct SinkLevel {
  int level = 0;
  std::int32_t nsink = 0;
  std::vector<double> values;  // sink_level_values per sink, grouped as written
};

// What the file holds, as read.
struct KeptState {
  std::vector<int> igauss;
  std::vector<double> gaussbak;
  std::optional<std::int32_t> imov;
  std::string movie_times;
  std::vector<double> focal;
  std::vector<std::int64_t> cpu_load;
  std::optional<double> texp, cooling_table_aexp;
  std::optional<std::int32_t> nlevelmax_part;
  std::vector<SinkLevel> sink_levels;
};

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

// Parses the text; returns what is wrong, or an empty text.
std::string parse(const std::string& text, KeptState& k) {
  const auto& a = amr_commons;
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != heading) return "its first line is not \"" + std::string(heading) + "\"";
  std::int32_t ncpu = 0;
  std::vector<std::string> w;
  if (!std::getline(in, line) || (w = words_of(line)).size() != 2 || w[0] != "ncpu" || !read_int(w[1], ncpu) ||
      ncpu != a.ncpu)
    return "its second line should be ncpu " + std::to_string(a.ncpu);
  k.igauss.assign(static_cast<std::size_t>(ncpu), 0);
  k.gaussbak.assign(k.igauss.size(), 0.0);
  for (std::int32_t cpu = 1; cpu <= ncpu; ++cpu) {
    const auto n = static_cast<std::size_t>(cpu - 1);
    std::int32_t icpu = 0;
    if (!std::getline(in, line) || (w = words_of(line)).size() != 4 || w[0] != "gauss_spare" ||
        !read_int(w[1], icpu) || icpu != cpu || !read_int(w[2], k.igauss[n]) || (k.igauss[n] != 0 && k.igauss[n] != 1) ||
        !read_exact(w[3], k.gaussbak[n]))
      return "line " + std::to_string(cpu + 2) + " should be gauss_spare " + std::to_string(cpu) +
             ", 0 or 1 and a finite real";
  }
  int number = ncpu + 2;
  while (std::getline(in, line)) {
    ++number;
    w = words_of(line);
    if (w.empty()) return "line " + std::to_string(number) + " is empty";
    const std::string where = "line " + std::to_string(number) + " (" + w[0] + ")";
    const std::size_t nv = w.size() - 1;
    if (w[0] == "imov") {
      std::int32_t n = 0;
      if (nv != 1 || !read_int(w[1], n) || n < 0) return where + " should give a frame number";
      k.imov = n;
    } else if (w[0] == "movie_times") {
      if (nv != 5) return where + " should give five values";
      k.movie_times = w[1] + " " + w[2] + " " + w[3] + " " + w[4] + " " + w[5];
    } else if (w[0] == "focal_frame") {
      if (nv != AmrParameters::nmov) return where + " should give " + std::to_string(AmrParameters::nmov) + " values";
      k.focal.resize(nv);
      for (std::size_t n = 0; n < nv; ++n)
        if (!read_exact(w[n + 1], k.focal[n])) return where + " should give finite reals";
    } else if (w[0] == "bisec_cpu_load") {
      std::int32_t n = 0;
      if (nv < 1 || !read_int(w[1], n) || n != a.ncpu || nv != static_cast<std::size_t>(n) + 1)
        return where + " should give " + std::to_string(a.ncpu) + " and as many cell counts";
      k.cpu_load.resize(static_cast<std::size_t>(n));
      for (std::size_t c = 0; c < k.cpu_load.size(); ++c)
        if (!read_int(w[c + 2], k.cpu_load[c]) || k.cpu_load[c] < 0) return where + " should give cell counts of 0 or more";
    } else if (w[0] == "texp" || w[0] == "cooling_table_aexp") {
      double v = 0.0;
      if (nv != 1 || !read_exact(w[1], v) || (w[0] == "cooling_table_aexp" && !(v > 0.0)))
        return where + " should give a finite real" + (w[0] == "texp" ? "" : " above 0");
      (w[0] == "texp" ? k.texp : k.cooling_table_aexp) = v;
    } else if (w[0] == "nlevelmax_part") {
      std::int32_t n = 0;
      if (nv != 1 || !read_int(w[1], n) || n < 0 || n > MAXLEVEL)
        return where + " should give a level from 0 to " + std::to_string(MAXLEVEL);
      k.nlevelmax_part = n;
    } else if (w[0] == "sink_level") {
      SinkLevel sl;
      if (nv < 2 || !read_int(w[1], sl.level) || sl.level < 1 || sl.level > MAXLEVEL || !read_int(w[2], sl.nsink) ||
          sl.nsink < 1 || nv != 2 + static_cast<std::size_t>(sl.nsink) * sink_level_values)
        return where + " should give a level, a sink count n and " + std::to_string(sink_level_values) +
               " n values";
      sl.values.resize(nv - 2);
      for (std::size_t n = 0; n < sl.values.size(); ++n)
        if (!read_exact(w[n + 3], sl.values[n])) return where + " should give finite reals";
      const std::size_t flags = sl.values.size() - static_cast<std::size_t>(sl.nsink);
      for (std::size_t n = flags; n < sl.values.size(); ++n)
        if (sl.values[n] != 0.0 && sl.values[n] != 1.0) return where + " should end with flags of 0 or 1";
      k.sink_levels.push_back(std::move(sl));
    } else {
      return where + " is not a kept state";
    }
  }
  return {};
}

}  // namespace

std::string run_state_text(const int* igauss, const double* gaussbak) {
  const auto& a = amr_commons;
  std::string s = std::string(heading) + "\nncpu " + std::to_string(a.ncpu) + "\n";
  for (int cpu = 1; cpu <= a.ncpu; ++cpu)
    s += "gauss_spare " + std::to_string(cpu) + " " + std::to_string(igauss[cpu - 1]) + " " +
         exact(gaussbak[cpu - 1]) + "\n";
  if (movie_on()) {
    s += "imov " + std::to_string(a.imov) + "\n";
    s += "movie_times " + movie_times_text() + "\n";
  }
  const auto& focal = movie_commons.focal_frame;
  if (!focal.empty()) {
    s += "focal_frame";
    for (long i = 1; i <= focal.size(); ++i) s += " " + exact(focal(i));
    s += "\n";
  }
  if (bisection_on()) {
    const auto& load = bisection.bisec_cpu_load;
    s += "bisec_cpu_load " + std::to_string(a.ncpu);
    for (int cpu = 1; cpu <= a.ncpu; ++cpu) s += " " + std::to_string(load(cpu));
    s += "\n";
  }
  if (amr_parameters.cosmo) {
    s += "texp " + exact(a.texp) + "\n";
    s += "nlevelmax_part " + std::to_string(init_commons.nlevelmax_part) + "\n";
  }
  if (cooling_table_on() && cooling_commons.table_aexp > 0.0)
    s += "cooling_table_aexp " + exact(cooling_commons.table_aexp) + "\n";
  if (amr_parameters.sink)
    for (int l = amr_parameters.levelmin; l <= amr_parameters.nlevelmax; ++l)
      if (sink_level_kept(l)) s += sink_level_text(l);
  return s;
}

void output_run_state(const std::string& filename) {
  const auto& a = amr_commons;
  const auto& r = random_state;
  const int mine = r.igauss;
  const double spare = r.gaussbak;
  std::vector<int> igauss(a.myid == 1 ? static_cast<std::size_t>(a.ncpu) : 1);
  std::vector<double> gaussbak(igauss.size());
  MPI_Gather(&mine, 1, MPI_INT, igauss.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Gather(&spare, 1, MPI_DOUBLE, gaussbak.data(), 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  if (a.myid == 1) write_text_file(filename, run_state_text(igauss.data(), gaussbak.data()));
}

namespace {

// The sink values of levels without grids, read with the rest of the file
// and put in place once the sinks are read.
struct PendingSinkLevels {
  std::string filename;
  std::vector<SinkLevel> levels;
} pending_sink_levels;

// Reads and checks the file into k; false when the snapshot has none. A
// damaged file ends the run in order, naming it.
bool load(const std::string& filename, KeptState& k) {
  const SharedTextFile f = read_shared_text_file(filename, [&](const std::string& text) { return parse(text, k); });
  stop_if_found(f.fault);
  return f.present;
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

}  // namespace

void read_run_state_file(const std::string& filename) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  KeptState k;
  const bool present = load(filename, k);
  pending_sink_levels = {filename, std::move(k.sink_levels)};
  if (!present) {
    say_what_starts_afresh(filename);
  } else {
    random_state.igauss = k.igauss[static_cast<std::size_t>(a.myid - 1)];
    random_state.gaussbak = k.gaussbak[static_cast<std::size_t>(a.myid - 1)];
    if (!k.focal.empty()) {
      auto& focal = movie_commons.focal_frame;
      focal.resize(AmrParameters::nmov);
      for (int i = 1; i <= AmrParameters::nmov; ++i) focal(i) = k.focal[static_cast<std::size_t>(i - 1)];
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

  // The frame the run drew next, when the snapshot kept it under the same
  // frame times; otherwise from the times.
  const bool kept = movie_on() && k.imov.has_value() && k.movie_times == movie_times_text();
  if (movie_on() && k.imov.has_value() && !kept)
    log(free_line("The movie frame times differ from those of the run that wrote " + filename +
                  ": the frame number follows from the frame times"));
  a.imov = kept ? *k.imov : frame_number_from_times();
  announce_frame_number();
}

void read_kept_sink_levels() {
  const auto& p = amr_parameters;
  auto& s = sink_commons;
  const std::vector<SinkLevel> levels = std::move(pending_sink_levels.levels);
  pending_sink_levels.levels.clear();
  std::string wrong;
  for (const SinkLevel& sl : levels) {
    if (sl.level < p.levelmin || sl.level > p.nlevelmax || sl.nsink != s.nsink) {
      wrong = "its sink_level " + std::to_string(sl.level) + " holds " + std::to_string(sl.nsink) +
              " sinks, the run has " + std::to_string(s.nsink) + " on levels " + std::to_string(p.levelmin) + " to " +
              std::to_string(p.nlevelmax);
      break;
    }
  }
  stop_if_found(wrong.empty() ? wrong : free_line("Error reading " + pending_sink_levels.filename + ": " + wrong));
  for (const SinkLevel& sl : levels) {
    const int l = sl.level;
    auto v = sl.values.begin();
    for (std::int32_t i = 1; i <= s.nsink; ++i)
      for (int d = 1; d <= 3; ++d) s.fsink_partial(i, d, l) = *v++;
    for (std::int32_t i = 1; i <= s.nsink; ++i) s.weighted_density(i, l) = *v++;
    for (std::int32_t i = 1; i <= s.nsink; ++i) s.weighted_volume(i, l) = *v++;
    for (std::int32_t i = 1; i <= s.nsink; ++i) s.weighted_ethermal(i, l) = *v++;
    for (std::int32_t i = 1; i <= s.nsink; ++i)
      for (int d = 1; d <= 3; ++d) s.weighted_momentum(i, l, d) = *v++;
    for (std::int32_t i = 1; i <= s.nsink; ++i) s.level_sink(i, l) = *v++ != 0.0;
  }
}

}  // namespace korvel
