#include "control/output_amr.hpp"

#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/backup_amr.hpp"
#include "amr/defrag.hpp"
#include "amr/output_schedule.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/run_info.hpp"
#include "amr/run_state.hpp"
#include "amr/timer.hpp"
#include "amr/units.hpp"
#include "clumps/clump_finder.hpp"
#include "control/init_time.hpp"
#include "control/run_state_file.hpp"
#include "control/write_gitinfo.hpp"
#include "hydro/hydro_services.hpp"
#include "cooling/output_cool.hpp"
#include "movies/light_cone.hpp"
#include "particles/particle_tree.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_services.hpp"
#include "sinks/sink_commons.hpp"
#include "sinks/sink_services.hpp"
#include "poisson/backup_poisson.hpp"
#include "poisson/gr_restart_file.hpp"
#include "poisson/safe_mode_file.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/make_dir.hpp"
#include "util/mpi_util.hpp"
#include "util/namelist.hpp"
#include "util/record_file.hpp"
#include "util/regular_file.hpp"
#include "util/text.hpp"
#include "util/text_file.hpp"

namespace korvel {

namespace {

// Names are shown in an 80-character field, never cut.
std::string name80(const std::string& name) { return name.size() >= 80 ? name : pad(name, 80); }


}  // namespace

void output_header(const std::string& filename) {
  const auto& a = amr_commons;
  const auto& d = sink_commons;
  if (amr_parameters.verbose) log(free_line("Entering output_header"));
  // 8-byte sum: large runs hold more than 2^31 particles.
  const std::int64_t npart_tot = allreduce<std::int64_t>(pm_commons.npart, MPI_SUM);
  if (a.myid != 1) return;

  std::string s;
  s += free_line("Total number of particles") + "\n";
  s += free_line(npart_tot) + "\n";
  s += free_line("Total number of dark matter particles") + "\n";
  s += free_line(npart_tot - pm_commons.nstar_tot) + "\n";
  s += free_line("Total number of star particles") + "\n";
  s += free_line(pm_commons.nstar_tot) + "\n";
  s += free_line("Total number of sink particles") + "\n";
  s += free_line(d.nsink) + "\n";
  s += free_line("Particle fields") + "\n";
  s += "pos vel mass iord level ";
  // Birth times are kept by runs with star formation or sinks, and by runs
  // restarted from a snapshot that holds them.
  if (!pm_commons.tp.empty()) {
    s += "tform ";
    if (physics_parameters.metal) s += "metal ";
  }
  s += '\n';
  write_text_file(filename, s);
}

void output_namelist(const std::string& filename) {
  const std::string& source = amr_commons.namelist_file;
  InputFile in(source);
  std::string bytes;
  // The file may have grown since the run read it: it is copied only within
  // the bound of a parameter file.
  std::string why =
      in.is_open() ? in.read_within(bytes, nml::most_namelist_bytes, nml::namelist_limit) : in.fault();
  if (in.error()) why = in.fault();
  if (!why.empty()) {
    log_all(free_line("Error - Could not read ", name80(source)));
    log_all(free_line(source + ": " + why));
    abort_run();
  }
  write_text_file(filename, bytes);
}

void output_compilation(const std::string& filename) { write_text_file(filename, gitinfo_lines()); }

bool write_snapshot(SnapshotMark& mark) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& ph = physics_parameters;
  auto& r = run_state;

  // The coarse step right after a restart does not write the state just read,
  // whichever step wrote it (the first snapshot of a run is written in the
  // step numbered -1). No other step starts with nstep_coarse_old equal to
  // nstep_coarse: every time advance sets it before the step count grows.
  if (a.nstep_coarse == a.nstep_coarse_old && (a.nstep_coarse > 0 || p.nrestart > 0)) return false;
  if (p.verbose) log(free_line("Entering dump_all"));
  write_screen();

  const std::int32_t number = r.ifout;
  const std::string nchar = title(number);
  r.ifout += 1;

  // The output tables end with a spare entry holding the defaults, which
  // iout reaches after the last output and never passes. Entries behind an
  // earlier one are passed over.
  if (output_entry_reached(r.iout, 1e-8)) r.iout = live_output_index(r.iout + 1);
  if (output_entry_reached(r.iout, 0.0)) r.iout = live_output_index(r.iout + 1);
  r.output_done = true;

  const std::string dir = "output_" + nchar + "/";
  make_dir(dir);
  MPI_Barrier(MPI_COMM_WORLD);

  output_header(dir + "header_" + nchar + ".txt");

  if (a.myid == 1) {
    mark.info = write_info_pending(dir + "info_" + nchar + ".txt");
    output_makefile(dir + "makefile.txt");
    output_patch(dir + "patches.txt");
    if (p.hydro) file_descriptor_hydro(dir + "hydro_file_descriptor.txt");
    if (ph.cooling && !ph.neq_chem) output_cool(dir + "cooling_" + nchar + ".out");
    if (p.sink) {
      output_sink(dir + "sink_" + nchar + ".info");
      output_sink_csv(dir + "sink_" + nchar + ".csv");
    }
    if (p.poisson) output_safe_mode(dir + "safe_mode_" + nchar + ".txt");
    output_namelist(dir + "namelist.txt");
    output_compilation(dir + "compilation.txt");
  }

  backup_amr(dir + "amr_" + nchar + ".out");
  if (p.hydro) backup_hydro(dir + "hydro_" + nchar + ".out");
  if (p.pic) {
    backup_part(dir + "part_" + nchar + ".out");
    if (p.sink) backup_sink(dir + "sink_" + nchar + ".out");
  }
  if (p.poisson) backup_poisson(dir + "grav_" + nchar + ".out");
  if (p.gr) backup_gr_pot(dir + "grpot_" + nchar + ".out");
  if (p.gadget_output) savegadget(dir + "gsnapshot_" + nchar);
  output_run_state(dir + "run_state_" + nchar + ".txt", number);
  output_timer(true, dir + "timer_" + nchar + ".txt");
  return true;
}

namespace {

// What follows a written snapshot: the particles go on in the layout a
// restart from it reads (the gas file does the same for the gas), and the
// catalogue and the light-cone shell leave them so, whatever the clump
// finder's particle density re-files.
void after_snapshot() {
  const auto& p = amr_parameters;
  if (p.pic) reseat_particles();
  if (p.clumpfind) {
    if (clump_finder_moves_particles()) {
      const ParticleStoreCopy kept = copy_particle_store();
      clump_finder(true, false);
      restore_particle_store(kept);
    } else {
      clump_finder(true, false);
    }
  }
  if (p.lightcone) output_cone();
}

}  // namespace

void snapshot_step(bool defragged) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& r = run_state;
  const std::int32_t requests = allreduce(snapshot_requests.output_now.load(), MPI_MAX);
  const bool requested = requests > snapshot_requests.output_requests_served;
  if (a.nstep_coarse % p.foutput != 0 && !output_entry_due(r.iout) && !requested) return;
  timer("io", TimerCmd::Start);
  if (!defragged) defrag();
  SnapshotMark mark;
  const bool written = write_snapshot(mark);
  snapshot_requests.output_requests_served = requests;
  if (p.cosmo) r.t_next = time_of_aexp(p.aout(std::min(r.iout, MAXOUT + 1)));
  // The first step of a restart starts from the snapshot just read: its
  // catalogue and light-cone shell were written with it. The snapshot
  // counts as complete only once they are whole.
  if (written) {
    after_snapshot();
    mark_snapshot_complete(mark);
  }
}

void mark_snapshot_complete(SnapshotMark& mark) {
  // The restart lookup probes the info file: it gets its final name only
  // when every process has finished every file of the snapshot.
  MPI_Barrier(MPI_COMM_WORLD);
  if (mark.info) commit_or_abort(*mark.info);
  mark.info.reset();
}

bool dump_all() {
  SnapshotMark mark;
  if (!write_snapshot(mark)) return false;
  mark_snapshot_complete(mark);
  return true;
}

}  // namespace korvel
