/*
 * Builds the run's initial state and then ends the run. startup initialises the mesh, time and the
 * enabled physics in a fixed order. On a fresh run it also builds the initial refinement, in two
 * passes around the particle setup. It then logs the elapsed time and the grid counts per level.
 * adaptive_loop calls startup and stops normally.
 */
#include "amr/adaptive_loop.hpp"

#include <mpi.h>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/init_refine.hpp"
#include "amr/init_time.hpp"
#include "amr/timer.hpp"
#include "hydro/cooling.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/hydro_services.hpp"
#include "pm/pm_services.hpp"
#include "poisson/init_poisson.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel {

namespace {
// Wall-clock time of the first startup call; it is negative until then, so later calls keep the
// first value.
double g_tstart = -1.0;
}

// Prints the grid count of every non-empty level.
void print_mesh_structure() {
  const auto& a = amr_commons;
  for (int l = 1; l <= amr_parameters.nlevelmax; ++l) {
    if (a.numbtot(1, l) > 0)
      log(fformat("(' Level ',I2,' has ',I10,' grids (',3(I8,','),')')", l, a.numbtot(1, l), a.numbtot(2, l),
                  a.numbtot(3, l), a.numbtot(4, l)));
  }
}

void startup() {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& h = hydro_parameters;

  const double tt0 = MPI_Wtime();
  if (g_tstart < 0.0) g_tstart = tt0;

  init_amr();
  init_time();
  if (p.hydro) init_hydro();
  if (p.poisson) init_poisson_gr();
  // Only fresh runs (nrestart 0) build the initial refinement; a restart skips both passes.
  if (p.nrestart == 0) init_refine();
  // The cooling table is set for aexp as init_time left it.
  if (h.cooling && !h.neq_chem) set_table(a.aexp);
  if (p.pic) {
    init_part();
    if (p.pic) init_tree();
  }
  // The second refinement pass runs after the particles and their tree exist.
  if (p.nrestart == 0) init_refine_2();

  log(free_line("Time elapsed since startup:", MPI_Wtime() - tt0));
  log(free_line("Initial mesh structure"));
  print_mesh_structure();
  a.nstep_coarse_old = a.nstep_coarse;
  log(free_line("Starting time integration"));
}

void adaptive_loop() {
  startup();
  // The coarse-step loop is not built yet: the run ends once its initial
  // state is complete.
  clean_stop(STOP_NORMAL);
}

}  // namespace korvel
