// Per-level radiative cooling of the leaf cells: the implicit solver of
// Press et al., Numerical Recipes, 2nd ed. 1992, ch. 16.6, on the energy
// equation of Katz, Weinberg & Hernquist 1996, ApJS 105, 19, with the
// polytropic and Jeans temperature floors (Truelove et al. 1997, ApJ 489, L179).
#include "cooling/cooling_fine.hpp"

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/grid_blocks.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/units.hpp"
#include "cooling/cooling_commons.hpp"
#include "cooling/cooling_module.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "cooling/solve_cooling.hpp"
#include "util/constants.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel {

namespace {

CoolFineConsts level_consts(int ilevel) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& h = hydro_parameters;
  const auto& ph = physics_parameters;
  auto& c = cooling_commons;
  CoolFineConsts k{};
  double scale_l, scale_t, scale_d, scale_v;
  units(scale_l, scale_t, scale_d, scale_v, k.scale_nh, k.scale_t2);

  // Reference density of the polytropic floor: in cosmological runs at
  // least del_star times the mean baryon density.
  k.nism = std::max(0.0, star_density_threshold(ph.n_star, ph.del_star));
  // Jeans floor: T2 = 2 L^2 G rho / (2 pi) with L jeans_ncells finest cells.
  k.jeans = ph.jeans_ncells > 0.0;
  if (k.jeans) {
    const double len = std::pow(0.5, p.nlevelmax) * ph.jeans_ncells * p.boxlen * scale_l / a.aexp;
    c.polytropic_constant = 2.0 * len * len / constants::two_pi_8 * constants::gravitational_constant_single *
                            scale_d * std::pow(scale_t / scale_l, 2);
  }
  k.polytropic_constant = c.polytropic_constant;
  k.dtcool = a.dtnew(ilevel) * scale_t;
  k.gamma = h.gamma;
  k.smallr = h.smallr;
  k.t2_star = ph.t2_star;
  k.g_star = ph.g_star;
  k.t2max = ph.t2max;
  // Metals need a gas column, which this build does not carry (refused at
  // parameter reading): the uniform metallicity applies.
  k.z_ave = ph.z_ave;
  k.cooling = ph.cooling;
  k.isothermal = ph.isothermal;
  k.self_shielding = ph.self_shielding;
  return k;
}

}  // namespace

void coolfine1(const VecInt& grids, int ng, const CoolFineConsts& k, const CoolingTable& table) {
  const auto& a = amr_commons;
  auto& uold = hydro_commons.uold;
  for (int ind = 1; ind <= 8; ++ind) {
    const std::int32_t off = iskip(ind);
    // 1. Leaf cells, in grid order.
    std::int32_t leaf[nvector];
    int n = 0;
    for (int i = 1; i <= ng; ++i)
      if (a.son(off + grids(i)) == 0) leaf[n++] = off + grids(i);
    if (n == 0) continue;

    double nh[nvector], t2[nvector], zsolar[nvector], boost[nvector], t2min[nvector], ekk[nvector];
    double delta_t2[nvector] = {};
    // 2. Density, kinetic energy, T2 and floor per cell, in cgs.
    for (int m = 0; m < n; ++m) {
      const std::int32_t cell = leaf[m];
      const double rho = std::max(uold(cell, idens), k.smallr);
      nh[m] = rho;
      zsolar[m] = k.z_ave;
      const double mx = uold(cell, imomx), my = uold(cell, imomy), mz = uold(cell, imomz);
      ekk[m] = 0.5 * mx * mx / nh[m] + 0.5 * my * my / nh[m] + 0.5 * mz * mz / nh[m];
      t2[m] = (k.gamma - 1.0) * (uold(cell, iener) - ekk[m]);
      t2[m] = t2[m] / nh[m] * k.scale_t2;
      nh[m] = nh[m] * k.scale_nh;
      boost[m] = k.self_shielding ? std::max(std::exp(-nh[m] / double(0.01f)), 1e-20) : 1.0;
      // The Jeans floor is G rho L^2 mH / (pi k_B) with rho the mass density
      // (code density times polytropic_constant, which holds scale_d).
      t2min[m] = k.jeans ? rho * k.polytropic_constant * k.scale_t2 : k.t2_star * std::pow(nh[m] / k.nism, k.g_star - 1.0);
    }
    // 3. Only the part above the floor cools.
    if (k.cooling) {
      for (int m = 0; m < n; ++m) t2[m] = std::min(std::max(t2[m] - t2min[m], 0.01), k.t2max);
      solve_cooling(table, nh, t2, zsolar, boost, k.dtcool, delta_t2, n);
    }
    // 4. Back to energies per volume in code units.
    for (int m = 0; m < n; ++m) {
      const std::int32_t cell = leaf[m];
      nh[m] = nh[m] / k.scale_nh;
      if (k.cooling) {
        delta_t2[m] = delta_t2[m] * nh[m] / k.scale_t2 / (k.gamma - 1.0);
        t2[m] = t2[m] * nh[m] / k.scale_t2 / (k.gamma - 1.0);
      }
      t2min[m] = t2min[m] * nh[m] / k.scale_t2 / (k.gamma - 1.0);
      if (k.cooling) t2[m] = t2[m] + delta_t2[m];
      if (k.isothermal)
        uold(cell, iener) = t2min[m] + ekk[m];
      else if (k.cooling)
        uold(cell, iener) = t2[m] + t2min[m] + ekk[m];
    }
  }
}

void cooling_fine(int ilevel) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& ph = physics_parameters;
  if (a.numbtot(1, ilevel) == 0) return;
  if (p.verbose) log(fformat("('   Entering cooling_fine for level',i2)", ilevel));

  const CoolFineConsts k = level_consts(ilevel);
  const CoolingTable& table = cooling_commons.table;
  for_grid_blocks(a.active(ilevel), [&](const VecInt& grids, int ng) { coolfine1(grids, ng, k, table); });

  // The table follows the expansion, once per coarse step.
  if (ph.cooling && !ph.neq_chem && ilevel == p.levelmin && p.cosmo) {
    log(free_line("Computing new cooling table"));
    set_table(a.aexp);
  }
}

}  // namespace korvel
