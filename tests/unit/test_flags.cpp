// Refinement flags, smoothing, nesting, the refinement criteria and the
// physical-boundary regions, on small meshes built by the program's own
// flag and refine passes (one process).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "control/connect_subsystems.hpp"
#include "control/records.hpp"
#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/authorize.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "amr/flag2_borrow.hpp"
#include "amr/flag_utils.hpp"
#include "amr/init_amr.hpp"
#include "amr/init_file.hpp"
#include "amr/physical_boundaries.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/refine_criteria.hpp"
#include "amr/refine_parameters.hpp"
#include "amr/refine_utils.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_flag.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "hydro/read_hydro_params.hpp"
#include "util/log.hpp"
#include "util/namelist.hpp"
#include "support/scratch_dir.hpp"

using namespace korvel;
namespace fs = std::filesystem;

namespace {

using Coord = std::array<int, 3>;

// Every test starts from the default records.
class Fresh : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_records();
  }
};

// Starts an empty store of one coarse cell (or of the coarse grid the
// boundary settings made) on one process.
void start(int levelmin, int nlevelmax, int ngridmax = 6000) {
  auto& p = amr_parameters;
  p.levelmin = levelmin;
  p.nlevelmax = nlevelmax;
  p.ngridmax = ngridmax;
  amr_commons.myid = 1;
  amr_commons.ncpu = 1;
  set_log_process(true);
  init_amr();
  amr_commons.init = true;
}

// The uniform levels 1..levelmin, as the initial build makes them.
void build_uniform() {
  for (int i = 1; i <= amr_parameters.levelmin; ++i) {
    flag();
    refine();
  }
}

int bit(int ind, int d) { return ((ind - 1) >> d) & 1; }

// Lattice coordinates of child ind of grid g of level l (cell side 0.5^l in
// coarse-cell units, counted from the low corner of the coarse lattice).
Coord cell_coord(std::int32_t g, int ind, int l) {
  Coord c;
  for (int d = 0; d < 3; ++d) {
    const double x = amr_commons.xg(g, d + 1) + (bit(ind, d) - 0.5) * std::ldexp(1.0, -l);
    c[d] = static_cast<int>(std::floor(std::ldexp(x, l)));
  }
  return c;
}

// Own cells of level l by lattice coordinates.
std::map<Coord, std::int32_t> own_cells(int l) {
  std::map<Coord, std::int32_t> m;
  const auto& a = amr_commons;
  for (std::int32_t g = a.headl(1, l); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind) m[cell_coord(g, ind, l)] = cell_index(ind, g);
  return m;
}

std::set<Coord> flagged(int l) {
  std::set<Coord> s;
  for (const auto& [c, cell] : own_cells(l))
    if (amr_commons.flag1(cell) == 1) s.insert(c);
  return s;
}

// The cube of side 2n+1 around c on a periodic lattice of m cells per axis.
std::set<Coord> cube(Coord c, int n, int m) {
  std::set<Coord> s;
  for (int i = -n; i <= n; ++i)
    for (int j = -n; j <= n; ++j)
      for (int k = -n; k <= n; ++k)
        s.insert({(c[0] + i + m) % m, (c[1] + j + m) % m, (c[2] + k + m) % m});
  return s;
}

// Sets flag1 of the level-l cells at the given coordinates (and clears the
// others), so that the next refine pass gives exactly those cells a child.
void flag_exactly(int l, const std::set<Coord>& cells) {
  for (const auto& [c, cell] : own_cells(l)) amr_commons.flag1(cell) = cells.count(c) ? 1 : 0;
}

void clear_level_flags(int l) {
  for (const auto& [c, cell] : own_cells(l)) amr_commons.flag1(cell) = 0;
}

}  // namespace

using BoundaryRegions = Fresh;
using CountNbors2 = Fresh;
using EnsureRefRules = Fresh;
using Flag2Borrowing = Fresh;
using Flag2BorrowDeathTest = Fresh;
using FlagFine = Fresh;
using GeometryRefine = Fresh;
using InitFlag = Fresh;
using PoissonRefine = Fresh;
using SmoothFine = Fresh;
using UserflagFine = Fresh;

// ---------------------------------------------------------------- criteria

// Region of semi-axes rr/2, a*rr/2, b*rr/2; hand-computed norms.
TEST_F(GeometryRefine, RegionShapes) {
  struct Case {
    const char* what;
    double exp, a, b;
    bool cosmo;
    double cx;
    double x, y, z;
    bool inside;
  };
  const double c = 0.5;
  const Case cases[] = {
      {"sphere, r = 0.8", 2.0, 1.0, 1.0, false, c, c + 0.2, c, c, true},
      {"sphere surface r = 1 is outside", 2.0, 1.0, 1.0, false, c, c + 0.25, c, c, false},
      {"sphere, diagonal r = 0.96*sqrt(3)", 2.0, 1.0, 1.0, false, c, c + 0.24, c + 0.24, c + 0.24, false},
      {"box keeps the corner at max 0.96", 10.0, 1.0, 1.0, false, c, c + 0.24, c - 0.24, c + 0.24, true},
      {"exp 9.99 rounds the corner off", 9.99, 1.0, 1.0, false, c, c + 0.24, c - 0.24, c + 0.24, false},
      {"a_refine stretches y", 2.0, 2.0, 1.0, false, c, c, c + 0.4, c, true},
      {"without a_refine y = 0.4 is out", 2.0, 1.0, 1.0, false, c, c, c + 0.4, c, false},
      {"b_refine shrinks z", 2.0, 1.0, 0.5, false, c, c, c, c + 0.15, false},
      {"b_refine keeps z = 0.1", 2.0, 1.0, 0.5, false, c, c, c, c + 0.1, true},
      {"cosmo wraps 0.98 to 0.07 from 0.05", 2.0, 1.0, 1.0, true, 0.05, 0.98, c, c, true},
      {"no wrap without cosmo", 2.0, 1.0, 1.0, false, 0.05, 0.98, c, c, false},
  };
  for (const auto& t : cases) {
    amr_parameters = {};
    refine_parameters = {};
    boundary_parameters = {};
    auto& rp = refine_parameters;
    amr_parameters.cosmo = t.cosmo;
    rp.r_refine(3) = 0.5;
    rp.exp_refine(3) = t.exp;
    rp.a_refine(3) = t.a;
    rp.b_refine(3) = t.b;
    rp.x_refine(3) = t.cx;
    rp.y_refine(3) = c;
    rp.z_refine(3) = c;
    VecPos xx{};
    VecBool ok{};
    xx(1, 1) = t.x;
    xx(1, 2) = t.y;
    xx(1, 3) = t.z;
    ok(1) = true;
    ok(2) = false;  // a false entry never turns true
    xx(2, 1) = t.cx;
    xx(2, 2) = c;
    xx(2, 3) = c;
    geometry_refine(xx, ok, 2, 3);
    EXPECT_EQ(ok(1), t.inside) << t.what;
    EXPECT_FALSE(ok(2)) << t.what;
  }
  // Switched off: nothing changes.
  refine_parameters = {};
  boundary_parameters = {};
  VecPos xx{};
  VecBool ok{};
  xx(1, 1) = 100.0;
  ok(1) = true;
  geometry_refine(xx, ok, 1, 3);
  EXPECT_TRUE(ok(1));
}

// The decisions equal those of the plain norm (pow of the sum of pows)
// for points spread over the box and packed within a few units in the last
// place of the surface, for several exponents and shapes.
TEST_F(GeometryRefine, SameDecisionsAsThePlainNorm) {
  auto& rp = refine_parameters;
  std::uint64_t state = 12345;
  auto next = [&] {  // 64-bit linear congruential generator, top 53 bits
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return double(state >> 11) * 0x1.0p-53;
  };
  struct Shape {
    double exp, a, b;
  };
  for (const Shape sh : {Shape{2.0, 1.0, 1.0}, Shape{2.0, 1.5, 0.5}, Shape{1.0, 1.0, 1.0}, Shape{3.0, 1.0, 2.0},
                         Shape{0.5, 1.0, 1.0}, Shape{12.0, 1.0, 1.0}, Shape{2.0, -1.0, 1.0}, Shape{3.0, -1.0, 1.0}}) {
    refine_parameters = {};
    boundary_parameters = {};
    rp.r_refine(3) = 0.5;
    rp.exp_refine(3) = sh.exp;
    rp.a_refine(3) = sh.a;
    rp.b_refine(3) = sh.b;
    rp.x_refine(3) = rp.y_refine(3) = rp.z_refine(3) = 0.5;
    const double w[3] = {0.5, sh.a * 0.5, sh.b * 0.5};
    int mismatches = 0;
    for (int block = 0; block < 400; ++block) {
      VecPos xx{};
      VecBool ok{};
      bool want[nvector];
      for (int i = 1; i <= nvector; ++i) {
        double n[3];
        if (block % 2 == 0) {
          for (int d = 0; d < 3; ++d) n[d] = 2.0 * next() - 1.0;  // anywhere around the region
        } else {
          // On the surface of the norm, moved by a few ulps.
          double s = 0.0;
          for (int d = 0; d < 3; ++d) {
            n[d] = next();
            s += std::pow(n[d], sh.exp);
          }
          const double scale = std::pow(s, -1.0 / sh.exp) * (1.0 + (next() - 0.5) * 1e-15);
          for (int d = 0; d < 3; ++d) n[d] *= scale;
        }
        for (int d = 0; d < 3; ++d) xx(i, d + 1) = 0.5 + std::fabs(n[d]) * std::fabs(w[d]) / 2.0;
        double m[3];
        for (int d = 0; d < 3; ++d) m[d] = 2.0 * std::fabs(xx(i, d + 1) - 0.5) / w[d];
        const double r = sh.exp < 10.0
                             ? std::pow(std::pow(m[0], sh.exp) + std::pow(m[1], sh.exp) + std::pow(m[2], sh.exp),
                                        1.0 / sh.exp)
                             : std::max({m[0], m[1], m[2]});
        ok(i) = true;
        want[i - 1] = r < 1.0;
      }
      geometry_refine(xx, ok, nvector, 3);
      for (int i = 1; i <= nvector; ++i) mismatches += ok(i) != want[i - 1];
    }
    EXPECT_EQ(mismatches, 0) << "exp " << sh.exp << " a " << sh.a << " b " << sh.b;
  }
}

TEST_F(PoissonRefine, Branches) {
  auto& a = amr_commons;
  auto& p = amr_parameters;
  auto& rp = refine_parameters;
  a.cpu_map2.resize(8);
  const int marks[4] = {1, 0, 2, 1};
  for (int i = 1; i <= 4; ++i) a.cpu_map2(i) = marks[i - 1];
  // A gas state over eight cells: density in column 1, the zoom variable in
  // column 2; the start-up enters the gas criteria with the gas arrays.
  a.ncoarse = 8;
  p.ngridmax = 0;
  create_hydro_arrays();
  connect_gas();
  Array2<double>& uold = hydro_commons.uold;
  const double rho[4] = {256.0, 255.9, 2.0, 1.0};
  const double var[4] = {0.0, 1.0, 1.1, 0.5};
  for (int i = 1; i <= 4; ++i) {
    uold(i, 1) = rho[i - 1];
    uold(i, 2) = var[i - 1];
  }

  VecInt cells{};
  for (int i = 1; i <= 4; ++i) cells(i) = i;
  auto run = [&](bool preset_last) {
    VecBool ok{};
    for (int i = 1; i <= 4; ++i) ok(i) = false;
    ok(4) = preset_last;
    poisson_refine(cells, ok, 4, 2);
    return std::array<bool, 4>{ok(1), ok(2), ok(3), ok(4)};
  };
  using R = std::array<bool, 4>;

  p.poisson = true;
  a.init = false;
  rp.ivar_refine = 1;  // ignored outside the initial build
  EXPECT_EQ(run(false), (R{true, false, false, true})) << "deposit marks";
  a.init = true;
  rp.ivar_refine = 0;
  EXPECT_EQ(run(false), (R{true, false, false, true})) << "refinement map";
  rp.ivar_refine = 2;
  rp.var_cut_refine = 0.5;  // ratios 0, 1/255.9, 0.55, 0.5
  EXPECT_EQ(run(false), (R{false, false, true, false})) << "zoom variable";
  EXPECT_EQ(run(true), (R{false, false, true, true})) << "only false entries change";
  rp.ivar_refine = -1;
  rp.m_refine(2) = 0.0;
  EXPECT_EQ(run(false), (R{true, true, true, true})) << "m_refine 0 refines everything";
  rp.m_refine(2) = 1.0;
  EXPECT_EQ(run(false), (R{false, false, false, false})) << "any other threshold: nothing";

  // Gas mass criterion: level 2, scale 1, cell volume 1/64; threshold
  // m_refine * mass_sph / vol = 8 * 0.5 * 64 = 256.
  p.poisson = false;
  p.hydro = true;
  a.scale = 1.0;
  rp.m_refine(2) = 8.0;
  amr_commons.mass_sph = 0.5;
  EXPECT_EQ(run(false), (R{true, false, false, false})) << "gas mass";
  p.hydro = false;
  EXPECT_EQ(run(false), (R{false, false, false, false})) << "neither gravity nor gas";
}

// The gas criteria come only from the gas: without its entries a criterion on
// the gas state ends the run with a message instead of reading nothing.
TEST_F(PoissonRefine, GasCriteriaWithoutTheGasEndTheRun) {
  auto& p = amr_parameters;
  auto& rp = refine_parameters;
  amr_commons.cpu_map2.resize(8);
  set_log_process(true);
  VecInt cells{};
  cells(1) = 1;
  auto refine_one = [&] {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    VecBool ok{};
    poisson_refine(cells, ok, 1, 2);
  };
  const std::string message = "Error: refinement on the gas state needs the gas arrays \\(uold\\)";
  p.hydro = true;  // gas mass criterion
  rp.m_refine(2) = 1.0;
  EXPECT_EXIT(refine_one(), testing::ExitedWithCode(1), message);
  p.hydro = false;  // zoom variable of the initial build
  p.poisson = true;
  amr_commons.init = true;
  rp.ivar_refine = 2;
  EXPECT_EXIT(refine_one(), testing::ExitedWithCode(1), message);
}

// All criteria at their defaults add nothing; a region without the mass
// criterion adds nothing; m_refine 0 during the build flags every cell of
// the region and counts only new flags.
TEST_F(UserflagFine, MassCriterionInsideTheRegion) {
  amr_parameters.poisson = true;
  start(3, 4);
  build_uniform();
  auto& rp = refine_parameters;

  clear_level_flags(3);
  EXPECT_EQ(userflag_fine(3), 0);
  EXPECT_TRUE(flagged(3).empty());

  rp.r_refine(3) = 0.3;
  rp.x_refine(3) = rp.y_refine(3) = rp.z_refine(3) = 0.5;
  EXPECT_EQ(userflag_fine(3), 0);
  EXPECT_TRUE(flagged(3).empty());

  // Cell centres (i + 0.5)/8: inside the sphere of radius 0.15 around 0.5
  // are the 8 cells i, j, k in {3, 4} (distance sqrt(3)/16 = 0.108).
  rp.m_refine(3) = 0.0;
  const auto cells = own_cells(3);
  amr_commons.flag1(cells.at({3, 3, 3})) = 1;  // already flagged: not counted
  const std::int32_t nnew = userflag_fine(3);
  std::set<Coord> expect;
  for (int i = 3; i <= 4; ++i)
    for (int j = 3; j <= 4; ++j)
      for (int k = 3; k <= 4; ++k) expect.insert({i, j, k});
  EXPECT_EQ(flagged(3), expect);
  EXPECT_EQ(nnew, 7);

  // Without the region every cell.
  rp.r_refine(3) = -1.0;
  EXPECT_EQ(userflag_fine(3), 512 - 8);
  EXPECT_EQ(flagged(3).size(), 512u);
}

// Cosmology with cooling: levels deeper than nlevel_collapse + nlevelmax_part
// stay unflagged while 2^(2/3) * 0.5^nlevelmax / aexp > 0.5^l. With
// nlevelmax 5 and level 3 the bound is aexp = 0.049606.../0.125 = 0.39685.
TEST_F(UserflagFine, CosmologicalCapOnDeepLevels) {
  auto& p = amr_parameters;
  p.poisson = true;
  start(3, 5);
  build_uniform();
  p.cosmo = true;
  physics_parameters.cooling = true;
  refine_parameters.m_refine(3) = 0.0;
  p.nlevel_collapse = 1;
  init_commons.nlevelmax_part = 1;
  struct Case {
    double aexp;
    int collapse;
    std::size_t nflagged;
  };
  for (const Case t : {Case{0.396, 1, 0}, Case{0.397, 1, 512}, Case{0.1, 2, 512}}) {
    amr_commons.aexp = t.aexp;
    p.nlevel_collapse = t.collapse;  // 2 + 1 = level 3: not deeper, never capped
    clear_level_flags(3);
    userflag_fine(3);
    EXPECT_EQ(flagged(3).size(), t.nflagged) << t.aexp;
  }
}

// ---------------------------------------------------------------- smoothing

// An isolated flag on a uniform periodic level grows into its 3x3x3 block,
// across the periodic edge too.
TEST_F(SmoothFine, IsolatedFlagGrowsIntoItsBlock) {
  start(3, 4);
  build_uniform();
  clear_level_flags(3);
  for (const Coord c : {Coord{4, 5, 2}, Coord{0, 7, 0}}) {
    clear_level_flags(3);
    amr_commons.flag1(own_cells(3).at(c)) = 1;
    amr_commons.nflag = 0;
    smooth_fine(3);
    EXPECT_EQ(flagged(3), cube(c, 1, 8));
    EXPECT_EQ(amr_commons.nflag, 26);
    EXPECT_EQ(amr_commons.flag1(0), 0);
  }
}

// A flag at the edge of a level: absent neighbours neither count nor get
// flagged; the one grid of the level fills up.
TEST_F(SmoothFine, EdgeOfTheLevel) {
  start(2, 4);
  build_uniform();
  flag_exactly(2, {{1, 2, 3}});
  refine();
  ASSERT_EQ(amr_commons.numbtot(1, 3), 1);
  const auto cells = own_cells(3);
  clear_level_flags(3);
  amr_commons.flag1(cells.at({2, 4, 6})) = 1;  // child 1 of the grid
  amr_commons.nflag = 0;
  smooth_fine(3);
  std::set<Coord> all;
  for (const auto& [c, cell] : cells) all.insert(c);
  EXPECT_EQ(flagged(3), all);
  EXPECT_EQ(amr_commons.nflag, 7);
  EXPECT_EQ(amr_commons.flag1(0), 0);
}

// The flags of flag_fine with the criteria flagging one cell: nexpand extra
// smoothings after the one before the criteria.
TEST_F(FlagFine, NexpandWidensTheCriteriaFlags) {
  amr_parameters.poisson = true;
  start(3, 4);
  build_uniform();
  auto& rp = refine_parameters;
  rp.m_refine(3) = 0.0;
  rp.r_refine(3) = 0.05;
  rp.x_refine(3) = rp.y_refine(3) = rp.z_refine(3) = 3.5 / 8;  // the centre of cell (3, 3, 3)
  for (const auto& [nexpand, side] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{2, 2}, std::pair{-1, 0}}) {
    amr_parameters.nexpand(3) = nexpand;
    flag_fine(3, 2);
    const auto expect = cube({3, 3, 3}, side, 8);
    EXPECT_EQ(flagged(3), expect) << nexpand;
    EXPECT_EQ(amr_commons.nflag, static_cast<int>(expect.size())) << nexpand;
  }
}

// The trace of a whole-mesh flag pass with verbose: levelmin 2 takes every
// step (the criteria flag all 64 cells), level 1 below it only the first.
TEST_F(FlagFine, VerboseTrace) {
  amr_parameters.poisson = true;
  start(2, 3);
  build_uniform();
  refine_parameters.m_refine(2) = 0.0;
  amr_parameters.verbose = true;
  testing::internal::CaptureStdout();
  flag();
  const std::string out = testing::internal::GetCapturedStdout();
  // The ghost exchanges log their own lines.
  std::string mine;
  std::size_t pos = 0;
  while (pos < out.size()) {
    const std::size_t end = out.find('\n', pos);
    const std::string line = out.substr(pos, end - pos + 1);
    if (line.find("make_virtual") == std::string::npos) mine += line;
    pos = end + 1;
  }
  // Level 2 (8 grids, 64 cells, none refined): nothing to keep (step 1) or
  // smooth (step 2); the mass criterion at m_refine 0 flags all 64 (step 3)
  // and leaves nothing to expand (step 4). Level 1, below levelmin: the 8
  // cells of its one grid. The coarse level: its one cell.
  EXPECT_EQ(mine,
            " Entering flag\n"
            "   Entering flag_fine for level  2\n"
            "   ==> end step 1           0\n"
            "   ==> end step 2           0\n"
            "   ==> end step 3          64\n"
            "   ==> end step 4          64\n"
            "   ==> Flag     64 cells\n"
            "   Entering flag_fine for level  1\n"
            "   ==> end step 1           8\n"
            "   Entering flag_coarse\n"
            "   ==> Flag      1 cells\n"
            " Complete flag\n");
}

// ---------------------------------------------------------------- init_flag

// Below levelmin every cell; at levelmin a refined cell keeps its flag only
// when its child grid is refined or flagged; with balance the flags are the
// refinement.
TEST_F(InitFlag, KeptRefinementAndBalance) {
  start(2, 4);
  build_uniform();
  // Level-3 grids in the 27 level-2 cells around Q; P's child grid holds a
  // flagged cell, Q's a refined one (a level-4 grid in level-3 cell
  // (4, 4, 4)); the other 25 child grids hold neither.
  const Coord P{1, 1, 1}, Q{2, 2, 2};
  const std::set<Coord> refined = cube(Q, 1, 4);
  flag_exactly(2, refined);
  refine();
  ASSERT_EQ(amr_commons.numbtot(1, 3), 27);
  flag_exactly(3, {{4, 4, 4}});
  refine();
  ASSERT_EQ(amr_commons.numbtot(1, 4), 1);
  clear_level_flags(3);
  amr_commons.flag1(own_cells(3).at({2, 3, 2})) = 1;

  init_flag(2);
  EXPECT_EQ(flagged(2), (std::set<Coord>{P, Q}));
  EXPECT_EQ(amr_commons.nflag, 2);

  init_flag(1);
  EXPECT_EQ(flagged(1).size(), 8u);
  EXPECT_EQ(amr_commons.nflag, 8);

  // While balancing the flags are the refinement, and flag_fine stops there:
  // no smoothing.
  amr_commons.balance = true;
  init_flag(2);
  EXPECT_EQ(flagged(2), refined);
  EXPECT_EQ(amr_commons.nflag, 27);
  flag_fine(2, 2);
  EXPECT_EQ(flagged(2), refined);
  EXPECT_EQ(amr_commons.nflag, 27);
}

// ---------------------------------------------------------------- nesting

// Level-3 grids in a 3x3x3 block of level-2 cells around P = (1, 1, 1) and
// in Q = (3, 3, 3): only P's father cube is wholly refined, so in the first
// of three sub-steps every other grid loses its flags.
TEST_F(EnsureRefRules, FlagsNeedAFullyRefinedFatherCube) {
  auto& p = amr_parameters;
  p.poisson = true;
  start(2, 4);
  build_uniform();
  std::set<Coord> parents = cube({1, 1, 1}, 1, 4);
  parents.insert({3, 3, 3});
  flag_exactly(2, parents);
  refine();
  ASSERT_EQ(amr_commons.numbtot(1, 3), 28);
  refine_parameters.m_refine(3) = 0.0;  // every level-3 cell meets the criteria

  std::set<Coord> children_of_p;
  for (int i = 2; i <= 3; ++i)
    for (int j = 2; j <= 3; ++j)
      for (int k = 2; k <= 3; ++k) children_of_p.insert({i, j, k});
  struct Case {
    int icount, nsubcycle;
    bool nested;
  };
  for (const Case t : {Case{2, 2, false}, Case{1, 2, true}, Case{1, 1, false}, Case{2, 3, true}}) {
    p.nsubcycle(2) = t.nsubcycle;
    flag_fine(3, t.icount);
    if (t.nested) {
      EXPECT_EQ(flagged(3), children_of_p) << t.icount << " " << t.nsubcycle;
    } else {
      EXPECT_EQ(flagged(3).size(), 28u * 8) << t.icount << " " << t.nsubcycle;
    }
  }
}

// ---------------------------------------------------------------- count_nbors2

TEST_F(CountNbors2, ThresholdOnFlag2OfFaceNeighbours) {
  start(3, 4);
  build_uniform();
  const auto cells = own_cells(3);
  for (const auto& [c, cell] : cells) amr_commons.flag2(cell) = 0;
  // (4, 4, 4) has face neighbours (3, 4, 4) and (4, 5, 4) authorised.
  amr_commons.flag2(cells.at({3, 4, 4})) = 1;
  amr_commons.flag2(cells.at({4, 5, 4})) = 1;
  const std::int32_t target = cells.at({4, 4, 4});
  const std::int32_t g = (target - amr_commons.ncoarse - 1) % amr_parameters.ngridmax + 1;
  const int ind = (target - amr_commons.ncoarse - 1) / amr_parameters.ngridmax + 1;
  VecInt grids{};
  grids(1) = g;
  VecNbor igridn;
  getnborgrids(grids, igridn, 1);
  for (const auto& [threshold, expect] : {std::pair{1, 1}, std::pair{2, 1}, std::pair{3, 0}}) {
    amr_commons.flag1(target) = 0;
    count_nbors2(igridn, ind, threshold, 1);
    EXPECT_EQ(amr_commons.flag1(target), expect) << threshold;
  }
  // Nothing is cleared.
  amr_commons.flag1(target) = 1;
  count_nbors2(igridn, ind, 3, 1);
  EXPECT_EQ(amr_commons.flag1(target), 1);
}

// ---------------------------------------------------------------- flag2 borrowing

// A borrower may nest its own guards; a release, early or at the end of the
// scope, hands flag2 back to whoever held it before, so the next borrower
// gets it. A mesh pass takes and returns it on its own.
TEST_F(Flag2Borrowing, ReleaseLetsTheNextBorrowerIn) {
  start(1, 2);
  const Flag2Owner& holder = amr_commons.flag2_owner;
  {
    Flag2Borrow outer(Flag2Owner::Refine);
    EXPECT_EQ(holder, Flag2Owner::Refine);
    {
      Flag2Borrow inner(Flag2Owner::Refine);
      authorize_coarse();
      EXPECT_EQ(holder, Flag2Owner::Refine);
    }
    EXPECT_EQ(holder, Flag2Owner::Refine);
    outer.release();
    EXPECT_EQ(holder, Flag2Owner::None);
    Flag2Borrow next(Flag2Owner::ClumpLabels);
    EXPECT_EQ(holder, Flag2Owner::ClumpLabels);
    outer.release();  // a second release changes nothing
    EXPECT_EQ(holder, Flag2Owner::ClumpLabels);
  }
  EXPECT_EQ(holder, Flag2Owner::None);
  authorize_coarse();
  EXPECT_EQ(holder, Flag2Owner::None);
}

// A borrowing by another owner while flag2 is held ends the run with a
// message naming both, whether it is a guard of its own or a mesh pass.
TEST_F(Flag2BorrowDeathTest, OtherBorrowerWhileHeldAborts) {
#ifdef KORVEL_CHECK_BOUNDS
  start(1, 2);
  // The message goes to the log (standard output); the matcher reads stderr.
  EXPECT_DEATH(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        Flag2Borrow labels(Flag2Owner::ClumpLabels);
        Flag2Borrow balance(Flag2Owner::Balance);
      },
      "flag2 borrowed for load balance while held for clump labels");
  EXPECT_DEATH(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        Flag2Borrow labels(Flag2Owner::ClumpLabels);
        authorize_coarse();
      },
      "flag2 borrowed for refinement authorisation while held for clump labels");
#else
  GTEST_SKIP() << "borrowing conflicts are checked in builds with KORVEL_CHECK_BOUNDS";
#endif
}

// ---------------------------------------------------------------- boundaries

namespace {

// Reads boundary settings from a namelist, as a run does; the coarse grid
// grows by the boundary layers.
void read_boundaries(const std::string& group) {
  const fs::path file = testsupport::test_dir() / "params.nml";
  std::ofstream(file) << "&init_params /\n&refine_params /\n" << group << "\n";
  bool ok = true;
  testing::internal::CaptureStdout();
  read_hydro_params(nml::NamelistFile(file.string()), ok);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);
}

// Opposite x faces: low-x reflexive (region 1), high-x zero gradient (region 2).
void two_x_faces() {
  read_boundaries("&boundary_params nboundary=2 bound_type=1,2 ibound_min=-1,1 ibound_max=-1,1 /");
}

std::vector<std::int32_t> region_grids(int b, int l) {
  std::vector<std::int32_t> v;
  for (std::int32_t g = amr_commons.headb(b, l); g != 0; g = amr_commons.next(g)) v.push_back(g);
  return v;
}

}  // namespace

// The written reference-cell table of every region code.
TEST_F(BoundaryRegions, ReferenceCellTable) {
  const std::map<int, std::array<int, 8>> table = {
      {1, {2, 1, 4, 3, 6, 5, 8, 7}},  {2, {2, 1, 4, 3, 6, 5, 8, 7}},  {3, {3, 4, 1, 2, 7, 8, 5, 6}},
      {4, {3, 4, 1, 2, 7, 8, 5, 6}},  {5, {5, 6, 7, 8, 1, 2, 3, 4}},  {6, {5, 6, 7, 8, 1, 2, 3, 4}},
      {11, {1, 1, 3, 3, 5, 5, 7, 7}}, {12, {2, 2, 4, 4, 6, 6, 8, 8}}, {13, {1, 2, 1, 2, 5, 6, 5, 6}},
      {14, {3, 4, 3, 4, 7, 8, 7, 8}}, {15, {1, 2, 3, 4, 1, 2, 3, 4}}, {16, {5, 6, 7, 8, 5, 6, 7, 8}},
  };
  for (const auto& [type, ref] : table) {
    // Zero gradient and imposed regions share their reference cells.
    const std::vector<int> codes = type > 10 ? std::vector<int>{type, type + 10} : std::vector<int>{type};
    for (const int t : codes)
      for (int ind = 1; ind <= 8; ++ind) EXPECT_EQ(boundary_ind_ref(t, ind), ref[ind - 1]) << t << " " << ind;
  }
  const int inbor[6] = {2, 1, 4, 3, 6, 5};
  for (int d = 1; d <= 6; ++d) {
    EXPECT_EQ(boundary_inbor(boundary_face(d)), inbor[d - 1]);
    EXPECT_EQ(boundary_inbor(boundary_face(20 + d)), inbor[d - 1]);
  }
}

// Without regions the operations change nothing, and make_boundary_flag and
// init_boundary_fine on the finest or an empty level log nothing.
TEST_F(BoundaryRegions, NoRegionsChangeNothing) {
  start(1, 3);
  build_uniform();
  amr_parameters.verbose = true;
  auto& a = amr_commons;
  a.flag1(1) = 0;
  for (const auto& [c, cell] : own_cells(1)) a.flag2(cell) = 1;
  testing::internal::CaptureStdout();
  make_boundary_flag(1);
  make_boundary_coarse();
  init_boundary_fine(3);  // finest level
  init_boundary_fine(2);  // empty level
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "   Entering make_boundary_coarse\n");
  EXPECT_EQ(a.flag1(1), 0);
  for (const auto& [c, cell] : own_cells(1)) EXPECT_EQ(a.flag2(cell), 1);
}

// nx = 3 with regions on both x faces: only the middle coarse cell is
// flagged, and the boundary copy gives both layers its flag.
TEST_F(BoundaryRegions, CoarseLayersFollowTheMiddleCell) {
  two_x_faces();
  const auto& p = amr_parameters;
  ASSERT_EQ(p.nx, 3);
  ASSERT_EQ(p.icoarse_min, 1);
  ASSERT_EQ(p.icoarse_max, 1);
  start(1, 2);
  auto& a = amr_commons;
  boundary_parameters.simple_boundary = false;  // the flags before the copy
  flag_coarse();
  EXPECT_EQ((std::array{a.flag1(1), a.flag1(2), a.flag1(3)}), (std::array{0, 1, 0}));
  boundary_parameters.simple_boundary = true;
  flag_coarse();
  EXPECT_EQ((std::array{a.flag1(1), a.flag1(2), a.flag1(3)}), (std::array{1, 1, 1}));
  a.flag1(2) = 0;
  make_boundary_coarse();
  EXPECT_EQ((std::array{a.flag1(1), a.flag1(2), a.flag1(3)}), (std::array{0, 0, 0}));
}

// Boundary grid children take the flags of the written reference cells; a
// boundary grid whose interior neighbour cell has no child grid takes none.
TEST_F(BoundaryRegions, BoundaryFlagsFromReferenceCells) {
  two_x_faces();
  start(1, 3);
  build_uniform();
  auto& a = amr_commons;
  auto& bp = boundary_parameters;
  ASSERT_EQ(region_grids(1, 1).size(), 1u);
  ASSERT_EQ(region_grids(2, 1).size(), 1u);
  const std::int32_t interior = a.son(2);
  const std::int32_t low = region_grids(1, 1)[0], high = region_grids(2, 1)[0];
  const int pattern[8] = {1, 0, 0, 1, 0, 1, 1, 0};
  for (int ind = 1; ind <= 8; ++ind) a.flag1(cell_index(ind, interior)) = pattern[ind - 1];

  struct Case {
    int low_type, high_type;
    std::array<int, 8> low_ref, high_ref;
  };
  const Case cases[] = {
      {1, 12, {2, 1, 4, 3, 6, 5, 8, 7}, {2, 2, 4, 4, 6, 6, 8, 8}},
      {11, 2, {1, 1, 3, 3, 5, 5, 7, 7}, {2, 1, 4, 3, 6, 5, 8, 7}},
  };
  for (const auto& t : cases) {
    bp.boundary_type(1) = t.low_type;
    bp.boundary_type(2) = t.high_type;
    make_boundary_flag(1);
    for (int ind = 1; ind <= 8; ++ind) {
      EXPECT_EQ(a.flag1(cell_index(ind, low)), pattern[t.low_ref[ind - 1] - 1]) << t.low_type << " " << ind;
      EXPECT_EQ(a.flag1(cell_index(ind, high)), pattern[t.high_ref[ind - 1] - 1]) << t.high_type << " " << ind;
    }
  }

  // The interior neighbour unrefined: no flags.
  a.son(2) = 0;
  make_boundary_flag(1);
  a.son(2) = interior;
  for (int ind = 1; ind <= 8; ++ind) {
    EXPECT_EQ(a.flag1(cell_index(ind, low)), 0);
    EXPECT_EQ(a.flag1(cell_index(ind, high)), 0);
  }
}

// The authorisation reaches the boundary cells that touch an authorised
// interior cell; the outer layer has one authorised neighbour at most and
// stays out; flag2(0) ends 0.
TEST_F(BoundaryRegions, AuthorisationOfBoundaryCells) {
  two_x_faces();
  start(1, 3);
  build_uniform();
  auto& a = amr_commons;
  const std::int32_t interior = a.son(2);
  const std::int32_t low = region_grids(1, 1)[0], high = region_grids(2, 1)[0];
  for (int on : {1, 0}) {
    for (int ind = 1; ind <= 8; ++ind) {
      a.flag2(cell_index(ind, interior)) = on;
      a.flag2(cell_index(ind, low)) = 7;
      a.flag2(cell_index(ind, high)) = 7;
    }
    a.flag2(0) = 5;
    init_boundary_fine(1);
    for (int ind = 1; ind <= 8; ++ind) {
      const int xbit = bit(ind, 0);
      EXPECT_EQ(a.flag2(cell_index(ind, low)), on * xbit) << ind;        // +x side touches the box
      EXPECT_EQ(a.flag2(cell_index(ind, high)), on * (1 - xbit)) << ind;  // -x side touches it
    }
    EXPECT_EQ(a.flag2(0), 0);
  }
}

// A built mesh with both x faces and a refinement region against the low-x
// face: every level's boundary grids are the mirror images, across the
// face, of the interior grids touching it, and own no cell.
TEST_F(BoundaryRegions, BoundaryGridsMirrorTheInteriorAtTheFace) {
  two_x_faces();
  auto& p = amr_parameters;
  auto& rp = refine_parameters;
  p.poisson = true;
  start(2, 5);
  for (int l = 2; l <= 4; ++l) {
    rp.m_refine(l) = 0.0;
    rp.r_refine(l) = std::ldexp(0.8, 2 - l);  // 0.8, 0.4, 0.2
    rp.x_refine(l) = 0.05;
    rp.y_refine(l) = 0.4;
    rp.z_refine(l) = 0.5;
  }
  build_uniform();
  for (int l = p.levelmin + 1; l <= p.nlevelmax; ++l) {
    flag();
    refine();
  }
  auto& a = amr_commons;
  ASSERT_GT(a.numbtot(1, 5), 0);
  for (int l = 1; l <= p.nlevelmax; ++l) {
    const double half = std::ldexp(1.0, -l);  // half the grid side
    for (int b = 1; b <= 2; ++b) {
      const double face = b == 1 ? p.icoarse_min : p.icoarse_max + 1;
      const double touching = b == 1 ? face + half : face - half;
      std::set<std::array<double, 3>> expect, got;
      for (std::int32_t g = a.headl(1, l); g != 0; g = a.next(g))
        if (a.xg(g, 1) == touching) expect.insert({2 * face - a.xg(g, 1), a.xg(g, 2), a.xg(g, 3)});
      const auto grids = region_grids(b, l);
      for (const std::int32_t g : grids) {
        got.insert({a.xg(g, 1), a.xg(g, 2), a.xg(g, 3)});
        for (int ind = 1; ind <= 8; ++ind) EXPECT_EQ(a.cpu_map(cell_index(ind, g)), 0);
        EXPECT_EQ(a.cpu_map(a.father(g)), 0);
      }
      EXPECT_EQ(got, expect) << "level " << l << " region " << b;
      EXPECT_EQ(a.numbb(b, l), static_cast<std::int32_t>(grids.size()));
      if (b == 1) {
        EXPECT_FALSE(expect.empty()) << "level " << l;
      }
    }
  }
  // The refinement hugs the low-x face only.
  EXPECT_LT(region_grids(2, 5).size(), region_grids(1, 5).size());
}
