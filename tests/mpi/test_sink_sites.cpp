// ranks: 1 2 4
// Clump analysis and formation sites across processes, on a 16^3 level with
// two Gaussian gas blobs at uniform pressure, a small velocity field and a
// pull toward each blob's centre. After the clump search (state kept), the
// trimming, the clump properties and the analysis are checked on the owners
// against sums over the gathered cells computed here: the trimmed labels,
// the surface term 3 P V of uniform pressure, the thermal term, the mass
// near the peak and the kinetic and gravitational terms. Then a sink near
// one peak blocks that clump and the other one marks exactly one cell.
// Both clumps reach over two processes' domains on 2 and 4 processes, one of
// them across the periodic face of the box.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/init_amr.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/refine_utils.hpp"
#include "amr/units.hpp"
#include "amr/virtual_boundaries.hpp"
#include "control/connect_subsystems.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/init_hydro.hpp"
#include "clumps/clfind_commons.hpp"
#include "clumps/clfind_parameters.hpp"
#include "sinks/clump_analysis.hpp"
#include "clumps/clump_finder.hpp"
#include "clumps/clump_merger.hpp"
#include "sinks/formation_sites.hpp"
#include "particles/pm_parameters.hpp"
#include "poisson/poisson_commons.hpp"
#include "support/fresh_state.hpp"
#include "support/mesh_build.hpp"

using namespace korvel;

namespace {

constexpr int N = 16, L = 4;
constexpr double h = 1.0 / N, P = 0.3;
// Blob centres in cells, off the cell centres so that the fitted peaks move.
// Each lies across x = 8 or across the periodic face x = 0, where the
// domains of 2 and 4 processes meet.
const double centre[2][3] = {{7.7, 4.4, 8.2}, {0.4, 11.6, 7.7}};

double periodic(double d) { return d - std::round(d); }

int nearest_blob(const meshtest::Centre& x) {
  double r2[2] = {0, 0};
  for (int b = 0; b < 2; ++b)
    for (int d = 0; d < 3; ++d) {
      const double dd = periodic(x[d] - centre[b][d] * h);
      r2[b] += dd * dd;
    }
  return r2[0] <= r2[1] ? 0 : 1;
}

void setup() {
  meshtest::fresh_state();
  clfind_parameters = {};
  clfind_commons = {};
  auto& p = amr_parameters;
  const auto& a = amr_commons;
  p.levelmin = p.nlevelmax = L;
  p.ngridmax = 1000;
  p.hydro = true;
  hydro_parameters.gamma = 5.0 / 3.0;
  init_amr();
  meshtest::refine_uniform(L);
  for (int l = 1; l <= L; ++l) update_level_stats(l);
  create_hydro_arrays();
  connect_gas();
  auto& u = hydro_commons.uold;
  poisson_commons.f.resize(u.size(1), 3);
  const double pi = std::acos(-1.0);
  for (std::int32_t g = a.headl(a.myid, L); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind) {
      const std::int32_t c = cell_index(ind, g);
      const auto x = meshtest::child_centre(g, ind, L);
      double rho = 1.0;
      for (int b = 0; b < 2; ++b) {
        double r2 = 0.0;
        for (int d = 0; d < 3; ++d) {
          const double dd = periodic(x[d] - centre[b][d] * h) / h;
          r2 += dd * dd;
        }
        rho += (b == 0 ? 50.0 : 40.0) * std::exp(-r2 / 4.5);
      }
      const double v[3] = {0.01 * std::sin(2 * pi * x[1]), 0.01 * std::cos(2 * pi * x[2]),
                           0.01 * std::sin(2 * pi * x[0])};
      u(c, idens) = rho;
      for (int d = 0; d < 3; ++d) u(c, imom(d + 1)) = rho * v[d];
      u(c, iener) = P / (hydro_parameters.gamma - 1.0) + 0.5 * rho * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      const int b = nearest_blob(x);
      for (int d = 0; d < 3; ++d) poisson_commons.f(c, d + 1) = -periodic(x[d] - centre[b][d] * h);
    }
  for (int col = 1; col <= 5; ++col) make_virtual_fine_dp(u, col, L);
  clfind_parameters.relevance_threshold = 1.5;
  clfind_commons.density_threshold = 2.0;
}

// Concatenation over all processes of each process's values.
std::vector<double> gather_all(const std::vector<double>& mine) {
  const int ncpu = amr_commons.ncpu;
  int n = int(mine.size());
  std::vector<int> counts(ncpu), displs(ncpu);
  MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  int total = 0;
  for (int q = 0; q < ncpu; ++q) {
    displs[q] = total;
    total += counts[q];
  }
  std::vector<double> all(std::max(total, 1));
  MPI_Allgatherv(mine.data(), n, MPI_DOUBLE, all.data(), counts.data(), displs.data(), MPI_DOUBLE, MPI_COMM_WORLD);
  all.resize(total);
  return all;
}

// Every own cell of level L: centre, gas state, force and label.
constexpr int cell_rec = 3 + 5 + 3 + 1;
std::vector<double> gather_cells() {
  const auto& a = amr_commons;
  std::vector<double> mine;
  for (std::int32_t g = a.headl(a.myid, L); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind) {
      const std::int32_t c = cell_index(ind, g);
      const auto x = meshtest::child_centre(g, ind, L);
      mine.insert(mine.end(), x.begin(), x.end());
      for (int col = 1; col <= 5; ++col) mine.push_back(hydro_commons.uold(c, col));
      for (int d = 1; d <= 3; ++d) mine.push_back(poisson_commons.f(c, d));
      mine.push_back(a.flag2(c));
    }
  return gather_all(mine);
}

struct Peak {
  std::array<double, 3> pos, com, vel;
  double n_cells, vol, psurf, thermal, kinetic, grav, mass4;
};

// Owners' peaks by global id.
std::map<int, Peak> gather_peaks() {
  const auto& c = clfind_commons;
  std::vector<double> mine;
  for (std::int32_t s = 1; s <= c.npeaks; ++s) {
    if (!(c.relevance(s) > 0.0) || c.n_cells(s) == 0) continue;
    mine.push_back(s + c.ipeak_start(amr_commons.myid));
    for (int d = 1; d <= 3; ++d) mine.push_back(c.peak_pos(s, d));
    for (int d = 1; d <= 3; ++d) mine.push_back(c.center_of_mass(s, d));
    for (int d = 1; d <= 3; ++d) mine.push_back(c.clump_velocity(s, d));
    for (double v : {double(c.n_cells(s)), c.clump_vol(s), c.psurf(s), c.thermal_support(s), c.kinetic_support(s),
                     c.grav_term(s), c.clump_mass4(s)})
      mine.push_back(v);
  }
  const auto all = gather_all(mine);
  std::map<int, Peak> peaks;
  for (std::size_t k = 0; k < all.size(); k += 17) {
    Peak pk;
    for (int d = 0; d < 3; ++d) {
      pk.pos[d] = all[k + 1 + d];
      pk.com[d] = all[k + 4 + d];
      pk.vel[d] = all[k + 7 + d];
    }
    pk.n_cells = all[k + 10];
    pk.vol = all[k + 11];
    pk.psurf = all[k + 12];
    pk.thermal = all[k + 13];
    pk.kinetic = all[k + 14];
    pk.grav = all[k + 15];
    pk.mass4 = all[k + 16];
    peaks[int(all[k])] = pk;
  }
  return peaks;
}

}  // namespace

TEST(SinkSites, AnalysisSumsOnTheOwnersAndOneSiteBesideASink) {
  setup();
  const auto& a = amr_commons;
  auto& c = clfind_commons;
  testing::internal::CaptureStdout();
  clump_finder(false, true);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(c.npeaks_tot, 2);
  const auto before = gather_cells();
  auto peaks = gather_peaks();
  ASSERT_EQ(peaks.size(), 2u);

  // Trimming to 2 finest cells around each peak: a label stays where the
  // distance to its peak is at most 2 h.
  pm_parameters.ir_cloud = 2;
  trim_clumps();
  compute_clump_properties(column_view(hydro_commons.uold, idens));
  clfind_parameters.clinfo = true;
  amr_parameters.sink = true;
  testing::internal::CaptureStdout();
  compute_clump_properties_round2();
  const std::string table = testing::internal::GetCapturedStdout();
  // The table: a header on process 1 when it owns a peak, a row per own
  // clump (id in 4 columns, cell count in 8) on every process.
  EXPECT_EQ(table.find("Clump ID   Ncell   Mass") != std::string::npos, a.myid == 1 && c.npeaks > 0) << table;
  for (std::int32_t s = 1; s <= c.npeaks; ++s) {
    char lead[32];
    std::snprintf(lead, sizeof lead, "%4d  %8d  ", s + c.ipeak_start(a.myid), c.n_cells(s));
    EXPECT_NE(("\n" + table).find(std::string("\n") + lead), std::string::npos) << table;
  }
  const auto cells = gather_cells();
  peaks = gather_peaks();
  ASSERT_EQ(peaks.size(), 2u);
  ASSERT_EQ(cells.size(), before.size());
  const double vol = h * h * h;
  // Within 4 finest cells of the peak, with the exponent 2/3 in 4-byte precision.
  const double near2 = 16.0 * std::pow(vol, double(2.0f / 3.0f));
  std::map<int, double> n, mass4, kinetic, grav;
  int wrong_labels = 0;
  for (std::size_t k = 0; k < cells.size(); k += cell_rec) {
    const double* r = &cells[k];
    const int before_label = int(before[k + cell_rec - 1]), label = int(r[cell_rec - 1]);
    if (before_label != 0) {
      const Peak& pk = peaks.at(before_label);
      double d2 = 0.0;
      for (int d = 0; d < 3; ++d) d2 += periodic(r[d] - pk.pos[d]) * periodic(r[d] - pk.pos[d]);
      if (label != (d2 <= 4 * h * h ? before_label : 0)) ++wrong_labels;
    }
    if (label == 0) continue;
    const Peak& pk = peaks.at(label);
    const double d = r[3];
    double x[3], w[3], e2 = 0.0, w2 = 0.0, fr = 0.0;
    for (int q = 0; q < 3; ++q) {
      x[q] = pk.pos[q] + periodic(r[q] - pk.pos[q]);
      e2 += (x[q] - pk.pos[q]) * (x[q] - pk.pos[q]);
      w[q] = r[4 + q] / d - pk.vel[q];
      w2 += w[q] * w[q];
      fr += r[8 + q] * (x[q] - pk.com[q]);
    }
    n[label] += 1;
    if (e2 <= near2) mass4[label] += d * vol;
    kinetic[label] += d * vol * w2;
    grav[label] += d * vol * fr;
  }
  EXPECT_EQ(wrong_labels, 0);
  for (const auto& [id, pk] : peaks) {
    EXPECT_EQ(pk.n_cells, n[id]) << id;
    EXPECT_GT(n[id], 20);
    const double V = n[id] * vol;
    // Sums of a few dozen terms in another order: round-off only.
    EXPECT_NEAR(pk.psurf, 3 * P * V, 1e-12 * 3 * P * V) << id;
    EXPECT_NEAR(pk.thermal, 3 * P * V, 1e-12 * 3 * P * V) << id;
    EXPECT_NEAR(pk.mass4, mass4[id], 1e-12 * mass4[id]) << id;
    EXPECT_NEAR(pk.kinetic, kinetic[id], 1e-12 * kinetic[id]) << id;
    EXPECT_NEAR(pk.grav, grav[id], 1e-12 * std::fabs(grav[id])) << id;
    EXPECT_LT(pk.grav, 0.0);
  }

  // A sink 0.1 from the peak of blob 0 blocks its clump (blocking distance
  // 2 ir_cloud h = 0.25); blob 1's clump passes with a seed of half its
  // mass near the peak.
  int id_blob[2] = {0, 0};
  for (const auto& [id, pk] : peaks) {
    meshtest::Centre x = {pk.pos[0], pk.pos[1], pk.pos[2]};
    id_blob[nearest_blob(x)] = id;
  }
  ASSERT_NE(id_blob[0], 0);
  ASSERT_NE(id_blob[1], 0);
  double sl, st, sd, sv, snh, st2;
  units(sl, st, sd, sv, snh, st2);
  const double msun = 2e33 / (sl * sl * sl * sd);
  pm_parameters.mass_sink_seed = 0.5 * std::min(peaks[id_blob[0]].mass4, peaks[id_blob[1]].mass4) / msun;
  Array2<double> xsink(1, 3);
  Array1<std::int32_t> idsink(1);
  const Peak& blocked = peaks[id_blob[0]];
  xsink(1, 1) = blocked.pos[0] + 0.1;
  xsink(1, 2) = blocked.pos[1];
  xsink(1, 3) = blocked.pos[2];
  idsink(1) = 1;
  testing::internal::CaptureStdout();
  flag_formation_sites({1, &xsink, &idsink});
  const std::string out = testing::internal::GetCapturedStdout();
  const bool owns_blocked = id_blob[0] > c.ipeak_start(a.myid) && id_blob[0] <= c.ipeak_start(a.myid) + c.npeaks;
  EXPECT_EQ(out.find("blocked clump # ") != std::string::npos, owns_blocked) << out;
  const Peak& site = peaks[id_blob[1]];
  int marked = 0, right = 0;
  for (std::int32_t g = a.headl(a.myid, L); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind) {
      const std::int32_t m = a.flag2(cell_index(ind, g));
      if (m == 0) continue;
      ++marked;
      const auto x = meshtest::child_centre(g, ind, L);
      bool inside = true;
      for (int d = 0; d < 3; ++d) inside = inside && std::fabs(x[d] - site.pos[d]) <= 0.5 * h;
      if (inside && m + c.ipeak_start(a.myid) == id_blob[1]) {
        ++right;
        EXPECT_NE(out.find(" produces a new sink for clump number"), std::string::npos) << out;
      }
    }
  MPI_Allreduce(MPI_IN_PLACE, &marked, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &right, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(marked, 1);
  EXPECT_EQ(right, 1);
  free_clump_state();
}

// Black-hole sites: a sink inside a cell of blob 1's clump, but farther from
// its peak than the blocking distance and on another process than the peak
// on 2 and 4 processes, blocks that clump through the owners' exchange;
// blob 0's clump, the main clump of its own halo, marks its peak cell.
TEST(SinkSites, BlackHoleSinkInAForeignCellBlocksTheClump) {
  setup();
  const auto& a = amr_commons;
  const auto& c = clfind_commons;
  clfind_parameters.saddle_threshold = 1e10;  // halos of one clump each
  physics_parameters.smbh = true;
  pm_parameters.mass_halo_agn = pm_parameters.mass_clump_agn = 0.0;
  pm_parameters.ir_cloud = 1;  // blocking distance 2 h
  testing::internal::CaptureStdout();
  clump_finder(false, true);
  compute_clump_properties_round2();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(c.npeaks_tot, 2);
  const auto peaks = gather_peaks();
  int id_blob[2] = {0, 0};
  for (const auto& [id, pk] : peaks) id_blob[nearest_blob({pk.pos[0], pk.pos[1], pk.pos[2]})] = id;
  // Cell (13, 11, 7) lies 2.9 cells from blob 1's centre: inside its clump.
  Array2<double> xsink(1, 3);
  Array1<std::int32_t> idsink(1);
  const double xs[3] = {13.5 * h, 11.5 * h, 7.5 * h};
  double d2 = 0.0;
  for (int d = 1; d <= 3; ++d) {
    xsink(1, d) = xs[d - 1];
    d2 += periodic(xs[d - 1] - peaks.at(id_blob[1]).pos[d - 1]) * periodic(xs[d - 1] - peaks.at(id_blob[1]).pos[d - 1]);
  }
  ASSERT_GT(d2, 4 * h * h);
  idsink(1) = 1;
  int label = 0;
  for (std::int32_t g = a.headl(a.myid, L); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind) {
      const auto x = meshtest::child_centre(g, ind, L);
      if (x[0] == xs[0] && x[1] == xs[1] && x[2] == xs[2]) label = a.flag2(cell_index(ind, g));
    }
  MPI_Allreduce(MPI_IN_PLACE, &label, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  ASSERT_EQ(label, id_blob[1]);
  testing::internal::CaptureStdout();
  flag_formation_sites({1, &xsink, &idsink});
  testing::internal::GetCapturedStdout();
  int marked = 0, right = 0;
  const Peak& site = peaks.at(id_blob[0]);
  for (std::int32_t g = a.headl(a.myid, L); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind) {
      const std::int32_t m = a.flag2(cell_index(ind, g));
      if (m == 0) continue;
      ++marked;
      const auto x = meshtest::child_centre(g, ind, L);
      bool inside = true;
      for (int d = 0; d < 3; ++d) inside = inside && std::fabs(x[d] - site.pos[d]) <= 0.5 * h;
      if (inside && m + c.ipeak_start(a.myid) == id_blob[0]) ++right;
    }
  MPI_Allreduce(MPI_IN_PLACE, &marked, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &right, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(marked, 1);
  EXPECT_EQ(right, 1);
  free_clump_state();
}
