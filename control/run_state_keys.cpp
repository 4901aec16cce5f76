#include "control/run_state_keys.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <limits>
#include <map>
#include <sstream>

#include "amr/amr_commons.hpp"
#include "amr/random.hpp"
#include "amr/units.hpp"
#include "movies/movie.hpp"
#include "movies/read_movie_params.hpp"
#include "particles/pm_parameters.hpp"
#include "util/fformat.hpp"
#include "util/text.hpp"

namespace korvel::run_state {

std::string movie_times_text() {
  const auto& p = amr_parameters;
  return std::to_string(p.imovout) + " " + exact_text(p.tstartmov) + " " + exact_text(p.tendmov) + " " + exact_text(p.astartmov) +
         " " + exact_text(p.aendmov);
}

std::uint64_t most_file_bytes() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  // A word of the file takes at most 25 bytes with its blank (the
  // shortest text of a real, an integer of 20 digits); each line's key is
  // given 32.
  constexpr std::uint64_t word = 25, line = 32;
  const auto ncpu = static_cast<std::uint64_t>(std::max(a.ncpu, 1));
  const auto nsink = static_cast<std::uint64_t>(std::max(pm_parameters.nsinkmax, 0)) + 1;
  const auto levels = static_cast<std::uint64_t>(std::max(p.nlevelmax, 1));
  return 4096 + ncpu * (line + 3 * word) + (ncpu + 1) * word + AmrParameters::nmov * word + nsink * word +
         MAXLEVEL * word + levels * (line + nsink * sink_level_values * word);
}

bool KeptState::same_frame_table() const {
  return movie_on() && imov && movie_times && movie_times->text == movie_times_text();
}

namespace {

// One keyed line: its number and the words after the key (after the
// process or level number for gauss_spare and sink_level).
struct Entry {
  int line = 0;
  std::vector<std::string> values;
};

std::string line_text(int number) { return "line " + std::to_string(number); }

std::string where(const Entry& e, const std::string& key) { return line_text(e.line) + " (" + key + ")"; }

bool is_none(const Entry& e) { return e.values.size() == 1 && e.values[0] == none; }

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
      if (ended) return line_text(number) + " follows its closing line \"" + closing + "\"";
      std::vector<std::string> w = words_of(line);
      if (w.empty()) return line_text(number) + " is empty";
      if (closed && w.size() == 1 && w[0] == closing) {
        ended = true;
        continue;
      }
      std::string key = w[0];
      std::size_t skip = 1;
      if (key == "gauss_spare" || key == "sink_level") {
        std::int32_t n = 0;
        if (w.size() < 2 || !read_int(w[1], n))
          return line_text(number) + " (" + key + ") should give a " + (key == "gauss_spare" ? "process" : "level") +
                 " number first";
        key += " " + std::to_string(n);
        skip = 2;
      }
      const auto [it, fresh] = map_.try_emplace(key, Entry{number, {w.begin() + long(skip), w.end()}});
      if (!fresh)
        return line_text(number) + " gives " + shown(key) + " again (first on line " +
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
    return where(first->second, shown(first->first)) + " is not a kept state";
  }

 private:
  std::map<std::string, Entry> map_;
};

// A reading in progress: the lines not yet taken and the state read so far.
struct Reading {
  Entries keys;
  KeptState& k;
  bool second() const { return k.format == 2; }

  // The line of key into e; a fault when the file must have it and has not.
  std::string take(const std::string& key, bool required, std::optional<Entry>& e) {
    e = keys.take(key);
    if (!e && required) return "the key " + key + " is missing";
    return {};
  }
  // The same for a value that may be "none" (e then left empty): a fault
  // when this restart's settings need it, for they would have given the
  // writing run one (the same ordering and cosmology).
  std::string take_value(const std::string& key, bool required, bool needed, std::optional<Entry>& e,
                         bool* was_none = nullptr) {
    std::string wrong = take(key, required, e);
    if (wrong.empty() && second() && e && is_none(*e)) {
      if (needed) return where(*e, key) + " is none, but this restart's settings need it";
      if (was_none) *was_none = true;
      e.reset();
    }
    return wrong;
  }
};

// The bound on leaf cells: the mesh's coarse cells refined to the finest
// level, saturating.
std::int64_t most_leaf_cells() {
  const auto& p = amr_parameters;
  std::int64_t n = std::int64_t(p.nx) * p.ny * p.nz;
  for (int l = 1; l <= p.nlevelmax; ++l)
    if (__builtin_mul_overflow(n, std::int64_t(twotondim), &n)) return std::numeric_limits<std::int64_t>::max();
  return n;
}

// The snapshot the file belongs to.
std::string read_snapshot(Reading& r) {
  if (!r.second()) return {};
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  std::optional<Entry> e;
  if (auto wrong = r.take("snapshot", true, e); !wrong.empty()) return wrong;
  std::int32_t number = 0, nstep = 0;
  double t = 0.0;
  if (e->values.size() != 3 || !read_int(e->values[0], number) || !read_int(e->values[1], nstep) ||
      !read_exact(e->values[2], t))
    return where(*e, "snapshot") + " should give the snapshot number, coarse step and time";
  if (number != p.nrestart || nstep != a.nstep_coarse ||
      std::bit_cast<std::uint64_t>(t) != std::bit_cast<std::uint64_t>(a.t))
    return where(*e, "snapshot") + " names snapshot " + std::to_string(number) + " at coarse step " +
           std::to_string(nstep) + " and t " + exact_text(t) + ", not this restart's snapshot " +
           std::to_string(p.nrestart) + " at step " + std::to_string(a.nstep_coarse) + " and t " + exact_text(a.t);
  return {};
}

// The processes and their spare deviates, which the generator bounds.
std::string read_processes(Reading& r) {
  const auto& a = amr_commons;
  KeptState& k = r.k;
  std::optional<Entry> e;
  if (auto wrong = r.take("ncpu", true, e); !wrong.empty()) return wrong;
  std::int32_t ncpu = 0;
  if (e->values.size() != 1 || !read_int(e->values[0], ncpu) || ncpu != a.ncpu)
    return where(*e, "ncpu") + " should be " + std::to_string(a.ncpu) + ", the processes of this run";
  k.igauss.assign(static_cast<std::size_t>(ncpu), 0);
  k.gaussbak.assign(k.igauss.size(), 0.0);
  for (std::int32_t cpu = 1; cpu <= ncpu; ++cpu) {
    const std::string key = "gauss_spare " + std::to_string(cpu);
    if (auto wrong = r.take(key, true, e); !wrong.empty()) return wrong;
    const auto n = static_cast<std::size_t>(cpu - 1);
    if (e->values.size() != 2 || !read_int(e->values[0], k.igauss[n]) || (k.igauss[n] != 0 && k.igauss[n] != 1) ||
        !read_exact(e->values[1], k.gaussbak[n]))
      return where(*e, key) + " should give 0 or 1 and a finite real";
    if (std::fabs(k.gaussbak[n]) > max_normal_deviate())
      return where(*e, key) + " holds " + real_text(k.gaussbak[n]) + ", beyond the largest deviate " +
             real_text(max_normal_deviate()) + " the generator returns";
  }
  return {};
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

// The movie's frame number, its frame table and the clock of the last
// frame test.
std::string read_movie_frame(Reading& r) {
  const auto& a = amr_commons;
  KeptState& k = r.k;
  bool imov_none = false, times_none = false;
  std::optional<Entry> imov_line, times_line, e;
  if (auto wrong = r.take_value("imov", r.second(), false, imov_line, &imov_none); !wrong.empty()) return wrong;
  if (imov_line) {
    std::int32_t n = 0;
    if (imov_line->values.size() != 1 || !read_int(imov_line->values[0], n) || n < 0)
      return where(*imov_line, "imov") + " should give a frame number";
    k.imov = n;
  }
  if (auto wrong = r.take_value("movie_times", r.second(), false, times_line, &times_none); !wrong.empty())
    return wrong;
  if (times_line) {
    MovieTimes m;
    const auto& v = times_line->values;
    if (v.size() != 5 || !read_int(v[0], m.imovout) || m.imovout < 1 || m.imovout > max_movie_frames ||
        !read_exact(v[1], m.tstart) || !read_exact(v[2], m.tend) || !read_exact(v[3], m.astart) ||
        !read_exact(v[4], m.aend))
      return where(*times_line, "movie_times") + " should give a frame count from 1 to " +
             std::to_string(max_movie_frames) + " and four finite reals";
    m.text = v[0] + " " + v[1] + " " + v[2] + " " + v[3] + " " + v[4];
    k.movie_times = m;
  }
  if (imov_none != times_none) return "the keys imov and movie_times should both be none or both give values";
  if (k.imov && !k.movie_times) return "the key movie_times is missing";
  if (k.movie_times && !k.imov) return "the key imov is missing";
  if (r.second()) {
    if (auto wrong = r.take("movie_clock", true, e); !wrong.empty()) return wrong;
    if (!is_none(*e)) {
      // The clock is noted at frame tests, which only a movie has.
      if (imov_none) return where(*e, "movie_clock") + " gives a movie clock beside no frame number (imov none)";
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
    // Under a table that is not this run's, the fault may be the table's.
    if (!fault.empty() && k.movie_times->text != movie_times_text())
      return where(*times_line, "movie_times") + " differs from this run's frame table, and under it " +
             where(*imov_line, "imov") + " is wrong: " + fault;
    if (!fault.empty()) return where(*imov_line, "imov") + ": " + fault;
  }
  return {};
}

// The focal lengths of the cameras. Which values a projection may hold
// depends on whether the run drew it (check_drawn_focal).
std::string read_focal_frame(Reading& r) {
  KeptState& k = r.k;
  std::optional<Entry> e;
  if (auto wrong = r.take_value("focal_frame", r.second(), false, e, &k.focal_none); !wrong.empty()) return wrong;
  if (!e) return {};
  const std::size_t nv = e->values.size();
  if (nv != AmrParameters::nmov)
    return where(*e, "focal_frame") + " should give " + std::to_string(AmrParameters::nmov) + " values";
  k.focal.resize(nv);
  for (std::size_t n = 0; n < nv; ++n)
    if (!read_exact(e->values[n], k.focal[n])) return where(*e, "focal_frame") + " should give finite reals";
  k.focal_line = e->line;
  return {};
}

// The bisection cell counts, within what the mesh can hold.
std::string read_cpu_load(Reading& r) {
  const auto& a = amr_commons;
  KeptState& k = r.k;
  std::optional<Entry> e;
  if (auto wrong = r.take_value("bisec_cpu_load", bisection_on(), bisection_on(), e); !wrong.empty() || !e)
    return wrong;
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
  return {};
}

// Cosmology: the proper time.
std::string read_texp(Reading& r) {
  const bool cosmo = amr_parameters.cosmo;
  std::optional<Entry> e;
  if (auto wrong = r.take_value("texp", cosmo, cosmo, e); !wrong.empty() || !e) return wrong;
  double v = 0.0;
  if (e->values.size() != 1 || !read_exact(e->values[0], v)) return where(*e, "texp") + " should give a finite real";
  r.k.texp = v;
  return {};
}

// Cosmology: the finest level of the initial conditions.
std::string read_nlevelmax_part(Reading& r) {
  const bool cosmo = amr_parameters.cosmo;
  std::optional<Entry> e;
  if (auto wrong = r.take_value("nlevelmax_part", cosmo, cosmo, e); !wrong.empty() || !e) return wrong;
  std::int32_t n = 0;
  if (e->values.size() != 1 || !read_int(e->values[0], n) || n < 0 || n > MAXLEVEL)
    return where(*e, "nlevelmax_part") + " should give a level from 0 to " + std::to_string(MAXLEVEL);
  r.k.nlevelmax_part = n;
  return {};
}

// The cooling table's expansion factor: one the run has passed (the only
// one without cosmology).
std::string read_cooling_table(Reading& r) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  std::optional<Entry> e;
  if (auto wrong = r.take_value("cooling_table_aexp", r.second(), false, e); !wrong.empty() || !e) return wrong;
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
  r.k.cooling_table_aexp = v;
  return {};
}

// The sinks' accretion rates (checked against the sinks once they are
// read).
std::string read_sink_rates(Reading& r) {
  std::optional<Entry> e;
  if (auto wrong = r.take_value("sink_rates", r.second(), false, e, &r.k.sink_rates_none); !wrong.empty() || !e)
    return wrong;
  std::int32_t n = 0;
  const std::size_t nv = e->values.size();
  if (nv < 1 || !read_int(e->values[0], n) || n < 0 || nv != static_cast<std::size_t>(n) + 1)
    return where(*e, "sink_rates") + " should give a sink count n and n rates";
  std::vector<double> rates(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < rates.size(); ++i)
    if (!read_exact(e->values[i + 1], rates[i]) || rates[i] < 0.0)
      return where(*e, "sink_rates") + " should give finite rates of 0 or more";
  r.k.sink_rates = std::move(rates);
  return {};
}

// One level's force and accretion-zone sums of the sinks.
std::string read_sink_level(Reading& r, int level, const Entry& s) {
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
  r.k.sink_levels.push_back(std::move(sl));
  return {};
}

// The sums of the levels without grids, the levels listed first (the first
// format lists none: every sink_level line is one).
std::string read_sink_levels(Reading& r) {
  if (!r.second()) {
    for (int l = 1; l <= MAXLEVEL; ++l)
      if (auto s = r.keys.take("sink_level " + std::to_string(l)))
        if (auto wrong = read_sink_level(r, l, *s); !wrong.empty()) return wrong;
    return {};
  }
  std::optional<Entry> e;
  if (auto wrong = r.take("sink_levels", true, e); !wrong.empty()) return wrong;
  if (is_none(*e)) return {};
  std::vector<int> listed;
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
  for (int l : listed) {
    if (auto wrong = r.take("sink_level " + std::to_string(l), true, e); !wrong.empty()) return wrong;
    if (auto wrong = read_sink_level(r, l, *e); !wrong.empty()) return wrong;
  }
  return {};
}

// The readers of the keys, in the order the file gives them: a new key is
// one more reader here and one more line in run_state_text.
using KeyReader = std::string (*)(Reading&);
constexpr KeyReader key_readers[] = {read_snapshot,  read_processes,      read_movie_frame,   read_focal_frame,
                                     read_cpu_load,  read_texp,           read_nlevelmax_part, read_cooling_table,
                                     read_sink_rates, read_sink_levels};

// The closing line of a file of the second format: a fault when it is
// missing, told apart from a closing line with more on it.
std::string closing_fault(const std::string& text) {
  const std::string last = std::string("\n") + closing;
  if (text.find(last + "\n") != std::string::npos ||
      (text.size() >= last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0))
    return {};
  std::size_t end = text.size();
  if (end > 0 && text[end - 1] == '\n') --end;
  const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  const std::string final_line = start == std::string::npos || end == 0 ? "" : text.substr(start + 1, end - start - 1);
  const std::vector<std::string> w = words_of(final_line);
  std::string first = w.empty() ? "" : w[0];
  for (char& ch : first) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (first == closing) {
    const auto number = std::count(text.begin(), text.begin() + long(end), '\n') + 1;
    return line_text(int(number)) + " should be the closing line \"" + closing + "\" alone, but reads \"" +
           shown(final_line) + "\"";
  }
  return std::string("its closing line \"") + closing + "\" is missing: the file is cut short";
}

}  // namespace

std::string parse(const std::string& text, KeptState& k) {
  // Lines end in a line feed alone: a file passed through a tool that ends
  // them in two bytes is named as such.
  if (const std::size_t cr = text.find("\r\n"); cr != std::string::npos)
    return line_text(int(std::count(text.begin(), text.begin() + long(cr), '\n') + 1)) +
           " ends in a carriage return and a line feed, not in a line feed alone";
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || (line != heading && line != heading_first))
    return "its first line is not \"" + std::string(heading) + "\"";
  k.format = line == heading ? 2 : 1;
  // A file cut anywhere lacks its closing line: said before anything the
  // cut may have left half.
  if (k.format == 2)
    if (auto wrong = closing_fault(text); !wrong.empty()) return wrong;
  Reading r{{}, k};
  if (auto wrong = r.keys.read(in, 2, k.format == 2); !wrong.empty()) return wrong;
  for (const KeyReader read : key_readers)
    if (auto wrong = read(r); !wrong.empty()) return wrong;
  return r.keys.left_over();
}

std::string check_drawn_focal(const KeptState& k, const std::vector<bool>& drawn) {
  const auto& p = amr_parameters;
  const std::string frame = k.imov ? title(*k.imov - 1) : std::string();
  const std::string focal_line = line_text(k.focal_line) + " (focal_frame)";
  for (int i = 1; i <= AmrParameters::nmov; ++i) {
    const bool seen = drawn[static_cast<std::size_t>(i)];
    const std::string projection = "projection " + std::to_string(i);
    // Every frame the run drew took the focal lengths of its cameras.
    if (k.focal_none && seen)
      return "its focal_frame is none, but the run drew frame " + frame + " of " + projection +
             " under this restart's frame table";
    if (k.focal.empty() || i > static_cast<int>(trim_right(p.proj_axis).size()) || !p.perspective_camera[i])
      continue;
    // The first projection is drawn first in every frame: the file holds
    // focal lengths only once it was drawn.
    const double v = k.focal[static_cast<std::size_t>(i - 1)];
    if (!(v > 0.0) && (seen || i == 1))
      return focal_line + " gives " + projection + " a focal length of " + real_text(v) + ", not above 0" +
             (i == 1 ? std::string() : ", but the run drew it in frame " + frame);
    if (!seen) continue;
    // A camera keeps its focal_camera setting or its distance at its first
    // frame: a value that this restart's camera takes neither way was not
    // kept under these settings.
    const CameraDistanceRange range = camera_distance_range(i);
    constexpr double round_off = 1e-12;
    const double focal = p.focal_camera(i);
    if (v != focal && (v < range.nearest * (1.0 - round_off) || v > range.farthest * (1.0 + round_off)))
      return focal_line + " gives " + projection + " a focal length of " + exact_text(v) +
             ", which its camera never takes under this restart's settings (distances " + exact_text(range.nearest) +
             " to " + exact_text(range.farthest) + ", focal_camera " + exact_text(focal) + ")";
  }
  return {};
}

}  // namespace korvel::run_state
