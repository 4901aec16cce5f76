// Refinement maps that cannot be used: a missing file, and a map whose cube
// does not cover every cell of the level (on either side), end the run with a
// message that says why. The mesh is built from a level-3 map first; cubes are
// written here record by record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "control/records.hpp"
#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "amr/init_amr.hpp"
#include "amr/init_file.hpp"
#include "control/init_refine.hpp"
#include "amr/init_parameters.hpp"
#include "amr/init_refmap.hpp"
#include "amr/refine_parameters.hpp"
#include "control/init_time.hpp"
#include "util/log.hpp"
#include "support/scratch_dir.hpp"

namespace fs = std::filesystem;

namespace korvel {
namespace {

using Coord = std::array<int, 3>;

std::string re(const std::string& s) {
  std::string r;
  for (char ch : s) {
    if (std::string_view(".[]{}()\\*+?^$|").find(ch) != std::string_view::npos) r += '\\';
    r += ch;
  }
  return r;
}

void put_record(std::FILE* f, const void* data, std::uint32_t bytes) {
  std::fwrite(&bytes, 4, 1, f);
  std::fwrite(data, 1, bytes, f);
  std::fwrite(&bytes, 4, 1, f);
}

// A cube of level l with n cells per axis starting at lattice cell off:
// cell size 4/2^l, offsets off times the cell size; with planes, value 1 in
// the lattice box lo..hi and 0 elsewhere.
void write_cube(const fs::path& path, int l, Coord n, Coord off, bool planes, Coord lo = {}, Coord hi = {}) {
  fs::create_directories(path.parent_path());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const float dx = std::ldexp(4.0f, -l);
  unsigned char hd[44];
  std::memcpy(hd, n.data(), 12);
  const float r[8] = {dx, off[0] * dx, off[1] * dx, off[2] * dx, 1.0f, 1.0f, 0.0f, 100.0f};
  std::memcpy(hd + 12, r, 32);
  put_record(f, hd, 44);
  if (planes) {
    std::vector<float> v(static_cast<std::size_t>(n[0]) * n[1]);
    for (int k = 0; k < n[2]; ++k) {
      for (int j = 0; j < n[1]; ++j)
        for (int i = 0; i < n[0]; ++i) {
          const Coord c{i + off[0], j + off[1], k + off[2]};
          bool in = true;
          for (int d = 0; d < 3; ++d) in = in && c[d] >= lo[d] && c[d] <= hi[d];
          v[i + std::size_t(n[0]) * j] = in ? 1.0f : 0.0f;
        }
      put_record(f, v.data(), static_cast<std::uint32_t>(4 * v.size()));
    }
  }
  std::fclose(f);
}

class RefmapErrors : public testing::Test {
 protected:
  void SetUp() override { dir_ = testsupport::test_dir(); }

  fs::path level_dir(int l) const { return dir_ / ("lev" + std::to_string(l)); }

  // Levels 1 to 3 uniform and level 4 in the level-3 cells 2..4 along every
  // axis (level-4 cells 4..9), from a level-3 map without smoothing. The
  // level-4 cube has n cells from cell off; its map is written when asked.
  void build(Coord n4, Coord off4, bool map4) {
    reset_records();
    amr_commons.myid = 1;
    amr_commons.ncpu = 1;
    set_log_process(true);
    auto& p = amr_parameters;
    auto& ip = init_parameters;
    auto& rp = refine_parameters;
    p.levelmin = 3;
    p.nlevelmax = 5;
    p.ngridmax = 2000;
    p.poisson = true;
    p.nexpand(3) = 0;
    ip.filetype = "grafic";
    rp.ivar_refine = 0;
    rp.m_refine(3) = rp.m_refine(4) = 1.0;
    write_cube(level_dir(3) / "ic_d", 3, {8, 8, 8}, {0, 0, 0}, false);
    write_cube(level_dir(3) / "ic_refmap", 3, {8, 8, 8}, {0, 0, 0}, true, {2, 2, 2}, {4, 4, 4});
    write_cube(level_dir(4) / "ic_d", 4, n4, off4, false);
    if (map4) write_cube(level_dir(4) / "ic_refmap", 4, n4, off4, true, {6, 6, 6}, {7, 7, 7});
    ip.initfile(3) = level_dir(3).string();
    ip.initfile(4) = level_dir(4).string();
    init_amr();
    testing::internal::CaptureStdout();
    init_time();
    init_refine();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(amr_commons.numbtot(1, 4), 27);
    ASSERT_EQ(amr_commons.numbtot(1, 5), 0);
  }

  fs::path dir_;
};

// The cube of level 4 covering the level-4 cells 4..9 exactly: the map is
// read and marks the cells given.
TEST_F(RefmapErrors, CubeCoveringTheLevelIsRead) {
  build({6, 6, 6}, {4, 4, 4}, true);
  testing::internal::CaptureStdout();
  init_refmap_fine(4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " Reading file " + (level_dir(4) / "ic_refmap").string() + "\n");
  const auto& a = amr_commons;
  int ones = 0;
  for (std::int32_t g = a.headl(1, 4); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind) ones += a.cpu_map2(cell_index(ind, g));
  EXPECT_EQ(ones, 8);  // the level-4 cells 6..7 along every axis
}

TEST_F(RefmapErrors, MissingMapEndsTheRun) {
  build({6, 6, 6}, {4, 4, 4}, false);
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        init_refmap_fine(4);
      },
      testing::ExitedWithCode(1), re(" File " + level_dir(4).string() + "/ic_refmap not found\n"));
}

// Level-4 cells 4..9 against cubes one cell short on the high side along x,
// and on the low side along y (the cell left of the cube has a negative
// index, not index 1). The report gives the index ranges of the own cells
// and the cube size.
TEST_F(RefmapErrors, CellsOutsideTheCubeEndTheRun) {
  struct Case {
    const char* what;
    Coord n, off;
    const char* ranges;
  };
  const Case cases[] = {
      {"high x", {5, 6, 6}, {4, 4, 4}, " +1 +6\n +1 +6\n +1 +6\n +5 +6 +6\n"},
      {"low y", {6, 5, 6}, {4, 5, 4}, " +1 +6\n +0 +5\n +1 +6\n +6 +5 +6\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build(c.n, c.off, true);
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          init_refmap_fine(4);
        },
        testing::ExitedWithCode(1),
        std::string(" Some grid are outside initial conditions sub-volume\n for ilevel= +4\n") + c.ranges);
  }
}

}  // namespace
}  // namespace korvel
