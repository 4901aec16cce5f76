/*
 * Builds the starting mesh. init_refine refines uniformly to levelmin, then adds finer levels one
 * at a time from the initial conditions. Before each of those flag passes it fills the gas and,
 * when ivar_refine is 0, the refinement map, and it fills the gas once more at the end.
 * init_refine_2 does nothing for grafic input; otherwise it repeats whole cycles of refine, gas
 * fill, load balance, density deposit, upload and flagging over all levels.
 */
#include "control/init_refine.hpp"

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/build_comm.hpp"
#include "amr/flag_utils.hpp"
#include "amr/init_parameters.hpp"
#include "amr/init_refmap.hpp"
#include "amr/load_balance.hpp"
#include "amr/refine_parameters.hpp"
#include "amr/refine_utils.hpp"
#include "amr/virtual_boundaries.hpp"
#include "hydro/hydro_services.hpp"
#include "particles/pm_services.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace korvel {

void init_refine() {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& ip = init_parameters;
  const auto& rp = refine_parameters;

  log(free_line("Building initial AMR grid"));
  {
    const MeshMode initial_build(a.init);

    // Uniform levels 1..levelmin.
    for (int i = 1; i <= p.levelmin; ++i) {
      flag();
      refine();
    }

    // Finer levels while the initial-condition directories last.
    const bool no_ic_dir = trim_right(ip.initfile(p.levelmin)).empty();
    for (int l = p.levelmin + 1; l <= p.nlevelmax; ++l) {
      // With no directory at levelmin, every finer level up to nlevelmax is tried; otherwise the
      // first level without a directory ends the build.
      if (!no_ic_dir && trim_right(ip.initfile(l)).empty()) break;
      if (p.hydro) init_flow();
      if (rp.ivar_refine == 0) init_refmap();
      flag();
      refine();
      if (p.nremap > 0) load_balance();
      // A level that gained no grid also ends the build.
      if (a.numbtot(1, l) == 0) break;
    }
  }
  if (p.hydro) init_flow();
}

void init_refine_2() {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& ip = init_parameters;
  if (pad(ip.filetype, 20) == pad("grafic", 20)) return;

  // One cycle more than the number of levels above levelmin: levelmin 7 and nlevelmax 10 give 5
  // cycles.
  for (int cycle = 1; cycle <= p.nlevelmax - p.levelmin + 2; ++cycle) {
    refine_coarse();
    for (int l = 1; l <= p.nlevelmax; ++l) {
      build_comm(l);
      make_virtual_fine_int(a.cpu_map, l);
      refine_fine(l);
      if (p.hydro) init_flow_fine(l);
    }
    if (p.nremap > 0) load_balance();
    for (int l = p.levelmin; l <= p.nlevelmax; ++l) {
      if (p.pic) make_tree_fine(l);
      if (p.poisson) rho_fine(l, 2);
      if (p.pic) {
        kill_tree_fine(l);
        virtual_tree_fine(l);
      }
    }
    // Particles merge and gas uploads run from the finest level down.
    for (int l = p.nlevelmax; l >= p.levelmin; --l) {
      if (p.pic) merge_tree_fine(l);
      if (p.hydro) {
        upload_fine(l);
        refresh_gas(l, false);
      }
    }
    for (int l = p.nlevelmax; l >= 1; --l) flag_fine(l, 2);
    flag_coarse();
  }
}

}  // namespace korvel
