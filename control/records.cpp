/*
 * Defines the one reset of every global record, one plain assignment per record followed by one
 * call for the registered fields, so adding a record elsewhere means adding its line here too.
 */
#include "control/records.hpp"

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/bisection.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "amr/init_file.hpp"
#include "amr/init_parameters.hpp"
#include "amr/particle_hooks.hpp"
#include "amr/physics_parameters.hpp"
#include "movies/movie.hpp"
#include "amr/random.hpp"
#include "amr/refine_criteria.hpp"
#include "amr/refine_parameters.hpp"
#include "control/read_params.hpp"
#include "amr/run_state.hpp"
#include "amr/timer.hpp"
#include "cooling/cooling_commons.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "clumps/clfind_commons.hpp"
#include "clumps/clfind_parameters.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "particles/sink_hooks.hpp"
#include "sinks/sink_commons.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/gr_solver_commons.hpp"
#include "poisson/multigrid_cycle.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"

namespace korvel {

void reset_records() {
  // Assigning `{}` builds a fresh value-initialized record, so each member goes back to its
  // default member initializer, not merely to zero.
  amr_parameters = {};
  amr_commons = {};
  boundary_parameters = {};
  init_parameters = {};
  refine_parameters = {};
  refine_hooks = {};
  particle_hooks = {};
  run_state = {};
  snapshot_requests = {};
  bisection = {};
  sink_commons = {};
  sink_hooks = {};
  init_commons = {};
  // The reader's working values go back too: levelmax returns to -1, read as "not given", and
  // tend, aend, ngridtot and nparttot to 0.
  reader_values = {};
  movie_commons = {};
  timer_m = {};
  random_state = {};
  hydro_parameters = {};
  physics_parameters = {};
  hydro_commons = {};
  cooling_commons = {};
  pm_parameters = {};
  pm_commons = {};
  clfind_parameters = {};
  clfind_commons = {};
  poisson_parameters = {};
  poisson_commons = {};
  gr_commons = {};
  gr_parameters = {};
  gr_solver_commons = {};
  mg_cycle_commons = {};
  // The registered fields are cleared by a call of their own rather than by assignment, after
  // every record above is back at its defaults.
  clear_cell_fields();
}

}  // namespace korvel
