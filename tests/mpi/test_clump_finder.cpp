// ranks: 1 2 4
// The clump finder on a 32^3 uniform level whose gas density comes from a
// grafic cube written here: three Gaussian blobs (the third across the
// periodic corner) on a background of 1. Peaks, labels, saddles, merging,
// properties and catalogues are checked against a brute-force reference on
// the whole cube computed here (26-neighbour steepest ascent with the 1.0001
// factor, saddles as the largest mean density of touching cell pairs, the
// relevance rule), and the catalogue rows on 2 and 4 processes against those
// of 1 process.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/init_amr.hpp"
#include "amr/init_file.hpp"
#include "amr/init_parameters.hpp"
#include "amr/refine_utils.hpp"
#include "amr/run_state.hpp"
#include "amr/units.hpp"
#include "amr/virtual_boundaries.hpp"
#include "control/connect_subsystems.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/init_flow.hpp"
#include "hydro/init_hydro.hpp"
#include "clumps/clfind_commons.hpp"
#include "clumps/clfind_parameters.hpp"
#include "clumps/clump_finder.hpp"
#include "particles/particle_lists.hpp"
#include "particles/particle_tree.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "particles/virtual_tree.hpp"
#include "poisson/init_poisson.hpp"
#include "poisson/poisson_commons.hpp"
#include "support/fresh_state.hpp"
#include "support/mesh_build.hpp"
#include "util/log.hpp"

using namespace korvel;
namespace fs = std::filesystem;

namespace {

constexpr int N = 32, L = 5;
constexpr double h = 1.0 / N;

struct Blob {
  double amp;
  std::array<int, 3> c;  // 0-based cube cell of the centre
};
const Blob blobs[3] = {{100.0, {10, 16, 16}}, {50.0, {18, 16, 16}}, {3.0, {31, 0, 30}}};

// Density of 0-based cube cell (i, j, k): Gaussians of 2 cells width at
// periodic distances.
double density(int i, int j, int k) {
  double rho = 1.0;
  for (const Blob& b : blobs) {
    double r2 = 0.0;
    const int q[3] = {i, j, k};
    for (int d = 0; d < 3; ++d) {
      int dd = std::abs(q[d] - b.c[d]);
      dd = std::min(dd, N - dd);
      r2 += double(dd * dd);
    }
    rho += b.amp * std::exp(-r2 / 8.0);
  }
  return rho;
}

int wrap(int i) { return (i % N + N) % N; }
int flat(int i, int j, int k) { return wrap(i) + N * (wrap(j) + N * wrap(k)); }

void put_record(std::FILE* f, const void* data, std::uint32_t bytes) {
  std::fwrite(&bytes, 4, 1, f);
  std::fwrite(data, 1, bytes, f);
  std::fwrite(&bytes, 4, 1, f);
}

// The cube as 4-byte reals: the reference takes the same rounded values.
float cube(int i, int j, int k) { return float(density(i, j, k)); }

void write_cube(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  unsigned char hdr[44] = {};
  const std::int32_t ns[3] = {N, N, N};
  const float reals[8] = {1.0f, 0, 0, 0, 1.0f, 0, 0, 0};
  std::memcpy(hdr, ns, 12);
  std::memcpy(hdr + 12, reals, 32);
  put_record(f, hdr, 44);
  std::vector<float> plane(N * N);
  for (int k = 0; k < N; ++k) {
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < N; ++i) plane[i + N * j] = cube(i, j, k);
    put_record(f, plane.data(), 4 * N * N);
  }
  std::fclose(f);
}

// Brute-force reference on the whole cube.
struct Reference {
  std::vector<double> rho;
  std::vector<int> label;  // peak cell of every test cell, -1 elsewhere
  std::vector<int> peaks;  // peak cells, decreasing density
  std::map<std::pair<int, int>, double> saddle;
  std::map<int, int> ncell;
  std::map<int, double> mass, relevance;
  std::map<int, std::array<double, 3>> fit;
  double mass_above = 0.0;
};

Reference reference(double threshold, double relevance_threshold) {
  Reference r;
  r.rho.resize(N * N * N);
  for (int k = 0; k < N; ++k)
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < N; ++i) r.rho[flat(i, j, k)] = double(cube(i, j, k));
  const double f = double(1.0001f);
  std::vector<int> up(N * N * N, -2);
  for (int k = 0; k < N; ++k)
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < N; ++i) {
        const int c = flat(i, j, k);
        if (!(r.rho[c] > threshold)) continue;
        double best = f * r.rho[c];
        int arg = -1;
        for (int dk = -1; dk <= 1; ++dk)
          for (int dj = -1; dj <= 1; ++dj)
            for (int di = -1; di <= 1; ++di) {
              const int n = flat(i + di, j + dj, k + dk);
              if (r.rho[n] > best) {
                best = r.rho[n];
                arg = n;
              }
            }
        up[c] = arg;
        if (arg == -1) r.peaks.push_back(c);
      }
  std::sort(r.peaks.begin(), r.peaks.end(), [&](int a, int b) { return r.rho[a] > r.rho[b]; });
  r.label.assign(N * N * N, -1);
  for (int c = 0; c < N * N * N; ++c) {
    if (up[c] == -2) continue;
    int p = c;
    while (up[p] != -1) p = up[p];
    r.label[c] = p;
  }
  // Saddles: the largest mean of touching cell pairs of two clumps.
  for (int k = 0; k < N; ++k)
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < N; ++i) {
        const int c = flat(i, j, k);
        if (r.label[c] < 0) continue;
        for (int dk = -1; dk <= 1; ++dk)
          for (int dj = -1; dj <= 1; ++dj)
            for (int di = -1; di <= 1; ++di) {
              const int n = flat(i + di, j + dj, k + dk);
              if (r.label[n] < 0 || r.label[n] == r.label[c]) continue;
              double& s = r.saddle[{r.label[c], r.label[n]}];
              s = std::max(s, (r.rho[c] + r.rho[n]) * 0.5);
            }
      }
  // Relevance: peak density over the highest saddle (or the threshold).
  for (int p : r.peaks) {
    double top = 0.0;
    for (const auto& [key, v] : r.saddle)
      if (key.first == p) top = std::max(top, v);
    r.relevance[p] = r.rho[p] / (top > 0.0 ? top : threshold);
  }
  const double vol = h * h * h;
  for (int c = 0; c < N * N * N; ++c) {
    if (r.label[c] < 0) continue;
    ++r.ncell[r.label[c]];
    r.mass[r.label[c]] += r.rho[c] * vol;
    r.mass_above += r.rho[c] * vol;
  }
  // Newton step on the central-difference quadratic fit around each peak.
  for (int p : r.peaks) {
    const int i = p % N, j = (p / N) % N, k = p / (N * N);
    auto at = [&](int a, int b, int c) { return r.rho[flat(i + a, j + b, k + c)]; };
    const int e[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double g[3], H[3][3];
    for (int a = 0; a < 3; ++a) {
      g[a] = (at(e[a][0], e[a][1], e[a][2]) - at(-e[a][0], -e[a][1], -e[a][2])) / (2 * h);
      for (int b = 0; b < 3; ++b) {
        if (a == b) {
          H[a][a] = (at(e[a][0], e[a][1], e[a][2]) + at(-e[a][0], -e[a][1], -e[a][2]) - 2 * at(0, 0, 0)) / (h * h);
        } else {
          const int s[3] = {e[a][0] + e[b][0], e[a][1] + e[b][1], e[a][2] + e[b][2]};
          const int t[3] = {e[a][0] - e[b][0], e[a][1] - e[b][1], e[a][2] - e[b][2]};
          H[a][b] = (at(s[0], s[1], s[2]) + at(-s[0], -s[1], -s[2]) - at(t[0], t[1], t[2]) - at(-t[0], -t[1], -t[2])) /
                    (4 * h * h);
        }
      }
    }
    // Solve H d = -g by Cramer's rule.
    auto det3 = [](const double m[3][3]) {
      return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
             m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    const double D = det3(H);
    std::array<double, 3> x = {(i + 0.5) * h, (j + 0.5) * h, (k + 0.5) * h};
    double d[3] = {0, 0, 0};
    if (D != 0.0 && (g[0] != 0.0 || g[1] != 0.0 || g[2] != 0.0))
      for (int a = 0; a < 3; ++a) {
        double m[3][3];
        std::memcpy(m, H, sizeof m);
        for (int b = 0; b < 3; ++b) m[b][a] = -g[b];
        d[a] = det3(m) / D;
      }
    const double big = std::max({std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])});
    const double lim = double(0.499999f) * h;
    for (int a = 0; a < 3; ++a) x[a] += big > lim ? d[a] / big * lim : d[a];
    r.fit[p] = x;
  }
  (void)relevance_threshold;
  return r;
}

void setup_blobs() {
  meshtest::fresh_state();
  clfind_parameters = {};
  clfind_commons = {};
  init_commons = {};
  auto& p = amr_parameters;
  auto& a = amr_commons;
  p.hydro = true;
  p.levelmin = p.nlevelmax = L;
  p.ngridmax = 6000;
  init_parameters.initfile(L) = "blobs";
  hydro_parameters.gamma = 5.0 / 3.0;
  init_commons.n1(L) = init_commons.n2(L) = init_commons.n3(L) = N;
  init_commons.dxini(L) = 1.0;
  if (a.myid == 1) write_cube("blobs/ic_d");
  MPI_Barrier(MPI_COMM_WORLD);
  init_amr();
  meshtest::refine_uniform(L);
  for (int l = 1; l <= L; ++l) update_level_stats(l);
  create_hydro_arrays();
  connect_gas();
  testing::internal::CaptureStdout();
  init_flow_fine(L);
  testing::internal::GetCapturedStdout();
  make_virtual_fine_dp(hydro_commons.uold, 1, L);
  auto& cp = clfind_parameters;
  cp.density_threshold = 2.0;
  cp.relevance_threshold = 1.5;
  clfind_commons.density_threshold = 2.0;
}

// 0-based cube index of a cell centre of level L in coarse units.
int cube_cell(const meshtest::Centre& x) {
  return flat(int(std::floor(x[0] * N)), int(std::floor(x[1] * N)), int(std::floor(x[2] * N)));
}

std::string read_file(const std::string& f) {
  std::ifstream in(f);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(ClumpFinder, BlobsAgreeWithTheBruteForceReference) {
  setup_blobs();
  const auto& a = amr_commons;
  const auto& c = clfind_commons;
  const Reference ref = reference(2.0, 1.5);
  ASSERT_EQ(ref.peaks.size(), 3u);
  for (int pk : ref.peaks) ASSERT_GT(ref.relevance.at(pk), 1.5);  // the fixture merges none

  run_state.ifout = 2;
  if (a.myid == 1) fs::create_directories("output_00001");
  MPI_Barrier(MPI_COMM_WORLD);
  testing::internal::CaptureStdout();
  clump_finder(true, true);
  const std::string log_text = testing::internal::GetCapturedStdout();
  if (a.myid == 1) {
    EXPECT_NE(log_text.find(" Total number of density peaks found=         3"), std::string::npos) << log_text;
    EXPECT_NE(log_text.find(" Found           3  relevant peaks"), std::string::npos) << log_text;
  }
  EXPECT_EQ(c.npeaks_tot, 3);

  // Every own test cell carries the global id of its reference peak, and the
  // owners' peaks match the reference peaks.
  std::map<int, int> id_of;  // reference peak cell -> global id
  for (std::int32_t s = 1; s <= c.npeaks; ++s) {
    const std::int32_t pc = c.peak_cell(s);
    const int cc = cube_cell(meshtest::child_centre(cell_grid(pc), cell_child(pc), L));
    id_of[cc] = c.ipeak_start(a.myid) + s;
  }
  // Share the map: (peak cell, id) pairs of every process.
  std::vector<int> mine;
  for (auto [k, v] : id_of) {
    mine.push_back(k);
    mine.push_back(v);
  }
  int n = int(mine.size());
  std::vector<int> counts(a.ncpu), displs(a.ncpu);
  MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  int total = 0;
  for (int q = 0; q < a.ncpu; ++q) {
    displs[q] = total;
    total += counts[q];
  }
  std::vector<int> all(total);
  MPI_Allgatherv(mine.data(), n, MPI_INT, all.data(), counts.data(), displs.data(), MPI_INT, MPI_COMM_WORLD);
  for (int q = 0; q < total; q += 2) id_of[all[q]] = all[q + 1];
  ASSERT_EQ(id_of.size(), 3u);
  for (int pk : ref.peaks) ASSERT_EQ(id_of.count(pk), 1u);
  int bad = 0;
  for (std::int32_t g = a.headl(a.myid, L); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind) {
      const int cc = cube_cell(meshtest::child_centre(g, ind, L));
      const int want = ref.label[cc] < 0 ? 0 : id_of[ref.label[cc]];
      if (a.flag2(cell_index(ind, g)) != want) ++bad;
    }
  EXPECT_EQ(bad, 0);

  // Per clump on its owner: cells, masses, mean density, relevance, position.
  double mass_sum = 0.0;
  for (std::int32_t s = 1; s <= c.npeaks; ++s) {
    const std::int32_t pc = c.peak_cell(s);
    const int cc = cube_cell(meshtest::child_centre(cell_grid(pc), cell_child(pc), L));
    const double m = ref.mass.at(cc);
    EXPECT_EQ(c.n_cells(s), ref.ncell.at(cc));
    // Sums of a few thousand terms in another order: 1e-12 relative.
    EXPECT_NEAR(c.clump_mass(s), m, 1e-12 * m);
    EXPECT_NEAR(c.clump_mass(s) / c.clump_vol(s), m / (ref.ncell.at(cc) * h * h * h), 1e-12 * m / (h * h * h));
    EXPECT_NEAR(c.relevance(s), ref.relevance.at(cc), 1e-12 * ref.relevance.at(cc));
    EXPECT_EQ(c.max_dens(s), ref.rho[cc]);
    // The fit lands within 0.05 cell of the blob centre, and agrees with the
    // reference's own fit to round-off.
    int which = -1;
    for (int b = 0; b < 3; ++b)
      if (flat(blobs[b].c[0], blobs[b].c[1], blobs[b].c[2]) == cc) which = b;
    ASSERT_GE(which, 0);
    for (int d = 1; d <= 3; ++d) {
      EXPECT_NEAR(c.peak_pos(s, d), (blobs[which].c[d - 1] + 0.5) * h, 0.05 * h);
      EXPECT_NEAR(c.peak_pos(s, d), ref.fit.at(cc)[d - 1], 1e-10);
    }
    mass_sum += c.clump_mass(s);
  }
  mass_sum = [&] {
    double t = 0.0;
    MPI_Allreduce(&mass_sum, &t, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    return t;
  }();
  EXPECT_NEAR(mass_sum, ref.mass_above, 1e-12 * ref.mass_above);
  EXPECT_NEAR(c.tot_mass, ref.mass_above, 1e-12 * ref.mass_above);
  free_clump_state();

  // The rows of all processes without index and parent, sorted: the same
  // set for every process count.
  MPI_Barrier(MPI_COMM_WORLD);
  if (a.myid == 1) {
    std::multiset<std::string> rows;
    for (int q = 1; q <= a.ncpu; ++q) {
      const std::string text = read_file("output_00001/clump_00001.txt" + title(q));
      std::istringstream in(text);
      std::string line;
      std::getline(in, line);
      EXPECT_EQ(line.size(), 182u);
      while (std::getline(in, line)) {
        EXPECT_EQ(line.size(), 185u);
        rows.insert(line.substr(8, 4) + line.substr(23));
      }
    }
    EXPECT_EQ(rows.size(), 3u);
    std::string joined;
    for (const auto& r : rows) joined += r + "\n";
    if (a.ncpu == 1) {
      std::ofstream("blob_rows.txt") << joined;
    } else {
      const std::string ref_rows = read_file("../test_clump_finder_np1/blob_rows.txt");
      ASSERT_FALSE(ref_rows.empty()) << "run test_clump_finder_np1 first";
      EXPECT_EQ(joined, ref_rows);
    }
  }
}

// One small blob across the border of several processes' domains while
// another process holds none of it (on 4 processes), with verbose on: the
// labels converge to the one peak everywhere, the owner counts every cell,
// and the collective memory report that verbose adds completes.
TEST(ClumpFinder, OneClumpAcrossProcessesWithVerboseReport) {
  setup_blobs();
  auto& a = amr_commons;
  auto& p = amr_parameters;
  const auto& c = clfind_commons;
  // Owner of every cube cell.
  std::vector<int> owner(N * N * N, 0);
  for (std::int32_t g = a.headl(a.myid, L); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind) owner[cube_cell(meshtest::child_centre(g, ind, L))] = a.myid;
  MPI_Allreduce(MPI_IN_PLACE, owner.data(), N * N * N, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  // Cells within 3 cells of a centre hold 1 + 3 exp(-r^2/8) > 2 (r^2 < 8.79).
  auto owners_near = [&](int i, int j, int k) {
    std::set<int> o;
    for (int dk = -3; dk <= 3; ++dk)
      for (int dj = -3; dj <= 3; ++dj)
        for (int di = -3; di <= 3; ++di)
          if (di * di + dj * dj + dk * dk < 9) o.insert(owner[flat(i + di, j + dj, k + dk)]);
    return o.size();
  };
  std::array<int, 3> centre = {16, 16, 16};
  // Two processes share the clump; from three on, one process stays out.
  const std::size_t most = a.ncpu == 2 ? 2 : std::size_t(a.ncpu - 1);
  std::size_t best = 0;
  for (int k = 0; k < N && a.ncpu > 1; k += 2)
    for (int j = 0; j < N; j += 2)
      for (int i = 0; i < N; i += 2) {
        const std::size_t o = owners_near(i, j, k);
        if (o <= most && o > best) {
          best = o;
          centre = {i, j, k};
        }
      }
  if (a.ncpu > 1) {
    ASSERT_GE(best, 2u);
  }
  int expected = 0;
  for (std::int32_t g = a.headl(a.myid, L); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind) {
      const auto x = meshtest::child_centre(g, ind, L);
      double r2 = 0.0;
      for (int d = 0; d < 3; ++d) {
        double dd = std::fabs(std::floor(x[d] * N) - centre[d]);
        dd = std::min(dd, N - dd);
        r2 += dd * dd;
      }
      const double rho = 1.0 + 3.0 * std::exp(-r2 / 8.0);
      hydro_commons.uold(cell_index(ind, g), 1) = rho;
      if (rho > 2.0) ++expected;
    }
  make_virtual_fine_dp(hydro_commons.uold, 1, L);
  MPI_Allreduce(MPI_IN_PLACE, &expected, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);

  p.verbose_file = true;
  p.verbose = a.myid == 1;
  testing::internal::CaptureStdout();
  clump_finder(false, true);
  const std::string out = testing::internal::GetCapturedStdout();
  if (a.myid == 1) {
    EXPECT_NE(out.find(" peaks per cpu"), std::string::npos) << out;
    EXPECT_NE(out.find(" sparse matrix used"), std::string::npos) << out;
  }
  EXPECT_EQ(c.npeaks_tot, 1);
  int with_cells = c.ntest > 0 ? 1 : 0, labelled = 0, wrong = 0;
  for (std::int32_t i = 1; i <= c.ntest; ++i) {
    ++labelled;
    if (a.flag2(c.icellp(i)) != 1) ++wrong;
  }
  MPI_Allreduce(MPI_IN_PLACE, &with_cells, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &labelled, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(labelled, expected);
  if (a.ncpu > 1) {
    EXPECT_GE(with_cells, 2);
    EXPECT_LE(with_cells, int(most));
  }
  if (c.npeaks == 1) {
    EXPECT_EQ(c.n_cells(1), expected);
  }
  free_clump_state();
}

// The particle density the finder rebuilds (ivar_clump = 0): particles spread
// over the processes by identity, levels 3 and 4 (level 4 in the middle of
// the box). rho of every own cell is the same on every process count as on
// one process, to round-off of the ghost sums.
TEST(ClumpFinder, ParticleDensityIsTheSameOnEveryProcessCount) {
  meshtest::fresh_state();
  clfind_parameters = {};
  clfind_commons = {};
  auto& a = amr_commons;
  auto& p = amr_parameters;
  p.pic = p.poisson = true;
  p.levelmin = 3;
  p.nlevelmax = 4;
  p.ngridmax = 3000;
  const int np_total = 3000;
  pm_parameters.npartmax = np_total;
  init_amr();
  allocate_particle_lists(amr_parameters.ngridmax);
  connect_particles();
  create_gravity_arrays();
  connect_gravity();
  allocate_particles();
  meshtest::refine_by_rule(3, 4, [](int, const meshtest::Centre& x) {
    return std::fabs(x[0] - 0.5) < 0.2 && std::fabs(x[1] - 0.5) < 0.2 && std::fabs(x[2] - 0.5) < 0.2;
  });
  for (int l = 1; l <= 4; ++l) update_level_stats(l);
  auto& q = pm_commons;
  std::int32_t n = 0;
  for (int id = 1; id <= np_total; ++id) {
    if (id % a.ncpu != a.myid - 1) continue;
    ++n;
    // A clustered cloud: points drawn toward the centre by a fixed rule.
    const double u[3] = {std::fmod(id * 0.6180339887, 1.0), std::fmod(id * 0.4142135623, 1.0),
                         std::fmod(id * 0.7320508075, 1.0)};
    for (int d = 1; d <= 3; ++d) q.xp(n, d) = 0.5 + 0.45 * std::pow(2.0 * u[d - 1] - 1.0, 3);
    q.mp(n) = 1.0 / np_total;
    q.idp(n) = id;
    q.levelp(n) = 3;
  }
  q.npart = n;
  init_tree();
  virtual_tree_fine(3);
  clfind_parameters.ivar_clump = 0;
  clfind_commons.density_threshold = 3.0;
  run_state.ifout = 2;
  if (a.myid == 1) fs::create_directories("output_00001");
  MPI_Barrier(MPI_COMM_WORLD);
  testing::internal::CaptureStdout();
  clump_finder(true, false);
  testing::internal::GetCapturedStdout();
  // Every particle is back in a levelmin grid.
  std::int32_t held = 0;
  for (std::int32_t g = a.headl(a.myid, 3); g != 0; g = a.next(g)) held += q.numbp(g);
  EXPECT_EQ(held, q.npart);

  // (level, integer position) -> rho of every own cell, gathered on process 1.
  std::vector<double> mine;
  double total = 0.0;
  for (int l = 3; l <= 4; ++l)
    for (std::int32_t g = a.headl(a.myid, l); g != 0; g = a.next(g))
      for (int ind = 1; ind <= 8; ++ind) {
        const auto x = meshtest::child_centre(g, ind, l);
        const double s = std::ldexp(1.0, l);
        const double r = poisson_commons.rho(cell_index(ind, g), 1);
        mine.insert(mine.end(), {double(l), std::floor(x[0] * s), std::floor(x[1] * s), std::floor(x[2] * s), r});
        if (l == 3) total += r / 512.0;
      }
  MPI_Allreduce(MPI_IN_PLACE, &total, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  // Every particle deposits on the uniform level 3 (periodic box, unit
  // mass): cloud-in-cell conserves the mass there.
  EXPECT_NEAR(total, 1.0, 1e-13);
  int cnt = int(mine.size());
  std::vector<int> counts(a.ncpu), displs(a.ncpu);
  MPI_Gather(&cnt, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  int all_n = 0;
  for (int k = 0; k < a.ncpu; ++k) {
    displs[k] = all_n;
    all_n += counts[k];
  }
  std::vector<double> all(std::max(all_n, 1));
  MPI_Gatherv(mine.data(), cnt, MPI_DOUBLE, all.data(), counts.data(), displs.data(), MPI_DOUBLE, 0, MPI_COMM_WORLD);
  if (a.myid != 1) return;
  std::map<std::array<long, 4>, double> field;
  for (int k = 0; k < all_n; k += 5) field[{long(all[k]), long(all[k + 1]), long(all[k + 2]), long(all[k + 3])}] = all[k + 4];
  if (a.ncpu == 1) {
    std::ofstream out("rho_only.txt");
    out.precision(17);
    for (const auto& [key, v] : field) out << key[0] << " " << key[1] << " " << key[2] << " " << key[3] << " " << v << "\n";
    return;
  }
  std::ifstream in("../test_clump_finder_np1/rho_only.txt");
  ASSERT_TRUE(in.good()) << "run test_clump_finder_np1 first";
  long l, i, j, k;
  double v;
  std::size_t seen = 0;
  double worst = 0.0;
  while (in >> l >> i >> j >> k >> v) {
    ++seen;
    const auto it = field.find({l, i, j, k});
    ASSERT_NE(it, field.end());
    // The ghost sums add the same terms in another order.
    worst = std::max(worst, std::fabs(it->second - v) / std::max(std::fabs(v), 1.0));
  }
  EXPECT_EQ(seen, field.size());
  EXPECT_LT(worst, 1e-14);
}
