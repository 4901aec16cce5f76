// Clump-finder building blocks on one process: the sparse saddle matrix, the
// ghost-peak hash table and its growth, the cell lookups on a refined mesh
// against a brute-force search over every cell, the density-maximum fit on a
// Gaussian, and the catalogue rows.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <map>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "amr/amr_commons.hpp"
#include "amr/init_amr.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/refine_utils.hpp"
#include "amr/run_state.hpp"
#include "control/connect_subsystems.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/init_hydro.hpp"
#include "clumps/cell_lookup.hpp"
#include "clumps/clfind_commons.hpp"
#include "clumps/clfind_parameters.hpp"
#include "clumps/clump_finder.hpp"
#include "clumps/clump_merger.hpp"
#include "particles/particle_lists.hpp"
#include "clumps/peak_exchange.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "clumps/rho_only.hpp"
#include "clumps/sparse_matrix.hpp"
#include "clumps/true_max.hpp"
#include "poisson/init_poisson.hpp"
#include "poisson/poisson_commons.hpp"
#include "support/fresh_state.hpp"
#include "support/mesh_build.hpp"
#include "support/scratch_dir.hpp"

using namespace korvel;

namespace {

// Row i of a matrix as (column, value) pairs in list order.
std::vector<std::pair<int, double>> row(const SparseMat& m, int i) {
  std::vector<std::pair<int, double>> r;
  for (std::int32_t e = m.first(i); e != 0; e = m.next[e]) r.emplace_back(m.col[e], m.val[e]);
  return r;
}

}  // namespace

TEST(SparseMatrix, SortedRowsZeroValuesAndLookups) {
  SparseMat m;
  sparse_initialize(4, m);
  EXPECT_EQ(get_value(1, 3, m), 0.0);  // empty row
  set_value(2, 5, 0.5, m);
  set_value(2, 7, 0.7, m);
  set_value(2, 2, 0.2, m);  // new head
  set_value(2, 6, 0.6, m);  // between 5 and 7
  set_value(2, 9, 0.9, m);  // behind 7
  using R = std::vector<std::pair<int, double>>;
  EXPECT_EQ(row(m, 2), (R{{2, 0.2}, {5, 0.5}, {6, 0.6}, {7, 0.7}, {9, 0.9}}));
  EXPECT_EQ(m.used, 5);
  EXPECT_EQ(get_value(2, 4, m), 0.0);
  EXPECT_EQ(get_value(2, 12, m), 0.0);
  EXPECT_EQ(get_value(2, 6, m), 0.6);
  // A zero at an absent position makes no entry; at an existing one it stays.
  set_value(3, 1, 0.0, m);
  EXPECT_EQ(m.used, 5);
  EXPECT_EQ(m.first(3), 0);
  set_value(2, 6, 0.0, m);
  EXPECT_EQ(m.used, 5);
  EXPECT_EQ(row(m, 2)[2], (std::pair<int, double>{6, 0.0}));
  // Entries are numbered in creation order.
  EXPECT_EQ(m.first(2), 3);
  // Rows added later start empty; old rows keep their entries.
  sparse_grow_rows(10, m);
  EXPECT_EQ(get_value(2, 9, m), 0.9);
  EXPECT_EQ(m.first(10), 0);
  set_value(10, 1, 1.5, m);
  EXPECT_EQ(get_value(10, 1, m), 1.5);
  sparse_kill(m);
  EXPECT_FALSE(m.allocated);
}

TEST(SparseMatrixDeathTest, OnlyANewEntryPastTheCapacityEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SparseMat m;
  sparse_initialize(2, m);
  set_value(1, 1, 1.0, m);
  m.used = nsparsemax;  // as if full
  set_value(1, 1, 2.0, m);  // an overwrite goes on
  set_value(1, 1, 0.0, m);
  EXPECT_EQ(get_value(1, 1, m), 0.0);
  EXPECT_EXIT(
      {
        dup2(2, 1);  // the message goes to standard output
        set_value(2, 1, 1.0, m);
      },
      testing::ExitedWithCode(1), "Maximum size reached +10000000");
}

namespace {

// Clump state of one process with npeaks own peaks, room for npeaks_max.
void peak_state(int npeaks, int npeaks_max) {
  meshtest::fresh_state();
  clfind_commons = {};
  auto& c = clfind_commons;
  c.npeaks = npeaks;
  c.npeaks_tot = npeaks;
  c.npeaks_max = npeaks_max;
  c.npeaks_per_cpu.resize(1);
  c.ipeak_start.resize(1);
  c.npeaks_per_cpu(1) = npeaks;
  for (Array1<double>* a : {&c.max_dens}) a->resize(npeaks_max);
  c.peak_cell.resize(npeaks_max);
  c.peak_cell_level.resize(npeaks_max);
}

}  // namespace

TEST(PeakHash, BucketCountFollowsTheFreeSlots) {
  struct Case {
    int npeaks, npeaks_max, nhash;
  } cases[] = {{0, 1000, 1543}, {10, 1200, 3079}, {996, 1000, 13}, {993, 1000, 13}, {997, 1000, 7}, {1000, 1000, 7}};
  for (const Case& k : cases) {
    peak_state(k.npeaks, k.npeaks_max);
    allocate_peak_patch_arrays();
    EXPECT_EQ(clfind_commons.nhash, k.nhash) << k.npeaks << " of " << k.npeaks_max;
    EXPECT_EQ(clfind_commons.hfree, k.npeaks + 1);
    EXPECT_EQ(clfind_commons.relevance(k.npeaks_max), 1.0);
    deallocate_all();
  }
}

TEST(PeakHash, GhostsRegisterOnceChainInBucketsAndGrowTheArrays) {
  peak_state(3, 1000);
  allocate_peak_patch_arrays();
  auto& c = clfind_commons;
  ASSERT_EQ(c.nhash, 1543);
  EXPECT_EQ(get_local_peak_id(2), 2);  // own
  EXPECT_EQ(get_local_peak_id(10), 4);
  EXPECT_EQ(get_local_peak_id(10 + 1543), 5);  // same bucket: a chain of two
  EXPECT_EQ(get_local_peak_id(10), 4);
  EXPECT_EQ(get_local_peak_id(10 + 1543), 5);
  EXPECT_EQ(c.hcollision, 1);
  EXPECT_EQ(c.hfree, 6);
  set_value(4, 5, 0.25, c.sparse_saddle_dens);
  c.max_dens(5) = 7.0;
  // More ghosts than slots: the arrays grow and keep their values.
  for (int g = 100; g < 100 + 1200; ++g) get_local_peak_id(g);
  EXPECT_EQ(c.hfree, 6 + 1200);
  EXPECT_GE(c.npeaks_max, c.hfree - 1);
  EXPECT_EQ(c.max_dens.size(), c.npeaks_max);
  EXPECT_EQ(c.sparse_saddle_dens.m, c.npeaks_max);
  EXPECT_EQ(c.max_dens(5), 7.0);
  EXPECT_EQ(c.relevance(c.npeaks_max), 1.0);
  EXPECT_EQ(get_value(4, 5, c.sparse_saddle_dens), 0.25);
  for (int g = 100; g < 100 + 1200; ++g) ASSERT_EQ(c.gkey(get_local_peak_id(g)), g);
  EXPECT_EQ(c.hfree, 6 + 1200);
  // get_max: the largest positive value, the lowest column among equals.
  set_value(4, 7, 0.5, c.sparse_saddle_dens);
  set_value(4, 2, 0.5, c.sparse_saddle_dens);
  get_max(4, c.sparse_saddle_dens);
  EXPECT_EQ(c.sparse_saddle_dens.maxval(4), 0.5);
  EXPECT_EQ(c.sparse_saddle_dens.maxloc(4), 2);  // own slot 2 is global id 2
  get_max(6, c.sparse_saddle_dens);
  EXPECT_EQ(c.sparse_saddle_dens.maxloc(6), 0);
  deallocate_all();
}

namespace {

// One coarse cell, levels 2..4: level 3
// covers the middle half of the box on every axis, level 4 the level-3
// cells with centres between 3/8 and 1/2 (one per axis).
void refined_mesh() {
  meshtest::fresh_state();
  auto& p = amr_parameters;
  p.levelmin = 2;
  p.nlevelmax = 4;
  p.ngridmax = 2000;
  p.boxlen = 2.0;
  init_amr();
  const double lo = 0.0;
  meshtest::refine_by_rule(2, 4, [&](int l, const meshtest::Centre& x) {
    bool in = true;
    for (int d = 0; d < 3; ++d)
      in = in && (l == 2 ? x[d] - lo > 0.25 && x[d] - lo < 0.75 : x[d] - lo > 0.4 && x[d] - lo < 0.5);
    return in;
  });
}

// Brute force over every cell: the cell of level lev containing x (coarse
// units), 0 when none exists.
std::int32_t cell_at(const double x[3], int lev) {
  const auto& a = amr_commons;
  const double dx = std::ldexp(1.0, -lev);
  for (std::int32_t g = a.headl(1, lev); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind) {
      const auto c = meshtest::child_centre(g, ind, lev);
      bool in = true;
      for (int d = 0; d < 3; ++d) in = in && x[d] >= c[d] - dx / 2 && x[d] < c[d] + dx / 2;
      if (in) return cell_index(ind, g);
    }
  return 0;
}

}  // namespace

TEST(CellLookup, DescentStopsAtTheLeafOrTheLevelAndWraps) {
  {
    refined_mesh();
    const double scale = amr_parameters.boxlen, lo = 0.0;
    // Points in coarse units inside the active cell, and levels asked.
    const double pts[][3] = {{0.1, 0.1, 0.1}, {0.3, 0.4, 0.45}, {0.45, 0.4, 0.49}, {0.6, 0.45, 0.3}, {0.99, 0.01, 0.5}};
    for (const auto& q : pts)
      for (int ilevel = 1; ilevel <= 4; ++ilevel) {
        VecPos x;
        for (int d = 1; d <= 3; ++d) x(1, d) = q[d - 1] * scale;
        VecInt cell, lev;
        get_cell_index(cell, lev, x, ilevel, 1);
        double xc[3] = {q[0] + lo, q[1] + lo, q[2] + lo};
        int want_lev = 1;
        while (want_lev < ilevel && amr_commons.son(cell_at(xc, want_lev)) != 0) ++want_lev;
        EXPECT_EQ(lev(1), want_lev) << q[0] << " " << q[1] << " " << q[2] << " level " << ilevel;
        EXPECT_EQ(cell(1), cell_at(xc, want_lev));
      }
    // A grid centre goes to the upper child; with one coarse cell -0.1
    // boxlen is 0.9 boxlen.
    VecPos x;
    VecInt cell, lev;
    x(1, 1) = 0.5 * scale;
    x(1, 2) = x(1, 3) = 0.7 * scale;
    get_cell_index(cell, lev, x, 1, 1);
    EXPECT_EQ(cell_child(cell(1)), 1 + 1 + 2 + 4);
    {
      x(1, 1) = -0.1 * scale;
      x(2, 1) = 0.9 * scale;
      x(2, 2) = x(2, 3) = 0.7 * scale;
      get_cell_index(cell, lev, x, 4, 2);
      EXPECT_EQ(cell(1), cell(2));
      EXPECT_EQ(lev(1), 2);
    }
  }
}

TEST(CellLookup, FastLookupNamesTheCoarserSameOrFinerCell) {
  refined_mesh();
  const auto& a = amr_commons;
  const double scale = amr_parameters.boxlen;
  // Every level-3 cell, with positions on a lattice of quarter cells around it.
  int seen[3] = {0, 0, 0};
  for (std::int32_t g = a.headl(1, 3); g != 0; g = a.next(g)) {
    VecInt father;
    father(1) = a.father(g);
    VecCube cube;
    VecBlock blocks;
    get3cubefather(father, cube, blocks, 1, 3);
    std::int32_t row[27];
    for (int k = 1; k <= 27; ++k) row[k - 1] = cube(1, k);
    for (int ind = 1; ind <= 8; ++ind) {
      const auto c = meshtest::child_centre(g, ind, 3);
      double pos[64][3];
      int n = 0;
      for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 4; ++i) {
            const double off[4] = {-0.9, -0.3, 0.3, 0.9};
            const double u[3] = {c[0] + off[i] * 0.125, c[1] + off[j] * 0.125, c[2] + off[k] * 0.125};
            for (int d = 0; d < 3; ++d) pos[n][d] = std::fmod(u[d] + 1.0, 1.0) * scale;
            ++n;
          }
      std::int32_t indp[64], lev[64];
      get_cell_index_fast(indp, lev, pos, g, row, n, level_geometry(3));
      for (int q = 0; q < n; ++q) {
        double xc[3];
        for (int d = 0; d < 3; ++d) xc[d] = pos[q][d] / scale;
        const std::int32_t same = cell_at(xc, 3);
        const int want = same == 0 ? 2 : a.son(same) == 0 ? 3 : 4;
        ASSERT_EQ(lev[q], want);
        ASSERT_EQ(indp[q], cell_at(xc, want));
        ++seen[want - 2];
      }
    }
  }
  for (int s : seen) EXPECT_GT(s, 0);
}

namespace {

// Level 5 everywhere (32^3 cells) with gas density f(x) in coarse units.
template <class F>
void gas_cube(F&& f) {
  meshtest::fresh_state();
  auto& p = amr_parameters;
  p.levelmin = p.nlevelmax = 5;
  p.ngridmax = 5000;
  p.hydro = true;
  init_amr();
  meshtest::refine_uniform(5);
  create_hydro_arrays();
  connect_gas();
  const auto& a = amr_commons;
  for (std::int32_t g = a.headl(1, 5); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind) hydro_commons.uold(cell_index(ind, g), 1) = f(meshtest::child_centre(g, ind, 5));
}

}  // namespace

TEST(TrueMax, NewtonStepRecoversAnOffsetGaussianAlongEachAxis) {
  const double h = 1.0 / 32, sigma = 2 * h;
  const double c0 = 16.5 * h;  // a cell centre
  for (int axis = 0; axis < 3; ++axis)
    for (double off : {-0.3, 0.3}) {
      double centre[3] = {c0, c0, c0};
      centre[axis] += off * h;
      gas_cube([&](const meshtest::Centre& x) {
        double r2 = 0;
        for (int d = 0; d < 3; ++d) r2 += (x[d] - centre[d]) * (x[d] - centre[d]);
        return 1.0 + 100.0 * std::exp(-r2 / (2 * sigma * sigma));
      });
      double x = c0, y = c0, z = c0;
      true_max(x, y, z, 5);
      const double got[3] = {x, y, z};
      // A quadratic fit of a Gaussian of two cells width by central
      // differences: an error of about 0.012 h at 0.3 h.
      for (int d = 0; d < 3; ++d) EXPECT_NEAR(got[d], centre[d], 0.05 * h) << "axis " << axis << " offset " << off;
    }
}

TEST(TrueMax, SymmetricMaximumStaysAndLongStepsAreClamped) {
  const double h = 1.0 / 32, c0 = 16.5 * h;
  gas_cube([&](const meshtest::Centre& x) {
    double r2 = 0;
    for (int d = 0; d < 3; ++d) r2 += (x[d] - c0) * (x[d] - c0);
    return 5.0 - r2;
  });
  double x = c0, y = c0, z = c0;
  true_max(x, y, z, 5);
  EXPECT_EQ(x, c0);
  EXPECT_EQ(y, c0);
  EXPECT_EQ(z, c0);
  // A maximum 3 cells away along x and y at once: the step points at it,
  // and its largest component is 0.499999 (4-byte) cells long.
  gas_cube([&](const meshtest::Centre& q) {
    return 5.0 - (q[0] - c0 - 3 * h) * (q[0] - c0 - 3 * h) - (q[1] - c0 - 1.5 * h) * (q[1] - c0 - 1.5 * h) -
           (q[2] - c0) * (q[2] - c0);
  });
  true_max(x, y, z, 5);
  EXPECT_NEAR(x - c0, 0.4999989867210388 * h, 1e-15);
  EXPECT_NEAR(y - c0, 0.25 * 0.4999989867210388 * h * 2, 1e-15);
  EXPECT_EQ(z, c0);
}

TEST(Catalogue, GoldenRowsAndHeaderOnlyFiles) {
  const testsupport::ScratchDir scratch;
  peak_state(3, 1000);
  run_state.ifout = 4;
  auto& cp = clfind_parameters;
  cp.saddle_threshold = 1.0;
  cp.relevance_threshold = 1.5;
  allocate_peak_patch_arrays();
  auto& c = clfind_commons;
  run_state.ifout = 4;
  // Peak 1 is the densest and a halo head; peak 2 is merged; peak 3 is a
  // relevant clump of peak 1's halo with tiny and three-digit-exponent values.
  c.max_dens(1) = 250.0;
  c.max_dens(2) = 30.0;
  c.max_dens(3) = 12.5;
  c.relevance(1) = 125.0;
  c.relevance(2) = 0.0;
  c.relevance(3) = 2.0;
  c.lev_peak(3) = 1;
  c.new_peak(1) = 1;
  c.new_peak(3) = 1;
  c.ind_halo(1) = c.ind_halo(3) = 1;
  c.n_cells(1) = 1234;
  c.n_cells(3) = 7;
  c.n_cells_halo(1) = 1241;
  const double pos1[3] = {0.5, 0.25, -0.015625}, pos3[3] = {1e-5, 0.9999999999, 0.125};
  for (int d = 1; d <= 3; ++d) {
    c.peak_pos(1, d) = pos1[d - 1];
    c.peak_pos(3, d) = pos3[d - 1];
  }
  c.min_dens(1) = 2.0;
  c.min_dens(3) = 1e-120;
  c.clump_mass(1) = 3.0;
  c.clump_vol(1) = 0.125;
  c.clump_mass(3) = 6e-7;
  c.clump_vol(3) = 1e-8;
  c.halo_mass(1) = 3.0000006;
  c.halo_mass(3) = 3.0000006;
  std::filesystem::create_directories("output_00003");
  write_clump_properties(true);
  auto read = [](const std::string& f) {
    std::ifstream in(f);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const std::string clump_header =
      "   index  lev   parent      ncell    peak_x             peak_y             peak_z             rho-      "
      "         rho+               rho_av             mass_cl            relevance   ";
  const std::string halo_header =
      "     index      ncell    peak_x             peak_y             peak_z             rho+               mass  "
      "    ";
  ASSERT_EQ(clump_header.size(), 182u);
  ASSERT_EQ(halo_header.size(), 111u);
  const std::string row1 =
      "       1  0          1       1234    5.000000000E-01    2.500000000E-01   -1.562500000E-02"
      "    2.000000000E+00    2.500000000E+02    2.400000000E+01    3.000000000E+00    1.250000000E+02";
  const std::string row3 =
      "       3  1          1          7    1.000000000E-05    9.999999999E-01    1.250000000E-01"
      " ******************    1.250000000E+01    6.000000000E+01    6.000000000E-07    2.000000000E+00";
  ASSERT_EQ(row1.size(), 185u);
  EXPECT_EQ(read("output_00003/clump_00003.txt00001"), clump_header + "\n" + row1 + "\n" + row3 + "\n");
  const std::string halo1 =
      "         1       1241    5.000000000E-01    2.500000000E-01   -1.562500000E-02    2.500000000E+02"
      "    3.000000600E+00";
  ASSERT_EQ(halo1.size(), 116u);
  EXPECT_EQ(read("output_00003/halo_00003.txt00001"), halo_header + "\n" + halo1 + "\n");

  // Without listed peaks a file holds the header alone.
  c.npeaks = 0;
  write_clump_properties(true);
  EXPECT_EQ(read("output_00003/clump_00003.txt00001"), clump_header + "\n");
  EXPECT_EQ(read("output_00003/halo_00003.txt00001"), halo_header + "\n");
  deallocate_all();
}

// Not called by the run: one smoke test each.
TEST(ClumpExtras, TriangularCloudOfAParticleAtACellCentre) {
  meshtest::fresh_state();
  auto& p = amr_parameters;
  p.levelmin = p.nlevelmax = 3;
  p.ngridmax = 200;
  p.poisson = p.pic = true;
  pm_parameters.npartmax = 4;
  init_amr();
  allocate_particle_lists(amr_parameters.ngridmax);
  connect_particles();
  create_gravity_arrays();
  connect_gravity();
  allocate_particles();
  meshtest::refine_uniform(3);
  const auto& a = amr_commons;
  const std::int32_t g = a.headl(1, 3);
  const auto c = meshtest::child_centre(g, 8, 3);  // a cell centre
  auto& q = pm_commons;
  for (int d = 1; d <= 3; ++d) q.xp(1, d) = c[d - 1];
  q.mp(1) = 2.0;
  VecInt fathers, ind_part, ind_grid_part;
  VecPos x0;
  fathers(1) = a.father(g);
  ind_part(1) = 1;
  ind_grid_part(1) = 1;
  for (int d = 1; d <= 3; ++d) x0(1, d) = a.xg(g, d) - 3.0 * 0.125;
  poisson_commons.rho.fill(0.0);
  tsc_only(fathers, ind_part, ind_grid_part, x0, 1, 1, 3);
  const double vol = std::pow(0.125, 3);
  double mass = 0.0;
  for (std::int32_t gg = a.headl(1, 3); gg != 0; gg = a.next(gg))
    for (int ind = 1; ind <= 8; ++ind) mass += poisson_commons.rho(cell_index(ind, gg), 1) * vol;
  EXPECT_NEAR(mass, 2.0, 1e-14);
  // Weights 3/4 at the centre and 1/8 on each side, per axis.
  EXPECT_NEAR(poisson_commons.rho(cell_index(8, g), 1) * vol, 2.0 * 0.421875, 1e-14);
  EXPECT_NEAR(poisson_commons.rho(cell_index(7, g), 1) * vol, 2.0 * 0.75 * 0.75 * 0.125, 1e-14);
}

TEST(ClumpExtras, ClumpMapListsLabelledTestCells) {
  const testsupport::ScratchDir scratch;
  meshtest::fresh_state();
  clfind_commons = {};
  auto& p = amr_parameters;
  p.levelmin = p.nlevelmax = 2;
  p.ngridmax = 100;
  init_amr();
  meshtest::refine_uniform(2);
  auto& a = amr_commons;
  auto& c = clfind_commons;
  const std::int32_t g = a.headl(1, 2);
  c.ntest = 3;
  for (auto* x : {&c.icellp, &c.levp}) x->resize(3);
  for (int i = 1; i <= 3; ++i) {
    c.icellp(i) = cell_index(i, g);
    c.levp(i) = 2;
  }
  a.flag2(cell_index(1, g)) = 7;
  a.flag2(cell_index(3, g)) = 12345;
  run_state.ifout = 3;
  std::filesystem::create_directories("output_00002");
  write_clump_map();
  std::ifstream in("output_00002/clump_map.csv00001");
  std::stringstream ss;
  ss << in.rdbuf();
  const auto x = meshtest::child_centre(g, 1, 2);
  char want[200];
  std::snprintf(want, sizeof want, "%11.8f,%11.8f,%11.8f,%8d\n%11.8f,%11.8f,%11.8f,%8d\n", x[0], x[1], x[2], 7, x[0],
                x[1] + 0.25, x[2], 12345);
  EXPECT_EQ(ss.str(), want);
}

namespace {

// Own peaks of the given densities, all alive, with saddles (i, j, value).
void merge_state(const std::vector<double>& dens, const std::vector<std::tuple<int, int, double>>& saddles) {
  peak_state(int(dens.size()), 1000);
  auto& c = clfind_commons;
  clfind_parameters.relevance_threshold = 1.5;
  c.density_threshold = 2.0;
  allocate_peak_patch_arrays();
  for (std::size_t i = 0; i < dens.size(); ++i) c.max_dens(i + 1) = dens[i];
  for (auto [i, j, v] : saddles) {
    set_value(i, j, v, c.sparse_saddle_dens);
    set_value(j, i, v, c.sparse_saddle_dens);
  }
  build_peak_communicator();
}

}  // namespace

TEST(MergeClumps, EqualPeaksJoinTheSmallerIdAndChainsCollapseInOnePass) {
  // Equal densities below the relevance threshold of each other.
  merge_state({10.0, 10.0}, {{1, 2, 8.0}});
  auto& c = clfind_commons;
  testing::internal::CaptureStdout();
  merge_clumps(ClumpMerge::irrelevant_clumps);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(" Found           1  relevant peaks"), std::string::npos);
  EXPECT_EQ(c.new_peak(1), 1);
  EXPECT_EQ(c.new_peak(2), 1);
  EXPECT_EQ(c.relevance(1), 10.0 / 2.0);  // its only saddle is gone: against the threshold
  EXPECT_EQ(c.relevance(2), 0.0);
  deallocate_all();

  // B (6) leans on A (10), which leans on C (20): both end at C within the
  // first pass; the test cells of B and A take C's label.
  merge_state({20.0, 10.0, 6.0}, {{3, 2, 5.0}, {2, 1, 9.0}});
  auto& a = amr_commons;
  a.flag2.resize(4, 0);
  c.ntest = 3;
  c.icellp.resize(3);
  for (int i = 1; i <= 3; ++i) {
    c.icellp(i) = i;
    a.flag2(i) = 4 - i;  // labels 3, 2, 1
  }
  testing::internal::CaptureStdout();
  merge_clumps(ClumpMerge::irrelevant_clumps);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(c.new_peak(2), 1);
  EXPECT_EQ(c.new_peak(3), 1);
  EXPECT_EQ(c.lev_peak(2), 0);
  EXPECT_EQ(c.lev_peak(3), 0);
  EXPECT_EQ(c.relevance(1), 20.0 / 2.0);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(a.flag2(i), 1);
  // B's saddle passed to C and was cleared with the merged peaks.
  EXPECT_EQ(get_value(1, 3, c.sparse_saddle_dens), 0.0);
  deallocate_all();
}

TEST(MergeClumps, HalosSumTheirRelevantClumps) {
  // Two relevant clumps joined above the saddle threshold, a third apart.
  merge_state({20.0, 12.0, 8.0}, {{1, 2, 7.0}, {2, 3, 1.0}});
  auto& c = clfind_commons;
  clfind_parameters.saddle_threshold = 5.0;
  for (int i = 1; i <= 3; ++i) {
    c.relevance(i) = 2.0;
    c.clump_mass(i) = double(i);
    c.n_cells(i) = 10 * i;
  }
  testing::internal::CaptureStdout();
  merge_clumps(ClumpMerge::into_halos);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(" Found           2  halos"), std::string::npos);
  EXPECT_EQ(c.ind_halo(1), 1);
  EXPECT_EQ(c.ind_halo(2), 1);
  EXPECT_EQ(c.ind_halo(3), 3);
  EXPECT_EQ(c.halo_mass(1), 3.0);
  EXPECT_EQ(c.halo_mass(2), 3.0);
  EXPECT_EQ(c.halo_mass(3), 3.0);
  EXPECT_EQ(c.n_cells_halo(1), 30);
  EXPECT_EQ(c.n_cells_halo(2), 0);
  EXPECT_EQ(c.n_cells_halo(3), 30);
  deallocate_all();
}

// The steepest ascent on a uniform 8^3 level: a neighbour denser by less
// than the factor 1.0001 (4-byte) leaves both cells peaks, and of two equally
// dense neighbours the first in the position table (x fastest, from -1) wins.
TEST(PeakSearch, PeakFactorAndTieOrder) {
  meshtest::fresh_state();
  clfind_parameters = {};
  clfind_commons = {};
  auto& p = amr_parameters;
  p.levelmin = p.nlevelmax = 3;
  p.ngridmax = 200;
  p.hydro = true;
  init_amr();
  meshtest::refine_uniform(3);
  for (int l = 1; l <= 3; ++l) update_level_stats(l);
  create_hydro_arrays();
  connect_gas();
  const auto& a = amr_commons;
  std::map<std::array<int, 3>, std::int32_t> cell;
  for (std::int32_t g = a.headl(1, 3); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind) {
      const auto x = meshtest::child_centre(g, ind, 3);
      cell[{int(x[0] * 8), int(x[1] * 8), int(x[2] * 8)}] = cell_index(ind, g);
      hydro_commons.uold(cell_index(ind, g), 1) = 0.5;
    }
  auto& uold = hydro_commons.uold;
  uold(cell[{2, 2, 2}], 1) = 1.0;
  uold(cell[{3, 2, 2}], 1) = 1.00005;
  uold(cell[{5, 5, 5}], 1) = 2.0;
  uold(cell[{4, 5, 5}], 1) = 3.0;
  uold(cell[{6, 5, 5}], 1) = 3.0;
  clfind_commons.density_threshold = 0.9;
  testing::internal::CaptureStdout();
  clump_finder(false, true);
  testing::internal::GetCapturedStdout();
  const auto& c = clfind_commons;
  EXPECT_EQ(c.npeaks_tot, 4);
  std::map<std::int32_t, std::int32_t> up;
  for (std::int32_t i = 1; i <= c.ntest; ++i) up[c.icellp(i)] = c.imaxp(i);
  const std::int32_t x = cell[{2, 2, 2}], xa = cell[{3, 2, 2}], y = cell[{5, 5, 5}], left = cell[{4, 5, 5}];
  EXPECT_EQ(up.at(x), -1);
  EXPECT_EQ(up.at(xa), -1);
  EXPECT_EQ(up.at(y), left);
  EXPECT_EQ(a.flag2(y), a.flag2(left));
  free_clump_state();
}
