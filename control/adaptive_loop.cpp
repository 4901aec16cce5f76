/*
 * Drives the run. startup initialises the mesh, time, subsystem connections, gas, gravity,
 * particles and sinks, and reads the kept run state on a restart. adaptive_loop then repeats
 * coarse steps without end. Each step rebuilds levels 1..levelmin when the mesh may change,
 * advances from levelmin through amr_step, and updates and flags the coarse levels. Every ncontrol
 * steps it reports cost and memory and may request a snapshot before the walltime runs out.
 */
#include "control/adaptive_loop.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "control/amr_step.hpp"
#include "control/connect_subsystems.hpp"
#include "amr/build_comm.hpp"
#include "amr/cell_fields.hpp"
#include "amr/flag_utils.hpp"
#include "amr/init_amr.hpp"
#include "amr/memory.hpp"
#include "amr/mesh_structure.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/refine_utils.hpp"
#include "amr/run_state.hpp"
#include "amr/virtual_boundaries.hpp"
#include "util/mpi_util.hpp"
#include "control/init_refine.hpp"
#include "control/init_time.hpp"
#include "control/run_state_file.hpp"
#include "movies/light_cone.hpp"
#include "amr/timer.hpp"
#include "amr/units.hpp"
#include "cooling/cooling_commons.hpp"
#include "cooling/cooling_table.hpp"
#include "hydro/hydro_services.hpp"
#include "particles/pm_services.hpp"
#include "sinks/sink_init.hpp"
#include "poisson/init_poisson.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel {

void startup() {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& ph = physics_parameters;

  const double tt0 = MPI_Wtime();
  // A start time that is already set is kept, so total running time and the walltime check count
  // from it.
  if (run_state.tstart < 0.0) run_state.tstart = tt0;

  init_amr();
  // The arrays that the field registry and the hooks point at, then every
  // connection between the subsystems.
  create_and_connect();
  init_time();
  const std::string kept = "output_" + title(p.nrestart) + "/run_state_" + title(p.nrestart) + ".txt";
  KeptSinkValues sink_values;
  // The run-state file is read only on a restart. Its sink values are applied later, after
  // init_sink.
  if (p.nrestart > 0) sink_values = read_run_state_file(kept);
  announce_cone();
  if (p.hydro) init_hydro();
  if (p.poisson) init_poisson_gr();
  if (p.nrestart == 0) init_refine();
  // A restart builds the table the run had (the snapshot's expansion factor
  // unless the gas stood still).
  if (ph.cooling && !ph.neq_chem) set_table(cooling_commons.table_aexp > 0.0 ? cooling_commons.table_aexp : a.aexp);
  if (p.pic) {
    init_part();
    if (p.sink) {
      init_sink();
      if (p.nrestart > 0) restore_kept_sink_values(sink_values);
    }
    if (p.pic) init_tree();
  }
  // With the particle count known, before any step.
  check_cone_size();
  if (p.nrestart == 0) init_refine_2();

  log(free_line("Time elapsed since startup:", MPI_Wtime() - tt0));
  log(free_line("Initial mesh structure"));
  print_mesh_structure();
  a.nstep_coarse_old = a.nstep_coarse;
  log(free_line("Starting time integration"));
}

void adaptive_loop() {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& r = run_state;
  startup();

  // Starting at -1 drops the first report's cost from the average. At the first report n_step
  // becomes 0. The second report resets muspt to its own value and sets n_step to 1. The third
  // report averages the second and third.
  std::int32_t n_step = -1;
  double muspt = 0.0;
  for (;;) {
    timer("coarse levels", TimerCmd::Start);
    const double tt1 = MPI_Wtime();
    if (p.verbose) log(free_line("Entering amr_step_coarse"));
    r.epot_tot = r.ekin_tot = r.mass_tot = r.eint_tot = 0.0;

    if (mesh_may_change()) {
      refine_coarse();
      // Each level up to levelmin gets its communicator, cpu_map and fields before the next finer
      // level is refined from it.
      for (int l = 1; l <= p.levelmin; ++l) {
        build_comm(l);
        make_virtual_fine_int(a.cpu_map, l);
        refresh_fields(l, Refresh::CoarseStep);
        if (l < p.levelmin) refine_fine(l);
      }
    }

    amr_step(p.levelmin, 1);

    timer("coarse levels", TimerCmd::Start);
    if (mesh_may_change()) {
      for (int l = p.levelmin - 1; l >= 1; --l) {
        if (p.hydro) upload_fine(l);
        refresh_fields(l, Refresh::CoarseStep);
      }
      for (int l = p.levelmin - 1; l >= 1; --l) flag_fine(l, 2);
      flag_coarse();
    }

    a.nstep_coarse += 1;
    const double tt2 = MPI_Wtime();

    if (a.nstep_coarse % p.ncontrol == 0) {
      float real_mem = 0.0f;
      getmem(real_mem);
      // This is a collective call, so it stays outside the myid == 1 branch where every process
      // takes part.
      const float real_mem_tot = allreduce(real_mem, MPI_MAX);
      if (a.myid == 1) {
        if (n_step == 0) muspt = 0.0;
        // Counts cell updates in the step: 8 per levelmin grid, plus, per finer grid, 7 times the
        // product of the coarser levels' nsubcycle. Example: 100 levelmin grids and 10 grids one
        // level up with nsubcycle 2 give 800 + 140 = 940.
        std::int64_t tot_pt = 8 * std::int64_t(a.numbtot(1, p.levelmin));
        std::int64_t sub = 1;
        for (int l = p.levelmin + 1; l <= p.nlevelmax; ++l) {
          sub *= p.nsubcycle(l - 1);
          tot_pt += 7 * std::int64_t(a.numbtot(1, l)) * sub;
        }
        // Microseconds per cell update per process. Example: 0.5 s, 940 points and 4 processes
        // give about 2128.
        const double muspt_this_step = 1e6 * (tt2 - tt1) / double(tot_pt) * a.ncpu;
        muspt += muspt_this_step;
        n_step += 1;
        log(fformat("(a,f8.2,a,f12.2,a,f12.2,a)", " Time elapsed since last coarse step:", tt2 - tt1, " s",
                    muspt_this_step, " mus/pt", muspt / std::max(n_step, 1), " mus/pt (av)"));
        writemem(real_mem_tot);
        log(free_line("Total running time:", float(std::lround((tt2 - r.tstart) * 100.0)) * 0.01f, "s"));
      }
      // Each process tests its own clock; the snapshot test agrees on it.
      if (p.walltime_hrs > 0.0 && !r.walltime_dumped && tt2 - r.tstart > p.walltime_hrs * 3600.0 - 60.0 * p.minutes_dump) {
        snapshot_requests.output_now.fetch_add(1);
        log(free_line("Dumping snapshot before walltime runs out"));
        r.walltime_dumped = true;
      }
    }
  }
}

}  // namespace korvel
