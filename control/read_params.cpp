#include "control/read_params.hpp"

#include <mpi.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/hilbert.hpp"
#include "amr/memory.hpp"
#include "movies/read_movie_params.hpp"
#include "amr/timer.hpp"
#include "amr/units.hpp"
#include "control/write_gitinfo.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/read_hydro_params.hpp"
#include "particles/pm_parameters.hpp"
#include "clumps/read_clumpfind_params.hpp"
#include "sinks/read_sink_params.hpp"
#include "poisson/poisson_parameters.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "util/namelist.hpp"

namespace korvel {

namespace {

const char* const banner[] = {
    "    #   #   ###   ####   #   #  #####  #      ####   ####      ",
    "    #  #   #   #  #   #  #   #  #      #          #  #   #     ",
    "    # #    #   #  #   #  #   #  #      #          #  #   #     ",
    "    ##     #   #  ####   #   #  ####   #       ###   #   #     ",
    "    # #    #   #  # #    #   #  #      #          #  #   #     ",
    "    #  #   #   #  #  #    # #   #      #          #  #   #     ",
    "    #   #   ###   #   #    #    #####  #####  ####   ####      ",
    "     korvel3d version 1.0: cosmological structure formation    ",
    "   adaptive octree mesh, Newtonian and relativistic gravity,   ",
    "    dark matter, gas, stars and sinks, in parallel with MPI    ",
};

void namelist_error(const std::string& problem) {
  log(free_line("Error in the namelist:"));
  log(free_line(problem));
}


nml::Group run_params_group() {
  auto& p = amr_parameters;
  nml::Group g("run_params");
  g.bind("clumpfind", p.clumpfind)
      .bind("cosmo", p.cosmo)
      .bind("pic", p.pic)
      .bind("sink", p.sink)
      .bind("lightcone", p.lightcone)
      .bind("poisson", p.poisson)
      .bind("gr", p.gr)
      .bind("gr_newtonian", p.gr_newtonian)
      .bind("hydro", p.hydro)
      .bind("rt", p.rt)
      .bind("verbose", p.verbose)
      .bind("debug", p.debug)
      .bind("nrestart", p.nrestart)
      .bind("ncontrol", p.ncontrol)
      .bind("nstepmax", p.nstepmax)
      .bind_array("nsubcycle", p.nsubcycle.data(), 1, MAXLEVEL)
      .bind("nremap", p.nremap)
      .bind_text("ordering", p.ordering, 128)
      .bind("bisec_tol", p.bisec_tol)
      .bind("static", p.static_)
      .bind("geom", p.geom)
      .bind("overload", p.overload)
      .bind("cost_weighting", p.cost_weighting)
      .bind("aton", p.aton)
      .bind("nrestart_quad", p.nrestart_quad)
      .bind("restart_remap", p.restart_remap)
      .bind("static_dm", p.static_dm)
      .bind("static_gas", p.static_gas)
      .bind("static_stars", p.static_stars)
      .bind("convert_birth_times", p.convert_birth_times)
      .bind("use_proper_time", p.use_proper_time)
      .accept("remap_pscalar");  // no extra gas variables: nothing to map
  return g;
}

nml::Group output_params_group() {
  auto& p = amr_parameters;
  auto& w = reader_values;
  nml::Group g("output_params");
  g.bind("noutput", p.noutput)
      .bind("foutput", p.foutput)
      .bind("fbackup", p.fbackup)
      .bind_array("aout", p.aout.data(), 1, MAXOUT)
      .bind_array("tout", p.tout.data(), 1, MAXOUT)
      .bind("tend", w.tend)
      .bind("delta_tout", w.delta_tout)
      .bind("aend", w.aend)
      .bind("delta_aout", w.delta_aout)
      .bind("gadget_output", p.gadget_output)
      .bind("walltime_hrs", p.walltime_hrs)
      .bind("minutes_dump", p.minutes_dump);
  return g;
}

nml::Group amr_params_group() {
  auto& p = amr_parameters;
  auto& w = reader_values;
  nml::Group g("amr_params");
  g.bind("levelmin", p.levelmin)
      .bind("levelmax", w.levelmax)
      .bind("ngridmax", p.ngridmax)
      .bind("ngridtot", w.ngridtot)
      .bind("npartmax", pm_parameters.npartmax)
      .bind("nparttot", w.nparttot)
      .bind_array("nexpand", p.nexpand.data(), 1, MAXLEVEL)
      .bind("boxlen", p.boxlen)
      .bind("nlevel_collapse", p.nlevel_collapse);
  return g;
}

nml::Group poisson_params_group() {
  auto& p = poisson_parameters;
  nml::Group g("poisson_params");
  g.bind("epsilon", p.epsilon)
      .bind("gravity_type", p.gravity_type)
      .bind_array("gravity_params", p.gravity_params.data(), 1, 10)
      .bind("cg_levelmin", p.cg_levelmin)
      .bind("cic_levelmax", p.cic_levelmax);
  return g;
}

// The output tables hold MAXOUT entries: a longer schedule is cut, and the
// user is told that its later snapshots will not be written.
void cut_noutput(double wanted) {
  if (!(wanted > MAXOUT)) return;
  const std::string n = wanted < 1e15 ? std::to_string(static_cast<std::int64_t>(wanted)) : real_text(wanted);
  log(free_line("Warning: noutput = " + n + " is cut to " + std::to_string(MAXOUT) +
                ", the size of the output tables"));
  amr_parameters.noutput = MAXOUT;
}

// Output times built from an end value and a spacing.
void fill_output_table(Array1<double>& table, double end, double& delta) {
  auto& p = amr_parameters;
  if (delta == 0.0) delta = end;
  const double n = end / delta;
  p.noutput = n >= MAXOUT ? MAXOUT : static_cast<std::int32_t>(n);
  cut_noutput(std::trunc(n));
  for (std::int32_t i = 1; i <= p.noutput; ++i) table(i) = i * delta;
}

// A snapshot table in use must increase: an entry at or below the one
// before it is reached together with it, and its snapshot is never written.
// A table left at its default (all entries equal) is not in use.
void check_output_table(const Array1<double>& table, double fallback, const char* name, bool& nml_ok) {
  const std::int32_t n = amr_parameters.noutput;
  bool in_use = false;
  for (std::int32_t i = 1; i <= n; ++i) in_use = in_use || table(i) != fallback;
  if (!in_use) return;
  for (std::int32_t i = 2; i <= n; ++i) {
    if (!(table(i) > table(i - 1))) {
      namelist_error(std::string(name) + " should increase: " + name + "(" + std::to_string(i) +
                     ") = " + real_text(table(i)) + " is not above " + name + "(" + std::to_string(i - 1) +
                     ") = " + real_text(table(i - 1)));
      nml_ok = false;
      return;
    }
  }
}

[[noreturn]] void stop_for_read_error(const std::exception& e) {
  log(free_line(e.what()));
  clean_stop(STOP_ERROR);
}

}  // namespace

std::optional<int> parse_restart_arg(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  const std::size_t first = i;
  long long v = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    v = v * 10 + (text[i] - '0');
    if (v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    ++i;
  }
  if (i == first) return std::nullopt;
  // A free-form read stops at a value separator.
  if (i < text.size() && text[i] != ' ' && text[i] != ',' && text[i] != '/') return std::nullopt;
  return static_cast<int>(neg ? -v : v);
}

RestartLookup find_restart(int nrestart, const std::string& dir) {
  namespace fs = std::filesystem;
  RestartLookup r;
  for (int n = nrestart; n >= 1; --n) {
    const std::string nn = title(n);
    const fs::path folder = fs::path(dir) / ("output_" + nn);
    std::error_code ec;
    if (fs::exists(folder / ("info_" + nn + ".txt"), ec)) {
      r.found = n;
      break;
    }
    if (fs::is_directory(folder, ec))
      r.passed_over.push_back("Restart passes over output_" + nn + "/, which is incomplete: its info_" + nn +
                              ".txt, put in place once every other output of the snapshot is whole, is missing");
  }
  return r;
}

void derive_run_params(bool& nml_ok) {
  auto& p = amr_parameters;
  auto& w = reader_values;
  const auto& a = amr_commons;

  // 1. Output times.
  if (w.tend > 0.0)
    fill_output_table(p.tout, w.tend, w.delta_tout);
  else if (w.aend > 0.0)
    fill_output_table(p.aout, w.aend, w.delta_aout);
  cut_noutput(p.noutput);

  // 2. Movie times. Frame numbers name the frame files with five digits;
  // the tables are not built for more frames than that.
  if (p.imovout > max_movie_frames) {
    namelist_error("imovout should be at most " + std::to_string(max_movie_frames) +
                   " (frame numbers have five digits), got " + std::to_string(p.imovout));
    nml_ok = false;
  } else {
    set_movie_times();
  }
  // The frame test of the level step reads the tables at imov only while
  // imov <= imovout: a frame number above imovout means no frame is due
  // (the counter ends there after the last frame), one below 0 lies before
  // the tables. Without tables (imovout < 1) no frame number up to imovout
  // has a table to read.
  if (p.imovout >= 1 && p.imov < 0) {
    namelist_error("imov should be 0 or above, got " + std::to_string(p.imov));
    nml_ok = false;
  } else if (p.movie && p.imovout < 1 && p.imov <= p.imovout) {
    namelist_error("imov should be above imovout = " + std::to_string(p.imovout) +
                   " when there are no movie frames (imovout below 1), got " + std::to_string(p.imov));
    nml_ok = false;
  }

  // 3. Levels.
  if (p.levelmin < 1) p.levelmin = 1;
  p.nlevelmax = w.levelmax;
  if (w.levelmax < 1) {
    namelist_error("levelmax should be set to at least 1");
    nml_ok = false;
  } else if (p.levelmin > p.nlevelmax) {
    namelist_error("levelmax should not be lower than levelmin");
    nml_ok = false;
  }

  // 4. Capacities per process; a negative one would size arrays below zero.
  const bool grids_negative = p.ngridmax < 0 || w.ngridtot < 0;
  if (p.ngridmax < 0) namelist_error("ngridmax should not be negative, got " + std::to_string(p.ngridmax));
  if (w.ngridtot < 0) namelist_error("ngridtot should not be negative, got " + std::to_string(w.ngridtot));
  if (pm_parameters.npartmax < 0)
    namelist_error("npartmax should not be negative, got " + std::to_string(pm_parameters.npartmax));
  if (w.nparttot < 0) namelist_error("nparttot should not be negative, got " + std::to_string(w.nparttot));
  if (grids_negative || pm_parameters.npartmax < 0 || w.nparttot < 0) nml_ok = false;
  if (grids_negative) {
    // Nothing to derive the grid capacity from.
  } else if (p.ngridmax == 0) {
    if (w.ngridtot == 0) {
      namelist_error("Allocate some space for refinements !!!");
      nml_ok = false;
    } else {
      const std::int64_t per = w.ngridtot / a.ncpu;
      if (per > std::numeric_limits<std::int32_t>::max()) {
        namelist_error("ngridtot per process exceeds 2147483647 grids");
        nml_ok = false;
      } else {
        p.ngridmax = static_cast<std::int32_t>(per);
      }
    }
  }
  if (pm_parameters.npartmax == 0 && w.nparttot >= 0) {
    const std::int64_t per = w.nparttot / a.ncpu;
    if (per > std::numeric_limits<std::int32_t>::max()) {
      namelist_error("nparttot per process exceeds 2147483647 particles");
      nml_ok = false;
    } else {
      pm_parameters.npartmax = static_cast<std::int32_t>(per);
    }
  }

  // Values that would crash or hang the run later.
  if (p.ncontrol < 1) {
    namelist_error("ncontrol should be at least 1");
    nml_ok = false;
  }
  if (p.foutput < 1) {
    namelist_error("foutput should be at least 1");
    nml_ok = false;
  }
  for (long i = 1; i <= MAXLEVEL; ++i) {
    if (p.nsubcycle(i) < 1) {
      namelist_error("nsubcycle entries should be at least 1");
      nml_ok = false;
      break;
    }
  }
  if (p.overload < 1) {
    namelist_error("overload should be at least 1");
    nml_ok = false;
  }
  if (p.noutput < 1) {
    namelist_error("noutput should be at least 1 (check tend, delta_tout, aend, delta_aout)");
    nml_ok = false;
  }
  // The time step is at most boxlen / smallc: a box without a positive size
  // gives steps that never advance.
  if (!(p.boxlen > 0.0)) {
    namelist_error("boxlen should be above 0, got " + real_text(p.boxlen));
    nml_ok = false;
  }
  check_output_table(p.tout, 0.0, "tout", nml_ok);
  check_output_table(p.aout, double(1.1f), "aout", nml_ok);
  // Analytic gravity knows a constant field (1) and a point mass (2) only.
  if (poisson_parameters.gravity_type > 2) {
    namelist_error("gravity_type should be at most 2 (1: constant field, 2: point mass)");
    nml_ok = false;
  }
}

// Sizes the sink arrays and clouds take from their keys, checked before
// anything is allocated.
void check_sink_capacities(bool& nml_ok) {
  const auto& p = amr_parameters;
  const auto& pp = pm_parameters;
  auto refuse = [&](const std::string& text) {
    namelist_error(text);
    nml_ok = false;
  };
  const std::string nsinkmax = std::to_string(pp.nsinkmax);
  // Sink values are summed over processes in messages of up to
  // max(3, levels) x nsinkmax entries, whose count MPI holds in an int.
  const std::int64_t nl = std::max<std::int64_t>(3, std::int64_t(p.nlevelmax) - p.levelmin + 1);
  const std::int64_t largest = std::numeric_limits<std::int32_t>::max() / nl;
  // Per sink at least 70 reals, four per level and coordinate between
  // levelmin and nlevelmax and six per level up to nlevelmax.
  const std::uint64_t per_sink = 8 * (70 + 12 * std::uint64_t(std::max(1, p.nlevelmax - p.levelmin + 1)) +
                                      6 * std::uint64_t(std::max(1, p.nlevelmax)));
  const std::uint64_t memory = machine_memory();
  if (pp.nsinkmax < 0) {
    refuse("nsinkmax should not be negative, got " + nsinkmax);
  } else if (pp.nsinkmax > largest) {
    refuse("nsinkmax should be at most " + std::to_string(largest) +
           " (sink sums over processes count nsinkmax values per level or coordinate), got " + nsinkmax);
  } else if (memory > 0 && per_sink * std::uint64_t(pp.nsinkmax) > memory) {
    refuse("nsinkmax = " + nsinkmax + " needs at least " + std::to_string(per_sink * std::uint64_t(pp.nsinkmax)) +
           " bytes of sink arrays on every process, more than the " + std::to_string(memory) +
           " bytes of this machine");
  }
  // Without cloud particles a sink has no mass on the mesh and the cloud
  // averages divide by zero.
  if (pp.ir_cloud < 0) {
    refuse("ir_cloud should not be negative, got " + std::to_string(pp.ir_cloud));
  } else if (sink_cloud_size(pp.ir_cloud, pp.npartmax) > pp.npartmax) {
    refuse("ir_cloud = " + std::to_string(pp.ir_cloud) + " gives every sink a cloud of more than npartmax = " +
           std::to_string(pp.npartmax) + " particles");
  }
}

// The relativistic equations are written for a box of unit length made of
// one periodic coarse cell, with the light speed in code units from the
// cosmological initial conditions; their arrays come with gravity.
void check_gr_settings(bool& nml_ok) {
  const auto& p = amr_parameters;
  if (!p.gr) return;
  auto refuse = [&](const std::string& text) {
    namelist_error(text);
    nml_ok = false;
  };
  if (!p.poisson) refuse("gr needs poisson");
  if (!p.cosmo) refuse("gr needs cosmo");
  if (p.nx != 1 || p.ny != 1 || p.nz != 1)
    refuse("gr needs one coarse cell: nx, ny and nz should be 1, got " + std::to_string(p.nx) + ", " +
           std::to_string(p.ny) + ", " + std::to_string(p.nz));
  if (boundary_parameters.nboundary != 0)
    refuse("gr needs a periodic box without boundary regions, got nboundary = " +
           std::to_string(boundary_parameters.nboundary));
  if (p.boxlen != 1.0) refuse("gr needs boxlen = 1, got " + real_text(p.boxlen));
  if (p.levelmin < 2) refuse("gr needs levelmin of at least 2, got " + std::to_string(p.levelmin));
  // The Newtonian pull of the sinks has no place among the relativistic
  // force groups.
  if (p.sink) refuse("gr does not run with sink particles");
}

void finish_run_params(bool& nml_ok) {
  auto& p = amr_parameters;

  // 1. Fixed limits: every process stops at once.
  if (p.nlevelmax > MAXLEVEL) {
    log_all(free_line("Error: nlevelmax>MAXLEVEL"));
    clean_stop(STOP_ERROR);
  }
  if (hydro_parameters.nregion > MAXREGION) {
    log_all(free_line("Error: nregion>MAXREGION"));
    clean_stop(STOP_ERROR);
  }

  if (p.sink) check_sink_capacities(nml_ok);

  // Cell numbers must fit 4-byte integers.
  const std::int64_t ncoarse = std::int64_t(p.nx) * p.ny * p.nz;
  if (ncoarse + std::int64_t(twotondim) * p.ngridmax > std::numeric_limits<std::int32_t>::max()) {
    namelist_error("ngridmax too large: cell numbers exceed 2147483647");
    nml_ok = false;
  }

  // 2. Shift of level-indexed settings: the first entry given belongs to
  // levelmin. Downwards, so that no entry is overwritten before it is read.
  if (p.nlevelmax >= p.levelmin) {
    for (std::int32_t i = p.nlevelmax; i >= p.levelmin; --i) {
      p.nexpand(i) = p.nexpand(i - p.levelmin + 1);
      p.nsubcycle(i) = p.nsubcycle(i - p.levelmin + 1);
    }
    for (std::int32_t i = 1; i <= p.levelmin - 1; ++i) {
      p.nexpand(i) = 1;
      p.nsubcycle(i) = 1;
    }
    shift_hydro_level_params(p.levelmin, p.nlevelmax);
  }

  // 3. Birth times in proper time only make sense with cosmology.
  if (!p.cosmo) {
    p.use_proper_time = false;
    p.convert_birth_times = false;
  }

  check_gr_settings(nml_ok);

  // 4. Collected errors end the run. Wrong light-cone angles are reported
  // with them; when nothing else is wrong, the run ends naming the angles
  // alone, without the words for many errors.
  const bool cone_ok = lightcone_settings_ok();
  if (!nml_ok) {
    log(free_line("Too many errors in the namelist"));
    log(free_line("Aborting..."));
    clean_stop(STOP_ERROR);
  }
  if (!cone_ok) {
    log(free_line("Aborting..."));
    clean_stop(STOP_ERROR);
  }
}

bool lightcone_settings_ok() {
  const std::vector<std::string> faults = lightcone_params_faults();
  for (const std::string& fault : faults) namelist_error(fault);
  return faults.empty();
}

void read_params(int argc, char** argv) {
  auto& a = amr_commons;
  auto& p = amr_parameters;

  // 1. Processes.
  int started = 0;
  MPI_Initialized(&started);
  if (!started) MPI_Init(&argc, &argv);
  int rank = 0, size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  a.myid = rank + 1;
  a.ncpu = size;
  set_log_process(a.myid == 1);

  // 2. Log header and command line (process 1).
  const int narg = argc - 1;
  std::string infile;
  if (a.myid == 1) {
    for (const char* line : banner) log(free_line(line));
    log(free_line(" "));
    log(fformat("(\" Working with nproc = \",I4,\" for ndim = \",I1)", a.ncpu, ndim));
    log(fformat("(\" Using solver = hydro with nvar = \",I2)", 5));
    write_gitinfo();
  }
  // Every process sees the same command line.
  if (narg < 1) {
    log(free_line("You should type: korvel3d input.nml [nrestart]"));
    log(free_line("File input.nml should contain a parameter namelist"));
    log(free_line("nrestart is optional"));
    clean_stop(STOP_ERROR);
  }
  if (a.myid == 1) infile = argv[1];

  // 3. The file name, whole, to every process.
  std::int64_t len = static_cast<std::int64_t>(infile.size());
  MPI_Bcast(&len, 1, MPI_INT64_T, 0, MPI_COMM_WORLD);
  infile.resize(static_cast<std::size_t>(len));
  MPI_Bcast(infile.data(), static_cast<int>(len), MPI_CHAR, 0, MPI_COMM_WORLD);
  a.namelist_file = infile;

  // 4. The file must exist.
  std::error_code ec;
  if (!std::filesystem::exists(infile, ec)) {
    log(free_line("File ", infile, " does not exist"));
    clean_stop(STOP_ERROR);
  }

  // 5. Run-control groups.
  bool nml_ok = true;
  try {
    const nml::NamelistFile file(infile);
    file.read(run_params_group());
    file.read(output_params_group());
    file.read_required(amr_params_group());
    read_movie_params(file);
    file.read(poisson_params_group());

    // 6. Restart number and the newest snapshot at or below it.
    std::int32_t info_ok = 1;
    if (narg == 2) {
      const auto n = parse_restart_arg(argv[2]);
      if (!n) {
        log(free_line("Error: cannot read the restart number from ", argv[2]));
        clean_stop(STOP_ERROR);
      }
      p.nrestart = *n;
    }
    if (a.myid == 1) {
      if (p.nrestart >= 1) {
        const RestartLookup lookup = find_restart(p.nrestart);
        for (const std::string& line : lookup.passed_over) log(free_line(line));
        info_ok = lookup.found > 0 ? 1 : 0;
        if (lookup.found > 0) p.nrestart = lookup.found;
      }
    }
    // 7. Shared with every process.
    MPI_Bcast(&info_ok, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
    MPI_Bcast(&p.nrestart, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
    // A negative number would build no mesh and read no snapshot.
    if (p.nrestart < 0) {
      log(free_line("Error: the restart number should be 0 or above, got " + std::to_string(p.nrestart)));
      clean_stop(STOP_ERROR);
    }
    if (p.nrestart >= 1 && !info_ok) {
      log(free_line("Error: Could not find restart file"));
      clean_stop(STOP_ERROR);
    }

    // 8. Derived settings and the first checks.
    derive_run_params(nml_ok);

    // 9. Only process 1 talks; sinks need particles.
    p.verbose_file = p.verbose;
    if (a.myid != 1) p.verbose = false;
    if (p.sink) p.pic = true;

    // 10. The other subsystems' groups.
    read_hydro_params(file, nml_ok);
    if (p.sink) read_sink_params(file);
    if (p.clumpfind || p.sink) read_clumpfind_params(file);
    if (p.movie) set_movie_vars();
  } catch (const nml::NamelistError& e) {
    stop_for_read_error(e);
  }

  // 11. Remaining checks and the level shift; keys must fit their width.
  finish_run_params(nml_ok);
  check_ordering_limits();

  // 12. Every process has its settings before any goes on.
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace korvel
