#include "control/amr_step.hpp"

#include <mpi.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/build_comm.hpp"
#include "amr/cell_fields.hpp"
#include "amr/defrag.hpp"
#include "amr/flag_utils.hpp"
#include "amr/load_balance.hpp"
#include "amr/mesh_structure.hpp"
#include "amr/physics_parameters.hpp"
#include "movies/movie_services.hpp"
#include "control/init_time.hpp"
#include "control/output_amr.hpp"
#include "amr/refine_utils.hpp"
#include "amr/run_state.hpp"
#include "amr/timer.hpp"
#include "amr/units.hpp"
#include "amr/virtual_boundaries.hpp"
#include "cooling/cooling_fine.hpp"
#include "hydro/gas_floor.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/hydro_services.hpp"
#include "stars/kinetic_feedback.hpp"
#include "particles/particle_tree.hpp"
#include "particles/pm_services.hpp"
#include "sinks/sink_services.hpp"
#include "stars/star_formation.hpp"
#include "stars/thermal_feedback.hpp"
#include "poisson/free_fall.hpp"
#include "poisson/gr_potentials.hpp"
#include "poisson/gr_services.hpp"
#include "poisson/gr_stencil.hpp"
#include "poisson/poisson_parameters.hpp"
#include "poisson/poisson_services.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

void start(const char* label) { timer(label, TimerCmd::Start); }

// The gravity solve of one level: multigrid at levelmin and below
// cg_levelmin, conjugate gradient above.
void solve_poisson(int ilevel, int icount) {
  if (ilevel == amr_parameters.levelmin || ilevel < poisson_parameters.cg_levelmin)
    multigrid_fine(ilevel, icount);
  else
    phi_fine_cg(ilevel, icount);
}

// gr2: the kick of the relativistic predictor taken back.
void kick(int ilevel, bool gr2 = false) {
  const auto& p = amr_parameters;
  if (p.static_dm || p.static_stars)
    synchro_fine_static(ilevel, gr2);
  else
    synchro_fine(ilevel, gr2);
}

// Phases of the level step, in the order amr_step runs them.

// 1. Refinement of this and the finer levels.
void refine_levels(int ilevel, int icount) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  start("refine");
  if (!mesh_may_change() || (ilevel != p.levelmin && icount == 1)) return;
  for (int i = ilevel; i <= p.nlevelmax; ++i) {
    if (i > p.levelmin) {
      build_comm(i);
      make_virtual_fine_int(a.cpu_map, i);
      refresh_fields(i, Refresh::BeforeRefine);
    }
    refine_fine(i);
  }
}

// 2. Load balancing (with defragmentation), then the sink clouds and the
// particle tree of the level. Returns whether the store was defragmented.
bool balance_load(int ilevel) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& r = run_state;
  start("load balance");
  bool defragged = false;
  if (p.levelmin < p.nlevelmax && ilevel == p.levelmin && p.nremap > 0) {
    if (p.nrestart > 0 && r.first_step) {
      if (p.nrestart == p.nrestart_quad) r.remap_forced = true;
      if (restart_remaps()) {
        load_balance();
        defrag();
        defragged = true;
      }
      r.first_step = false;
    } else if (a.nstep_coarse % p.nremap == 0) {
      load_balance();
      defrag();
      defragged = true;
    }
  }

  start("sinks");
  if (p.sink) update_cloud(ilevel);
  start("particles");
  if (p.pic) make_tree_fine(ilevel);
  return defragged;
}

// 3. Snapshot test (agreed by every process), movie frames and the kinetic
// feedback of the coarse step.
void write_outputs(int ilevel, bool defragged) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& ph = physics_parameters;
  if (ilevel == p.levelmin) snapshot_step(defragged);

  if (p.movie && p.imovout >= 1) note_frame_test();
  if (p.movie && a.imov <= p.imovout && (a.aexp >= p.amovout(a.imov) || a.t >= p.tmovout(a.imov))) {
    start("movie");
    output_frame();
  }

  if (ilevel == p.levelmin) {
    start("feedback");
    if (p.hydro && ph.star && ph.eta_sn > 0.0 && ph.f_w > 0.0) kinetic_feedback();
  }
}

// 4a. Density, with the Newtonian predictor of relativistic runs (its
// gravity solve and kick, then the relativistic deposit), and the particles
// of the level moved to the grids that hold them.
void deposit_density(int ilevel, int icount) {
  const auto& p = amr_parameters;
  if (p.poisson) {
    start("poisson");
    save_phi_old(ilevel);
    start("rho");
    rho_fine(ilevel, icount, p.gr && !p.gr_newtonian);
    if (p.gr && p.gr_newtonian) {
      solve_poisson(ilevel, icount);
      force_fine(ilevel, icount);
      if (p.pic) {
        start("particles");
        kick(ilevel);
      }
      rho_fine(ilevel, icount, true);
      if (p.pic) kick(ilevel, true);
    }
  }

  start("particles");
  if (p.pic) {
    kill_tree_fine(ilevel);
    virtual_tree_fine(ilevel);
  }
}

// 4b. The relativistic potentials and the first kick of each force group.
// Returns false after the initial pass of a fresh run, which only solves
// the first four potentials and ends the level step.
bool relativistic_gravity(int ilevel, int icount) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& g = gr_commons;
  const bool initial_pass = a.nstep_coarse == -1;
  g.gr_icount(ilevel) = icount;
  // The previous step's potentials, for the second sub-step of the finer
  // level; on a level's first solve, the solved ones (no extrapolation).
  if (!initial_pass && g.gr_pot_old_set(ilevel) != 0) save_gr_pot_old(ilevel);
  // The mesh stands still until the kicks are done: the stencil blocks of
  // the sources and forces are searched once.
  const GrBlockKeep keep(ilevel);
  for (int igr = grpot::vx; igr <= grpot::count; ++igr) {
    if (initial_pass && igr > grpot::last_initial) continue;
    multigrid_fine_gr(ilevel, icount, igr);
  }
  if (!initial_pass && g.gr_pot_old_set(ilevel) == 0) save_gr_pot_old(ilevel);
  if (initial_pass) {
    if (ilevel > p.levelmin) {
      log_all(fformat("(A)", "ilevel larger than levelmin in the initial conditions. Please check."));
      clean_stop(STOP_ERROR);
    }
    force_fine_gr(ilevel, icount, grpot::u);
    synchro_fine_gr(ilevel, grpot::u);
    return false;
  }
  for (int igrp : grpot::kick_order) {
    // The coarser level's field as its own step made it (its own sub-step).
    if (ilevel > p.levelmin) force_fine_gr(ilevel - 1, g.gr_icount(ilevel - 1), igrp);
    const double energy = force_fine_gr(ilevel, icount, igrp);
    // One field energy per level step: the lapse group's, closest to the
    // Newtonian force, so the energy check stays comparable.
    if (igrp == grpot::xi) run_state.epot_tot += energy;
    if (p.pic) {
      start("particles");
      if (p.static_dm || p.static_stars)
        synchro_fine_static(ilevel);
      else
        synchro_fine_gr(ilevel, igrp);
    }
  }
  return true;
}

// 4c. Gravity and the first half kick of particles and gas. Returns false
// when the level step ends here (initial relativistic pass).
bool gravity_and_first_kick(int ilevel, int icount) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  if (!p.poisson) return true;
  start("poisson");
  if (p.hydro) synchro_hydro_fine(ilevel, -0.5 * a.dtnew(ilevel));
  if (p.gr) {
    if (!relativistic_gravity(ilevel, icount)) return false;
  } else {
    solve_poisson(ilevel, icount);
    if (a.nstep == 0) save_phi_old(ilevel);
    force_fine(ilevel, icount);
    if (p.pic) {
      start("particles");
      kick(ilevel);
    }
  }
  if (p.hydro) {
    start("poisson");
    synchro_hydro_fine(ilevel, 0.5 * a.dtnew(ilevel));
    refresh_gas(ilevel, true);
    start("sinks");
    if (p.sink) collect_acczone_avg(ilevel);
  }
  return true;
}

// 5. Time step of the level, capped by the next output time at levelmin and
// by the coarser level's sub-step below it.
void level_time_step(int ilevel) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& r = run_state;
  start("courant");
  std::string by = newdt_fine(ilevel);
  if (ilevel == p.levelmin) {
    if (p.cosmo) {
      if (a.t + a.dtnew(ilevel) > r.t_next && r.t_next >= a.t) {
        a.dtnew(ilevel) = r.t_next - a.t;
        by = "the next output time";
      }
      log(fformat("(100e15.6)", 1.0f, a.t, a.dtnew(ilevel), a.t + a.dtnew(ilevel), r.t_next,
                  p.aout(std::min(r.iout, MAXOUT + 1))));
    }
  } else if (a.dtnew(ilevel - 1) / p.nsubcycle(ilevel - 1) < a.dtnew(ilevel)) {
    a.dtnew(ilevel) = a.dtnew(ilevel - 1) / p.nsubcycle(ilevel - 1);
    by = "the step of level " + std::to_string(ilevel - 1);
  }
  // A step that is not a finite positive number, or too small to change t,
  // would have the run print steps for ever: every process holds the same
  // step (its limits are global), so all stop here together.
  const double dt = a.dtnew(ilevel);
  if (!(std::isfinite(dt) && dt > 0.0 && a.t + dt != a.t)) {
    log(free_line("Error: the time step of level " + std::to_string(ilevel) + " no longer advances the time, dt =",
                  dt, "at t =", a.t));
    log(free_line("The step was set by " + by));
    clean_stop(STOP_ERROR);
  }

  // The step covers [t, t + dt); the finer levels' sub-steps advance t.
  a.t_step_start(ilevel) = a.t;
  a.texp_step_start(ilevel) = a.texp;
  a.aexp_step_start(ilevel) = a.aexp;

  start("hydro - set unew");
  if (p.hydro) set_unew(ilevel);
}

// 6. Finer levels, or the time advance on the finest level in use; then the
// thermal feedback and sink growth of the step.
void step_finer_levels(int ilevel) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& ph = physics_parameters;
  if (ilevel < p.nlevelmax && a.numbtot(1, ilevel + 1) > 0) {
    amr_step(ilevel + 1, 1);
    if (p.nsubcycle(ilevel) == 2) amr_step(ilevel + 1, 2);
  } else {
    if (ilevel < p.nlevelmax) a.dtold(ilevel + 1) = a.dtnew(ilevel + 1) = a.dtnew(ilevel) / p.nsubcycle(ilevel);
    update_time(ilevel);
    if (p.sink) update_sink(ilevel);
  }

  start("feedback");
  if (p.hydro && ph.star && ph.eta_sn > 0.0) thermal_feedback(ilevel);
  start("sinks");
  if (p.sink) grow_sink(ilevel, false);
}

// 7. Gas update and cooling.
void update_gas(int ilevel) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& ph = physics_parameters;
  if (p.hydro && !p.static_gas) {
    start("hydro - godunov");
    godunov_fine(ilevel);
    start("hydro - rev ghostzones");
    reverse_gas_sums(ilevel);
    start("hydro - set uold");
    set_uold(ilevel);
    if (p.poisson) {
      start("poisson");
      synchro_hydro_fine(ilevel, 0.5 * a.dtnew(ilevel));
    }
    floor_internal_energy(ilevel);
    start("hydro upload fine");
    upload_fine(ilevel);
  }

  start("cooling");
  if (p.hydro && !p.static_gas && (ph.neq_chem || ph.cooling || ph.t2_star > 0.0)) cooling_fine(ilevel);
}

// 8. Drift and second half kick, star formation and the gas ghost refresh.
void drift_and_second_kick(int ilevel, int icount) {
  const auto& p = amr_parameters;
  const auto& ph = physics_parameters;
  if (p.gr) {
    for (int igrp : grpot::move_order) {
      if (ilevel > p.levelmin) force_fine_gr(ilevel - 1, gr_commons.gr_icount(ilevel - 1), igrp);
      force_fine_gr(ilevel, icount, igrp);
      if (p.pic) {
        start("particles");
        if (p.static_dm || p.static_stars)
          move_fine_static(ilevel);
        else
          move_fine_gr(ilevel, igrp);
      }
    }
  } else if (p.pic) {
    start("particles");
    if (p.static_dm || p.static_stars)
      move_fine_static(ilevel);
    else
      move_fine(ilevel);
  }

  start("feedback");
  if (p.hydro && ph.star && !p.static_gas) star_formation(ilevel);
  if (p.hydro && !p.static_gas) {
    start("hydro - ghostzones");
    refresh_gas(ilevel, true);
  }
}

// 9. Flags for the next step, particles back up the tree, new sinks, and
// the time step handed back to the coarser level.
void flag_and_hand_back(int ilevel, int icount) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  start("flag");
  if (!p.static_ || (a.nstep_coarse == a.nstep_coarse_old && restart_remaps())) flag_fine(ilevel, icount);

  start("particles");
  if (p.pic) merge_tree_fine(ilevel);

  if (p.sink) {
    start("sinks");
    if (ilevel == p.levelmin)
      create_sink();
    else
      hand_back_sink_velocities(ilevel, icount);
  }

  if (ilevel > p.levelmin) {
    if (p.nsubcycle(ilevel - 1) == 1) a.dtnew(ilevel - 1) = a.dtnew(ilevel);
    if (icount == 2) a.dtnew(ilevel - 1) = a.dtold(ilevel) + a.dtnew(ilevel);
  }
}

void fine_step_line(double dt) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const float mem_grid = float(a.used_mem_tot) * 100.0f / float(p.ngridmax + 1);
  if (p.pic)
    log(fformat("(' Fine step=',i7,' t=',1pe12.5,' dt=',1pe10.3,  ' a=',1pe10.3,' mem=',0pF4.1,'% ',0pF4.1,'%')",
                a.nstep, a.t, dt, a.aexp, mem_grid, particle_memory_percent()));
  else
    log(fformat("(' Fine step=',i7,' t=',1pe12.5,' dt=',1pe10.3,  ' a=',1pe10.3,' mem=',0pF4.1,'% ',0pF4.1,'%')",
                a.nstep, a.t, dt, a.aexp, mem_grid));
}

}  // namespace

bool restart_remaps() { return amr_parameters.restart_remap || run_state.remap_forced; }

bool mesh_may_change() {
  const auto& p = amr_parameters;
  const auto& a = amr_commons;
  return p.levelmin < p.nlevelmax &&
         (!p.static_ || (a.nstep_coarse == a.nstep_coarse_old && restart_remaps()));
}

const char* newdt_fine(int ilevel) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& h = hydro_parameters;
  const auto& g = poisson_parameters;
  if (a.numbtot(1, ilevel) == 0) return "";
  if (p.verbose) log(fformat("('   Entering newdt_fine for level ',I2)", ilevel));

  a.dtold(ilevel) = a.dtnew(ilevel);
  a.dtnew(ilevel) = p.boxlen / h.smallc;
  // The limit that set the step: the last one that changed it.
  const char* by = "the sound-speed floor (boxlen/smallc)";
  auto limit = [&](const char* what, auto&& apply) {
    const double before = a.dtnew(ilevel);
    apply();
    if (std::bit_cast<std::uint64_t>(a.dtnew(ilevel)) != std::bit_cast<std::uint64_t>(before)) by = what;
  };

  // Free fall of the densest cell.
  if (p.poisson && g.gravity_type <= 0)
    limit("free fall", [&] { free_fall_dt_limit(ilevel, h.courant_factor, p.sink ? rho_sink_tff(ilevel) : 0.0); });
  // A fraction of the Hubble time.
  if (p.cosmo)
    limit("the expansion", [&] { a.dtnew(ilevel) = std::min(a.dtnew(ilevel), double(0.1f) / a.hexp); });
  // Particles and sinks.
  if (p.pic) limit("particles", [&] { particle_dt_limit(ilevel); });
  // Gas Courant condition.
  if (p.hydro) limit("the Courant condition", [&] { courant_fine(ilevel); });
  return by;
}

void amr_step(int ilevel, int icount) {
  const auto& p = amr_parameters;
  auto& r = run_state;
  if (amr_commons.numbtot(1, ilevel) == 0) return;
  if (p.verbose) log(fformat("(' Entering amr_step',i1,' for level',i2)", icount, ilevel));
  if (p.cosmo && std::fabs(r.t_next) < 1e-8) r.t_next = time_of_aexp(p.aout(std::min(r.iout, MAXOUT + 1)));

  refine_levels(ilevel, icount);
  const bool defragged = balance_load(ilevel);
  write_outputs(ilevel, defragged);
  deposit_density(ilevel, icount);
  if (!gravity_and_first_kick(ilevel, icount)) return;
  level_time_step(ilevel);
  step_finer_levels(ilevel);
  update_gas(ilevel);
  drift_and_second_kick(ilevel, icount);
  flag_and_hand_back(ilevel, icount);
}

namespace {

// Why a restart's snapshot ends the run at once, and what goes on from it.
std::string end_of_schedule_line() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const std::string n = std::to_string(p.noutput);
  std::string reached, more;
  const auto add = [](std::string& list, const std::string& item, const char* sep) {
    list += (list.empty() ? "" : sep) + item;
  };
  if (a.t >= p.tout(p.noutput)) {
    add(reached, "t = " + exact_text(a.t) + " is at or past the last output time tout(" + n + ") = " +
                     exact_text(p.tout(p.noutput)), ", ");
    add(more, "later output times (tout, or tend with delta_tout)", " and ");
  }
  if (a.aexp >= p.aout(p.noutput)) {
    add(reached, "aexp = " + exact_text(a.aexp) + " is at or past the last output expansion factor aout(" + n +
                     ") = " + exact_text(p.aout(p.noutput)), ", ");
    add(more, "later output expansion factors (aout, or aend with delta_aout)", " and ");
  }
  if (a.nstep_coarse >= p.nstepmax) {
    add(reached, "nstep_coarse = " + std::to_string(a.nstep_coarse) + " has reached nstepmax = " +
                     std::to_string(p.nstepmax), ", ");
    add(more, "a larger nstepmax", " and ");
  }
  return "Output " + title(p.nrestart) + " is at the end of the run's schedule (" + reached +
         "), so the run ends here; to go on from it, give " + more;
}

}  // namespace

void update_time(int ilevel) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& r = run_state;
  const auto& h = hydro_parameters;
  const auto& ph = physics_parameters;

  const double dt = a.dtnew(ilevel);
  if (a.myid == 1 && r.ttstart == 0.0) r.ttstart = MPI_Wtime();

  bool printed = false;
  // The snapshot a restart starts from was written before this update of
  // its coarse step: the restart takes it too (but neither the report nor
  // the stop test), so that the diagnostics go on as if uninterrupted.
  const bool resume = r.resume_diagnostics && a.nstep_coarse == a.nstep_coarse_old;
  r.resume_diagnostics = false;
  if (a.nstep_coarse != a.nstep_coarse_old || resume) {
    double mcons = 0.0, econs = 0.0;
    if (r.mass_tot_0 == 0.0) {
      r.mass_tot_0 = r.mass_tot;
    } else {
      mcons = (r.mass_tot - r.mass_tot_0) / r.mass_tot_0;
    }
    if (r.epot_tot_old != 0.0) r.epot_tot_int += 0.5 * (r.epot_tot_old + r.epot_tot) * std::log(a.aexp / a.aexp_old);
    // Taken at every first advance, so later steps (and light cones) see
    // the values of the previous coarse step.
    r.epot_tot_old = r.epot_tot;
    a.aexp_old = a.aexp;
    r.aexp_old_step = a.nstep_coarse;
    if (r.einit == 0.0) {
      r.einit = r.epot_tot + r.ekin_tot;
    } else {
      econs = (r.ekin_tot + r.epot_tot - r.epot_tot_int - r.einit) /
              (r.ekin_tot - (r.epot_tot - r.epot_tot_int - r.einit));
    }

    if (!resume && (a.nstep_coarse % p.ncontrol == 0 || r.output_done)) {
      log(free_line("Mesh structure"));
      print_mesh_structure();
      if (ph.cooling || h.pressure_fix)
        log(fformat("(' Main step=',i7,' mcons=',1pe9.2,' econs=',1pe9.2,  ' epot=',1pe9.2,' ekin=',1pe9.2,' "
                    "eint=',1pe9.2)",
                    a.nstep_coarse, mcons, econs, r.epot_tot, r.ekin_tot, r.eint_tot));
      else
        log(fformat("(' Main step=',i7,' mcons=',1pe9.2,' econs=',1pe9.2,  ' epot=',1pe9.2,' ekin=',1pe9.2)",
                    a.nstep_coarse, mcons, econs, r.epot_tot, r.ekin_tot));
      fine_step_line(dt);
      printed = true;
      r.output_done = false;
    }

    // Stop test: exact comparisons, no tolerance. A restart makes it where
    // the run that wrote the snapshot made it, so a snapshot at the end of
    // the schedule writes nothing more.
    if (a.t >= p.tout(p.noutput) || a.aexp >= p.aout(p.noutput) || a.nstep_coarse >= p.nstepmax) {
      if (resume) log(free_line(end_of_schedule_line()));
      log(free_line("Run completed"));
      log(free_line("Total elapsed time:", MPI_Wtime() - r.ttstart));
      clean_stop(STOP_NORMAL);
    }
  }
  // The first coarse step after a restart skips the block above; the light
  // cone still needs the expansion factor at its start.
  if (r.aexp_old_step != a.nstep_coarse) {
    a.aexp_old = a.aexp;
    r.aexp_old_step = a.nstep_coarse;
  }
  a.nstep_coarse_old = a.nstep_coarse;

  if (a.nstep % p.ncontrol == 0 && !printed) fine_step_line(dt);

  a.t += dt;
  a.nstep += 1;

  if (p.cosmo) {
    std::int32_t i = a.n_frw;
    for (std::int32_t k = 1; k <= a.n_frw; ++k) {
      if (a.tau_frw(k) <= a.t) {
        i = k;
        break;
      }
    }
    const double w1 = (a.t - a.tau_frw(i - 1)) / (a.tau_frw(i) - a.tau_frw(i - 1));
    const double w0 = (a.t - a.tau_frw(i)) / (a.tau_frw(i - 1) - a.tau_frw(i));
    a.aexp = a.aexp_frw(i) * w1 + a.aexp_frw(i - 1) * w0;
    a.hexp = a.hexp_frw(i) * w1 + a.hexp_frw(i - 1) * w0;
    a.texp = a.t_frw(i) * w1 + a.t_frw(i - 1) * w0;
  } else {
    a.aexp = 1.0;
    a.hexp = 0.0;
    a.texp = a.t;
  }
}

}  // namespace korvel
