// ranks: 1 4
// The initial mesh of zoom initial conditions steered by refinement maps:
// grafic cubes written here record by record, read through the start of a
// run (init_amr, init_time, init_refine) on one file or one file read by
// every process, and the mesh compared with an independent model of the flag
// rules; the map values at the cells, the maps read and the end of the build.
#include <gtest/gtest.h>
#include <mpi.h>
#include <stdlib.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "control/records.hpp"
#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "amr/init_amr.hpp"
#include "amr/init_file.hpp"
#include "amr/init_parameters.hpp"
#include "amr/refine_parameters.hpp"
#include "control/init_refine.hpp"
#include "control/init_time.hpp"
#include "util/log.hpp"
#include "tests/support/fresh_state.hpp"
#include "support/scratch_dir.hpp"

namespace fs = std::filesystem;
using namespace korvel;

namespace {

using Coord = std::array<int, 3>;

// Refinement map of one level, over lattice coordinates of that level
// (0-based cells of the box): 1 in the box lo..hi, the given values at single
// cells, 0 elsewhere.
struct Map {
  Coord lo{1, 1, 1}, hi{0, 0, 0};
  std::vector<std::pair<Coord, float>> cells;
  // Elsewhere, in place of 0, a negative whole number naming the cell, so
  // that every cell shows where its value was read from.
  bool coded = false;
  float value(Coord c) const {
    for (const auto& [at, v] : cells)
      if (at == c) return v;
    for (int d = 0; d < 3; ++d)
      if (c[d] < lo[d] || c[d] > hi[d]) return coded ? -float(1 + c[0] + 100 * c[1] + 10000 * c[2]) : 0.0f;
    return 1.0f;
  }
};

// Extent of the cube of one level: cells per axis and the offset of its
// first cell in the level's lattice.
struct Cube {
  Coord n{0, 0, 0};
  Coord off{0, 0, 0};
};

struct Case {
  std::string name;
  int levelmin, nlevelmax;
  std::map<int, Cube> cubes;   // levels with an initial-condition directory
  std::map<int, Map> maps;     // refinement maps written (no file for the others)
  std::map<int, int> nexpand;  // by level, default 1
  bool multiple;
  bool xfaces;                    // boundary layers on both x faces
  std::vector<int> reads;         // levels whose map the build reads, in order
  std::set<int> marks_are_level;  // levels l whose l+1 grids are exactly the cells marked 1
  // Without directories: the levels whose mass threshold is 0 (every cell
  // refined, no map), and grid counts by hand.
  std::set<int> refine_all = {};
  std::map<int, int> counts = {};
};

Cube full(int l) { return {{1 << l, 1 << l, 1 << l}, {0, 0, 0}}; }

// A map value of v at a cell marks it for refinement when int(v) = 1.
bool marked(float v) { return static_cast<int>(std::trunc(double(v))) == 1; }

// Level-3 map: a box, and single cells whose values are cut toward zero:
// 1.9 marks, 0.99, -0.5, 2 and -1.5 do not (the last two sit in the first and
// the last plane and row of the cube).
Map level3_map(bool coded = false) {
  Map m;
  m.lo = {2, 2, 3};
  m.hi = {4, 3, 4};
  m.cells = {{{3, 5, 3}, 1.9f}, {{6, 5, 5}, 0.99f}, {{1, 6, 6}, -0.5f}, {{5, 0, 0}, 2.0f}, {{2, 7, 7}, -1.5f}};
  m.coded = coded;
  return m;
}

std::vector<Case> cases() {
  std::vector<Case> v;
  // Maps for levels 3 and 4 but no directory for level 5: only level 4 is
  // built, from the level-3 map alone; without smoothing its grids are the
  // marked cells. With the coded map every cell's value shows where it was
  // read from; with multiple every process reads the whole map itself.
  const Map unread4 = Map{};
  for (const auto& [name, multiple, coded] :
       {std::tuple{"two-levels", false, false}, {"two-levels-coded", false, true},
        {"two-levels-multiple-coded", true, true}})
    v.push_back({name,
                 3,
                 5,
                 {{3, full(3)}, {4, full(4)}},
                 {{3, level3_map(coded)}, {4, unread4}},
                 {{3, 0}},
                 multiple,
                 false,
                 {3},
                 {3}});
  // The same between boundary layers: the cube covers the active box only.
  v.push_back({"boundary-layers", 3, 5, {{3, full(3)}, {4, full(4)}}, {{3, level3_map(true)}, {4, unread4}}, {{3, 0}},
               false, true, {3}, {3}});
  // Directories for levels 3 to 5: the level-4 map, a cube covering only the
  // level-4 grids at the time it is read (offset in the box), steers level 5;
  // the level-5 map is never read (there is no file). Smoothing on.
  Map m4;
  m4.lo = {5, 4, 7};
  m4.hi = {7, 6, 8};
  m4.cells = {{{10, 5, 8}, 1.5f}, {{3, 8, 6}, 0.5f}};
  const Cube zoom4{{10, 12, 8}, {2, 2, 4}};
  for (bool multiple : {false, true})
    v.push_back({multiple ? "zoom-multiple" : "zoom",
                 3,
                 6,
                 {{3, full(3)}, {4, zoom4}, {5, full(5)}},
                 {{3, level3_map(multiple)}, {4, m4}},
                 {},
                 multiple,
                 false,
                 {3, 4, 3},
                 {}});
  // A level-4 map without marks: level 5 stays empty and the build ends there,
  // although directories for levels 5 and 6 are given. The level-4 grids fill
  // one octant of the box, which one process owns: on 4 processes the others
  // hold no level-4 grid but take part in reading the level-4 map.
  Map octant3;
  octant3.lo = {1, 1, 1};
  octant3.hi = {2, 2, 2};
  v.push_back({"empty-level-ends-the-build",
               3,
               7,
               {{3, full(3)}, {4, full(4)}, {5, full(5)}, {6, full(6)}},
               {{3, octant3}, {4, Map{}}},
               {},
               false,
               false,
               {3, 4, 3},
               {},
               {},
               {{4, 64}, {5, 0}}});
  // levelmin = nlevelmax: the uniform levels only, no map read.
  v.push_back({"uniform-only", 3, 3, {{3, full(3)}, {4, full(4)}}, {}, {}, false, false, {}, {}});
  // No directory at all: levels are added while the criteria flag cells,
  // here every cell of levels 3 and 4, so levels 4 and 5 fill the box and
  // level 6 stays empty below nlevelmax = 7.
  v.push_back({"no-directories", 3, 7, {}, {}, {}, false, false, {}, {}, {3, 4}, {{4, 512}, {5, 4096}, {6, 0}}});
  return v;
}

// The flag rules of the initial build on a periodic lattice of 2^l cells per
// axis for level l (level 0 the one coarse cell). A level-l cell exists when
// its level-(l-1) parent is refined.
class Model {
 public:
  explicit Model(const Case& c) : c_(c), lmax_(c.nlevelmax) {
    for (int l = 0; l <= lmax_; ++l) {
      son_.emplace_back(std::size_t(1) << (3 * l), 0);
      flag_.emplace_back(std::size_t(1) << (3 * l), 0);
    }
  }

  // Uniform levels, then one flag-and-refine pass per level while the
  // directories last and the new level is not empty.
  void build() {
    for (int l = 0; l < c_.levelmin; ++l) std::fill(son_[l].begin(), son_[l].end(), 1);
    for (int l = c_.levelmin + 1; l <= lmax_; ++l) {
      if (!c_.cubes.empty() && !c_.cubes.count(l)) break;
      flag();
      refine();
      if (grids(l).empty()) break;
    }
  }

  // Level-l grids by the lattice coordinates of their parent cells.
  std::set<Coord> grids(int l) const {
    std::set<Coord> g;
    for_cells(l - 1, [&](Coord c) {
      if (at(son_, l - 1, c)) g.insert(c);
    });
    return g;
  }

 private:
  void flag() {
    for (int l = lmax_ - 1; l >= 1; --l) {
      int n = 0;
      for_cells(l, [&](Coord) { ++n; });
      if (n == 0) continue;
      for_cells(l, [&](Coord c) { at(flag_, l, c) = l < c_.levelmin ? 1 : 0; });
      if (l < c_.levelmin) continue;
      // A refined cell stays refined while a child is refined or flagged.
      for_cells(l, [&](Coord c) {
        if (!at(son_, l, c)) return;
        for (int k = 0; k < 8; ++k) {
          const Coord ch{2 * c[0] + (k & 1), 2 * c[1] + ((k >> 1) & 1), 2 * c[2] + ((k >> 2) & 1)};
          if (at(son_, l + 1, ch) || at(flag_, l + 1, ch)) at(flag_, l, c) = 1;
        }
      });
      smooth(l);
      const auto m = c_.maps.find(l);
      if (m != c_.maps.end())
        for_cells(l, [&](Coord c) {
          if (marked(m->second.value(c))) at(flag_, l, c) = 1;
        });
      if (c_.refine_all.count(l))
        for_cells(l, [&](Coord c) { at(flag_, l, c) = 1; });
      const auto ne = c_.nexpand.find(l);
      for (int i = 0; i < (ne == c_.nexpand.end() ? 1 : ne->second); ++i) smooth(l);
    }
    flag_[0][0] = 1;
  }

  void refine() {
    son_[0][0] = flag_[0][0];
    for (int l = 1; l < lmax_; ++l)
      for_cells(l, [&](Coord c) { at(son_, l, c) = at(flag_, l, c); });
    for (int l = 1; l <= lmax_; ++l) {
      const int n = 1 << l;
      for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < n; ++i)
            if (!exists(l, {i, j, k})) at(son_, l, {i, j, k}) = at(flag_, l, {i, j, k}) = 0;
    }
  }

  // Three passes: a cell gets flagged when at least 1, 2, 2 of its existing
  // face neighbours were flagged before the pass.
  void smooth(int l) {
    for (int threshold : {1, 2, 2}) {
      std::vector<Coord> add;
      for_cells(l, [&](Coord c) {
        if (at(flag_, l, c)) return;
        int n = 0;
        for (int d = 0; d < 3; ++d)
          for (int s : {-1, 1}) {
            Coord nb = c;
            nb[d] += s;
            if (exists(l, nb) && at(flag_, l, nb)) ++n;
          }
        if (n >= threshold) add.push_back(c);
      });
      for (const Coord& c : add) at(flag_, l, c) = 1;
    }
  }

  static std::size_t index(int l, Coord c) {
    const int n = 1 << l;
    for (int& v : c) v = ((v % n) + n) % n;
    return std::size_t(c[0]) + std::size_t(n) * (std::size_t(c[1]) + std::size_t(n) * std::size_t(c[2]));
  }
  static char& at(std::vector<std::vector<char>>& a, int l, Coord c) { return a[l][index(l, c)]; }
  static char at(const std::vector<std::vector<char>>& a, int l, Coord c) { return a[l][index(l, c)]; }
  bool exists(int l, Coord c) const {
    if (l == 0) return true;
    for (int& v : c) v = (((v % (1 << l)) + (1 << l)) % (1 << l)) / 2;
    return at(son_, l - 1, c);
  }
  template <class F>
  void for_cells(int l, F&& f) const {
    const int n = 1 << l;
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          if (exists(l, {i, j, k})) f(Coord{i, j, k});
  }

  Case c_;
  int lmax_;
  std::vector<std::vector<char>> son_, flag_;
};

// ------------------------------------------------------------ grafic files

void put_record(std::FILE* f, const void* data, std::uint32_t bytes) {
  std::fwrite(&bytes, 4, 1, f);
  std::fwrite(data, 1, bytes, f);
  std::fwrite(&bytes, 4, 1, f);
}

// Cell size of the level-l cube (Mpc); any value works without cosmology, a
// power of two keeps the offsets exact.
float dxini(int l) { return std::ldexp(4.0f, -l); }

// The cube of level l: the header, then, when a map is given, one plane per
// z index with x fastest, value of cube cell (i, j, k) taken at lattice cell
// (i, j, k) - 1 + offset.
void write_cube(const fs::path& path, int l, const Cube& cube, const Map* map) {
  fs::create_directories(path.parent_path());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  unsigned char hd[44];
  std::memcpy(hd, cube.n.data(), 12);
  const float r[8] = {dxini(l),           cube.off[0] * dxini(l), cube.off[1] * dxini(l), cube.off[2] * dxini(l),
                      1.0f /* astart */, 1.0f,                   0.0f,                   100.0f};
  std::memcpy(hd + 12, r, 32);
  put_record(f, hd, 44);
  if (map != nullptr) {
    std::vector<float> plane(static_cast<std::size_t>(cube.n[0]) * cube.n[1]);
    for (int k = 0; k < cube.n[2]; ++k) {
      for (int j = 0; j < cube.n[1]; ++j)
        for (int i = 0; i < cube.n[0]; ++i)
          plane[i + std::size_t(cube.n[0]) * j] =
              map->value({i + cube.off[0], j + cube.off[1], k + cube.off[2]});
      put_record(f, plane.data(), static_cast<std::uint32_t>(4 * plane.size()));
    }
  }
  std::fclose(f);
}

fs::path level_dir(const fs::path& base, int l) { return base / ("lev" + std::to_string(l)); }

fs::path refmap_path(const fs::path& base, int l, bool multiple) {
  return multiple ? level_dir(base, l) / "dir_refmap" / "ic_refmap.00001" : level_dir(base, l) / "ic_refmap";
}

// Process 1 writes every file of the case: the "/ic_d" header of each level
// with a directory and the refinement maps given.
void write_files(const fs::path& base, const Case& c) {
  if (amr_commons.myid == 1) {
    for (const auto& [l, cube] : c.cubes) {
      write_cube(level_dir(base, l) / "ic_d", l, cube, nullptr);
      const auto m = c.maps.find(l);
      if (m != c.maps.end()) write_cube(refmap_path(base, l, c.multiple), l, cube, &m->second);
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

// ------------------------------------------------------------ mesh access

void init_ids() {
  meshtest::fresh_state();
}

std::vector<Coord> gather(const std::vector<Coord>& mine) {
  std::vector<int> flat;
  for (const Coord& c : mine) flat.insert(flat.end(), c.begin(), c.end());
  int n = static_cast<int>(flat.size());
  std::vector<int> counts(amr_commons.ncpu), displs(amr_commons.ncpu);
  MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  int total = 0;
  for (int p = 0; p < amr_commons.ncpu; ++p) {
    displs[p] = total;
    total += counts[p];
  }
  std::vector<int> all(std::max(total, 1));
  MPI_Allgatherv(flat.data(), n, MPI_INT, all.data(), counts.data(), displs.data(), MPI_INT, MPI_COMM_WORLD);
  std::vector<Coord> out;
  for (int i = 0; i + 2 < total; i += 3) out.push_back({all[i], all[i + 1], all[i + 2]});
  return out;
}

// Lattice coordinates, in the active box, of a point of level l's lattice
// (x in coarse-cell units).
Coord lattice(const double x[3], int l) {
  const auto& p = amr_parameters;
  const double skip[3] = {double(p.icoarse_min), double(p.jcoarse_min), double(p.kcoarse_min)};
  Coord c;
  for (int d = 0; d < 3; ++d) c[d] = static_cast<int>(std::floor(std::ldexp(x[d] - skip[d], l)));
  return c;
}

// The level-l grids of all processes, by their parent cells.
std::vector<Coord> own_grids(int l) {
  const auto& a = amr_commons;
  std::vector<Coord> mine;
  for (std::int32_t g = a.headl(a.myid, l); g != 0; g = a.next(g)) {
    const double x[3] = {a.xg(g, 1), a.xg(g, 2), a.xg(g, 3)};
    mine.push_back(lattice(x, l - 1));
  }
  return gather(mine);
}

// "Reading file" lines of refinement maps in a log, as levels.
std::vector<int> map_reads(const std::string& log_text, const fs::path& base, bool multiple) {
  std::vector<int> levels;
  std::istringstream in(log_text);
  for (std::string line; std::getline(in, line);) {
    if (line.find("ic_refmap") == std::string::npos) continue;
    int found = 0;
    for (int l = 1; l <= 10; ++l)
      if (line == " Reading file " + refmap_path(base, l, multiple).string()) found = l;
    EXPECT_NE(found, 0) << "unexpected line: " << line;
    levels.push_back(found);
  }
  return levels;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RefinementMap : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(RefinementMap, MeshFollowsTheMarkedCells) {
  const Case& c = GetParam();
  init_ids();
  const testsupport::SharedScratchDir scratch;
  const fs::path& base = scratch.path();
  write_files(base, c);

  auto& p = amr_parameters;
  auto& ip = init_parameters;
  auto& rp = refine_parameters;
  auto& bp = boundary_parameters;
  auto& a = amr_commons;
  p.levelmin = c.levelmin;
  p.nlevelmax = c.nlevelmax;
  p.ngridmax = 20000;
  p.poisson = true;  // the mass criterion of the initial build reads the map
  ip.filetype = "grafic";
  ip.multiple = c.multiple;
  if (c.refine_all.empty()) {
    rp.ivar_refine = 0;
    for (int l = c.levelmin; l < c.nlevelmax; ++l) rp.m_refine(l) = 5.0;  // on; the value plays no part
  } else {
    for (int l : c.refine_all) rp.m_refine(l) = 0.0;
  }
  for (const auto& [l, cube] : c.cubes) ip.initfile(l) = level_dir(base, l).string();
  for (const auto& [l, n] : c.nexpand) p.nexpand(l) = n;
  if (c.xfaces) {
    p.nx = 3;
    p.icoarse_min = p.icoarse_max = 1;
    bp.simple_boundary = true;
    bp.nboundary = 2;
    bp.boundary_type(1) = 1;
    bp.boundary_type(2) = 12;
    bp.ibound_min(1) = bp.ibound_max(1) = 0;
    bp.ibound_min(2) = bp.ibound_max(2) = 2;
  }

  init_amr();
  testing::internal::CaptureStdout();
  init_time();
  init_refine();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(a.init);

  // The mesh on every level against the model.
  Model model(c);
  model.build();
  for (int l = 1; l <= c.nlevelmax; ++l) {
    const std::vector<Coord> got = own_grids(l);
    const std::set<Coord> got_set(got.begin(), got.end());
    EXPECT_EQ(got.size(), got_set.size()) << c.name << ": a grid owned twice, level " << l;
    EXPECT_EQ(got_set, model.grids(l)) << c.name << ": level " << l;
    EXPECT_EQ(a.numbtot(1, l), static_cast<std::int32_t>(got.size())) << c.name << ": level " << l;
  }
  // Uniform levels and, where no smoothing applies, the marked cells by hand.
  for (int l = 1; l <= c.levelmin; ++l) EXPECT_EQ(a.numbtot(1, l), 1 << (3 * (l - 1))) << c.name;
  for (const auto& [l, n] : c.counts) EXPECT_EQ(a.numbtot(1, l), n) << c.name << ": level " << l;
  for (int l : c.marks_are_level) {
    std::set<Coord> marks;
    const int n = 1 << l;
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          if (marked(c.maps.at(l).value({i, j, k}))) marks.insert({i, j, k});
    EXPECT_EQ(marks.size(), 13u);  // the 3x2x2 box, and the cell of 1.9
    const std::vector<Coord> got = own_grids(l + 1);
    EXPECT_EQ(std::set<Coord>(got.begin(), got.end()), marks) << c.name;
    EXPECT_EQ(a.numbtot(1, l + 2), 0) << c.name;
  }

  // The map of level levelmin, cut toward zero, in every cell of the level
  // held here (own cells and their ghost copies).
  if (c.maps.count(c.levelmin)) {
    const Map& m = c.maps.at(c.levelmin);
    const int l = c.levelmin;
    long wrong = 0;
    std::string first;
    for (int icpu = 1; icpu <= a.ncpu; ++icpu)
      for (std::int32_t g = a.headl(icpu, l); g != 0; g = a.next(g))
        for (int ind = 1; ind <= 8; ++ind) {
          double x[3];
          for (int d = 0; d < 3; ++d) x[d] = a.xg(g, d + 1) + ((((ind - 1) >> d) & 1) - 0.5) * std::ldexp(1.0, -l);
          const Coord cell = lattice(x, l);
          const int expect = static_cast<int>(std::trunc(double(m.value(cell))));
          const int got = a.cpu_map2(cell_index(ind, g));
          if (got != expect && wrong++ == 0)
            first = "cell " + std::to_string(cell[0]) + "," + std::to_string(cell[1]) + "," +
                    std::to_string(cell[2]) + ": " + std::to_string(got) + " instead of " + std::to_string(expect);
        }
    EXPECT_EQ(wrong, 0) << c.name << ": first " << first;
  }

  // The maps read, in order, each once per pass of the build.
  if (a.myid == 1) {
    EXPECT_EQ(map_reads(out, base, c.multiple), c.reads) << c.name << "\n" << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RefinementMap, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });
