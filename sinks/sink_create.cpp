// The sink pass of each coarse step: every particle gathered at the top of
// the tree, the old clouds removed, new sinks formed from collapsing clumps,
// close sinks merged, new clouds laid,
// new sinks given their seed mass, the gas of every level made consistent
// again, and the accretion rates and the report brought up to date.
#include "sinks/sink_create.hpp"

#include <array>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/flag2_borrow.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/virtual_boundaries.hpp"
#include "hydro/hydro_boundary.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/interpol_hydro.hpp"
#include "sinks/clump_analysis.hpp"
#include "clumps/clump_finder.hpp"
#include "clumps/clump_merger.hpp"
#include "sinks/formation_sites.hpp"
#include "particles/particle_tree.hpp"
#include "particles/pm_parameters.hpp"
#include "sinks/read_sink_params.hpp"
#include "sinks/sink_accretion.hpp"
#include "sinks/sink_acczone.hpp"
#include "sinks/sink_clouds.hpp"
#include "sinks/sink_commons.hpp"
#include "sinks/sink_from_clump.hpp"
#include "sinks/sink_growth.hpp"
#include "sinks/sink_merge.hpp"
#include "particles/virtual_tree.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel {

void create_sink() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& pp = pm_parameters;
  auto& s = sink_commons;

  // 1. Every particle into level 1, the old clouds out.
  if (p.verbose) log(free_line(" Entering create_sink"));
  for (int l = p.levelmin - 1; l >= 1; --l) merge_tree_fine(l);
  kill_entire_cloud(1);

  // 2. New sinks from clumps. The clump labels stay in flag2 from the search
  // until the last level has read its formation cells, and the clump state
  // is released on every way out of the block.
  if (pp.create_sinks) {
    Flag2Borrow labels(Flag2Owner::ClumpLabels);
    struct ReleaseClumps {
      ~ReleaseClumps() { free_clump_state(); }
    } release;
    clump_finder(false, true);
    if (pp.clump_core) trim_clumps();
    compute_clump_properties(column_view(hydro_commons.uold, idens));
    compute_clump_properties_round2();
    flag_formation_sites(SinkPositions{s.nsink, &s.xsink, &s.idsink});
    for (int l = p.levelmin; l <= p.nlevelmax; ++l) make_sink_from_clump(l);
  }

  // 3. Merging; the time unit of cosmological runs follows aexp.
  if (p.cosmo) set_cont_speed();
  if (physics_parameters.smbh) {
    if (s.nsink > 0) merge_smbh_sink();
  } else if (pp.merging_timescale > 0.0) {
    if (s.nsink > 0) merge_star_sink();
  }

  // 4. New clouds, pushed down the tree level by level, with the zone
  // sums of every level.
  create_cloud_from_sink();
  for (int l = 1; l <= p.nlevelmax; ++l) {
    make_tree_fine(l);
    kill_tree_fine(l);
    virtual_tree_fine(l);
    if (l >= p.levelmin && p.hydro) collect_acczone_avg(l);
  }

  // 5. Seed masses of new sinks, finest level first.
  if (p.hydro) {
    for (int l = p.nlevelmax; l >= p.levelmin; --l)
      if (a.numbtot(1, l) > 0) set_unew_sink(l);
  }
  for (int l = p.nlevelmax; l >= p.levelmin; --l) {
    if (p.hydro) grow_sink(l, true);
    merge_tree_fine(l);
  }
  if (p.hydro) {
    for (int l = p.nlevelmax; l >= p.levelmin; --l) set_uold_sink(l);
    // 6. Restriction and ghost and boundary refresh of the gas.
    for (int l = p.nlevelmax; l >= p.levelmin; --l) {
      upload_fine(l);
      for (int v = 1; v <= nvar; ++v) make_virtual_fine_dp(hydro_commons.uold, v, l);
      if (boundary_parameters.simple_boundary) make_boundary_hydro(l);
    }
  }

  // 7. Clouds moved to their sinks, and the accretion rates with the sink
  // properties.
  if (a.numbtot(1, p.levelmin) > 0) update_cloud(p.levelmin);
  compute_accretion_rate(true);
}

}  // namespace korvel
