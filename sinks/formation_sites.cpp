// Formation sites of sinks from clumps: a clump forms a sink when no sink
// sits near its peak, it is dense and massive near its peak and its kinetic
// energy is below its gravitational binding (tests on the whole clump rather
// than on single cells); black-hole sinks instead form in the main clump of
// a massive halo.
#include "sinks/formation_sites.hpp"

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/cmp_cpumap.hpp"
#include "amr/flag2_borrow.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/refine_parameters.hpp"
#include "amr/sort.hpp"
#include "amr/units.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "clumps/cell_lookup.hpp"
#include "clumps/clfind_commons.hpp"
#include "clumps/clfind_parameters.hpp"
#include "clumps/peak_exchange.hpp"
#include "particles/pm_parameters.hpp"
#include "util/constants.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel {

namespace {

// Owner process and the leaf cell (down to nlevelmax) of n <= 32 positions.
void owner_and_cell(const VecPos& x, int n, VecInt& owner, VecInt& cell) {
  cmp_cpumap(x, owner, n);
  VecInt lev;
  get_cell_index(cell, lev, x, amr_parameters.nlevelmax, n);
}

}  // namespace

void flag_formation_sites(const SinkPositions& sinks) {
  const auto& p = amr_parameters;
  const auto& h = hydro_parameters;
  const auto& rp = refine_parameters;
  const auto& ph = physics_parameters;
  const auto& s = pm_parameters;
  auto& a = amr_commons;
  auto& c = clfind_commons;
  Flag2Borrow labels(Flag2Owner::ClumpLabels);
  const std::int32_t me = a.myid;
  const std::int32_t nsink = sinks.nsink;

  // 1. No clump is blocked yet.
  c.occupied.resize(c.npeaks_max);
  c.occupied.fill(0);
  if (me == 1 && clfind_parameters.clinfo && nsink > 0)
    log(free_line("looping over ", nsink, " sinks and marking their clumps"));

  // 2. With black holes, a sink inside a labelled cell blocks that clump.
  if (ph.smbh)
    for (std::int32_t i0 = 1; i0 <= nsink; i0 += nvector) {
      const int n = std::min<std::int32_t>(nvector, nsink - i0 + 1);
      VecPos x;
      VecInt owner, cell;
      for (int k = 1; k <= n; ++k)
        for (int d = 1; d <= 3; ++d) x(k, d) = (*sinks.xsink)(i0 + k - 1, d);
      owner_and_cell(x, n, owner, cell);
      for (int k = 1; k <= n; ++k) {
        const std::int32_t g = owner(k) == me ? a.flag2(cell(k)) : 0;
        if (g == 0) continue;
        c.occupied(get_local_peak_id(g)) = 1;
        if (p.verbose)
          log_all(fformat("('CPU # ',I5,' blocked clump # ',I6,' for sink production because of sink # ',I6)", me, g,
                          (*sinks.idsink)(i0 + k - 1)));
      }
    }

  // 3. Any sink closer than twice the cloud radius to a peak blocks it.
  const double block = 2.0 * s.ir_cloud * clump_cell_width(p.nlevelmax) / a.aexp;
  for (std::int32_t i = 1; i <= nsink; ++i)
    for (std::int32_t j = 1; j <= c.npeaks; ++j) {
      double d[3];
      for (int k = 0; k < 3; ++k) d[k] = (*sinks.xsink)(i, k + 1) - c.peak_pos(j, k + 1);
      wrap_difference(d);
      if (!(block * block > d[0] * d[0] + d[1] * d[1] + d[2] * d[2])) continue;
      c.occupied(j) = 1;
      if (clfind_parameters.clinfo)
        log_all(free_line("CPU # ", me, "blocked clump # ", j + c.ipeak_start(me),
                          " for sink production because of sink # ", (*sinks.idsink)(i)));
    }

  // 4. A clump is blocked when any process blocked it.
  build_peak_communicator();
  virtual_peak_int(c.occupied, PeakOp::max);
  boundary_peak_int(c.occupied);

  // 5. With black holes the halo of a blocked clump is blocked too. The
  // halo's peak may be new here as a ghost: the communicator is rebuilt.
  // Without halo merging (saddle_threshold <= 0) no clump knows its halo.
  if (ph.smbh) {
    for (std::int32_t j = 1; j <= c.npeaks; ++j) {
      if (c.occupied(j) != 1 || c.ind_halo(j) <= 0) continue;
      const std::int32_t halo = c.ind_halo(j);
      c.occupied(get_local_peak_id(halo)) = 1;
      if (p.verbose)
        log_all(fformat("('CPU # ',I5,' blocked halo # ',I6,' for sink production because of clump # ',I6)", me, halo,
                        j + c.ipeak_start(me)));
    }
    build_peak_communicator();
    virtual_peak_int(c.occupied, PeakOp::max);
    boundary_peak_int(c.occupied);
  }

  // 6. The labels give way to the site marks.
  a.flag2.fill(0);

  // 7. Own peaks by decreasing density.
  Array1<double> keys(std::max(c.npeaks, 1));
  Array1<std::int32_t> order(std::max(c.npeaks, 1));
  for (std::int32_t j = 1; j <= c.npeaks; ++j) keys(j) = c.max_dens(j);
  if (c.npeaks > 0) quick_sort_dp(keys, order, c.npeaks);

  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  const double msun = constants::solar_mass / (scale_l * scale_l * scale_l * scale_d);
  const double factg = gravity_constant(constants::three_over_8pi_single_pi);
  const double rcloud = s.ir_cloud * clump_cell_width(p.nlevelmax) / a.aexp;

  for (std::int32_t k = c.npeaks; k >= 1; --k) {
    const std::int32_t j = order(k);
    const std::int32_t id = j + c.ipeak_start(me);
    // 8. The tests, in this order.
    bool ok;
    if (ph.smbh)
      ok = id == c.ind_halo(j) && c.occupied(j) == 0 && c.halo_mass(j) > s.mass_halo_agn * msun &&
           c.clump_mass4(j) > s.mass_clump_agn * msun && c.max_dens(j) > ph.n_star / scale_nH;
    else
      ok = c.relevance(j) > 0.0 && c.n_cells(j) > 0 && c.occupied(j) == 0 && c.max_dens(j) > s.d_sink &&
           c.clump_mass4(j) > s.mass_sink_seed * msun && c.kinetic_support(j) < std::fabs(c.grav_term(j)) &&
           c.kinetic_support(j) < s.mass_sink_seed * factg * msun / rcloud;
    if (!ok) continue;

    // 9. The owner of the peak position marks the cell holding it.
    VecPos x;
    VecInt owner, cell;
    for (int d = 1; d <= 3; ++d) x(1, d) = c.peak_pos(j, d);
    owner_and_cell(x, 1, owner, cell);
    if (owner(1) != me) continue;
    const std::int32_t ic = cell(1);
    if (ph.smbh) {
      const auto& u = hydro_commons.uold;
      if (rp.ivar_refine > 0 && u(ic, rp.ivar_refine) / std::max(u(ic, idens), h.smallr) <= rp.var_cut_refine) continue;
      a.flag2(ic) = j;
      log_all(fformat("('CPU # ',I5,' produces a new sink for clump # ',I6)", me, id));
    } else {
      a.flag2(ic) = j;
      log_all(free_line("cpu ", me, " produces a new sink for clump number ", id));
    }
  }

  // 10. The blocked marks are no longer needed.
  c.occupied.clear();
}

}  // namespace korvel
