// The sink list at start-up: its arrays, the lattice counts of the clouds
// that represent each sink on the mesh (points half a finest cell apart
// within the cloud radius), the sinks of a restart snapshot and those of an
// initial-sink file.
#include "sinks/sink_init.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_parameters.hpp"
#include "amr/timer.hpp"
#include "amr/units.hpp"
#include "particles/particle_checks.hpp"
#include "particles/particle_file.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "sinks/sink_clouds.hpp"
#include "sinks/sink_commons.hpp"
#include "sinks/sink_files.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/regular_file.hpp"
#include "util/text.hpp"

namespace korvel {

void allocate_sinks() {
  const auto& p = amr_parameters;
  auto& s = sink_commons;
  const long n = pm_parameters.nsinkmax;
  const long nl = p.nlevelmax - p.levelmin + 1;
  for (auto* x : {&s.msink, &s.tsink, &s.delta_mass, &s.mseed, &s.msink_new, &s.msink_all, &s.delta_mass_new,
                  &s.delta_mass_all, &s.wden, &s.wvol, &s.weth, &s.wden_new, &s.wvol_new, &s.weth_new, &s.dt_acc,
                  &s.dmsink_overdt, &s.dmbhoverdt, &s.eps_sink, &s.rho_gas, &s.volume_gas, &s.c2sink,
                  &s.dmedoverdt, &s.rho_inf, &s.r2, &s.xmsink})
    x->resize(n);
  s.idsink.resize(n);
  s.idsink_sort.resize(n);
  for (auto* x : {&s.new_born, &s.direct_force_sink, &s.ok_blast_agn}) x->resize(n);
  for (auto* x : {&s.xsink, &s.vsink, &s.lsink, &s.xsink_new, &s.xsink_all, &s.vsink_new, &s.vsink_all,
                  &s.lsink_new, &s.lsink_all, &s.fsink, &s.fsink_new, &s.fsink_all, &s.wmom, &s.wmom_new,
                  &s.vel_gas})
    x->resize(n, 3);
  for (auto* x : {&s.fsink_partial, &s.vsold, &s.vsnew, &s.sink_jump}) x->resize(n, 3, nl, 1, 1, p.levelmin);
  s.rho_sink_tff.resize(nl, p.levelmin);
  s.level_sink.resize(n, nl, 1, p.levelmin);
  s.level_sink_new.resize(n, nl, 1, p.levelmin);
  for (auto* x : {&s.weighted_density, &s.weighted_volume, &s.weighted_ethermal}) x->resize(n, p.nlevelmax);
  s.weighted_momentum.resize(n, p.nlevelmax, 3);
  s.weightp.resize(pm_parameters.npartmax, 8);
}

void allocate_cloud_counts() { sink_commons.cloud_count.resize(ncell(), 1); }

void compute_ncloud_sink() {
  auto& s = sink_commons;
  const auto& pp = pm_parameters;
  s.ncloud_sink = 0;
  s.ncloud_sink_massive = 0;
  if (pp.ir_cloud < 0) return;
  const int n = 2 * pp.ir_cloud;
  for (int k = -n; k <= n; ++k)
    for (int j = -n; j <= n; ++j)
      for (int i = -n; i <= n; ++i) {
        const double r = std::sqrt((0.5 * i) * (0.5 * i) + (0.5 * j) * (0.5 * j) + (0.5 * k) * (0.5 * k));
        if (r <= double(pp.ir_cloud)) ++s.ncloud_sink;
        if (r <= double(pp.ir_cloud_massive)) ++s.ncloud_sink_massive;
      }
}

bool parse_sink_line(const std::string& line, std::array<double, 10>& v) {
  std::size_t pos = 0;
  int n = 0;
  auto is_sep = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; };
  while (true) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) ++pos;
    if (pos >= line.size()) break;
    if (n == 10) return false;
    const char* begin = line.c_str() + pos;
    char* end = nullptr;
    errno = 0;
    const double x = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE || !std::isfinite(x)) return false;
    pos += static_cast<std::size_t>(end - begin);
    if (pos < line.size() && !is_sep(line[pos])) return false;
    v[static_cast<std::size_t>(n++)] = x;
    // One comma at most between two numbers.
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) ++pos;
    if (pos < line.size() && line[pos] == ',') {
      ++pos;
      while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) ++pos;
      if (pos >= line.size() || line[pos] == ',') return false;
    }
  }
  return n == 10;
}

namespace {

// Adds the sinks of an initial-sink file; returns its name when it exists.
std::string read_initial_sinks(double t) {
  const auto& p = amr_parameters;
  auto& s = sink_commons;
  const std::string file = p.nrestart > 0 ? "ic_sink_restart" : "ic_sink";
  const std::string dir(trim(init_parameters.initfile(p.levelmin)));
  const std::string first = dir.empty() ? file : dir + "/" + file;
  log(free_line("Looking for file " + file + ": ", pad(first, std::max<std::size_t>(80, first.size()))));
  // The first of the two names that exists is read; a directory, named pipe
  // or other non-file under that name is an error, not an absent file.
  std::string name;
  std::optional<InputFile> in;
  for (const std::string& candidate : {first, file}) {
    in.emplace(candidate);
    if (in->missing()) continue;
    if (in->state() == InputFile::State::not_regular) {
      log(free_line("Error: " + candidate + " is not a regular file"));
      clean_stop(STOP_ERROR);
    }
    if (!in->is_open()) {
      log_all(free_line("Error: cannot open " + candidate + " (" + in->fault() + ")"));
      clean_stop(STOP_ERROR);
    }
    name = candidate;
    break;
  }
  if (name.empty()) return {};

  // Sized before any line is read: a file holds ten numbers a line for at
  // most nsinkmax sinks, and 1 KiB a line with 64 KiB for blank lines is far
  // above any such file. Every process sizes the same file and ends alike.
  const std::int32_t nsinkmax = pm_parameters.nsinkmax;
  const std::uint64_t most_bytes = std::uint64_t(std::max(nsinkmax, 0)) * 1024 + 65536;
  const std::string too_long =
      in->size_fault(most_bytes, "a file of nsinkmax = " + std::to_string(nsinkmax) + " sinks may hold");
  if (!too_long.empty()) {
    log(free_line("Error reading " + name + ": " + too_long));
    clean_stop(STOP_ERROR);
  }

  std::string line;
  long lineno = 0;
  while (in->read_line(line)) {
    ++lineno;
    if (trim(line).empty()) continue;
    std::array<double, 10> v{};
    if (!parse_sink_line(line, v)) {
      log(free_line("Error: line " + std::to_string(lineno) + " of " + name +
                    " should hold ten numbers: m x y z vx vy vz lx ly lz"));
      clean_stop(STOP_ERROR);
    }
    if (s.nsink >= pm_parameters.nsinkmax) {
      log(free_line("Error: line " + std::to_string(lineno) + " of " + name + " adds a sink beyond nsinkmax =",
                    pm_parameters.nsinkmax));
      log(free_line("Increase nsinkmax"));
      clean_stop(STOP_ERROR);
    }
    // A sink of negative mass or outside the box is no sink a run can hold;
    // positions are never wrapped silently.
    const char axis[3] = {'x', 'y', 'z'};
    if (v[0] < 0.0) {
      log(free_line("Error: line " + std::to_string(lineno) + " of " + name + " gives the sink a negative mass m =",
                    v[0]));
      clean_stop(STOP_ERROR);
    }
    for (int d = 1; d <= 3; ++d)
      if (!inside_box(v[std::size_t(d)] + 0.5 * p.boxlen, d)) {
        log(free_line("Error: line " + std::to_string(lineno) + " of " + name + " puts the sink outside the box: " +
                          axis[d - 1] + " =",
                      v[std::size_t(d)]));
        clean_stop(STOP_ERROR);
      }
    const double vel[3] = {v[4], v[5], v[6]};
    const std::string bound = sink_bound_fault(v[0], vel);
    if (!bound.empty()) {
      log(free_line("Error: line " + std::to_string(lineno) + " of " + name + " gives the sink " + bound));
      clean_stop(STOP_ERROR);
    }
    if (s.nindsink == std::numeric_limits<std::int32_t>::max()) {
      log(free_line("Error: line " + std::to_string(lineno) + " of " + name +
                    " adds a sink past identity 2147483647, the largest 4-byte identity"));
      clean_stop(STOP_ERROR);
    }
    const std::int32_t i = ++s.nsink;
    s.idsink(i) = ++s.nindsink;
    s.msink(i) = v[0];
    for (int d = 1; d <= 3; ++d) {
      s.xsink(i, d) = v[std::size_t(d)] + 0.5 * p.boxlen;
      s.vsink(i, d) = v[std::size_t(3 + d)];
      s.lsink(i, d) = v[std::size_t(6 + d)];
    }
    s.tsink(i) = t;
    s.new_born(i) = 1;
  }
  if (in->error()) {
    log_all(free_line("Error: cannot read " + name + " past line " + std::to_string(lineno)));
    clean_stop(STOP_ERROR);
  }
  return name;
}

}  // namespace

void init_sink() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& s = sink_commons;
  if (p.verbose) log(free_line("Entering init_sink"));

  // 1. Arrays.
  allocate_sinks();

  // 2. Lattice counts; the sinks of the snapshot or none. The sink file of
  // a restart must count the sinks its particle file counts.
  compute_ncloud_sink();
  const std::int32_t nsink_part = pm_commons.nsink_file;
  s.nsink = 0;
  s.nindsink = 0;
  if (p.nrestart > 0)
    read_sink_file("output_" + title(p.nrestart) + "/sink_" + title(p.nrestart) + ".out", nsink_part,
                   part_restart_file_name());
  const std::int32_t nsink_before = s.nsink;

  // 3. Initial sinks.
  const std::string name = read_initial_sinks(a.t);

  // 4. Report of the added sinks.
  if (!name.empty() && s.nsink > nsink_before) {
    log(free_line("sinks read from file ", pad(name, std::max<std::size_t>(80, name.size()))));
    log(fformat("('   Id           M             x             y             z            vx            vy"
                "            vz            lx            ly            lz       ')"));
    log(fformat("(" + std::string("'") + std::string(150, '=') + "')"));
    for (std::int32_t i = nsink_before + 1; i <= s.nsink; ++i)
      log(fformat("(I8,2X,10(2X,E12.5))", s.idsink(i), s.msink(i), s.xsink(i, 1), s.xsink(i, 2), s.xsink(i, 3),
                  s.vsink(i, 1), s.vsink(i, 2), s.vsink(i, 3), s.lsink(i, 1), s.lsink(i, 2), s.lsink(i, 3)));
  }

  // 5. Direct-force flags.
  const double mdf = direct_force_mass();
  for (std::int32_t i = 1; i <= s.nsink; ++i) s.direct_force_sink(i) = s.msink(i) >= mdf;
}

}  // namespace korvel
