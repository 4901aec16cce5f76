#include "control/run_state_file.hpp"

#include <mpi.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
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
#include "amr/units.hpp"
#include "cooling/cooling_commons.hpp"
#include "movies/movie.hpp"
#include "movies/read_movie_params.hpp"
#include "sinks/sink_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/text_file.hpp"

namespace korvel {

namespace {

constexpr const char* heading_first = "# run state that a restart goes on from";
constexpr const char* heading = "# run state that a restart goes on from, format 2";
constexpr const char* closing = "end";
constexpr const char* none = "none";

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

// A word of the file as a message quotes it: long ones cut.
std::string shown(const std::string& word) {
  constexpr std::size_t most = 40;
  return word.size() <= most ? word : word.substr(0, most) + "...";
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

// Values per sink of one level's force and accretion-zone sums, in the
// order KeptSinkLevel gives.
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

// The frame table a kept frame number belongs to.
struct MovieTimes {
  std::int32_t imovout = 0;
  double tstart = 0.0, tend = 0.0, astart = 0.0, aend = 0.0;
  std::string text;  // as written, to compare with this run's table
};

// What the file holds, as read.
struct KeptState {
  int format = 1;
  std::vector<int> igauss;
  std::vector<double> gaussbak;
  std::optional<std::int32_t> imov;
  std::optional<MovieTimes> movie_times;
  std::optional<double> tested_aexp, tested_t;
  std::vector<double> focal;
  std::vector<std::int64_t> cpu_load;
  std::optional<double> texp, cooling_table_aexp;
  std::optional<std::int32_t> nlevelmax_part;
  std::optional<std::vector<double>> sink_rates;
  std::vector<KeptSinkLevel> sink_levels;
};

// One keyed line: its number and the words after the key (after the
// process or level number for gauss_spare and sink_level).
struct Entry {
  int line = 0;
  std::vector<std::string> values;
};

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

// The lines of the file by key; keys given twice, lines after the closing
// line and blank lines are faults (parse has made sure the closing line is
// there).
class Entries {
 public:
  std::string read(std::istringstream& in, int first_line, bool closed) {
    int number = first_line - 1;
    bool ended = false;
    for (std::string line; std::getline(in, line);) {
      ++number;
      if (ended) return "line " + std::to_string(number) + " follows its closing line \"" + closing + "\"";
      std::vector<std::string> w = words_of(line);
      if (w.empty()) return "line " + std::to_string(number) + " is empty";
      if (closed && w.size() == 1 && w[0] == closing) {
        ended = true;
        continue;
      }
      std::string key = w[0];
      std::size_t skip = 1;
      if (key == "gauss_spare" || key == "sink_level") {
        std::int32_t n = 0;
        if (w.size() < 2 || !read_int(w[1], n))
          return "line " + std::to_string(number) + " (" + key + ") should give a " +
                 (key == "gauss_spare" ? "process" : "level") + " number first";
        key += " " + std::to_string(n);
        skip = 2;
      }
      const auto [it, fresh] = map_.try_emplace(key, Entry{number, {w.begin() + long(skip), w.end()}});
      if (!fresh)
        return "line " + std::to_string(number) + " gives " + shown(key) + " again (first on line " +
               std::to_string(it->second.line) + ")";
    }
    return {};
  }

  // The entry of key, taken out; null when the file has none.
  std::optional<Entry> take(const std::string& key) {
    const auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    Entry e = std::move(it->second);
    map_.erase(it);
    return e;
  }

  // A line left once every known key is taken: its text, or empty.
  std::string left_over() const {
    if (map_.empty()) return {};
    const auto first = std::min_element(map_.begin(), map_.end(),
                                        [](const auto& x, const auto& y) { return x.second.line < y.second.line; });
    return "line " + std::to_string(first->second.line) + " (" + shown(first->first) + ") is not a kept state";
  }

 private:
  std::map<std::string, Entry> map_;
};

std::string where(const Entry& e, const std::string& key) {
  return "line " + std::to_string(e.line) + " (" + key + ")";
}

bool is_none(const Entry& e) { return e.values.size() == 1 && e.values[0] == none; }

// The bound on leaf cells: the mesh's coarse cells refined to the finest
// level, saturating.
std::int64_t most_leaf_cells() {
  const auto& p = amr_parameters;
  std::int64_t n = std::int64_t(p.nx) * p.ny * p.nz;
  for (int l = 1; l <= p.nlevelmax; ++l)
    if (__builtin_mul_overflow(n, std::int64_t(twotondim), &n)) return std::numeric_limits<std::int64_t>::max();
  return n;
}

// The kept frame number against the frame table the file was written under
// and the clock of the last frame test: at a test the frame number passes
// every frame whose time the clock has reached, so the next frame lies at
// or after that clock (or is the last); and it never goes past the frame
// after the last one unless the settings started it there.
std::string frame_number_fault(std::int32_t imov, const MovieTimes& m, const KeptState& k) {
  if (imov > m.imovout + 1 && imov != amr_parameters.imov)
    return "frame " + std::to_string(imov) + " lies past the frame table's last frame " + std::to_string(m.imovout);
  if (!k.tested_aexp || imov >= m.imovout) return {};
  const double t_frame = m.tend > 0.0 ? movie_frame_time(imov, m.tstart, m.tend, m.imovout) : 1e100;
  const double a_frame = m.aend > 0.0 ? movie_frame_time(imov, m.astart, m.aend, m.imovout) : 1e100;
  if (*k.tested_aexp <= a_frame && *k.tested_t <= t_frame) return {};
  return "frame " + std::to_string(imov) + " is due before the last frame test (aexp " + real_text(*k.tested_aexp) +
         ", t " + real_text(*k.tested_t) + "), which drew or passed it";
}

// Parses the keyed lines of either format into k; returns what is wrong.
std::string parse_keys(Entries& keys, KeptState& k) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const bool second = k.format == 2;
  std::optional<Entry> e;

  // Required keys: every key of the second format; in the first, those its
  // writer always wrote under settings a restart cannot change.
  auto need = [&](const std::string& key, bool required) -> std::string {
    e = keys.take(key);
    if (!e && required) return "the key " + key + " is missing";
    return {};
  };
  // A value this restart needs may not be "none" where the writing run
  // must have had it (the same ordering and cosmology).
  auto value_of = [&](const std::string& key, bool needed) -> std::string {
    if (second && e && is_none(*e)) {
      if (needed) return where(*e, key) + " is none, but this restart's settings need it";
      e.reset();
    }
    return {};
  };
  std::string wrong;
#define KEPT_CHECK(x)         \
  if (!(wrong = (x)).empty()) \
    return wrong;

  // 1. The snapshot the file belongs to.
  if (second) {
    KEPT_CHECK(need("snapshot", true));
    std::int32_t number = 0, nstep = 0;
    double t = 0.0;
    if (e->values.size() != 3 || !read_int(e->values[0], number) || !read_int(e->values[1], nstep) ||
        !read_exact(e->values[2], t))
      return where(*e, "snapshot") + " should give the snapshot number, coarse step and time";
    if (number != p.nrestart || nstep != a.nstep_coarse ||
        std::bit_cast<std::uint64_t>(t) != std::bit_cast<std::uint64_t>(a.t))
      return where(*e, "snapshot") + " names snapshot " + std::to_string(number) + " at coarse step " +
             std::to_string(nstep) + " and t " + real_text(t) + ", not this restart's snapshot " +
             std::to_string(p.nrestart) + " at step " + std::to_string(a.nstep_coarse) + " and t " + real_text(a.t);
  }

  // 2. Processes and their spare deviates, which the generator bounds.
  KEPT_CHECK(need("ncpu", true));
  std::int32_t ncpu = 0;
  if (e->values.size() != 1 || !read_int(e->values[0], ncpu) || ncpu != a.ncpu)
    return where(*e, "ncpu") + " should be " + std::to_string(a.ncpu) + ", the processes of this run";
  k.igauss.assign(static_cast<std::size_t>(ncpu), 0);
  k.gaussbak.assign(k.igauss.size(), 0.0);
  for (std::int32_t cpu = 1; cpu <= ncpu; ++cpu) {
    const std::string key = "gauss_spare " + std::to_string(cpu);
    KEPT_CHECK(need(key, true));
    const auto n = static_cast<std::size_t>(cpu - 1);
    if (e->values.size() != 2 || !read_int(e->values[0], k.igauss[n]) || (k.igauss[n] != 0 && k.igauss[n] != 1) ||
        !read_exact(e->values[1], k.gaussbak[n]))
      return where(*e, key) + " should give 0 or 1 and a finite real";
    if (std::fabs(k.gaussbak[n]) > max_normal_deviate())
      return where(*e, key) + " holds " + real_text(k.gaussbak[n]) + ", beyond the largest deviate " +
             real_text(max_normal_deviate()) + " the generator returns";
  }

  // 3. Movie frame number, its frame table and the clock of the last test.
  bool imov_none = false, times_none = false;
  KEPT_CHECK(need("imov", second));
  std::optional<Entry> imov_line;
  if (e && second && is_none(*e)) {
    imov_none = true;
  } else if (e) {
    std::int32_t n = 0;
    if (e->values.size() != 1 || !read_int(e->values[0], n) || n < 0)
      return where(*e, "imov") + " should give a frame number";
    k.imov = n;
    imov_line = e;
  }
  KEPT_CHECK(need("movie_times", second));
  if (e && second && is_none(*e)) {
    times_none = true;
  } else if (e) {
    MovieTimes m;
    const auto& v = e->values;
    if (v.size() != 5 || !read_int(v[0], m.imovout) || m.imovout < 1 || m.imovout > max_movie_frames ||
        !read_exact(v[1], m.tstart) || !read_exact(v[2], m.tend) || !read_exact(v[3], m.astart) ||
        !read_exact(v[4], m.aend))
      return where(*e, "movie_times") + " should give a frame count from 1 to " + std::to_string(max_movie_frames) +
             " and four finite reals";
    m.text = v[0] + " " + v[1] + " " + v[2] + " " + v[3] + " " + v[4];
    k.movie_times = m;
  }
  if (imov_none != times_none) return "the keys imov and movie_times should both be none or both give values";
  if (k.imov && !k.movie_times) return "the key movie_times is missing";
  if (k.movie_times && !k.imov) return "the key imov is missing";
  if (second) {
    KEPT_CHECK(need("movie_clock", true));
    if (!is_none(*e)) {
      double ta = 0.0, tt = 0.0;
      if (e->values.size() != 2 || !read_exact(e->values[0], ta) || !read_exact(e->values[1], tt))
        return where(*e, "movie_clock") + " should give two finite reals";
      if (ta > a.aexp || tt > a.t)
        return where(*e, "movie_clock") + " lies after the snapshot (aexp " + real_text(a.aexp) + ", t " +
               real_text(a.t) + ")";
      k.tested_aexp = ta;
      k.tested_t = tt;
    }
  }
  if (k.imov) {
    const std::string fault = frame_number_fault(*k.imov, *k.movie_times, k);
    if (!fault.empty()) return where(*imov_line, "imov") + ": " + fault;
  }

  // 4. Camera focal lengths: above 0 for the perspective projections.
  KEPT_CHECK(need("focal_frame", second));
  KEPT_CHECK(value_of("focal_frame", false));
  if (e) {
    const std::size_t nv = e->values.size();
    if (nv != AmrParameters::nmov)
      return where(*e, "focal_frame") + " should give " + std::to_string(AmrParameters::nmov) + " values";
    k.focal.resize(nv);
    for (std::size_t n = 0; n < nv; ++n)
      if (!read_exact(e->values[n], k.focal[n])) return where(*e, "focal_frame") + " should give finite reals";
    const auto nproj = std::min<std::size_t>(trim_right(p.proj_axis).size(), AmrParameters::nmov);
    for (std::size_t n = 0; n < nproj; ++n)
      if (p.perspective_camera[n + 1] && !(k.focal[n] > 0.0))
        return where(*e, "focal_frame") + " gives projection " + std::to_string(n + 1) + " a focal length of " +
               real_text(k.focal[n]) + ", not above 0";
  }

  // 5. Bisection cell counts, within what the mesh can hold.
  KEPT_CHECK(need("bisec_cpu_load", bisection_on()));
  KEPT_CHECK(value_of("bisec_cpu_load", bisection_on()));
  if (e) {
    std::int32_t n = 0;
    const std::size_t nv = e->values.size();
    if (nv < 1 || !read_int(e->values[0], n) || n != a.ncpu || nv != static_cast<std::size_t>(n) + 1)
      return where(*e, "bisec_cpu_load") + " should give " + std::to_string(a.ncpu) + " and as many cell counts";
    k.cpu_load.resize(static_cast<std::size_t>(n));
    const std::int64_t most = most_leaf_cells();
    std::int64_t sum = 0;
    for (std::size_t c = 0; c < k.cpu_load.size(); ++c) {
      if (!read_int(e->values[c + 1], k.cpu_load[c]) || k.cpu_load[c] < 0)
        return where(*e, "bisec_cpu_load") + " should give cell counts of 0 or more";
      if (__builtin_add_overflow(sum, k.cpu_load[c], &sum) || sum > most)
        return where(*e, "bisec_cpu_load") + " counts more cells than the mesh can hold (" + std::to_string(most) +
               " leaf cells)";
    }
  }

  // 6. Cosmology: proper time and the finest initial-condition level.
  KEPT_CHECK(need("texp", p.cosmo));
  KEPT_CHECK(value_of("texp", p.cosmo));
  if (e) {
    double v = 0.0;
    if (e->values.size() != 1 || !read_exact(e->values[0], v)) return where(*e, "texp") + " should give a finite real";
    k.texp = v;
  }
  KEPT_CHECK(need("nlevelmax_part", p.cosmo));
  KEPT_CHECK(value_of("nlevelmax_part", p.cosmo));
  if (e) {
    std::int32_t n = 0;
    if (e->values.size() != 1 || !read_int(e->values[0], n) || n < 0 || n > MAXLEVEL)
      return where(*e, "nlevelmax_part") + " should give a level from 0 to " + std::to_string(MAXLEVEL);
    k.nlevelmax_part = n;
  }

  // 7. The cooling table's expansion factor: one the run has passed (the
  // only one without cosmology).
  KEPT_CHECK(need("cooling_table_aexp", second));
  KEPT_CHECK(value_of("cooling_table_aexp", false));
  if (e) {
    double v = 0.0;
    if (e->values.size() != 1 || !read_exact(e->values[0], v) || !(v > 0.0))
      return where(*e, "cooling_table_aexp") + " should give a finite real above 0";
    if (cooling_table_on()) {
      // The first table takes aexp_ini through the Friedmann table's round
      // trip, a few units of round-off away.
      const double lo = p.cosmo ? a.aexp_ini * (1.0 - 1e-6) : a.aexp;
      if (v < lo || v > a.aexp)
        return where(*e, "cooling_table_aexp") + " gives " + real_text(v) + ", outside the run's expansion factors " +
               real_text(lo) + " to " + real_text(a.aexp);
    }
    k.cooling_table_aexp = v;
  }

  // 8. Sinks: the accretion rates, and the sums of levels without grids.
  KEPT_CHECK(need("sink_rates", second));
  KEPT_CHECK(value_of("sink_rates", false));
  if (e) {
    std::int32_t n = 0;
    const std::size_t nv = e->values.size();
    if (nv < 1 || !read_int(e->values[0], n) || n < 0 || nv != static_cast<std::size_t>(n) + 1)
      return where(*e, "sink_rates") + " should give a sink count n and n rates";
    std::vector<double> rates(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < rates.size(); ++i)
      if (!read_exact(e->values[i + 1], rates[i]) || rates[i] < 0.0)
        return where(*e, "sink_rates") + " should give finite rates of 0 or more";
    k.sink_rates = std::move(rates);
  }
  std::vector<int> listed;
  if (second) {
    KEPT_CHECK(need("sink_levels", true));
    if (!is_none(*e)) {
      std::int32_t n = 0;
      const std::size_t nv = e->values.size();
      if (nv < 1 || !read_int(e->values[0], n) || n < 0 || n > MAXLEVEL || nv != static_cast<std::size_t>(n) + 1)
        return where(*e, "sink_levels") + " should give a level count n and n levels";
      for (std::size_t i = 1; i < nv; ++i) {
        int l = 0;
        if (!read_int(e->values[i], l) || l < 1 || l > MAXLEVEL || (!listed.empty() && l <= listed.back()))
          return where(*e, "sink_levels") + " should list levels from 1 to " + std::to_string(MAXLEVEL) +
                 " in increasing order";
        listed.push_back(l);
      }
    }
  }
  auto sink_level = [&](int level, const Entry& s) -> std::string {
    const std::string key = "sink_level " + std::to_string(level);
    KeptSinkLevel sl;
    sl.level = level;
    const std::size_t nv = s.values.size();
    if (level < 1 || level > MAXLEVEL || nv < 1 || !read_int(s.values[0], sl.nsink) || sl.nsink < 1 ||
        nv != 1 + static_cast<std::size_t>(sl.nsink) * sink_level_values)
      return where(s, key) + " should give a level, a sink count n and " + std::to_string(sink_level_values) +
             " n values";
    sl.values.resize(nv - 1);
    for (std::size_t n = 0; n < sl.values.size(); ++n)
      if (!read_exact(s.values[n + 1], sl.values[n])) return where(s, key) + " should give finite reals";
    const std::size_t flags = sl.values.size() - static_cast<std::size_t>(sl.nsink);
    for (std::size_t n = flags; n < sl.values.size(); ++n)
      if (sl.values[n] != 0.0 && sl.values[n] != 1.0) return where(s, key) + " should end with flags of 0 or 1";
    k.sink_levels.push_back(std::move(sl));
    return {};
  };
  if (second) {
    for (int l : listed) {
      const std::string key = "sink_level " + std::to_string(l);
      KEPT_CHECK(need(key, true));
      KEPT_CHECK(sink_level(l, *e));
    }
  } else {
    // The first format lists no levels: every sink_level line is one.
    for (int l = 1; l <= MAXLEVEL; ++l)
      if (auto s = keys.take("sink_level " + std::to_string(l))) KEPT_CHECK(sink_level(l, *s));
  }
#undef KEPT_CHECK
  return keys.left_over();
}

// Parses the text; returns what is wrong, or an empty text.
std::string parse(const std::string& text, KeptState& k) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || (line != heading && line != heading_first))
    return "its first line is not \"" + std::string(heading) + "\"";
  k.format = line == heading ? 2 : 1;
  // A file cut anywhere lacks its closing line: said before anything the
  // cut may have left half.
  const std::string last = std::string("\n") + closing;
  if (k.format == 2 && text.find(last + "\n") == std::string::npos &&
      (text.size() < last.size() || text.compare(text.size() - last.size(), last.size(), last) != 0))
    return std::string("its closing line \"") + closing + "\" is missing: the file is cut short";
  Entries keys;
  const std::string wrong = keys.read(in, 2, k.format == 2);
  if (!wrong.empty()) return wrong;
  return parse_keys(keys, k);
}

}  // namespace

std::string run_state_text(std::int32_t snapshot, const int* igauss, const double* gaussbak) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& m = movie_commons;
  std::string s = std::string(heading) + "\n";
  s += "snapshot " + std::to_string(snapshot) + " " + std::to_string(a.nstep_coarse) + " " + exact(a.t) + "\n";
  s += "ncpu " + std::to_string(a.ncpu) + "\n";
  for (int cpu = 1; cpu <= a.ncpu; ++cpu)
    s += "gauss_spare " + std::to_string(cpu) + " " + std::to_string(igauss[cpu - 1]) + " " +
         exact(gaussbak[cpu - 1]) + "\n";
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
  key("movie_clock", movie_on() && m.tested, [&] { s += exact(m.tested_aexp) + " " + exact(m.tested_t); });
  key("focal_frame", !m.focal_frame.empty(), [&] {
    for (long i = 1; i <= m.focal_frame.size(); ++i) s += (i > 1 ? " " : "") + exact(m.focal_frame(i));
  });
  key("bisec_cpu_load", bisection_on(), [&] {
    s += std::to_string(a.ncpu);
    for (int cpu = 1; cpu <= a.ncpu; ++cpu) s += " " + std::to_string(bisection.bisec_cpu_load(cpu));
  });
  key("texp", p.cosmo, [&] { s += exact(a.texp); });
  key("nlevelmax_part", p.cosmo, [&] { s += std::to_string(init_commons.nlevelmax_part); });
  key("cooling_table_aexp", cooling_table_on() && cooling_commons.table_aexp > 0.0,
      [&] { s += exact(cooling_commons.table_aexp); });
  const auto& sk = sink_commons;
  key("sink_rates", p.sink, [&] {
    s += std::to_string(sk.nsink);
    for (std::int32_t i = 1; i <= sk.nsink; ++i) s += " " + exact(sk.dmbhoverdt(i));
  });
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

namespace {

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

// The frame a restart goes on with. Under the run's own frame table, the
// one the run drew next; under another, the one the new times give, but
// past every number the run had reached, so that no frame the run drew
// before the snapshot is written over.
void choose_frame_number(const std::string& filename, const KeptState& k) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const bool kept = movie_on() && k.imov && k.movie_times && k.movie_times->text == movie_times_text();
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
  KeptSinkValues sink_values{filename, std::move(k.sink_rates), std::move(k.sink_levels)};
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
  choose_frame_number(filename, k);
  return sink_values;
}

void restore_kept_sink_values(const KeptSinkValues& kept) {
  const auto& p = amr_parameters;
  auto& s = sink_commons;
  std::string wrong;
  if (kept.rates && static_cast<std::int32_t>(kept.rates->size()) != s.nsink)
    wrong = "its sink_rates holds " + std::to_string(kept.rates->size()) + " sinks, the run has " +
            std::to_string(s.nsink);
  for (const KeptSinkLevel& sl : kept.levels) {
    if (!wrong.empty()) break;
    if (sl.level < p.levelmin || sl.level > p.nlevelmax || sl.nsink != s.nsink)
      wrong = "its sink_level " + std::to_string(sl.level) + " holds " + std::to_string(sl.nsink) +
              " sinks, the run has " + std::to_string(s.nsink) + " on levels " + std::to_string(p.levelmin) +
              " to " + std::to_string(p.nlevelmax);
  }
  stop_if_found(wrong.empty() ? wrong : free_line("Error reading " + kept.filename + ": " + wrong));
  if (kept.rates)
    for (std::int32_t i = 1; i <= s.nsink; ++i) s.dmbhoverdt(i) = (*kept.rates)[static_cast<std::size_t>(i - 1)];
  for (const KeptSinkLevel& sl : kept.levels) {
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
