// Particles hang in the cells of a fully threaded octree (Khokhlov 1998,
// J. Comput. Phys. 143, 519).
// The particle tree: every particle hangs in the list of the grid of the
// level being stepped that contains it. make_tree_fine re-files particles
// that left their grid after a drift, kill_tree_fine hands particles down to
// the child grids of refined cells, merge_tree_fine lifts a level's
// particles back into their father grids, and init_tree builds this state at
// start-up.
#include "particles/particle_tree.hpp"

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/nbors_utils.hpp"
#include "particles/particle_kinds.hpp"
#include "particles/particle_lists.hpp"
#include "particles/particle_sweep.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "particles/sink_hooks.hpp"
#include "particles/virtual_tree.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

ParticleGeometry particle_geometry() {
  const auto& p = amr_parameters;
  ParticleGeometry g;
  g.scale = amr_commons.scale;
  g.skip_loc = {double(p.icoarse_min), double(p.jcoarse_min), double(p.kcoarse_min)};
  g.xbound = {double(p.nx), double(p.ny), double(p.nz)};
  return g;
}

double wrap_coordinate(double x, int d, const ParticleGeometry& g) {
  const double period = (g.xbound[d - 1] - g.skip_loc[d - 1]) * g.scale;
  if (x / g.scale + g.skip_loc[d - 1] < 0.0) x = x + period;
  if (x / g.scale + g.skip_loc[d - 1] >= g.xbound[d - 1]) x = x - period;
  return x;
}

namespace {

// Empties the particle lists of the grids of level ilevel held here.
void empty_level_lists(int ilevel) {
  auto& a = amr_commons;
  auto& q = pm_commons;
  auto clear = [&](const Communicator& c) {
    for (std::int32_t i = 1; i <= c.ngrid; ++i) {
      const std::int32_t g = c.igrid(i);
      q.headp(g) = q.tailp(g) = q.numbp(g) = 0;
    }
  };
  clear(a.active(ilevel));
  for (std::int32_t icpu = 1; icpu <= a.ncpu; ++icpu) clear(a.reception(icpu, ilevel));
}

}  // namespace

void check_tree(const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part, int ng, int np,
                int ilevel) {
  const auto& a = amr_commons;
  auto& q = pm_commons;
  const ParticleGeometry geo = particle_geometry();
  const double dx = std::ldexp(1.0, -ilevel);

  // 1. Lower corner of the 3x3x3 block of grids around each grid, and the
  // 27 father-level cells of that block.
  FArray2<double, nvector, ndim> x0;
  VecInt ind_cell{};
  for (int ig = 1; ig <= ng; ++ig) {
    for (int d = 1; d <= ndim; ++d) x0(ig, d) = a.xg(ind_grid(ig), d) - 3.0 * dx;
    ind_cell(ig) = a.father(ind_grid(ig));
  }
  VecCube nbors_father_cells{};
  VecBlock nbors_father_grids{};
  get3cubefather(ind_cell, nbors_father_cells, nbors_father_grids, ng, ilevel);

  // 2. Block slot of each particle, 0..2 per axis; 1 means still inside its
  // grid. Rounded down, so that an overshoot on the minus side reads -1 and
  // is caught like one on the plus side.
  FArray2<int, nvector, ndim> k;
  bool outside = false;
  for (int d = 1; d <= ndim; ++d)
    for (int j = 1; j <= np; ++j) {
      const double r = 0.5 * ((q.xp(ind_part(j), d) / geo.scale + geo.skip_loc[d - 1]) - x0(ind_grid_part(j), d)) / dx;
      k(j, d) = static_cast<int>(std::floor(r));
      outside = outside || k(j, d) < 0 || k(j, d) > 2;
    }

  // 3. A particle that moved farther than one grid.
  if (outside) {
    log_all(free_line("Problem in check_tree at level ", ilevel));
    log_all(free_line("A particle has moved outside allowed boundaries"));
    for (int d = 1; d <= ndim; ++d)
      for (int j = 1; j <= np; ++j)
        if (k(j, d) < 0 || k(j, d) > 2)
          log_all(free_line(q.xp(ind_part(j), d), geo.scale * x0(ind_grid_part(j), d)));
    abort_run();
  }

  // 4. Destination grid in the block; particles crossing the periodic
  // edge are shifted by one box length.
  VecInt old_grid{}, new_grid{};
  VecLog moved{};
  for (int j = 1; j <= np; ++j) {
    moved(j) = false;
    if (k(j, 1) == 1 && k(j, 2) == 1 && k(j, 3) == 1) continue;
    const std::int32_t cell = nbors_father_cells(ind_grid_part(j), 1 + k(j, 1) + 3 * k(j, 2) + 9 * k(j, 3));
    const std::int32_t dest = cell > 0 ? a.son(cell) : 0;
    if (dest == 0) continue;
    moved(j) = true;
    old_grid(j) = ind_grid(ind_grid_part(j));
    new_grid(j) = dest;
    for (int d = 1; d <= ndim; ++d) {
      const std::int32_t i = ind_part(j);
      const double v = q.xp(i, d) / geo.scale + geo.skip_loc[d - 1] - a.xg(dest, d);
      const double period = (geo.xbound[d - 1] - geo.skip_loc[d - 1]) * geo.scale;
      if (v > geo.xbound[d - 1] / 2.0) q.xp(i, d) = q.xp(i, d) - period;
      if (v < -geo.xbound[d - 1] / 2.0) q.xp(i, d) = q.xp(i, d) + period;
    }
  }

  // 5. Re-file the moved particles.
  remove_list(ind_part, old_grid, moved, np);
  add_list(ind_part, new_grid, moved, np);
}

void kill_tree(const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part, int ng, int np,
               int ilevel) {
  const auto& a = amr_commons;
  const auto& q = pm_commons;
  const ParticleGeometry geo = particle_geometry();
  const double dx = std::ldexp(1.0, -ilevel);

  FArray2<double, nvector, ndim> x0;
  for (int ig = 1; ig <= ng; ++ig)
    for (int d = 1; d <= ndim; ++d) x0(ig, d) = a.xg(ind_grid(ig), d) - dx;

  VecInt old_grid{}, new_grid{};
  VecLog down{};
  for (int j = 1; j <= np; ++j) {
    down(j) = false;
    bool inside = true;
    int off = 0;
    for (int d = 1; d <= ndim; ++d) {
      const double r = ((q.xp(ind_part(j), d) / geo.scale + geo.skip_loc[d - 1]) - x0(ind_grid_part(j), d)) / dx;
      inside = inside && r >= 0.0 && r < 2.0;
      if (inside) off += static_cast<int>(r) << (d - 1);
    }
    if (!inside) continue;
    const std::int32_t g = ind_grid(ind_grid_part(j));
    const std::int32_t child = a.son(cell_index(1 + off, g));
    if (child == 0) continue;
    down(j) = true;
    old_grid(j) = g;
    new_grid(j) = child;
  }
  remove_list(ind_part, old_grid, down, np);
  add_list(ind_part, new_grid, down, np);
}

void make_tree_fine(int ilevel) {
  const auto& a = amr_commons;
  if (a.numbtot(1, ilevel) == 0) return;
  if (amr_parameters.verbose) log(fformat("('   Entering make_tree_fine for level ',I2)", ilevel));
  sweep_level_particles(ilevel, [ilevel](const VecInt& ig, const VecInt& ip, const VecInt& igp, int ng, int np) {
    check_tree(ig, ip, igp, ng, np, ilevel);
  });
  if (amr_parameters.sink && sink_hooks.wrap_positions) sink_hooks.wrap_positions();
}

void kill_tree_fine(int ilevel) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  if (a.numbtot(1, ilevel) == 0 || ilevel >= p.nlevelmax || a.numbtot(1, ilevel + 1) == 0) return;
  if (p.verbose) log(fformat("('   Entering kill_tree_fine for level ',I2)", ilevel));
  // merge_tree_fine leaves the finer lists stale: reset them before use.
  empty_level_lists(ilevel + 1);
  sweep_level_particles(ilevel, [ilevel](const VecInt& ig, const VecInt& ip, const VecInt& igp, int ng, int np) {
    kill_tree(ig, ip, igp, ng, np, ilevel);
  });
}

void merge_tree_fine(int ilevel) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& q = pm_commons;
  if (a.numbtot(1, ilevel) == 0 || ilevel == p.nlevelmax) return;
  if (p.verbose) log(fformat("('   Entering merge_tree_fine for level ',I2)", ilevel));
  for (std::int32_t icpu = 1; icpu <= a.ncpu; ++icpu) {
    const Communicator& c = icpu == a.myid ? a.active(ilevel) : a.reception(icpu, ilevel);
    // Whole child lists are spliced after the father's tail, children in
    // child-position order.
    for (int ind = 1; ind <= twotondim; ++ind)
      for (std::int32_t i = 1; i <= c.ngrid; ++i) {
        const std::int32_t g = c.igrid(i);
        const std::int32_t s = a.son(cell_index(ind, g));
        if (s == 0 || q.numbp(s) == 0) continue;
        if (q.numbp(g) > 0) {
          q.nextp(q.tailp(g)) = q.headp(s);
          q.prevp(q.headp(s)) = q.tailp(g);
          q.tailp(g) = q.tailp(s);
          q.numbp(g) += q.numbp(s);
        } else {
          q.headp(g) = q.headp(s);
          q.tailp(g) = q.tailp(s);
          q.numbp(g) = q.numbp(s);
        }
      }
  }
}

void init_tree() {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& q = pm_commons;
  if (p.verbose) log(free_line("  Entering init_tree"));

  // 1. Free list and the smallest free count over the processes.
  build_free_list();
  q.numbp_free_tot = allreduce<std::int32_t>(q.numbp_free, MPI_MIN);

  // 2. Positions into the periodic box.
  const ParticleGeometry geo = particle_geometry();
  for (int d = 1; d <= ndim; ++d)
    for (std::int32_t i = 1; i <= q.npart; ++i) q.xp(i, d) = wrap_coordinate(q.xp(i, d), d, geo);
  if (p.sink && sink_hooks.wrap_positions) sink_hooks.wrap_positions();

  // 3. Every particle into the level-1 grid of its coarse cell.
  empty_level_lists(1);
  for (std::int32_t start = 1; start <= q.npart; start += nvector) {
    const int np = std::min<std::int32_t>(nvector, q.npart - start + 1);
    VecInt ind_part{}, ind_grid{};
    VecLog ok{};
    bool missing = false;
    for (int j = 1; j <= np; ++j) {
      const std::int32_t i = start + j - 1;
      // The range is tested on the reals, so that no NaN or far position
      // reaches a conversion to an integer.
      int ic[3];
      bool in_box = true;
      for (int d = 1; d <= ndim; ++d) {
        const double v = q.xp(i, d) / geo.scale + geo.skip_loc[d - 1];
        in_box = in_box && v >= 0.0 && v < geo.xbound[d - 1];
        ic[d - 1] = in_box ? static_cast<int>(v) : 0;
      }
      ind_part(j) = i;
      ok(j) = true;
      ind_grid(j) = in_box ? a.son(coarse_index(ic[0], ic[1], ic[2])) : 0;
      missing = missing || ind_grid(j) == 0;
    }
    if (missing) {
      log_all(free_line("Error in init_tree"));
      log_all(free_line("Particles appear in unrefined regions"));
      for (int j = 1; j <= np; ++j)
        if (ind_grid(j) == 0)
          log_all(free_line("Particle", ind_part(j), "of identity", q.idp(ind_part(j)), "at", q.xp(ind_part(j), 1),
                            q.xp(ind_part(j), 2), q.xp(ind_part(j), 3), "on process", a.myid));
      abort_run();
    }
    add_list(ind_part, ind_grid, ok, np);
  }

  // 4. Lists of finer levels lifted (a no-op at start-up, where only
  // level-1 lists are filled).
  for (int l = p.levelmin - 1; l >= 1; --l) merge_tree_fine(l);

  // 5. Clouds rebuilt from the sinks (sink runs only: elsewhere negative
  // identities are debris of kinetic feedback).
  if (p.sink && sink_hooks.rebuild_clouds) sink_hooks.rebuild_clouds();

  // 6. Down to levelmin, and out of ghost grids to their owners.
  for (int l = 1; l <= p.levelmin - 1; ++l) {
    make_tree_fine(l);
    kill_tree_fine(l);
    virtual_tree_fine(l);
  }
}

void reseat_particles() {
  auto& q = pm_commons;
  const std::int32_t nmax = pm_parameters.npartmax;
  // The deposit sums particles in list order, so rounding depends on it:
  // rebuild the order a restart reads instead of the one this run's history
  // left.
  std::int32_t n = 0;
  for (std::int32_t i = 1; i <= nmax; ++i) {
    if (is_free(i)) continue;
    ++n;
    if (n == i) continue;
    for (int d = 1; d <= ndim; ++d) {
      q.xp(n, d) = q.xp(i, d);
      q.vp(n, d) = q.vp(i, d);
    }
    q.mp(n) = q.mp(i);
    q.idp(n) = q.idp(i);
    q.levelp(n) = q.levelp(i);
    if (!q.tp.empty()) q.tp(n) = q.tp(i);
    if (!q.zp.empty()) q.zp(n) = q.zp(i);
  }
  // Free slots as freshly allocated ones.
  for (std::int32_t i = n + 1; i <= nmax; ++i) {
    for (int d = 1; d <= ndim; ++d) q.xp(i, d) = q.vp(i, d) = 0.0;
    q.mp(i) = 0.0;
    q.idp(i) = 0;
    q.levelp(i) = 0;
    if (!q.tp.empty()) q.tp(i) = 0.0;
    if (!q.zp.empty()) q.zp(i) = 0.0;
  }
  q.npart = n;
  for (std::int32_t g = 1; g <= static_cast<std::int32_t>(q.headp.size()); ++g) q.headp(g) = q.tailp(g) = q.numbp(g) = 0;
  init_tree();
  make_tree_fine(amr_parameters.levelmin);
}

ParticleStoreCopy copy_particle_store() {
  const auto& q = pm_commons;
  const AllocationPurpose what("a copy of the particle store");
  return {q.xp, q.vp, q.mp, q.tp, q.zp, q.idp, q.levelp, q.nextp, q.prevp, q.headp, q.tailp, q.numbp,
          q.headp_free, q.tailp_free, q.numbp_free, q.numbp_free_tot, q.npart};
}

namespace {

// Copies into the existing buffer, so that whatever holds it keeps it.
template <class A>
void copy_back(const A& from, A& to) {
  if (from.size() != to.size()) {
    log_all(free_line("Error in restore_particle_store: the particle store changed size"));
    abort_run();
  }
  std::copy(from.data(), from.data() + from.size(), to.data());
}

}  // namespace

void restore_particle_store(const ParticleStoreCopy& c) {
  auto& q = pm_commons;
  copy_back(c.xp, q.xp);
  copy_back(c.vp, q.vp);
  copy_back(c.mp, q.mp);
  copy_back(c.tp, q.tp);
  copy_back(c.zp, q.zp);
  copy_back(c.idp, q.idp);
  copy_back(c.levelp, q.levelp);
  copy_back(c.nextp, q.nextp);
  copy_back(c.prevp, q.prevp);
  copy_back(c.headp, q.headp);
  copy_back(c.tailp, q.tailp);
  copy_back(c.numbp, q.numbp);
  q.headp_free = c.headp_free;
  q.tailp_free = c.tailp_free;
  q.numbp_free = c.numbp_free;
  q.numbp_free_tot = c.numbp_free_tot;
  q.npart = c.npart;
}

// Particles into the tree rebuilt by a load balance and to their new owners:
// handed down level by level to the finest grids and sent to the owners of
// those grids, then lifted back up to levelmin.
void particles_to_new_tree() {
  const auto& p = amr_parameters;
  for (int l = 1; l <= p.nlevelmax - 1; ++l) {
    kill_tree_fine(l);
    virtual_tree_fine(l);
  }
  virtual_tree_fine(p.nlevelmax);
  for (int l = p.nlevelmax - 1; l >= p.levelmin; --l) merge_tree_fine(l);
}

// Every particle up to the level-1 grids: re-filed on levelmin, then lifted
// level by level.
void particles_up_to_coarse() {
  const auto& p = amr_parameters;
  make_tree_fine(p.levelmin);
  for (int l = p.levelmin - 1; l >= 1; --l) merge_tree_fine(l);
}

}  // namespace korvel
