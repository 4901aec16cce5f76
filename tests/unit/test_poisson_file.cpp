// Gravity arrays, what grid creation and destruction do with them (load
// balancing, defragmentation and ghost refreshes:
// tests/mpi/test_field_registry.cpp), and the gravity file: the exact
// record layout, the restart read and its refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control/connect_subsystems.hpp"
#include "control/records.hpp"
#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "hydro/hydro_parameters.hpp"
#include "poisson/backup_poisson.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/init_poisson.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "support/cell_file_mesh.hpp"
#include "support/scratch_dir.hpp"
#include "util/log.hpp"

namespace fs = std::filesystem;

namespace korvel {
namespace {

using namespace celltest;

// A distinct value for every field, column and cell.
double val(int field, int col, int cell) { return field * 10000.0 + col * 1000.0 + cell + 0.5; }

enum FieldId { kPhi = 1, kF, kRho, kPhiOld, kGrPot, kGrMat, kGrMat2 };

void fill_fields() {
  auto& pc = poisson_commons;
  auto& g = gr_commons;
  const int n = kNcoarse + 8 * kNgridmax;
  for (int c = 1; c <= n; ++c) {
    pc.phi(c, 1) = val(kPhi, 1, c);
    pc.rho(c, 1) = val(kRho, 1, c);
    pc.phi_old(c, 1) = val(kPhiOld, 1, c);
    for (int k = 1; k <= 3; ++k) pc.f(c, k) = val(kF, k, c);
    if (amr_parameters.gr) {
      for (int k = 1; k <= 10; ++k) g.gr_pot(c, k) = val(kGrPot, k, c);
      for (int k = 1; k <= 4; ++k) g.gr_mat(c, k) = val(kGrMat, k, c);
      for (int k = 1; k <= 4; ++k) g.gr_mat2(c, k) = val(kGrMat2, k, c);
    }
  }
}

// Starts the gravity state over, as a restarted run would find it.
void reset_gravity_state() {
  poisson_commons = {};
  gr_commons = {};
  clear_cell_fields();
}

using Record = std::vector<unsigned char>;

// Splits a file into record payloads, checking both markers of every record.
std::vector<Record> decode(const fs::path& p) {
  const auto b = bytes_of(p);
  std::vector<Record> out;
  std::size_t pos = 0;
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);  // little-endian host, as the file
    return v;
  };
  while (pos < b.size()) {
    EXPECT_LE(pos + 4, b.size());
    const std::uint32_t len = u32(pos);
    EXPECT_LE(pos + 8 + len, b.size());
    if (pos + 8 + len > b.size()) break;
    EXPECT_EQ(u32(pos + 4 + len), len) << "record " << out.size() + 1;
    out.emplace_back(b.begin() + pos + 4, b.begin() + pos + 4 + len);
    pos += 8 + len;
  }
  return out;
}

Record i4(std::int32_t v) {
  Record r(4);
  std::memcpy(r.data(), &v, 4);
  return r;
}
Record r8s(const std::vector<double>& v) {
  Record r(8 * v.size());
  std::memcpy(r.data(), v.data(), r.size());
  return r;
}

void patch_i4(const fs::path& p, std::size_t offset, std::int32_t v) {
  std::fstream io(p, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(static_cast<std::streamoff>(offset));
  io.write(reinterpret_cast<const char*>(&v), 4);
}

// Each test works in its scratch directory.
class GravityDir : public testing::Test {
 protected:
  void SetUp() override {
    reset_records();
    reset_gravity_state();
    fs::create_directories("output_00007");
  }

  // Creates the arrays, fills them and writes the snapshot's gravity file.
  void write_snapshot(bool gr) {
    reset_gravity_state();
    amr_parameters.nrestart = 0;
    build_mesh();
    amr_parameters.gr = gr;
    create_gravity_arrays();
    connect_gravity();
    init_poisson_gr();
    fill_fields();
    backup_poisson("output_00007/grav_00007.out");
  }
  // Starts the run over from that snapshot with the given gr setting.
  void restart(bool gr) {
    reset_gravity_state();
    amr_parameters.gr = gr;
    amr_parameters.nrestart = 7;
    create_gravity_arrays();
    connect_gravity();
    init_poisson_gr();
  }

  fs::path file() const { return scratch_.path() / "output_00007" / "grav_00007.out00001"; }

  testsupport::ScratchDir scratch_;
};

class GravityFile : public GravityDir, public testing::WithParamInterface<bool> {};

// Every record of the file, decoded independently: header, then per level and
// list the level and count records and, for a non-empty list, the field
// records of each child position in the fixed order.
TEST_P(GravityFile, RecordLayoutPerListAndChild) {
  const bool gr = GetParam();
  build_mesh();
  amr_parameters.gr = gr;
  create_gravity_arrays();
  connect_gravity();
  init_poisson_gr();
  fill_fields();
  backup_poisson("output_00007/grav_00007.out   ");  // trailing blanks are dropped
  ASSERT_TRUE(fs::exists(file()));
  EXPECT_FALSE(fs::exists(fs::path(file().string() + ".tmp")));

  const auto recs = decode(file());
  // 4 header records, 9 lists of 2 records, 6 non-empty lists of 8 children
  // times 4 (or 15 with gr) field records.
  ASSERT_EQ(recs.size(), gr ? 742u : 214u);

  std::vector<Record> want = {i4(2), i4(4), i4(3), i4(1)};
  for (int l = 1; l <= kNlevelmax; ++l)
    for (const auto& grids : kLists[l - 1]) {
      want.push_back(i4(l));
      want.push_back(i4(static_cast<std::int32_t>(grids.size())));
      if (grids.empty()) continue;
      auto column = [&](int field, int col, int ind) {
        std::vector<double> v;
        for (int g : grids) v.push_back(val(field, col, cell_of(ind, g)));
        want.push_back(r8s(v));
      };
      for (int ind = 1; ind <= 8; ++ind) {
        column(kPhi, 1, ind);
        for (int k = 1; k <= 3; ++k) column(kF, k, ind);
        if (!gr) continue;
        for (int k = 5; k <= 10; ++k) column(kGrPot, k, ind);
        column(kRho, 1, ind);
        for (int k = 1; k <= 4; ++k) column(kGrMat2, k, ind);
      }
    }
  ASSERT_EQ(want.size(), recs.size());
  for (std::size_t i = 0; i < recs.size(); ++i) ASSERT_EQ(recs[i], want[i]) << "record " << i + 1;
}

// The restart restores phi and f on every grid of every list (own, ghost and
// boundary) and nothing else: rho, phi_old and the relativistic fields stay 0.
TEST_P(GravityFile, RestartRestoresPotentialAndForceOnly) {
  const bool gr = GetParam();
  write_snapshot(gr);
  restart(gr);

  const auto& pc = poisson_commons;
  const auto& g = gr_commons;
  std::vector<bool> listed(kNcoarse + 8 * kNgridmax + 1, false);
  for (const auto& level : kLists)
    for (const auto& grids : level)
      for (int gr_id : grids)
        for (int ind = 1; ind <= 8; ++ind) listed[cell_of(ind, gr_id)] = true;

  for (int c = 1; c <= kNcoarse + 8 * kNgridmax; ++c) {
    SCOPED_TRACE("cell " + std::to_string(c));
    EXPECT_EQ(pc.phi(c, 1), listed[c] ? val(kPhi, 1, c) : 0.0);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(pc.f(c, k), listed[c] ? val(kF, k, c) : 0.0);
    EXPECT_EQ(pc.rho(c, 1), 0.0);
    EXPECT_EQ(pc.phi_old(c, 1), 0.0);
    if (gr) {
      for (int k = 1; k <= 10; ++k) EXPECT_EQ(g.gr_pot(c, k), 0.0);
      for (int k = 1; k <= 4; ++k) EXPECT_EQ(g.gr_mat(c, k), 0.0);
      for (int k = 1; k <= 4; ++k) EXPECT_EQ(g.gr_mat2(c, k), 0.0);
    }
  }
  if (!gr) {
    // Nothing else is stored, so writing again reproduces the file byte for byte.
    const auto first = bytes_of(file());
    backup_poisson("output_00007/grav_00007.out");
    EXPECT_EQ(bytes_of(file()), first);
  }
}

// Files of the older layout say 3 fields per cell and are read the same way.
TEST_P(GravityFile, OlderFieldCountIsAcceptedWithNotice) {
  const bool gr = GetParam();
  write_snapshot(gr);
  patch_i4(file(), 12 + 4, 3);  // payload of header record 2
  amr_parameters.verbose = true;
  amr_parameters.debug = true;
  testing::internal::CaptureStdout();
  restart(gr);
  const std::string out = testing::internal::GetCapturedStdout();
  // A snapshot this old has no safe-mode file, and with gr no relativistic
  // restart file either: each is said.
  EXPECT_EQ(out, std::string(" Entering init_poisson_gr\n"
                             " Assuming pre commit bce4454 output format\n"
                             " poisson.tmp read for processor            1\n"
                             " POISSON backup files read completed\n") +
                     (gr ? " No relativistic restart file in output_00007: the relativistic solves start from zero "
                           "potentials\n"
                         : "") +
                     " Restart without output_00007/safe_mode_00007.txt (a snapshot older than it): the multigrid "
                     "starts every level out of safe mode\n");
  EXPECT_EQ(poisson_commons.phi(cell_of(3, 11), 1), val(kPhi, 1, cell_of(3, 11)));
  EXPECT_EQ(poisson_commons.f(cell_of(8, 9), 3), val(kF, 3, cell_of(8, 9)));
}

INSTANTIATE_TEST_SUITE_P(GrOffOn, GravityFile, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "gr" : "newtonian"; });

// The process's messages go to standard output; a death test matches standard
// error, so the child sends both to the same place.
#define EXPECT_RUN_ABORTS(statement, regex)    \
  EXPECT_EXIT(                                 \
      {                                        \
        ::dup2(STDERR_FILENO, STDOUT_FILENO);  \
        statement;                             \
      },                                       \
      testing::ExitedWithCode(1), regex)

using GravityFileRefusal = GravityDir;

TEST_F(GravityFileRefusal, UnknownFieldCount) {
  write_snapshot(false);
  patch_i4(file(), 12 + 4, 5);
  EXPECT_RUN_ABORTS(restart(false),
                    " File poisson.tmp is not compatible\n"
                    " Found   =           5\n"
                    " Expected=           4\n");
}

// A file of another process count or boundary set is refused before its
// lists are read, naming the file and the process.
TEST_F(GravityFileRefusal, ProcessOrBoundaryCountDiffers) {
  write_snapshot(false);
  patch_i4(file(), 4, 3);  // payload of header record 1
  EXPECT_RUN_ABORTS(restart(false),
                    " File poisson.tmp is not compatible\n"
                    " Found   =           3  processes and            1  boundary regions\n"
                    " Expected=           2  processes and            1  boundary regions\n"
                    " Found in file output_00007/grav_00007\\.out00001 by process 1\n");
  write_snapshot(false);
  patch_i4(file(), 3 * 12 + 4, 2);  // payload of header record 4
  EXPECT_RUN_ABORTS(restart(false), " Found   =           2  processes and            2  boundary regions\n");
}

TEST_F(GravityFileRefusal, GridCountDiffersFromTheRunsList) {
  write_snapshot(false);
  // The run now holds one ghost grid less on level 2 than the file.
  amr_commons.numbl(2, 2) = 1;
  amr_commons.next(6) = 0;
  EXPECT_RUN_ABORTS(restart(false),
                    " File poisson.tmp is not compatible\n"
                    " Found   =           2  for level            2\n"
                    " Expected=           1  for level            2\n");
}

TEST_F(GravityFileRefusal, MissingTruncatedOrForeignFiles) {
  // No file at all.
  build_mesh();
  EXPECT_RUN_ABORTS(restart(false), "Cannot open file output_00007/grav_00007\\.out00001");

  // Cut inside the field records of the first list: header 48 bytes, level
  // and count 24, then a few phi records of 3 values (32 bytes each).
  write_snapshot(false);
  fs::resize_file(file(), 48 + 24 + 3 * 32 + 10);
  EXPECT_RUN_ABORTS(restart(false), "Error reading file output_00007/grav_00007\\.out00001, record 10");

  // More levels than the run has.
  write_snapshot(false);
  patch_i4(file(), 2 * 12 + 4, 4);
  EXPECT_RUN_ABORTS(restart(false), "output_00007/grav_00007\\.out00001 holds +4 levels, more than levelmax = +3");
}

// The file carries no mark of gr: a file of the other layout must be refused,
// not misread.
TEST_F(GravityFileRefusal, LayoutOfTheOtherGrSetting) {
  for (const bool written_with_gr : {false, true}) {
    SCOPED_TRACE(written_with_gr ? "written with gr" : "written without gr");
    write_snapshot(written_with_gr);
    EXPECT_RUN_ABORTS(restart(!written_with_gr), "gravity file layout does not match the gr setting");
    amr_parameters = {};
    amr_commons = {};
    reset_gravity_state();
  }
  // A single non-empty list: without gr the first 32 records of a gr file
  // read as a whole list, so only the data left over gives it away.
  amr_parameters = {};
  amr_commons = {};
  reset_gravity_state();
  build_mesh(1, false);
  amr_commons.ncpu = 1;
  amr_parameters.gr = true;
  create_gravity_arrays();
  connect_gravity();
  init_poisson_gr();
  backup_poisson("output_00007/grav_00007.out");
  EXPECT_RUN_ABORTS(restart(false),
                    "holds data past its last grid list\n gravity file layout does not match the gr setting");
}

// Creation: shapes, zeros, empty multigrid tables and safe-mode switches.
TEST(GravityArrays, CreatedEmptyAndSized) {
  struct Case {
    int nlevelmax, ncpu, cic_levelmax;
    bool gr;
  };
  for (const Case c : {Case{1, 1, 0, false}, Case{3, 2, 2, true}}) {
    amr_parameters = {};
    amr_commons = {};
    poisson_parameters = {};
    poisson_commons = {};
    gr_commons = {};
    clear_cell_fields();
    amr_parameters.ngridmax = kNgridmax;
    amr_parameters.nlevelmax = c.nlevelmax;
    amr_parameters.gr = c.gr;
    amr_commons.ncoarse = kNcoarse;
    amr_commons.ncpu = c.ncpu;
    poisson_parameters.cic_levelmax = c.cic_levelmax;
    create_gravity_arrays();
    connect_gravity();
    init_poisson_gr();

    const auto& pc = poisson_commons;
    const long n = kNcoarse + 8 * kNgridmax;
    for (const auto* x : {&pc.rho, &pc.phi, &pc.phi_old}) {
      EXPECT_EQ(x->size(1), n);
      EXPECT_EQ(x->size(2), 1);
    }
    EXPECT_EQ(pc.f.size(1), n);
    EXPECT_EQ(pc.f.size(2), 3);
    EXPECT_EQ(pc.rho_top.size(1), c.cic_levelmax > 0 ? n : 0);
    EXPECT_EQ(gr_commons.gr_pot.size(2), c.gr ? 10 : 0);
    EXPECT_EQ(gr_commons.gr_mat.size(2), c.gr ? 4 : 0);
    EXPECT_EQ(gr_commons.gr_mat2.size(2), c.gr ? 4 : 0);
    if (c.gr) {
      EXPECT_EQ(gr_commons.gr_pot.size(1), n);
    }
    for (double v : std::vector<double>(pc.f.data(), pc.f.data() + pc.f.size())) EXPECT_EQ(v, 0.0);

    EXPECT_EQ(pc.active_mg.size(1), c.ncpu);
    EXPECT_EQ(pc.active_mg.size(2), c.nlevelmax - 1);
    EXPECT_EQ(pc.emission_mg.size(2), c.nlevelmax - 1);
    for (int q = 1; q <= c.ncpu; ++q)
      for (int l = 1; l < c.nlevelmax; ++l) {
        EXPECT_EQ(pc.active_mg(q, l).ngrid, 0);
        EXPECT_EQ(pc.emission_mg(q, l).npart, 0);
      }
    ASSERT_EQ(pc.safe_mode.size(), c.nlevelmax);
    for (int l = 1; l <= c.nlevelmax; ++l) EXPECT_FALSE(pc.safe_mode(l));
  }
}

// The mesh's own grid creation and destruction applied to the gravity arrays:
// a new grid's cells inherit phi, phi_old, f and the relativistic columns of
// their father cell but not rho or rho_top; a destroyed grid's cells lose all
// of them except rho_top.
TEST(GravityArrays, NewAndDestroyedGridsThroughTheMesh) {
  reset_records();
  auto& a = amr_commons;
  auto& p = amr_parameters;
  auto& pc = poisson_commons;
  auto& g = gr_commons;
  p.levelmin = 1;
  p.nlevelmax = 3;
  p.ngridmax = 50;
  p.poisson = true;
  p.gr = true;
  poisson_parameters.cic_levelmax = 1;
  set_log_process(true);
  init_amr();
  create_gravity_arrays();
  connect_gravity();
  init_poisson_gr();

  // Level 1 as the initial build makes it: no data copied.
  a.init = true;
  a.flag1(1) = 1;
  refine();
  a.init = false;
  const std::int32_t g1 = a.son(1);
  ASSERT_GT(g1, 0);

  const int ind = 6;
  const std::int32_t father = a.ncoarse + (ind - 1) * p.ngridmax + g1;
  pc.phi(father, 1) = 1.5;
  pc.phi_old(father, 1) = 2.5;
  pc.rho(father, 1) = 3.5;
  pc.rho_top(father, 1) = 4.5;
  for (int k = 1; k <= 3; ++k) pc.f(father, k) = 10.0 + k;
  for (int k = 1; k <= 10; ++k) g.gr_pot(father, k) = 20.0 + k;
  for (int k = 1; k <= 4; ++k) g.gr_mat(father, k) = 40.0 + k;
  for (int k = 1; k <= 4; ++k) g.gr_mat2(father, k) = 50.0 + k;
  // The grid the refinement will take holds stale rho and rho_top.
  const std::int32_t next_free = a.headf;
  for (int c = 1; c <= 8; ++c) {
    const std::int32_t cell = a.ncoarse + (c - 1) * p.ngridmax + next_free;
    pc.rho(cell, 1) = -1.0;
    pc.rho_top(cell, 1) = -2.0;
  }

  a.flag1(father) = 1;
  refine();
  const std::int32_t g2 = a.son(father);
  ASSERT_EQ(g2, next_free);
  for (int c = 1; c <= 8; ++c) {
    SCOPED_TRACE("child " + std::to_string(c));
    const std::int32_t cell = a.ncoarse + (c - 1) * p.ngridmax + g2;
    EXPECT_EQ(pc.phi(cell, 1), 1.5);
    EXPECT_EQ(pc.phi_old(cell, 1), 2.5);
    EXPECT_EQ(pc.rho(cell, 1), -1.0);
    EXPECT_EQ(pc.rho_top(cell, 1), -2.0);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(pc.f(cell, k), 10.0 + k);
    for (int k = 1; k <= 10; ++k) EXPECT_EQ(g.gr_pot(cell, k), 20.0 + k);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(g.gr_mat(cell, k), 40.0 + k);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(g.gr_mat2(cell, k), 50.0 + k);
  }

  a.flag1(father) = 0;
  refine();
  ASSERT_EQ(a.son(father), 0);
  for (int c = 1; c <= 8; ++c) {
    SCOPED_TRACE("child " + std::to_string(c));
    const std::int32_t cell = a.ncoarse + (c - 1) * p.ngridmax + g2;
    EXPECT_EQ(pc.phi(cell, 1), 0.0);
    EXPECT_EQ(pc.phi_old(cell, 1), 0.0);
    EXPECT_EQ(pc.rho(cell, 1), 0.0);
    EXPECT_EQ(pc.rho_top(cell, 1), -2.0);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(pc.f(cell, k), 0.0);
    for (int k = 1; k <= 10; ++k) EXPECT_EQ(g.gr_pot(cell, k), 0.0);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(g.gr_mat(cell, k), 0.0);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(g.gr_mat2(cell, k), 0.0);
  }
  // The father keeps its values.
  EXPECT_EQ(pc.phi(father, 1), 1.5);
}

}  // namespace
}  // namespace korvel
