// Gas runs in tests: a periodic mesh of nx x ny x nz coarse cells refined
// uniformly to levelmin (and optionally further where a rule says), the gas
// arrays, an initial state from a function of position, and level steps
// driven in the order of the run's level step (with sub-cycling of finer
// levels), without gravity.
#pragma once

#include <mpi.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/build_comm.hpp"
#include "amr/cell_fields.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "amr/run_state.hpp"
#include "amr/virtual_boundaries.hpp"
#include "control/connect_subsystems.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/hydro_services.hpp"
#include "hydro/unsplit.hpp"
#include "poisson/poisson_commons.hpp"
#include "util/log.hpp"
#include "tests/support/fresh_state.hpp"

namespace gasrun {

using Pos = std::array<double, 3>;
// Conserved state (rho, mx, my, mz, E) at a position in user units.
using State = std::array<double, 5>;

inline void reset_all() {
  meshtest::fresh_state();
}

// Centre of cell ind of grid g of level l in user units.
inline Pos cell_centre(std::int32_t g, int ind, int l) {
  const auto& a = korvel::amr_commons;
  const auto& p = korvel::amr_parameters;
  const double skip[3] = {double(p.icoarse_min), double(p.jcoarse_min), double(p.kcoarse_min)};
  Pos x;
  for (int d = 0; d < 3; ++d)
    x[d] = (a.xg(g, d + 1) + ((((ind - 1) >> d) & 1) - 0.5) * std::ldexp(1.0, -l) - skip[d]) * a.scale;
  return x;
}

// Builds the mesh: the coarse box of nx x ny x nz cells of side boxlen/nx,
// every cell refined up to levelmin, then cells where refine(x, l) holds up
// to nlevelmax; creates the gas arrays.
inline void build_mesh(int nx, int ny, int nz, double boxlen, int levelmin, int nlevelmax, int ngridmax,
                       const std::function<bool(const Pos&, int)>& refine = nullptr) {
  using namespace korvel;
  auto& a = amr_commons;
  auto& p = amr_parameters;
  p.nx = nx, p.ny = ny, p.nz = nz;
  p.icoarse_max = nx - 1, p.jcoarse_max = ny - 1, p.kcoarse_max = nz - 1;
  p.boxlen = boxlen;
  p.levelmin = levelmin;
  p.nlevelmax = nlevelmax;
  p.ngridmax = ngridmax;
  p.hydro = true;
  init_amr();
  create_hydro_arrays();
  connect_gas();
  for (std::int32_t c = 1; c <= a.ncoarse; ++c) a.flag1(c) = 1;
  refine_coarse();
  build_comm(1);
  make_virtual_fine_int(a.cpu_map, 1);
  for (int l = 1; l < nlevelmax; ++l) {
    for (int icpu = 1; icpu <= a.ncpu; ++icpu)
      for (std::int32_t g = a.headl(icpu, l); g != 0; g = a.next(g))
        for (int ind = 1; ind <= 8; ++ind)
          a.flag1(iskip(ind) + g) = (l < levelmin || (refine && refine(cell_centre(g, ind, l), l))) ? 1 : 0;
    refine_fine(l);
    build_comm(l + 1);
    make_virtual_fine_int(a.cpu_map, l + 1);
  }
}

// Every cell of every held grid (own and ghost) of every level.
inline void set_state(const std::function<State(const Pos&)>& init) {
  using namespace korvel;
  auto& a = amr_commons;
  for (int l = 1; l <= amr_parameters.nlevelmax; ++l)
    for (int icpu = 1; icpu <= a.ncpu; ++icpu)
      for (std::int32_t g = a.headl(icpu, l); g != 0; g = a.next(g))
        for (int ind = 1; ind <= 8; ++ind) {
          const State s = init(cell_centre(g, ind, l));
          for (int v = 1; v <= 5; ++v) hydro_commons.uold(iskip(ind) + g, v) = s[v - 1];
        }
}

inline void refresh_uold(int l) {
  for (int v = 1; v <= 5; ++v) korvel::make_virtual_fine_dp(korvel::hydro_commons.uold, v, l);
}

// One step of level l with time step dt, finer levels sub-cycled twice.
// Tests set the kernel's settings directly, so the step resolves them as the
// gas reader does.
inline void level_step(int l, double dt) {
  using namespace korvel;
  auto& a = amr_commons;
  resolve_kernel_choice();
  a.dtnew(l) = dt;
  set_unew(l);
  if (l < amr_parameters.nlevelmax && a.numbtot(1, l + 1) > 0) {
    level_step(l + 1, 0.5 * dt);
    level_step(l + 1, 0.5 * dt);
  }
  a.dtnew(l) = dt;
  godunov_fine(l);
  reverse_gas_sums(l);
  set_uold(l);
  upload_fine(l);
  refresh_uold(l);
}

// Gas time step of the mesh: the smallest level limit times its refinement
// factor back to levelmin.
inline double courant_dt() {
  using namespace korvel;
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  double dt = 1e30;
  for (int l = p.levelmin; l <= p.nlevelmax; ++l) {
    if (a.numbtot(1, l) == 0) continue;
    a.dtnew(l) = 1e30;
    courant_fine(l);
    dt = std::min(dt, a.dtnew(l) * std::ldexp(1.0, l - p.levelmin));
  }
  return dt;
}

// Sums over the leaf cells of all processes of (mass, momenta, energy)
// times the cell volume.
inline State totals() {
  using namespace korvel;
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  State loc{};
  for (int l = 1; l <= p.nlevelmax; ++l) {
    const double dx = p.boxlen / p.nx * std::ldexp(1.0, -l);
    for (std::int32_t g = a.headl(a.myid, l); g != 0; g = a.next(g))
      for (int ind = 1; ind <= 8; ++ind) {
        const std::int32_t c = iskip(ind) + g;
        if (a.son(c) != 0) continue;
        for (int v = 0; v < 5; ++v) loc[v] += hydro_commons.uold(c, v + 1) * dx * dx * dx;
      }
  }
  State tot{};
  MPI_Allreduce(loc.data(), tot.data(), 5, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return tot;
}

}  // namespace gasrun
