// The relativistic restart file: its record layout, the restart read that
// brings back the ten potentials of every listed cell and the per-level
// extrapolation switch, a snapshot without the file, and the refusal of a
// damaged or foreign file. Whole runs restarted from it:
// tests/runs/gr_restart.sh.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "control/connect_subsystems.hpp"
#include "control/records.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/gr_restart_file.hpp"
#include "poisson/init_poisson.hpp"
#include "support/cell_file_mesh.hpp"
#include "support/named_pipe.hpp"
#include "support/scratch_dir.hpp"
#include "util/log.hpp"

namespace fs = std::filesystem;

namespace korvel {
namespace {

using namespace celltest;

// The gravity file's hand-made mesh, in a relativistic run.
void build_gr_mesh() {
  build_mesh();
  amr_parameters.gr = true;
}

double val(int col, int cell) { return col * 1000.0 + cell + 0.25; }
const std::vector<std::int32_t> kSet = {1, 0, 1};  // gr_pot_old_set of levels 1..3

void patch_i4(const fs::path& p, std::size_t offset, std::int32_t v) {
  std::fstream io(p, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(static_cast<std::streamoff>(offset));
  io.write(reinterpret_cast<const char*>(&v), 4);
}

// The process's messages go to standard output; a death test matches
// standard error, so the child sends both to the same place.
#define EXPECT_RUN_ABORTS(statement, regex)    \
  EXPECT_EXIT(                                 \
      {                                        \
        ::dup2(STDERR_FILENO, STDOUT_FILENO);  \
        statement;                             \
      },                                       \
      testing::ExitedWithCode(1), regex)

class GrRestartFile : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories("output_00007"); }

  // A run's relativistic state, written as snapshot 7.
  void write_snapshot() {
    fresh_state(0);
    auto& g = gr_commons;
    for (int c = 1; c <= kNcoarse + 8 * kNgridmax; ++c)
      for (int k = 1; k <= 10; ++k) g.gr_pot(c, k) = val(k, c);
    for (int l = 1; l <= kNlevelmax; ++l) g.gr_pot_old_set(l) = kSet[l - 1];
    backup_gr_pot("output_00007/grpot_00007.out  ");  // trailing blanks are dropped
  }
  // The start of a run restarted from snapshot 7 (nrestart 0: nothing read).
  void fresh_state(int nrestart) {
    reset_records();
    clear_cell_fields();
    set_log_process(true);
    build_gr_mesh();
    // Grid g centred at (g + 0.25, g + 0.5, g + 0.75): cell 1 of a level-1
    // grid (cell size 0.5) at (g, g + 0.25, g + 0.5).
    amr_commons.xg.resize(kNgridmax, 3);
    for (int g = 1; g <= kNgridmax; ++g)
      for (int d = 1; d <= 3; ++d) amr_commons.xg(g, d) = g + 0.25 * d;
    amr_parameters.nrestart = nrestart;
    create_gravity_arrays();
    connect_gravity();
  }
  void restart() {
    fresh_state(7);
    read_gr_pot_file();
  }

  fs::path file() const { return dir_.path() / "output_00007" / "grpot_00007.out00001"; }
  testsupport::ScratchDir dir_;
};

// The records, decoded by hand: header, switches, then per level and list
// the level and count and, for a non-empty list, ten columns per child.
TEST_F(GrRestartFile, RecordLayout) {
  write_snapshot();
  ASSERT_FALSE(fs::exists(file().string() + ".tmp"));
  std::vector<unsigned char> want;
  auto record = [&](const void* data, std::uint32_t len) {
    const auto* b = static_cast<const unsigned char*>(data);
    const auto* m = reinterpret_cast<const unsigned char*>(&len);
    want.insert(want.end(), m, m + 4);
    want.insert(want.end(), b, b + len);
    want.insert(want.end(), m, m + 4);
  };
  auto i4 = [&](std::int32_t v) { record(&v, 4); };
  for (std::int32_t v : {2, 3, 1, 10}) i4(v);
  record(kSet.data(), 12);
  for (int l = 1; l <= kNlevelmax; ++l)
    for (const auto& grids : kLists[l - 1]) {
      i4(l);
      i4(static_cast<std::int32_t>(grids.size()));
      if (grids.empty()) continue;
      for (int ind = 1; ind <= 8; ++ind)
        for (int k = 1; k <= 10; ++k) {
          std::vector<double> v;
          for (int g : grids) v.push_back(val(k, cell_of(ind, g)));
          record(v.data(), static_cast<std::uint32_t>(8 * v.size()));
        }
    }
  EXPECT_EQ(bytes_of(file()), want);
}

// The restart brings back the ten potentials of every listed cell (own,
// ghost and boundary grids) and the switches; other cells stay 0.
TEST_F(GrRestartFile, RestartRestoresPotentialsAndSwitches) {
  write_snapshot();
  restart();
  const auto& g = gr_commons;
  std::vector<bool> listed(kNcoarse + 8 * kNgridmax + 1, false);
  for (const auto& level : kLists)
    for (const auto& grids : level)
      for (int id : grids)
        for (int ind = 1; ind <= 8; ++ind) listed[cell_of(ind, id)] = true;
  for (int c = 1; c <= kNcoarse + 8 * kNgridmax; ++c)
    for (int k = 1; k <= 10; ++k)
      ASSERT_EQ(g.gr_pot(c, k), listed[c] ? val(k, c) : 0.0) << "cell " << c << " column " << k;
  for (int l = 1; l <= kNlevelmax; ++l) EXPECT_EQ(g.gr_pot_old_set(l), kSet[l - 1]) << "level " << l;
  // Written again, the restored state gives the same file.
  const auto first = bytes_of(file());
  backup_gr_pot("output_00007/grpot_00007.out");
  EXPECT_EQ(bytes_of(file()), first);
}

// A snapshot of an earlier version has no such file: the state stays zero
// and the log says so.
TEST_F(GrRestartFile, SnapshotWithoutTheFile) {
  testing::internal::CaptureStdout();
  restart();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " No relativistic restart file in output_00007: the relativistic solves start from zero potentials\n");
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(gr_commons.gr_pot(cell_of(2, 3), k), 0.0);
  EXPECT_EQ(gr_commons.gr_pot_old_set(1), 0);
}

// Damaged or foreign files end the run with a message naming the file.
// Offsets: header record k (12 bytes each) has its payload at 12 (k - 1) + 4;
// the switch record of 3 levels spans bytes 48 to 68; the first list starts
// at 68 with its level and count records, then 32-byte records of its 3 grids.
TEST_F(GrRestartFile, DamagedFilesAreRefused) {
  const std::string named = "\n Found in file output_00007/grpot_00007\\.out00001 by process 1\n";
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string regex;
  };
  const fs::path f = file();
  const std::vector<Case> cases = {
      {"process count", [&] { patch_i4(f, 4, 3); },
       "File output_00007/grpot_00007\\.out00001 is not compatible\n Found   = +3  processes, +3  levels, +1  boundary "
       "regions, +10  columns\n Expected= +2  processes, at most +3  levels, +1  boundary regions, +10  columns" +
           named},
      {"more levels than the run", [&] { patch_i4(f, 16, 4); }, "Found   = +2  processes, +4  levels," },
      {"boundary regions", [&] { patch_i4(f, 28, 0); }, "Found   = +2  processes, +3  levels, +0  boundary"},
      {"column count", [&] { patch_i4(f, 40, 4); }, "boundary regions, +4  columns\n Expected=.* +10  columns" + named},
      {"switch not 0 or 1", [&] { patch_i4(f, 56, 7); },
       "File output_00007/grpot_00007\\.out00001 holds +7 for level +2 where 0 or 1 is expected" + named},
      {"length marker of the switch record", [&] { patch_i4(f, 48, 8); },
       "Error reading file output_00007/grpot_00007\\.out00001, record 5: .*" + named},
      {"grid count of a list", [&] { patch_i4(f, 68 + 12 + 4, 2); },
       "File output_00007/grpot_00007\\.out00001 is not compatible\n Found   = +2  for level +1\n Expected= +3  for "
       "level +1" + named},
      {"cut inside a list", [&] { fs::resize_file(f, 68 + 24 + 5 * 32 + 10); },
       "Error reading file output_00007/grpot_00007\\.out00001, record 13: .*" + named},
      {"data past the last list",
       [&] {
         std::ofstream(f, std::ios::binary | std::ios::app).write("\4\0\0\0\1\0\0\0\4\0\0\0", 12);
       },
       "File output_00007/grpot_00007\\.out00001 holds data past its last grid list" + named},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_snapshot();
    c.damage();
    EXPECT_RUN_ABORTS(restart(), c.regex);
  }
}

// A potential that no run holds (not finite, or beyond 1e20 in magnitude) is
// refused naming the file, the cell and the value. The first list of level 1
// holds grids 3, 1, 7; the record of child 1 and potential k has its payload
// at 68 + 24 + 32 (k - 1) + 4.
TEST_F(GrRestartFile, PotentialsNoRunHoldsAreRefused) {
  const struct {
    int column, grid_slot;
    double value;
    std::string says;
  } cases[] = {
      {1, 0, std::nan(""), "Cell 1 of a grid of level 1 centred at \\(3.00000E\\+00, 3.25000E\\+00, "
                           "3.50000E\\+00\\): potential vx NaN should be finite"},
      {5, 1, HUGE_VAL, "Cell 1 of a grid of level 1 centred at \\(1.00000E\\+00, 1.25000E\\+00, "
                       "1.50000E\\+00\\): potential psi Infinity should be finite"},
      {6, 2, -HUGE_VAL, "centred at \\(7.00000E\\+00, .*\\): potential xi -Infinity should be finite"},
      {10, 0, 1e300, "potential w 1.00000\\+300 should be finite"},  // three exponent digits: no E
      {2, 0, -2e20, "potential vy -2.00000E\\+20 should be finite"},
  };
  const std::string tail =
      " and at most 1.00000E\\+20 in magnitude\n Found in file output_00007/grpot_00007\\.out00001 by process 1\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    write_snapshot();
    {
      std::fstream io(file(), std::ios::binary | std::ios::in | std::ios::out);
      io.seekp(68 + 24 + 32 * (c.column - 1) + 4 + 8 * c.grid_slot);
      io.write(reinterpret_cast<const char*>(&c.value), 8);
    }
    EXPECT_RUN_ABORTS(restart(), c.says + tail);
  }
  // Values at the bound are a run's own.
  write_snapshot();
  {
    const double at_bound[2] = {1e20, -1e20};
    std::fstream io(file(), std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(68 + 24 + 4);
    io.write(reinterpret_cast<const char*>(at_bound), 16);
  }
  restart();
  EXPECT_EQ(gr_commons.gr_pot(cell_of(1, 3), 1), 1e20);
  EXPECT_EQ(gr_commons.gr_pot(cell_of(1, 1), 1), -1e20);
}

// A named pipe in place of the file is refused at once, naming it: reading
// it would wait for a writer.
TEST_F(GrRestartFile, NamedPipeInPlaceOfTheFileIsRefused) {
  testsupport::NamedPipe pipe(file().string());
  EXPECT_RUN_ABORTS(restart(),
                    "Error reading file output_00007/grpot_00007\\.out00001, record 0: not a regular file\n Found "
                    "in file output_00007/grpot_00007\\.out00001 by process 1\n");
}

}  // namespace
}  // namespace korvel
