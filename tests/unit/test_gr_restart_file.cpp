// The relativistic restart file: its record layout, the restart read that
// brings back the ten potentials of every listed cell and the per-level
// extrapolation switch, a snapshot without the file, and the refusal of a
// damaged or foreign file. Whole runs restarted from it:
// tests/runs/gr_restart.sh.
#include <gtest/gtest.h>

#include <unistd.h>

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
    amr_parameters.nrestart = nrestart;
    create_gravity_arrays();
    connect_gravity();
  }
  void restart() {
    fresh_state(7);
    read_gr_pot_file();
  }

  fs::path file() const { return scratch_.path() / "output_00007" / "grpot_00007.out00001"; }
  testsupport::ScratchDir scratch_;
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

}  // namespace
}  // namespace korvel
