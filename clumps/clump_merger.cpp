// Clump properties, merging and catalogues: peaks joined across their
// densest saddles while the peak-to-saddle contrast (the relevance) stays
// below the threshold, and halos grown from the merged clumps (the watershed
// regions joined at their saddle points; saddle criterion after Williams,
// de Geus & Blitz 1994, ApJ 428, 693).
#include "clumps/clump_merger.hpp"

#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/run_state.hpp"
#include "amr/sort.hpp"
#include "amr/units.hpp"
#include "hydro/hydro_commons.hpp"
#include "clumps/cell_lookup.hpp"
#include "clumps/clfind_commons.hpp"
#include "clumps/clfind_parameters.hpp"
#include "clumps/peak_exchange.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "clumps/true_max.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "util/text_file.hpp"

namespace korvel {

namespace {


// The cell side is `boxlen` over the number of coarse cells along x, times 2^-lev. All three axes
// use the x count. Example: `boxlen` 1 and two coarse cells at level 3 give a side of 1/16 and a
// volume of 1/4096.
double cell_volume(int lev) {
  const auto& p = amr_parameters;
  const double s = std::ldexp(1.0, -lev) * p.boxlen / double(p.icoarse_max - p.icoarse_min + 1);
  return s * s * s;
}

// Own peaks 1..npeaks in increasing max_dens (the permutation of the sort).
Array1<std::int32_t> peaks_by_density() {
  // The arrays get at least one element, so a process without peaks still returns a valid array.
  // The order is ascending, so callers walk it from `npeaks` down to get the densest peak first.
  const auto& c = clfind_commons;
  Array1<double> keys(std::max(c.npeaks, 1));
  Array1<std::int32_t> order(std::max(c.npeaks, 1));
  for (std::int32_t i = 1; i <= c.npeaks; ++i) keys(i) = c.max_dens(i);
  if (c.npeaks > 0) quick_sort_dp(keys, order, c.npeaks);
  return order;
}

// Maps a slot to its global peak id. Own slots follow this process's `ipeak_start`: with a start
// of 100, slot 3 is peak 103. Ghost slots lie above `npeaks` and read the id stored for them in
// `gkey`.
std::int32_t own_id(std::int32_t slot) {
  const auto& c = clfind_commons;
  return slot <= c.npeaks ? c.ipeak_start(amr_commons.myid) + slot : c.gkey(slot);
}

// Row maxima of every slot, combined over processes, and the merge state
// copied to the ghosts.
void row_maxima() {
  // Covers own and ghost slots (1 to `hfree`-1). `virtual_saddle_max` may register new ghosts
  // through `get_local_peak_id`, so the communicator is rebuilt after it and before the copies.
  // The copies let every ghost slot read its owner's saddle maximum, density, target and liveness
  // in the sweeps.
  auto& c = clfind_commons;
  auto& mat = c.sparse_saddle_dens;
  for (std::int32_t i = 1; i < c.hfree; ++i) get_max(i, mat);
  virtual_saddle_max();
  build_peak_communicator();
  boundary_peak_dp(mat.maxval);
  boundary_peak_int(mat.maxloc);
  boundary_peak_dp(c.max_dens);
  boundary_peak_int(c.new_peak);
  boundary_peak_int(c.alive);
}

}  // namespace

void compute_clump_properties(ColumnView<double> xx) {
  const auto& p = amr_parameters;
  const auto& cp = clfind_parameters;
  auto& c = clfind_commons;
  const auto& flag2 = amr_commons.flag2;
  const auto& uold = hydro_commons.uold;
  const std::int32_t nx[3] = {p.nx, p.ny, p.nz};
  // Cell centres and volumes by level, resolved once for the sweeps.
  const auto geo = level_geometries();
  // Indexed by level; element 0 stays unused. Only levels up to `min(nlevelmax, MAXLEVEL)` get a
  // volume.
  std::array<double, MAXLEVEL + 1> vol{};
  for (int l = 1; l <= std::min(p.nlevelmax, MAXLEVEL); ++l) vol[std::size_t(l)] = cell_volume(l);

  // 1. Sums and extremes start afresh.
  c.min_dens.fill(std::numeric_limits<double>::max());
  c.n_cells.fill(0);
  c.n_cells_halo.fill(0);
  for (Array1<double>* x : {&c.halo_mass, &c.clump_mass, &c.clump_vol}) x->fill(0.0);
  for (Array2<double>* x : {&c.center_of_mass, &c.clump_velocity, &c.peak_pos}) x->fill(0.0);

  // 2. Entry report.
  if (p.verbose) log(free_line("Entering compute clump properties"));

  // 3. Sums over this process's labelled test cells.
  auto density = [&](std::int32_t cell) {
    // For the particle density (`ivar_clump` 0) the clump density is the searched field `xx`.
    // Otherwise it is the first gas variable, or 0 without hydro.
    if (cp.ivar_clump == 0) return xx(cell);
    return p.hydro ? uold(cell, 1) : 0.0;
  };
  for (std::int32_t i = 1; i <= c.ntest; ++i) {
    const std::int32_t cell = c.icellp(i);
    if (flag2(cell) == 0) continue;
    // `flag2` holds a global peak id. A label of another process's peak maps to a ghost slot, and
    // its sums reach the owner in step 5.
    const std::int32_t s = get_local_peak_id(flag2(cell));
    const double d = density(cell), v = vol[std::size_t(c.levp(i))], m = d * v;
    const auto r = clump_cell_centre(cell, geo[std::size_t(c.levp(i))]);
    ++c.n_cells(s);
    c.min_dens(s) = std::min(c.min_dens(s), d);
    c.clump_mass(s) += m;
    c.clump_vol(s) += v;
    for (int a = 1; a <= 3; ++a) {
      c.center_of_mass(s, a) += r[a - 1] * m;
      // The sum is volume times `uold` components 2 to 4. Step 6 divides it by the clump mass.
      if (p.hydro) c.clump_velocity(s, a) += uold(cell, 1 + a) * v;
    }
  }

  // 4. Peak positions from the fit of the density around the peak cell.
  for (std::int32_t s = 1; s <= c.npeaks; ++s) {
    auto r = clump_cell_centre(c.peak_cell(s), geo[std::size_t(c.peak_cell_level(s))]);
    // Only own peaks get a position. Ghost holders receive it in step 7.
    true_max(r[0], r[1], r[2], c.peak_cell_level(s));
    for (int a = 1; a <= 3; ++a) c.peak_pos(s, a) = r[a - 1];
  }

  // 5. Into the owners.
  build_peak_communicator();
  // The communicator is built before these exchanges, so that ghost slots registered by the label
  // lookups in step 3 are included. Ghost sums are added to the owner's values, and `min_dens`
  // takes the lowest over all holders.
  virtual_peak_int(c.n_cells, PeakOp::sum);
  virtual_peak_dp(c.min_dens, PeakOp::min);
  virtual_peak_dp(c.clump_mass, PeakOp::sum);
  virtual_peak_dp(c.clump_vol, PeakOp::sum);
  for (int a = 1; a <= 3; ++a) {
    virtual_peak_dp(c.center_of_mass, a, PeakOp::sum);
    virtual_peak_dp(c.clump_velocity, a, PeakOp::sum);
  }

  // 6. Centres of mass and velocities of the relevant clumps.
  for (std::int32_t s = 1; s <= c.npeaks; ++s)
    if (c.relevance(s) > 0.0 && c.n_cells(s) > 0)
      for (int a = 1; a <= 3; ++a) {
        // Only clumps still relevant (merged peaks carry relevance 0) and with cells are divided.
        // The others keep their raw sums, which also avoids dividing by a zero mass.
        c.center_of_mass(s, a) /= c.clump_mass(s);
        c.clump_velocity(s, a) /= c.clump_mass(s);
      }

  // 7. Peak positions, centres and velocities on the ghost holders.
  for (int a = 1; a <= 3; ++a) {
    boundary_peak_dp(c.peak_pos, a);
    boundary_peak_dp(c.center_of_mass, a);
    boundary_peak_dp(c.clump_velocity, a);
  }

  // 8. Halo masses start as the clump masses; the total clump mass.
  for (std::int32_t s = 1; s <= c.npeaks_max; ++s) c.halo_mass(s) = c.clump_mass(s);
  double mine = 0.0;
  // Only own slots are summed, so each clump counts once in the total.
  for (std::int32_t s = 1; s <= c.npeaks; ++s) mine += c.clump_mass(s);
  c.tot_mass = allreduce(mine, MPI_SUM);

  // 9. Mean densities.
  for (std::int32_t s = 1; s <= c.npeaks; ++s)
    if (c.relevance(s) > 0.0 && c.n_cells(s) > 0) c.av_dens(s) = c.clump_mass(s) / c.clump_vol(s);
  boundary_peak_dp(c.av_dens);

  // 10. Centres of clumps across a periodic boundary, along the axes of one
  // coarse cell: each position taken next to the peak first.
  if (p.nx == 1 || p.ny == 1 || p.nz == 1) {
    // Clearing also wipes the ghost slots. The whole centre of mass is then rebuilt from the
    // unwrapped positions.
    c.center_of_mass.fill(0.0);
    for (std::int32_t i = 1; i <= c.ntest; ++i) {
      const std::int32_t cell = c.icellp(i);
      if (flag2(cell) == 0) continue;
      const std::int32_t s = get_local_peak_id(flag2(cell));
      const double m = density(cell) * vol[std::size_t(c.levp(i))];
      auto r = clump_cell_centre(cell, geo[std::size_t(c.levp(i))]);
      for (int a = 1; a <= 3; ++a) {
        if (nx[a - 1] == 1) {
          // A coordinate more than half a box from the peak is moved by one box length. Example:
          // `boxlen` 1, peak at 0.95, cell at 0.05: the difference is -0.9 < -0.5, so the cell
          // counts at 1.05.
          if (r[a - 1] - c.peak_pos(s, a) > p.boxlen / 2) r[a - 1] -= p.boxlen;
          if (r[a - 1] - c.peak_pos(s, a) < -p.boxlen / 2) r[a - 1] += p.boxlen;
        }
        c.center_of_mass(s, a) += r[a - 1] * m;
      }
    }
    build_peak_communicator();
    for (int a = 1; a <= 3; ++a) virtual_peak_dp(c.center_of_mass, a, PeakOp::sum);
    for (std::int32_t s = 1; s <= c.npeaks; ++s)
      if (c.relevance(s) > 0.0 && c.n_cells(s) > 0)
        for (int a = 1; a <= 3; ++a) c.center_of_mass(s, a) /= c.clump_mass(s);
    for (int a = 1; a <= 3; ++a) boundary_peak_dp(c.center_of_mass, a);
  }
}

namespace {

// Pointer sweeps, densest peaks first, until no peak moves anywhere: each
// peak that merges points to the denser side of its densest saddle.
void sweep_pointers(bool relevance, const Array1<std::int32_t>& order) {
  const auto& p = amr_parameters;
  const auto& cp = clfind_parameters;
  auto& c = clfind_commons;
  auto& mat = c.sparse_saddle_dens;
  // Any positive start value enters the loop. Every process leaves it together, because the count
  // is summed over all processes at the end of each sweep.
  std::int32_t nmove = c.npeaks_tot;
  std::int32_t iter = 0;
  while (nmove > 0) {
    nmove = 0;
    // Densest first: a peak that points to a denser neighbour reads that neighbour's target as
    // already updated in this sweep. This shortens chains.
    for (std::int32_t k = c.npeaks; k >= 1; --k) {
      const std::int32_t i = order(k);
      if (c.alive(i) == 0) continue;
      bool merge;
      if (relevance) {
        // Relevance is the peak density over its highest saddle, or over `density_threshold` when
        // there is no saddle. Example: a peak of 10 with saddle 8 gives 1.25, which merges under a
        // threshold of 2.
        const double r = mat.maxval(i) > 0.0 ? c.max_dens(i) / mat.maxval(i) : c.max_dens(i) / c.density_threshold;
        merge = r < cp.relevance_threshold;
      } else {
        merge = mat.maxval(i) > cp.saddle_threshold;
      }
      // A `maxloc` of 0 means the peak has no saddle entry, so there is no neighbour to join.
      if (!merge || mat.maxloc(i) <= 0) continue;
      const std::int32_t j = get_local_peak_id(mat.maxloc(i));
      std::int32_t target;
      // The peak takes the current target of the denser side. With equal densities it takes the
      // smaller target id, so both peaks settle on the same one.
      if (c.max_dens(j) > c.max_dens(i))
        target = c.new_peak(j);
      else if (c.max_dens(j) == c.max_dens(i))
        target = std::min(c.new_peak(i), c.new_peak(j));
      else
        target = c.new_peak(i);
      if (target != c.new_peak(i)) {
        c.new_peak(i) = target;
        ++nmove;
      }
    }
    // Ghost copies of the targets are refreshed after each sweep, so the next sweep sees moves
    // made on other processes.
    boundary_peak_int(c.new_peak);
    ++iter;
    nmove = allreduce(nmove, MPI_SUM);
    if (p.verbose) log(free_line("niter=", iter, "nmove=", nmove));
  }
}

}  // namespace

void merge_clumps(ClumpMerge mode) {
  const auto& p = amr_parameters;
  const auto& cp = clfind_parameters;
  auto& c = clfind_commons;
  auto& mat = c.sparse_saddle_dens;
  const bool relevance = mode == ClumpMerge::irrelevant_clumps;
  const std::int32_t start = c.ipeak_start(amr_commons.myid);

  // Set-up.
  if (p.verbose) log(free_line(relevance ? "Now merging irrelevant clumps" : "Now merging clumps into halos"));
  // Clearing covers the ghost slots too. Their values arrive in `row_maxima`.
  c.alive.fill(0);
  for (std::int32_t i = 1; i <= c.npeaks; ++i) {
    c.new_peak(i) = start + i;
    // In halo mode only clumps above `relevance_threshold` take part. In relevance mode every peak
    // does.
    c.alive(i) = relevance || c.relevance(i) > cp.relevance_threshold ? 1 : 0;
  }
  const Array1<std::int32_t> order = peaks_by_density();

  // `ilev` numbers the passes from 0, and `lev_peak` records the pass in which a peak merged.
  std::int32_t ilev = 0, passes = 0;
  if (c.npeaks_tot > 0) {
    for (;;) {
      ++passes;
      // 1. Densest saddle of every peak.
      row_maxima();
      // 2. Pointer sweeps, densest peaks first, until no peak moves anywhere.
      sweep_pointers(relevance, order);
      // 3. A merged peak hands its saddles to its target.
      for (std::int32_t i = 1; i < c.hfree; ++i) {
        // Ghost slots are included, so saddles this process holds for foreign peaks also move to
        // their targets.
        if (c.alive(i) == 0 || c.new_peak(i) == own_id(i)) continue;
        const std::int32_t k = get_local_peak_id(c.new_peak(i));
        for (std::int32_t e = mat.first(i); e != 0; e = mat.next[e]) {
          const std::int32_t j = mat.col[e];
          const double v = mat.val[e];
          // The target keeps the higher of its own saddle with `j` and the merged peak's. The
          // matrix is kept symmetric.
          if (v > get_value(k, j, mat)) {
            set_value(k, j, v, mat);
            set_value(j, k, v, mat);
          }
        }
        // A saddle between the target and itself, from a peak that shared a saddle with its
        // target, is removed.
        set_value(k, k, 0.0, mat);
      }
      // 4. Communicator for the new targets.
      build_peak_communicator();
      // 5. Merged peaks leave; the survivors are counted.
      std::int32_t merged = 0, survived = 0;
      for (std::int32_t i = 1; i <= c.npeaks; ++i) {
        if (c.alive(i) == 0) continue;
        // A peak still pointing at itself survives. Any other live peak has merged in this pass.
        if (c.new_peak(i) == start + i) {
          ++survived;
        } else {
          c.alive(i) = 0;
          c.lev_peak(i) = ilev;
          ++merged;
        }
      }
      // Liveness reaches the ghost slots before step 6 tests it.
      boundary_peak_int(c.alive);
      // 6. Saddles of merged peaks are cleared.
      for (std::int32_t i = 1; i < c.hfree; ++i)
        for (std::int32_t e = mat.first(i); e != 0; e = mat.next[e])
          if (c.alive(i) == 0 || c.alive(mat.col[e]) == 0) set_value(i, mat.col[e], 0.0, mat);
      // 7. Counts over all processes; a pass without a merger ends the search.
      merged = allreduce(merged, MPI_SUM);
      survived = allreduce(survived, MPI_SUM);
      if (p.verbose) log(free_line("level=", ilev, "nmove=", merged, "survived=", survived));
      ++ilev;
      // A pass without mergers ends the loop, so `passes` counts it and the last pass changes
      // nothing.
      if (merged == 0) break;
    }
  }

  // After the passes.
  row_maxima();
  std::int32_t nalive = 0;
  for (std::int32_t i = 1; i <= c.npeaks; ++i) nalive += c.alive(i);
  nalive = allreduce(nalive, MPI_SUM);
  log(free_line("Found", nalive, relevance ? " relevant peaks" : " halos"));

  if (relevance) {
    // Relevance of every surviving peak.
    for (std::int32_t j = 1; j <= c.npeaks; ++j) {
      // Dead peaks get relevance 0, which keeps them out of later averaging and of the catalogue.
      if (c.alive(j) == 0)
        c.relevance(j) = 0.0;
      else
        c.relevance(j) = mat.maxval(j) > 0.0 ? c.max_dens(j) / mat.maxval(j) : c.max_dens(j) / c.density_threshold;
    }
    // Merge chains resolved, latest passes first.
    for (std::int32_t L = passes - 2; L >= 0; --L) {
      // Chains are resolved from the last merging pass (`passes`-2) down. Example: A joins B in
      // pass 0 and B joins C in pass 1. At L=1 B points to C; at L=0 A reads B's target and also
      // points to C.
      for (std::int32_t j = 1; j <= c.npeaks; ++j)
        if (c.lev_peak(j) == L) c.new_peak(j) = c.new_peak(get_local_peak_id(c.new_peak(j)));
      // Ghost targets are refreshed before the next lower pass reads them.
      build_peak_communicator();
      boundary_peak_int(c.new_peak);
    }
    // Labels name surviving peaks only.
    auto& flag2 = amr_commons.flag2;
    for (std::int32_t i = 1; i <= c.ntest; ++i) {
      const std::int32_t cell = c.icellp(i);
      // Labels become the final surviving peaks; the lookup may add ghost slots.
      if (flag2(cell) > 0) flag2(cell) = c.new_peak(get_local_peak_id(flag2(cell)));
    }
    // Communicator of the surviving labels.
    build_peak_communicator();
  } else {
    // Halo of every clump.
    for (std::int32_t j = 1; j <= c.npeaks; ++j) c.ind_halo(j) = c.new_peak(j);
    boundary_peak_int(c.ind_halo);
    for (std::int32_t L = passes - 2; L >= 0; --L) {
      for (std::int32_t j = 1; j <= c.npeaks; ++j)
        if (c.lev_peak(j) == L) c.ind_halo(j) = c.ind_halo(get_local_peak_id(c.ind_halo(j)));
      build_peak_communicator();
      boundary_peak_int(c.ind_halo);
    }
    // Halo masses and cell counts.
    c.halo_mass.fill(0.0);
    c.n_cells_halo.fill(0);
    for (std::int32_t j = 1; j <= c.npeaks; ++j) {
      // The clump's mass and cells go to its halo's slot, which may be a ghost. They are summed on
      // the owner and copied back, then every clump takes its halo's mass.
      const std::int32_t h = get_local_peak_id(c.ind_halo(j));
      c.halo_mass(h) += c.clump_mass(j);
      c.n_cells_halo(h) += c.n_cells(j);
    }
    build_peak_communicator();
    virtual_peak_dp(c.halo_mass, PeakOp::sum);
    boundary_peak_dp(c.halo_mass);
    virtual_peak_int(c.n_cells_halo, PeakOp::sum);
    boundary_peak_int(c.n_cells_halo);
    for (std::int32_t j = 1; j <= c.npeaks; ++j) c.halo_mass(j) = c.halo_mass(get_local_peak_id(c.ind_halo(j)));
  }
}

namespace {

// Both headers are written through the `(135A)` format.
const char* const clump_header =
    "   index  lev   parent      ncell    peak_x             peak_y             peak_z             rho-      "
    "         rho+               rho_av             mass_cl            relevance   ";
const char* const halo_header =
    "     index      ncell    peak_x             peak_y             peak_z             rho+               mass  "
    "    ";

// The name uses the previous output number and ends with this process's rank.
std::string output_dir_file(const std::string& stem) {
  const std::string n = title(run_state.ifout - 1);
  return "output_" + n + "/" + stem + "_" + n + ".txt" + title(amr_commons.myid);
}

}  // namespace

void write_clump_properties(bool to_file) {
  const auto& a = amr_commons;
  const auto& cp = clfind_parameters;
  const auto& c = clfind_commons;
  // A halo table exists only with a positive `saddle_threshold`.
  const bool halos = cp.saddle_threshold > 0.0;

  // 1. Particle mass unit.
  double unit;
  if (cp.ivar_clump == 0) {
    // The unit is the smallest positive particle mass over all processes. Example:
    // `mass_threshold` 10 and a unit of 2e-6 give a cut of 2e-5.
    double mmin = std::numeric_limits<double>::max();
    const auto& mp = pm_commons.mp;
    for (long i = 1; i <= mp.size(); ++i)
      if (mp(i) > 0.0) mmin = std::min(mmin, mp(i));
    unit = allreduce(mmin, MPI_MIN);
  } else {
    unit = amr_commons.mass_sph;
  }
  const double cut = cp.mass_threshold * unit;

  // 2. Rows of the relevant clumps and of the halos above the mass cut, densest
  // peak first, into the files or the log.
  const Array1<std::int32_t> order = peaks_by_density();
  const std::int32_t start = c.ipeak_start(a.myid);
  std::string clumps, halo_rows;
  // When writing files every process gets headers. For the log only process 1 does, so the headers
  // appear once.
  if (to_file || a.myid == 1) {
    clumps = fformat("(135A)", clump_header) + "\n";
    if (halos) halo_rows = fformat("(135A)", halo_header) + "\n";
  }
  std::int32_t nlisted = 0;
  double mlisted = 0.0;
  for (std::int32_t k = c.npeaks; k >= 1; --k) {
    const std::int32_t h = order(k);
    // The filter uses `halo_mass`. This is the clump mass from `compute_clump_properties` until
    // halo merging sets it to the mass of the clump's halo.
    if (c.relevance(h) > cp.relevance_threshold && c.halo_mass(h) > cut) {
      clumps += fformat("(I8,X,I2,X,I10,X,I10,8(X,1PE18.9E2))", h + start, c.lev_peak(h), c.new_peak(h), c.n_cells(h),
                        c.peak_pos(h, 1), c.peak_pos(h, 2), c.peak_pos(h, 3), c.min_dens(h), c.max_dens(h),
                        c.clump_mass(h) / c.clump_vol(h), c.clump_mass(h), c.relevance(h)) +
                "\n";
      ++nlisted;
      mlisted += c.clump_mass(h);
    }
    // A halo row is written only for the clump that heads its own halo.
    if (halos && c.ind_halo(h) == h + start && c.halo_mass(h) > cut)
      halo_rows += fformat("(I10,X,I10,5(X,1PE18.9E2))", h + start, c.n_cells_halo(h), c.peak_pos(h, 1),
                           c.peak_pos(h, 2), c.peak_pos(h, 3), c.max_dens(h), c.halo_mass(h)) +
                   "\n";
  }
  if (to_file) {
    write_text_file(output_dir_file("clump"), clumps);
    if (halos) write_text_file(output_dir_file("halo"), halo_rows);
  } else {
    // The trailing newline is cut before `log_all`.
    if (!clumps.empty()) log_all(std::string_view(clumps).substr(0, clumps.size() - 1));
    if (halos && !halo_rows.empty()) log_all(std::string_view(halo_rows).substr(0, halo_rows.size() - 1));
  }

  // 3. Totals over all processes.
  nlisted = allreduce(nlisted, MPI_SUM);
  mlisted = allreduce(mlisted, MPI_SUM);
  if (cp.clinfo) {
    log(fformat("(A,1PE12.5)", " Total mass [code units] above threshold =", c.tot_mass));
    log(fformat("(A,I10,A,1PE12.5)", " Total mass [code units] in", nlisted, " listed clumps =", mlisted));
  }
}

// Each process fills only its own position and zeros elsewhere. The sum therefore gathers one
// value per process, printed ten per line.
void analyze_peak_memory() {
  const auto& a = amr_commons;
  const auto& c = clfind_commons;
  const std::int32_t mine[4] = {c.npeaks, c.hcollision, c.hfree - 1 - c.npeaks, c.sparse_saddle_dens.used};
  const char* titles[4] = {"peaks per cpu", "ghost peaks per cpu", "hash table collisions", "sparse matrix used"};
  for (int t = 0; t < 4; ++t) {
    std::vector<std::int32_t> v(a.ncpu, 0), all(a.ncpu, 0);
    v[a.myid - 1] = mine[t];
    MPI_Allreduce(v.data(), all.data(), a.ncpu, MPI_INT32_T, MPI_SUM, MPI_COMM_WORLD);
    log(free_line(titles[t]));
    for (std::int32_t q = 0; q < a.ncpu; q += 10) {
      const std::vector<std::int32_t> line(all.begin() + q, all.begin() + std::min(q + 10, a.ncpu));
      log(fformat("(256(I8,1X))", line));
    }
  }
}

void write_clump_map() {
  const auto& c = clfind_commons;
  const auto& flag2 = amr_commons.flag2;
  const auto geo = level_geometries();
  std::string text;
  for (std::int32_t i = 1; i <= c.ntest; ++i) {
    const std::int32_t cell = c.icellp(i);
    if (flag2(cell) == 0) continue;
    const auto r = clump_cell_centre(cell, geo[std::size_t(c.levp(i))]);
    // One line of x, y, z and label per labelled cell.
    text += fformat("(F11.8,A,F11.8,A,F11.8,A,I8)", r[0], ",", r[1], ",", r[2], ",", flag2(cell)) + "\n";
  }
  write_text_file("output_" + title(run_state.ifout - 1) + "/clump_map.csv" + title(amr_commons.myid), text);
}

}  // namespace korvel
