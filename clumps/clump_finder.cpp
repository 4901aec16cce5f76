// Clump finding on the adaptive mesh by steepest ascent: every test cell
// points at its densest neighbour, the cells without a denser neighbour are
// the peaks, and labels flow from the peaks down the pointers (a watershed
// segmentation of the density: each cell belongs to the peak its path of
// steepest ascent ends at; see also Williams, de Geus & Blitz 1994, ApJ 428,
// 693 for clump finding by peaks and saddles).
//
// Neighbours of a cell of level l are the touching leaf cells of levels
// l - 1, l and l + 1, found at fixed test positions around it:
//   8 positions on the centres of the coarser cells touching the cell
//     (only above levelmin), x alternating -, +, then y in pairs, then z;
//  27 positions of the same level, offsets -1, 0, 1 cell, x fastest;
//  64 positions of the finer level, offsets -3/4, -1/4, 1/4, 3/4 cell
//     (only below nlevelmax), x fastest.
// A position counts only when the cell found there is a leaf of the level
// the position was made for, so every touching leaf counts once; a leaf two
// levels finer than the cell is not a neighbour.
#include "clumps/clump_finder.hpp"

#include <mpi.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/flag2_borrow.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/sort.hpp"
#include "amr/virtual_boundaries.hpp"
#include "hydro/hydro_commons.hpp"
#include "clumps/cell_lookup.hpp"
#include "clumps/clfind_commons.hpp"
#include "clumps/clfind_parameters.hpp"
#include "clumps/clump_merger.hpp"
#include "particles/particle_tree.hpp"
#include "clumps/peak_exchange.hpp"
#include "clumps/rho_only.hpp"
#include "particles/virtual_tree.hpp"
#include "poisson/poisson_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// A neighbour is denser only above the cell's density times 1.0001 (4-byte).
const double peak_factor = double(1.0001f);

enum class Search { Peak = 1, Saddle = 4 };

// Steepest-ascent and saddle search for np <= 32 test cells of level ilevel.
void neighborsearch(ColumnView<double> xx, const VecInt& ind_cell, VecInt& ind_max, int np, std::int32_t& count,
                    const LevelGeometry& geo, Search action) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& c = clfind_commons;
  const auto& flag2 = a.flag2;
  const int ilevel = geo.ilevel;
  const double scale = geo.scale;
  const double* skip = geo.skip;
  const double dx = geo.dx;
  const double dx_loc = geo.dx_loc;

  // 1. Grid, father and starting maximum of each cell; the 27 father cells.
  VecInt grid{}, father{};
  VecDbl density_max;
  bool okpeak[nvector];
  for (int i = 1; i <= np; ++i) {
    grid(i) = cell_grid(ind_cell(i));
    father(i) = a.father(grid(i));
    ind_max(i) = ind_cell(i);
    density_max(i) = peak_factor * xx(ind_cell(i));
    okpeak[i - 1] = true;
  }
  VecCube cube;
  VecBlock blocks;
  get3cubefather(father, cube, blocks, np, ilevel);

  double pos[max_test_positions][3];
  int req[max_test_positions];
  std::int32_t found[max_test_positions], lev[max_test_positions];
  std::int32_t cube_row[27];
  for (int i = 1; i <= np; ++i) {
    // 2. Test positions around the cell centre.
    const int ind = cell_child(ind_cell(i));
    double bit[3], xc[3];
    for (int d = 0; d < 3; ++d) {
      bit[d] = double(((ind - 1) >> d) & 1);
      xc[d] = (a.xg(grid(i), d + 1) + (bit[d] - 0.5) * dx - skip[d]) * scale;
    }
    int n = 0;
    if (ilevel > p.levelmin)
      for (int m = 0; m < 8; ++m) {
        for (int d = 0; d < 3; ++d) pos[n][d] = xc[d] + (((m >> d) & 1 ? 1.0 : -1.0) + bit[d] - 0.5) * dx_loc;
        req[n++] = ilevel - 1;
      }
    for (int k = -1; k <= 1; ++k)
      for (int j = -1; j <= 1; ++j)
        for (int ii = -1; ii <= 1; ++ii) {
          pos[n][0] = xc[0] + ii * dx_loc;
          pos[n][1] = xc[1] + j * dx_loc;
          pos[n][2] = xc[2] + k * dx_loc;
          req[n++] = ilevel;
        }
    if (ilevel < p.nlevelmax) {
      const double off[4] = {-0.75, -0.25, 0.25, 0.75};
      for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j)
          for (int ii = 0; ii < 4; ++ii) {
            pos[n][0] = xc[0] + off[ii] * dx_loc;
            pos[n][1] = xc[1] + off[j] * dx_loc;
            pos[n][2] = xc[2] + off[k] * dx_loc;
            req[n++] = ilevel + 1;
          }
    }
    for (int q = 1; q <= 27; ++q) cube_row[q - 1] = cube(i, q);
    get_cell_index_fast(found, lev, pos, grid(i), cube_row, n, geo);

    // 3. Accepted positions in table order.
    const std::int32_t clump_nr = flag2(ind_cell(i));
    const double own = xx(ind_cell(i));
    for (int j = 0; j < n; ++j) {
      if (a.son(found[j]) != 0 || lev[j] != req[j]) continue;
      const double dens = xx(found[j]);
      if (action == Search::Peak) {
        if (dens > density_max(i)) {
          okpeak[i - 1] = false;
          ind_max(i) = found[j];
          density_max(i) = dens;
        }
      } else {
        const std::int32_t nb = flag2(found[j]);
        if (clump_nr == 0 || nb == 0 || nb == clump_nr) continue;
        const double av = (dens + own) * 0.5;
        const std::int32_t ip = get_local_peak_id(clump_nr);
        const std::int32_t jp = get_local_peak_id(nb);
        auto& mat = c.sparse_saddle_dens;
        if (get_value(ip, jp, mat) < av) set_value(ip, jp, av, mat);
        if (get_value(jp, ip, mat) < av) set_value(jp, ip, av, mat);
      }
    }
  }

  // 4. Cells without a denser neighbour are peaks.
  if (action == Search::Peak)
    for (int i = 1; i <= np; ++i)
      if (okpeak[i - 1]) {
        ++count;
        ind_max(i) = -1;
      }
}

void refresh_labels() {
  const auto& p = amr_parameters;
  for (int l = p.nlevelmax; l >= p.levelmin; --l) make_virtual_fine_int(amr_commons.flag2, l);
}

}  // namespace

void count_test_particle(ColumnView<double> xx, int ilevel, int action) {
  const auto& a = amr_commons;
  auto& c = clfind_commons;
  if (a.numbtot(1, ilevel) == 0) return;
  if (amr_parameters.verbose)
    log(free_line(" Entering count test particle for level=", ilevel, " and action=", action));
  const Communicator& own = a.active(ilevel);
  const double threshold = c.density_threshold;
  for (std::int32_t g0 = 1; g0 <= own.ngrid; g0 += nvector) {
    const std::int32_t ng = std::min<std::int32_t>(nvector, own.ngrid - g0 + 1);
    for (int ind = 1; ind <= twotondim; ++ind)
      for (std::int32_t k = 0; k < ng; ++k) {
        const std::int32_t cell = cell_index(ind, own.igrid(g0 + k));
        if (a.son(cell) != 0 || !(xx(cell) > threshold)) continue;
        if (action == 1) {
          ++c.ntest;
        } else {
          ++c.itest;
          c.levp(c.itest) = ilevel;
          c.icellp(c.itest) = cell;
          c.denp(c.itest) = xx(cell);
        }
      }
  }
}

void count_peaks(ColumnView<double> xx, std::int32_t& n) {
  auto& c = clfind_commons;
  const auto geo = level_geometries();
  for_test_batches([&](const VecInt& idx, const VecInt& cells, int np, int lev) {
    VecInt ind_max;
    neighborsearch(xx, cells, ind_max, np, n, geo[std::size_t(lev)], Search::Peak);
    for (int i = 1; i <= np; ++i) c.imaxp(idx(i)) = ind_max(i);
  });
}

void flag_peaks(ColumnView<double> xx, std::int32_t ipeak) {
  auto& c = clfind_commons;
  auto& flag2 = amr_commons.flag2;
  const std::int32_t start = c.ipeak_start(amr_commons.myid);
  for (std::int32_t k = 1; k <= c.ntest; ++k) {
    const std::int32_t i = c.testp_sort(k);
    if (c.imaxp(i) != -1) continue;
    const std::int32_t id = ++ipeak;
    const std::int32_t cell = c.icellp(i);
    flag2(cell) = id;
    c.max_dens(id - start) = xx(cell);
    c.peak_cell_level(id - start) = c.levp(i);
    c.peak_cell(id - start) = cell;
  }
}

void propagate_flag(std::int32_t& nmove) {
  const auto& c = clfind_commons;
  auto& flag2 = amr_commons.flag2;
  for (std::int32_t k = 1; k <= c.ntest; ++k) {
    const std::int32_t i = c.testp_sort(k);
    if (c.imaxp(i) == -1) continue;
    const std::int32_t cell = c.icellp(i);
    const std::int32_t label = flag2(c.imaxp(i));
    if (label != flag2(cell)) {
      ++nmove;
      flag2(cell) = label;
    }
  }
}

void saddlepoint_search(ColumnView<double> xx) {
  const auto geo = level_geometries();
  for_test_batches([&](const VecInt&, const VecInt& cells, int np, int lev) {
    VecInt ind_max;
    std::int32_t unused = 0;
    neighborsearch(xx, cells, ind_max, np, unused, geo[std::size_t(lev)], Search::Saddle);
  });
}

void free_clump_state() {
  auto& c = clfind_commons;
  c.npeaks_per_cpu.clear();
  c.ipeak_start.clear();
  if (c.ntest > 0)
    for (Array1<std::int32_t>* x : {&c.icellp, &c.levp, &c.testp_sort, &c.imaxp}) x->clear();
  deallocate_all();
}

bool clump_finder_moves_particles() { return clfind_parameters.ivar_clump == 0 && amr_parameters.pic; }

void clump_finder(bool create_output, bool keep_alive) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& cp = clfind_parameters;
  auto& c = clfind_commons;
  Flag2Borrow labels(Flag2Owner::ClumpLabels);

  // 1. Entry report.
  if (p.verbose) log(free_line(" Entering clump_finder"));

  // The density field: rho, a gas column, or none (a gas column without gas).
  std::optional<ColumnView<double>> field;
  if (cp.ivar_clump == 0)
    field = column_view(poisson_commons.rho, 1);
  else if (p.hydro)
    field = column_view(hydro_commons.uold, cp.ivar_clump);

  // 2. Particle density.
  if (cp.ivar_clump == 0) {
    const int first = create_output ? p.levelmin : 1;
    for (int l = first; l <= p.nlevelmax; ++l) {
      if (p.pic) make_tree_fine(l);
      if (p.poisson) rho_only(l);
      if (p.pic) {
        kill_tree_fine(l);
        virtual_tree_fine(l);
      }
    }
    if (p.pic)
      for (int l = p.nlevelmax; l >= first; --l) merge_tree_fine(l);
  }

  // 3. Test cells.
  c.ntest = 0;
  if (field)
    for (int l = p.levelmin; l <= p.nlevelmax; ++l) count_test_particle(*field, l, 1);
  std::vector<std::int32_t> per_cpu(a.ncpu, 0), sum_cpu(a.ncpu, 0);
  per_cpu[a.myid - 1] = c.ntest;
  MPI_Allreduce(per_cpu.data(), sum_cpu.data(), a.ncpu, MPI_INT32_T, MPI_SUM, MPI_COMM_WORLD);
  std::int64_t ntest_all = 0;
  for (std::int32_t n : sum_cpu) ntest_all += n;
  if (ntest_all > 0 && cp.clinfo) log(fformat("(A,I12)", " Total number of cells above threshold=", ntest_all));

  // 4. Densities, levels and cells of the test cells.
  if (c.ntest > 0) {
    c.denp.resize(c.ntest);
    c.levp.resize(c.ntest);
    c.imaxp.resize(c.ntest);
    c.icellp.resize(c.ntest);
    c.itest = 0;
    for (int l = p.levelmin; l <= p.nlevelmax; ++l) count_test_particle(*field, l, 2);
  }

  // 5. Decreasing density, then the peaks.
  c.npeaks = 0;
  if (c.ntest > 0) {
    c.testp_sort.resize(c.ntest);
    for (std::int32_t i = 1; i <= c.ntest; ++i) {
      c.testp_sort(i) = i;
      c.denp(i) = -c.denp(i);
    }
    quick_sort_dp(c.denp, c.testp_sort, c.ntest);
    c.denp.clear();
    count_peaks(*field, c.npeaks);
  }

  // 6. Global ids.
  c.npeaks_per_cpu.resize(a.ncpu);
  c.ipeak_start.resize(a.ncpu);
  per_cpu.assign(a.ncpu, 0);
  per_cpu[a.myid - 1] = c.npeaks;
  MPI_Allreduce(per_cpu.data(), c.npeaks_per_cpu.data(), a.ncpu, MPI_INT32_T, MPI_SUM, MPI_COMM_WORLD);
  c.npeaks_tot = 0;
  std::int32_t most = 0;
  for (std::int32_t q = 1; q <= a.ncpu; ++q) {
    c.npeaks_tot += c.npeaks_per_cpu(q);
    most = std::max(most, c.npeaks_per_cpu(q));
    c.ipeak_start(q) = q == 1 ? 0 : c.ipeak_start(q - 1) + c.npeaks_per_cpu(q - 1);
  }
  if (c.npeaks_tot > 0) log(fformat("(A,I10)", " Total number of density peaks found=", c.npeaks_tot));
  c.npeaks_max = std::max(4 * most, 1000);

  // 7. Peak labels.
  c.max_dens.resize(c.npeaks_max);
  c.peak_cell.resize(c.npeaks_max);
  c.peak_cell_level.resize(c.npeaks_max);
  a.flag2.fill(0);
  if (c.ntest > 0) flag_peaks(*field, c.ipeak_start(a.myid));
  refresh_labels();

  // 8. Labels down the pointers, across processes.
  if (ntest_all > 0) log(free_line("Finding peak patches"));
  for (std::int32_t istep = 1;; ++istep) {
    std::int32_t nmove = 0;
    if (c.ntest > 0) propagate_flag(nmove);
    refresh_labels();
    const std::int32_t moved = allreduce(nmove, MPI_SUM);
    if (p.verbose && ntest_all > 0) log(free_line("istep=", istep, "nmove=", moved));
    c.propagation_passes = istep;
    if (moved == 0) break;
  }

  // 9. Arrays and communicator of the peak patches.
  allocate_peak_patch_arrays();
  build_peak_communicator();

  // 10. Saddles, merging, clump properties and catalogues.
  if (c.npeaks_tot > 0) {
    if (field) saddlepoint_search(*field);
    build_peak_communicator();
    if (cp.clinfo) log(free_line("Now merging irrelevant peaks."));
    merge_clumps(ClumpMerge::irrelevant_clumps);
    refresh_labels();
    if (cp.clinfo) log(free_line("Computing relevant clump properties."));
    compute_clump_properties(*field);
    if (cp.saddle_threshold > 0.0) {
      if (cp.clinfo) log(free_line("Now merging peaks into halos."));
      merge_clumps(ClumpMerge::into_halos);
    }
    // The setting as the file gives it, the same on every process: the
    // report is collective.
    if (p.verbose_file) {
      log(free_line("Output status of peak memory."));
      analyze_peak_memory();
    }
    if (cp.clinfo && cp.saddle_threshold <= 0.0) write_clump_properties(false);
    if (create_output) {
      log(free_line("Outputing clump properties to disc."));
      write_clump_properties(true);
    }
  }

  // 11. The clump state goes unless a caller still reads it.
  if (!keep_alive) free_clump_state();
}

}  // namespace korvel
