// Clump analysis and formation sites on one process: the Jacobi rotations
// against the closed-form eigenvalues of symmetric 3x3 matrices, the face
// terms of the surface integral on a hand-made clump beside a refined
// region, the core radius of the trimming, and the blocking distance of
// existing sinks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/init_amr.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/refine_parameters.hpp"
#include "amr/refine_utils.hpp"
#include "amr/units.hpp"
#include "control/connect_subsystems.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/init_hydro.hpp"
#include "clumps/cell_lookup.hpp"
#include "clumps/clfind_commons.hpp"
#include "clumps/clfind_parameters.hpp"
#include "sinks/clump_analysis.hpp"
#include "clumps/clump_finder.hpp"
#include "sinks/formation_sites.hpp"
#include "clumps/peak_exchange.hpp"
#include "particles/pm_parameters.hpp"
#include "support/fresh_state.hpp"
#include "support/mesh_build.hpp"

using namespace korvel;

namespace {

// Eigenvalues of a symmetric 3x3 matrix in increasing order, by the
// trigonometric solution of its characteristic cubic (Smith 1961, Commun.
// ACM 4, 168).
std::array<double, 3> eigenvalues(const Mat3& m) {
  const double p1 = m(1, 2) * m(1, 2) + m(1, 3) * m(1, 3) + m(2, 3) * m(2, 3);
  const double q = (m(1, 1) + m(2, 2) + m(3, 3)) / 3.0;
  const double p2 =
      (m(1, 1) - q) * (m(1, 1) - q) + (m(2, 2) - q) * (m(2, 2) - q) + (m(3, 3) - q) * (m(3, 3) - q) + 2.0 * p1;
  const double p = std::sqrt(p2 / 6.0);
  double b[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) b[i][j] = (m(i + 1, j + 1) - (i == j ? q : 0.0)) / p;
  const double det = b[0][0] * (b[1][1] * b[2][2] - b[1][2] * b[2][1]) -
                     b[0][1] * (b[1][0] * b[2][2] - b[1][2] * b[2][0]) +
                     b[0][2] * (b[1][0] * b[2][1] - b[1][1] * b[2][0]);
  const double phi = std::acos(std::clamp(det / 2.0, -1.0, 1.0)) / 3.0;
  const double pi = std::acos(-1.0);
  const double e1 = q + 2.0 * p * std::cos(phi), e3 = q + 2.0 * p * std::cos(phi + 2.0 * pi / 3.0);
  std::array<double, 3> e = {e1, 3.0 * q - e1 - e3, e3};
  std::sort(e.begin(), e.end());
  return e;
}

}  // namespace

TEST(Jacobi, RandomSymmetricMatricesDiagonaliseToTheirEigenvalues) {
  std::mt19937_64 gen(20261215);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    Mat3 m;
    for (int i = 1; i <= 3; ++i)
      for (int j = i; j <= 3; ++j) m(i, j) = m(j, i) = u(gen);
    if (trial % 4 == 1) m(1, 2) = m(2, 1) = 0.0;  // a pair already zero
    if (trial % 4 == 2) m(3, 3) = m(1, 1);        // equal diagonal: a 45 degree rotation
    Mat3 a = m, x;
    jacobi(a, x, 1e-28);
    const auto want = eigenvalues(m);
    std::array<double, 3> got = {a(1, 1), a(2, 2), a(3, 3)};
    std::sort(got.begin(), got.end());
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-10) << "trial " << trial;
    // The columns of x are orthonormal eigenvectors, a(k, k) their values.
    // The sweeps stop when the running off-diagonal sum, kept by subtracting
    // each annihilated pair, is lost in the rounding of its start (~1e-16):
    // elements of ~1e-8 may remain, which move the eigenvalues by only their
    // square but the eigenvectors by their size.
    for (int k = 1; k <= 3; ++k) {
      for (int i = 1; i <= 3; ++i) {
        double mv = 0.0;
        for (int j = 1; j <= 3; ++j) mv += m(i, j) * x(j, k);
        EXPECT_NEAR(mv, a(k, k) * x(i, k), 1e-7) << "trial " << trial;
      }
      for (int l = 1; l <= 3; ++l) {
        double dot = 0.0;
        for (int i = 1; i <= 3; ++i) dot += x(i, k) * x(i, l);
        EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, 1e-12);
      }
    }
  }
}

TEST(Jacobi, NearDiagonalInputKeepsTheIdentityRotation) {
  // Off-diagonal squares summing to 6e-18, below the tolerance, and exactly
  // diagonal input with a zero tolerance.
  struct Case {
    double off, err2;
  } cases[] = {{1e-9, 1e-12}, {0.0, 0.0}};
  for (const Case& k : cases) {
    Mat3 a;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) a(i, j) = i == j ? double(i) * 2.5 : k.off;
    const Mat3 before = a;
    Mat3 x;
    jacobi(a, x, k.err2);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        EXPECT_EQ(x(i, j), i == j ? 1.0 : 0.0) << k.off << " " << k.err2;
        EXPECT_EQ(a(i, j), before(i, j));
      }
  }
}

namespace {

// Levels 3 and 4 of a box of one coarse cell: level 3 is refined where the
// centre has x > 1/2, so the level-3 cell at (3.5, 3.5, 3.5)/8 has a refined
// neighbour across its +x face. Gas at rest with pressure pres everywhere.
void refined_gas(double pres) {
  meshtest::fresh_state();
  auto& p = amr_parameters;
  p.levelmin = 3;
  p.nlevelmax = 4;
  p.ngridmax = 2000;
  p.hydro = true;
  hydro_parameters.gamma = 5.0 / 3.0;
  init_amr();
  meshtest::refine_by_rule(3, 4, [](int, const meshtest::Centre& x) { return x[0] > 0.5; });
  for (int l = 1; l <= 4; ++l) update_level_stats(l);
  create_hydro_arrays();
  connect_gas();
  auto& u = hydro_commons.uold;
  for (std::int32_t c = 1; c <= u.size(1); ++c) {
    u(c, idens) = 1.0;
    u(c, iener) = pres / (hydro_parameters.gamma - 1.0);
  }
}

// The level-l cell whose centre is at (i, j, k) + 1/2 cells.
std::int32_t cell_at(int l, int i, int j, int k) {
  const auto& a = amr_commons;
  const double dx = std::ldexp(1.0, -l);
  for (std::int32_t g = a.headl(1, l); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind) {
      const auto x = meshtest::child_centre(g, ind, l);
      if (x[0] == (i + 0.5) * dx && x[1] == (j + 0.5) * dx && x[2] == (k + 0.5) * dx) return cell_index(ind, g);
    }
  ADD_FAILURE() << "no level-" << l << " cell at " << i << " " << j << " " << k;
  return 0;
}

// A clump state with npeaks own peaks whose test cells are `cells` (all of
// level l), each labelled in flag2 by the caller.
void own_peaks(int npeaks, const std::vector<std::int32_t>& cells, int l) {
  clfind_commons = {};
  auto& c = clfind_commons;
  c.npeaks = c.npeaks_tot = npeaks;
  c.npeaks_max = 1000;
  c.npeaks_per_cpu.resize(1);
  c.ipeak_start.resize(1);
  c.npeaks_per_cpu(1) = npeaks;
  c.max_dens.resize(c.npeaks_max);
  c.peak_cell.resize(c.npeaks_max);
  c.peak_cell_level.resize(c.npeaks_max);
  c.ntest = int(cells.size());
  for (auto* v : {&c.icellp, &c.levp, &c.testp_sort}) v->resize(std::max(c.ntest, 1));
  for (int i = 1; i <= c.ntest; ++i) {
    c.icellp(i) = cells[i - 1];
    c.levp(i) = l;
    c.testp_sort(i) = i;
  }
  allocate_peak_patch_arrays();
  build_peak_communicator();
}

}  // namespace

// A one-cell clump beside a refined region, the other faces against
// same-level cells: each same-level face adds P (dx/2) dx^2, each quarter
// face toward the finer cells P (3 dx/8) dx^2/4, the lever ending halfway to
// the finer cell's centre. A neighbour of the same clump adds nothing, one
// of another clump adds its face. A finest cell beside a coarser leaf counts
// that face whole: 3 P V.
TEST(SurfaceIntegral, FaceTermsOfACellBesideARefinedRegion) {
  const double P = 0.7;
  struct Case {
    int level, i;    // the cell (i, 2^level / 4, 2^level / 4) of the level
    int left_label;  // label of the -x neighbour of the same level
    double faces;    // sum of the face factors, in P dx^3
  } cases[] = {{3, 3, 0, 5 * 0.5 + 4 * 0.25 * 0.375},
               {3, 3, 1, 4 * 0.5 + 4 * 0.25 * 0.375},
               {3, 3, 2, 5 * 0.5 + 4 * 0.25 * 0.375},
               {4, 8, 0, 6 * 0.5}};
  for (const Case& k : cases) {
    refined_gas(P);
    const int jk = 1 << (k.level - 2);
    const double dx = std::ldexp(1.0, -k.level);
    const std::int32_t cell = cell_at(k.level, k.i, jk, jk);
    own_peaks(1, {cell}, k.level);
    auto& a = amr_commons;
    a.flag2(cell) = 1;
    if (k.left_label != 0) a.flag2(cell_at(k.level, k.i - 1, jk, jk)) = k.left_label;
    const auto x = clump_cell_centre(cell, k.level);
    for (int d = 1; d <= 3; ++d) clfind_commons.center_of_mass(1, d) = x[d - 1];
    // With verbose, one line for a test cell off the finest level.
    amr_parameters.verbose = true;
    testing::internal::CaptureStdout();
    surface_int();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, k.level == 3 ? " not all particles in max level           3\n" : "");
    EXPECT_NEAR(clfind_commons.psurf(1), k.faces * P * dx * dx * dx, 1e-15)
        << "level " << k.level << " left label " << k.left_label;
    deallocate_all();
  }
}

// The contraction test: a one-cell clump contracts without a decomposition,
// a merged clump or one without cells never; a cube of 2x2x2 cells whose gas
// flows toward its centre contracts along every axis (cont_speed 0), one
// whose gas flows outward does not.
TEST(ClumpAnalysis, ContractionNeedsInflowAlongEveryPrincipalAxis) {
  for (double inflow : {1.0, -1.0}) {
    refined_gas(0.5);
    std::vector<std::int32_t> cells = {cell_at(3, 0, 5, 5), cell_at(3, 0, 0, 6)};
    for (int k = 1; k <= 2; ++k)
      for (int j = 1; j <= 2; ++j)
        for (int i = 1; i <= 2; ++i) cells.push_back(cell_at(3, i, j, k));
    own_peaks(4, cells, 3);
    auto& a = amr_commons;
    auto& c = clfind_commons;
    a.flag2(cells[0]) = 1;
    a.flag2(cells[1]) = 2;
    const double mid = 2.0 / 8;  // the cube's centre on every axis
    for (std::size_t q = 2; q < cells.size(); ++q) {
      a.flag2(cells[q]) = 4;
      const auto x = clump_cell_centre(cells[q], 3);
      for (int d = 1; d <= 3; ++d) hydro_commons.uold(cells[q], imom(d)) = -inflow * (x[d - 1] - mid);
    }
    const int n_cells[4] = {1, 1, 0, 8};
    const double relevance[4] = {2.0, 0.0, 2.0, 2.0};
    for (int j = 1; j <= 4; ++j) {
      c.n_cells(j) = n_cells[j - 1];
      c.relevance(j) = relevance[j - 1];
      for (int d = 1; d <= 3; ++d) c.center_of_mass(j, d) = c.peak_pos(j, d) = mid;
    }
    compute_clump_properties_round2();
    EXPECT_EQ(c.contracting(1), 1);
    EXPECT_EQ(c.contracting(2), 0);
    EXPECT_EQ(c.contracting(3), 0);
    EXPECT_EQ(c.contracting(4), inflow > 0 ? 1 : 0);
    // The cube's inertia tensor about its centre: 8 cells at distance
    // (1/16)^2 per axis, diagonal.
    const double vol = std::pow(1.0 / 8, 3);
    EXPECT_NEAR(c.icl_3by3(4, 1, 1), 8 * vol / 256, 1e-18);
    EXPECT_EQ(c.icl_3by3(4, 1, 2), 0.0);
    deallocate_all();
  }
}

namespace {

// 16^3 cells of level 4 in a box of one coarse cell, the gas density
// 1000 - r^2 (r the periodic distance in cells from cell pk): one clump of
// every cell with its peak at the centre of pk.
void single_peak(const std::array<int, 3>& pk) {
  meshtest::fresh_state();
  clfind_parameters = {};
  clfind_commons = {};
  auto& p = amr_parameters;
  p.levelmin = p.nlevelmax = 4;
  p.ngridmax = 1000;
  p.hydro = true;
  init_amr();
  meshtest::refine_uniform(4);
  for (int l = 1; l <= 4; ++l) update_level_stats(l);
  create_hydro_arrays();
  connect_gas();
  const auto& a = amr_commons;
  for (std::int32_t g = a.headl(1, 4); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind) {
      const auto x = meshtest::child_centre(g, ind, 4);
      double r2 = 0.0;
      for (int d = 0; d < 3; ++d) {
        int o = std::abs(int(x[d] * 16) - pk[d]);
        o = std::min(o, 16 - o);
        r2 += double(o * o);
      }
      hydro_commons.uold(cell_index(ind, g), idens) = 1000.0 - r2;
    }
  clfind_commons.density_threshold = 1.0;
  testing::internal::CaptureStdout();
  clump_finder(false, true);
  testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(TrimClumps, CellsAtTheCoreRadiusStayAndTheBoundaryWraps) {
  // The peak in the first x layer: cells of the last layer are its periodic
  // neighbours.
  const std::array<int, 3> pk = {0, 5, 9};
  single_peak(pk);
  auto& c = clfind_commons;
  ASSERT_EQ(c.npeaks_tot, 1);
  ASSERT_EQ(c.ntest, 16 * 16 * 16);
  for (int d = 1; d <= 3; ++d) ASSERT_EQ(c.peak_pos(1, d), (pk[d - 1] + 0.5) / 16);
  pm_parameters.ir_cloud = 4;
  trim_clumps();
  const auto& a = amr_commons;
  int kept = 0, on_radius = 0, bad = 0;
  for (std::int32_t g = a.headl(1, 4); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind) {
      const auto x = meshtest::child_centre(g, ind, 4);
      int r2 = 0;
      for (int d = 0; d < 3; ++d) {
        int o = std::abs(int(x[d] * 16) - pk[d]);
        o = std::min(o, 16 - o);
        r2 += o * o;
      }
      const int want = r2 <= 16 ? 1 : 0;
      if (a.flag2(cell_index(ind, g)) != want) ++bad;
      kept += want;
      on_radius += r2 == 16 ? 1 : 0;
    }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(on_radius, 6);  // the offsets (+-4, 0, 0) and their permutations
  EXPECT_GT(kept, 0);
  free_clump_state();
}

namespace {

// Two own clumps of one cell each on a 16^3 level, at the centres of cells
// (3, 8, 8) and (12, 8, 8), dense, bound and massive enough for a seed of
// seed solar masses.
void two_candidates(double seed) {
  single_peak({0, 0, 0});  // the mesh and the gas; the clumps are made here
  free_clump_state();
  const std::int32_t c1 = cell_at(4, 3, 8, 8), c2 = cell_at(4, 12, 8, 8);
  own_peaks(2, {c1, c2}, 4);
  auto& c = clfind_commons;
  double sl, st, sd, sv, snh, st2;
  units(sl, st, sd, sv, snh, st2);
  const double msun = 2e33 / (sl * sl * sl * sd);
  pm_parameters.mass_sink_seed = seed;
  pm_parameters.ir_cloud = 4;
  for (int j = 1; j <= 2; ++j) {
    const auto x = clump_cell_centre(j == 1 ? c1 : c2, 4);
    for (int d = 1; d <= 3; ++d) c.peak_pos(j, d) = x[d - 1];
    c.max_dens(j) = 10.0 - j;
    c.relevance(j) = 2.0;
    c.n_cells(j) = 1;
    c.clump_mass4(j) = 4.0 * std::max(seed, 1e-40) * msun;
    c.kinetic_support(j) = 0.0;
    c.grav_term(j) = -1.0;
  }
}

}  // namespace

// The blocking distance is 2 ir_cloud dx_min = 0.5: a sink exactly that far
// from peak 1 leaves its clump free, one a rounding step closer to peak 2
// blocks that one.
// With the default seed mass 0 no clump ever qualifies.
TEST(FormationSites, BlockingDistanceIsStrictAndAZeroSeedMarksNothing) {
  struct Case {
    double seed;
    bool site1, site2;
  } cases[] = {{1e-34, true, false}, {0.0, false, false}};
  for (const Case& k : cases) {
    two_candidates(k.seed);
    const auto& c = clfind_commons;
    Array2<double> xsink(3, 3);
    Array1<std::int32_t> idsink(3);
    // Sinks below the peaks along y; each lies far from the other peak.
    const double y1 = c.peak_pos(1, 2) - 0.5, y2 = c.peak_pos(2, 2) - std::nextafter(0.5, 0.0);
    ASSERT_EQ(c.peak_pos(1, 2) - y1, 0.5);
    ASSERT_LT(c.peak_pos(2, 2) - y2, 0.5);
    const double pos[2][3] = {{c.peak_pos(1, 1), y1, c.peak_pos(1, 3)}, {c.peak_pos(2, 1), y2, c.peak_pos(2, 3)}};
    for (int i = 1; i <= 2; ++i) {
      for (int d = 1; d <= 3; ++d) xsink(i, d) = pos[i - 1][d - 1];
      idsink(i) = 10 + i;
    }
    auto& a = amr_commons;
    const std::int32_t c1 = cell_at(4, 3, 8, 8), c2 = cell_at(4, 12, 8, 8);
    a.flag2(c1) = a.flag2(c2) = 7;  // labels: overwritten
    a.flag2(cell_at(4, 0, 0, 0)) = 3;
    testing::internal::CaptureStdout();
    flag_formation_sites({2, &xsink, &idsink});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(a.flag2(c1), k.site1 ? 1 : 0) << k.seed;
    EXPECT_EQ(a.flag2(c2), k.site2 ? 2 : 0) << k.seed;
    int marked = 0;
    for (std::int32_t i = 0; i <= a.flag2.ubound(); ++i) marked += a.flag2(i) != 0;
    EXPECT_EQ(marked, int(k.site1) + int(k.site2));
    EXPECT_EQ(out.find(" produces a new sink for clump number") != std::string::npos, k.site1) << out;
    EXPECT_TRUE(clfind_commons.occupied.empty());
    free_clump_state();
  }
}

// Black-hole sites: only the main clump of a halo forms one; a sink inside
// a labelled cell blocks that clump wherever its peak lies; a blocked clump
// blocks its whole halo; a peak cell whose refinement variable over density
// is at or below the cut is skipped.
TEST(FormationSites, BlackHoleSitesFollowHalosLabelsAndTheRefinementCut) {
  struct Case {
    const char* what;
    int sink;  // 0 none, 1 inside clump 3's far cell, 2 beside peak 2
    bool cut;  // ivar_refine = x momentum, var_cut_refine = 0.5
    bool site1, site3;
  } cases[] = {{"no sink", 0, false, true, true},
               {"refinement cut", 0, true, true, false},
               {"sink in a labelled cell", 1, false, true, false},
               {"sink blocks the halo", 2, false, false, true}};
  for (const Case& k : cases) {
    single_peak({0, 0, 0});  // the mesh and the gas; the clumps are made here
    free_clump_state();
    physics_parameters.smbh = true;
    pm_parameters.ir_cloud = 1;  // blocking distance 2/16
    refine_parameters.ivar_refine = k.cut ? imomx : -1;
    refine_parameters.var_cut_refine = 0.5;
    // Peaks 1 and 2 form halo 1 (1 its main clump), peak 3 its own halo;
    // clump 3 has a second cell 4 cells from its peak.
    const std::int32_t pc[3] = {cell_at(4, 3, 8, 8), cell_at(4, 6, 8, 8), cell_at(4, 12, 8, 8)};
    const std::int32_t far3 = cell_at(4, 12, 12, 8);
    own_peaks(3, {pc[0], pc[1], pc[2], far3}, 4);
    auto& a = amr_commons;
    auto& c = clfind_commons;
    auto& u = hydro_commons.uold;
    const int halo[3] = {1, 1, 3};
    for (int j = 1; j <= 3; ++j) {
      a.flag2(pc[j - 1]) = j;
      const auto x = clump_cell_centre(pc[j - 1], 4);
      for (int d = 1; d <= 3; ++d) c.peak_pos(j, d) = x[d - 1];
      c.max_dens(j) = 20.0 - j;
      c.ind_halo(j) = halo[j - 1];
      c.halo_mass(j) = c.clump_mass4(j) = 1e50;
    }
    a.flag2(far3) = 3;
    // x velocity 1 in peak cell 1 and exactly the cut, 0.5, in peak cell 3.
    u(pc[0], imomx) = u(pc[0], idens);
    u(pc[2], imomx) = 0.5 * u(pc[2], idens);
    Array2<double> xsink(1, 3);
    Array1<std::int32_t> idsink(1);
    idsink(1) = 5;
    const auto xs = clump_cell_centre(k.sink == 1 ? far3 : pc[1], 4);
    for (int d = 1; d <= 3; ++d) xsink(1, d) = xs[d - 1] + (d == 2 && k.sink == 2 ? 0.05 : 0.0);
    testing::internal::CaptureStdout();
    flag_formation_sites({k.sink == 0 ? 0 : 1, &xsink, &idsink});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(a.flag2(pc[0]), k.site1 ? 1 : 0) << k.what;
    EXPECT_EQ(a.flag2(pc[1]), 0) << k.what;
    EXPECT_EQ(a.flag2(pc[2]), k.site3 ? 3 : 0) << k.what;
    EXPECT_EQ(a.flag2(far3), 0) << k.what;
    EXPECT_EQ(out.find("CPU #     1 produces a new sink for clump #      1\n") != std::string::npos, k.site1)
        << k.what << "\n"
        << out;
    free_clump_state();
  }
}
