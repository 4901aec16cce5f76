// The mesh file: a mesh built by the program's refinement, defragmented,
// written, read back into a fresh store and written again; the record layout
// decoded here byte by byte; and the refusals of snapshots that do not fit
// the run (one process).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "control/records.hpp"
#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/backup_amr.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/build_comm.hpp"
#include "amr/cell_fields.hpp"
#include "amr/defrag.hpp"
#include "amr/flag_utils.hpp"
#include "amr/init_amr.hpp"
#include "amr/init_file.hpp"
#include "amr/refine_utils.hpp"
#include "amr/init_amr_restart.hpp"
#include "amr/run_state.hpp"
#include "amr/virtual_boundaries.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/read_hydro_params.hpp"
#include "util/log.hpp"
#include "util/namelist.hpp"
#include "support/mesh_build.hpp"
#include "support/scratch_dir.hpp"

using namespace korvel;
namespace fs = std::filesystem;

using namespace meshtest;

namespace {

std::string re(const std::string& s) {
  std::string r;
  for (char ch : s) {
    if (std::string_view(".[]{}()\\*+?^$|").find(ch) != std::string_view::npos) r += '\\';
    r += ch;
  }
  return r;
}

std::vector<char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The records of a file: payload offset and length, framing checked.
struct Rec {
  std::size_t off, len;
};
std::vector<Rec> records(const std::vector<char>& b) {
  std::vector<Rec> v;
  std::size_t pos = 0;
  while (pos < b.size()) {
    std::uint32_t head = 0, tail = 0;
    EXPECT_LE(pos + 4, b.size());
    std::memcpy(&head, &b[pos], 4);
    EXPECT_LE(pos + 8 + head, b.size());
    if (pos + 8 + head > b.size()) break;
    std::memcpy(&tail, &b[pos + 4 + head], 4);
    EXPECT_EQ(head, tail) << "record " << v.size() + 1;
    v.push_back({pos + 4, head});
    pos += 8 + head;
  }
  return v;
}
template <class T>
std::vector<T> values(const std::vector<char>& b, const Rec& r) {
  EXPECT_EQ(r.len % sizeof(T), 0u);
  std::vector<T> v(r.len / sizeof(T));
  std::memcpy(v.data(), &b[r.off], v.size() * sizeof(T));
  return v;
}

constexpr int kLevelmin = 2;
constexpr int kLevelmax = 6;
constexpr int kNgridmax = 1000;
constexpr double kRadius[kLevelmax + 1] = {0, 0, 0.5, 0.24, 0.12, 0.06, 0};
const std::string kFile = "output_00003/amr_00003.out";


bool in_sphere(int l, const Centre& x, const Centre& c) {
  double s = 0;
  for (int d = 0; d < 3; ++d) {
    double dx = std::fabs(x[d] - c[d]);
    dx = std::min(dx, 1.0 - dx);
    s += dx * dx;
  }
  return l >= kLevelmin && l < kLevelmax && std::sqrt(s) < kRadius[l];
}



void start_store(int nlevelmax, int ngridmax) {
  amr_parameters.levelmin = kLevelmin;
  amr_parameters.nlevelmax = nlevelmax;
  amr_parameters.ngridmax = ngridmax;
  // The settings reader gives the refinement mass unit before the store
  // exists; a fresh store keeps it.
  const double mass_sph = amr_commons.mass_sph;
  amr_commons = {};
  amr_commons.mass_sph = mass_sph;
  amr_commons.myid = 1;
  amr_commons.ncpu = 1;
  init_amr();
}

// A sphere refined to level 6 that then moves, so that refinement and
// derefinement leave holes in the store.
void build_sphere_mesh() {
  start_store(kLevelmax, kNgridmax);
  for (int l = 0; l < kLevelmin; ++l) {
    set_flags(l, [](const Centre&) { return true; });
    refine_level(l);
  }
  Centre old_c{};
  for (int cycle = 0; cycle < 3; ++cycle) {
    const Centre c{0.2 + 0.13 * cycle, 0.52, 0.47 + 0.05 * cycle};
    for (int l = kLevelmin; l < kLevelmax; ++l) {
      set_flags(l, [&](const Centre& x) { return in_sphere(l, x, c) || (cycle > 0 && in_sphere(l, x, old_c)); });
      refine_level(l);
    }
    for (int l = kLevelmax - 1; l >= kLevelmin; --l) {
      set_flags(l, [&](const Centre& x) { return in_sphere(l, x, c); });
      refine_level(l);
      for (int k = l + 2; k <= kLevelmax; ++k) build_comm(k);
    }
    old_c = c;
  }
}

// Run state with a value in every field the file holds.
void set_run_state() {
  auto& a = amr_commons;
  auto& p = amr_parameters;
  auto& r = run_state;
  p.noutput = 3;
  for (int i = 1; i <= 3; ++i) {
    p.tout(i) = 0.5 * i;
    p.aout(i) = 0.25 * i;
  }
  r.iout = 2;
  r.ifout = 4;
  a.t = 1.25;
  for (int l = 1; l <= p.nlevelmax; ++l) {
    a.dtold(l) = 0.1 * l;
    a.dtnew(l) = 0.01 * l;
  }
  a.nstep = 7;
  a.nstep_coarse = 5;
  r.einit = 1.5;
  r.mass_tot_0 = 2.5;
  r.rho_tot = 3.5;
  a.omega_m = 0.3;
  a.omega_l = 0.7;
  a.omega_k = 0.001;
  a.omega_b = 0.04;
  a.h0 = 70.0;
  a.aexp_ini = 0.02;
  a.boxlen_ini = 100.0;
  a.aexp = 0.5;
  a.hexp = 0.75;
  a.aexp_old = 0.49;
  r.epot_tot_int = -4.5;
  r.epot_tot_old = -5.5;
  amr_commons.mass_sph = 0.125;
}

// Everything of the store and the run state that the file carries.
struct Store {
  Array2<std::int32_t> headl, taill, numbl, numbtot, headb, tailb, numbb, nbor;
  Array2<double> xg;
  Array1<std::int32_t> father, next, prev, son, cpu_map, flag1;
  Array1<double> bound_key, dtold, dtnew;
  std::array<std::int32_t, 6> free{};
  std::array<double, 18> reals{};
  std::array<std::int32_t, 4> ints{};

  static Store take() {
    const auto& a = amr_commons;
    const auto& r = run_state;
    Store s{a.headl, a.taill, a.numbl, a.numbtot, a.headb, a.tailb, a.numbb, a.nbor, a.xg, a.father,
            a.next,  a.prev,  a.son,   a.cpu_map, a.flag1, a.bound_key, a.dtold, a.dtnew};
    s.free = {a.headf, a.tailf, a.numbf, a.used_mem, a.used_mem_tot, a.ngrid_current};
    s.reals = {a.t,       a.omega_m, a.omega_l,         a.omega_k,       a.omega_b,      a.h0,
               a.aexp_ini, a.boxlen_ini, a.aexp,        a.hexp,          a.aexp_old,     r.epot_tot_int,
               r.epot_tot_old, r.einit, r.mass_tot_0,   r.rho_tot,       amr_parameters.boxlen, a.scale};
    s.ints = {a.nstep, a.nstep_coarse, r.iout, r.ifout};
    return s;
  }
};

// Destroys the last k grids of the finest level's list and defragments:
// the free list must then be the rest of the store in increasing order
// (n - k + 1..ngridmax for n grids in use before), linked both ways, and
// taking every free grid must yield it.
void expect_rest_of_store_after_kills(int k) {
  auto& a = amr_commons;
  const std::int32_t ngridmax = amr_parameters.ngridmax, n = ngridmax - a.numbf;
  for (int i = 0; i < k; ++i) {
    std::int32_t cell = a.father(a.taill(1, kLevelmax));
    kill_grid(&cell, kLevelmax, 1, 0, false);
  }
  defrag();
  ASSERT_EQ(a.ngrid_current, n - k);
  std::vector<std::int32_t> rest, walked;
  for (std::int32_t g = n - k + 1; g <= ngridmax; ++g) rest.push_back(g);
  for (std::int32_t g = a.headf; g != 0 && walked.size() <= rest.size(); g = a.next(g)) {
    EXPECT_EQ(a.prev(g), walked.empty() ? 0 : walked.back()) << "grid " << g;
    walked.push_back(g);
  }
  EXPECT_EQ(walked, rest);
  EXPECT_EQ(a.tailf, ngridmax);
  std::vector<std::int32_t> taken;
  while (a.numbf > 0) taken.push_back(take_free_grid());
  EXPECT_EQ(taken, rest);
}

template <class A>
void expect_same(const A& x, const A& y, const char* what) {
  ASSERT_EQ(x.size(), y.size()) << what;
  for (long i = 0; i < x.size(); ++i) ASSERT_EQ(x.data()[i], y.data()[i]) << what << " element " << i;
}

void expect_same_store(const Store& x, const Store& y) {
  expect_same(x.headl, y.headl, "headl");
  expect_same(x.taill, y.taill, "taill");
  expect_same(x.numbl, y.numbl, "numbl");
  expect_same(x.numbtot, y.numbtot, "numbtot");
  expect_same(x.headb, y.headb, "headb");
  expect_same(x.tailb, y.tailb, "tailb");
  expect_same(x.numbb, y.numbb, "numbb");
  expect_same(x.nbor, y.nbor, "nbor");
  expect_same(x.xg, y.xg, "xg");
  expect_same(x.father, y.father, "father");
  expect_same(x.next, y.next, "next");
  expect_same(x.prev, y.prev, "prev");
  expect_same(x.son, y.son, "son");
  expect_same(x.cpu_map, y.cpu_map, "cpu_map");
  expect_same(x.flag1, y.flag1, "flag1");
  expect_same(x.bound_key, y.bound_key, "bound_key");
  expect_same(x.dtold, y.dtold, "dtold");
  expect_same(x.dtnew, y.dtnew, "dtnew");
  EXPECT_EQ(x.free, y.free);
  EXPECT_EQ(x.reals, y.reals);
  EXPECT_EQ(x.ints, y.ints);
}

class MeshFile : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_records();
    set_log_process(true);
    fs::create_directories("output_00003");
  }

  // Builds, defragments and writes the sphere mesh of snapshot 3.
  void write_sphere_snapshot() {
    build_sphere_mesh();
    defrag();
    set_run_state();
    backup_amr(kFile);
    ASSERT_TRUE(fs::exists(kFile + "00001"));
    ASSERT_FALSE(fs::exists(kFile + "00001.tmp"));
  }

  // A fresh store of the given size, with the run's settings of the file
  // reset, read back from snapshot nrestart by init_amr.
  void restart(int nrestart, int nlevelmax = kLevelmax, int ngridmax = kNgridmax, bool capture = true) {
    amr_parameters.tout.fill(0.0);
    amr_parameters.aout.fill(double(1.1f));
    amr_parameters.boxlen = 1.0;
    run_state = {};
    amr_parameters.nrestart = nrestart;
    if (!capture) {
      start_store(nlevelmax, ngridmax);
      return;
    }
    testing::internal::CaptureStdout();
    start_store(nlevelmax, ngridmax);
    log_ = testing::internal::GetCapturedStdout();
  }
  // For the death tests: the output goes to the test's stream.
  void restart_dies(int nlevelmax = kLevelmax, int ngridmax = kNgridmax) {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    restart(3, nlevelmax, ngridmax, false);
  }

  // Rewrites the 4-byte integer at value index i of record k (1-based).
  void patch_int(int k, std::size_t i, std::int32_t v) {
    auto b = file_bytes(kFile + "00001");
    const auto recs = records(b);
    std::memcpy(&b[recs[k - 1].off + 4 * i], &v, 4);
    std::ofstream(kFile + "00001", std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
  }

  testsupport::ScratchDir scratch_;
  std::string log_;
};

}  // namespace

// Write, read into a fresh store, write again: the whole store, the run
// state and the file come back unchanged.
TEST_F(MeshFile, RoundTripRestoresTheStoreAndTheFileBitForBit) {
  write_sphere_snapshot();
  const Store before = Store::take();
  const auto bytes = file_bytes(kFile + "00001");
  ASSERT_GT(amr_commons.numbtot(1, kLevelmax), 0);

  restart(3);
  Store after = Store::take();
  expect_same_store(before, after);
  // The coarse step after a restart writes no snapshot of the state just read.
  EXPECT_EQ(amr_commons.nstep_coarse_old, 5);
  EXPECT_EQ(amr_commons.trestart, 1.25);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(amr_parameters.tout(i), 0.5 * i);
    EXPECT_EQ(amr_parameters.aout(i), 0.25 * i);
  }
  // The parameter file's tables were left at their defaults.
  EXPECT_EQ(log_,
            " The snapshot's 3 output times stand for entries 1 to 3 of this run's: the parameter file's tout(1) = 0 "
            "is the snapshot's 0.5, the first that differs\n"
            " Restarting at t=   1.2500000000000000       nstep_coarse=           5\n");

  // The exchange lists are rebuilt: one process owns everything.
  for (int l = 1; l <= kLevelmax; ++l) EXPECT_EQ(amr_commons.active(l).ngrid, amr_commons.numbl(1, l));

  backup_amr(kFile);
  EXPECT_EQ(file_bytes(kFile + "00001"), bytes);
}

// The snapshot's output times replace the parameter file's first entries:
// one line names the first entry that moves, none when they agree, and the
// entries past the snapshot's stay the parameter file's.
TEST_F(MeshFile, StoredOutputTimesStandAndTheFirstMovedOneIsNamed) {
  write_sphere_snapshot();
  struct Case {
    int moved;  // entry of tout (1..3) the parameter file moves; 4: aout(3); 0 none
    std::string line;
  };
  const std::vector<Case> cases = {
      {0, ""},
      {2, " The snapshot's 3 output times stand for entries 1 to 3 of this run's: the parameter file's tout(2) = "
          "1.125 is the snapshot's 1, the first that differs\n"},
      {4, " The snapshot's 3 output times stand for entries 1 to 3 of this run's: the parameter file's aout(3) = "
          "0.875 is the snapshot's 0.75, the first that differs\n"},
  };
  for (const Case& c : cases) {
    run_state = {};
    amr_parameters.noutput = 4;
    for (int i = 1; i <= 3; ++i) {
      amr_parameters.tout(i) = 0.5 * i;
      amr_parameters.aout(i) = 0.25 * i;
    }
    amr_parameters.tout(4) = 9.0;
    if (c.moved >= 1 && c.moved <= 3) amr_parameters.tout(c.moved) += 0.125;
    if (c.moved == 4) amr_parameters.aout(3) += 0.125;
    amr_parameters.nrestart = 3;
    testing::internal::CaptureStdout();
    start_store(kLevelmax, kNgridmax);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              c.line + " Restarting at t=   1.2500000000000000       nstep_coarse=           5\n")
        << c.moved;
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(amr_parameters.tout(i), 0.5 * i) << c.moved;
    EXPECT_EQ(amr_parameters.aout(3), 0.75) << c.moved;
    EXPECT_EQ(amr_parameters.tout(4), 9.0) << c.moved;
  }
}

// The layout, decoded without the program's reader: 29 leading records, then
// 37 records per non-empty list.
TEST_F(MeshFile, RecordLayout) {
  write_sphere_snapshot();
  const auto& a = amr_commons;
  const auto b = file_bytes(kFile + "00001");
  const auto r = records(b);
  int levels = 0;
  std::int32_t ngrids = 0;
  for (int l = 1; l <= kLevelmax; ++l) {
    levels += a.numbl(1, l) > 0;
    ngrids += a.numbl(1, l);
  }
  ASSERT_EQ(levels, kLevelmax);
  ASSERT_EQ(r.size(), 29u + 37u * levels);

  auto i4 = [&](int k) { return values<std::int32_t>(b, r[k - 1]); };
  auto r8 = [&](int k) { return values<double>(b, r[k - 1]); };
  using I = std::vector<std::int32_t>;
  using D = std::vector<double>;
  EXPECT_EQ(i4(1), I{1});
  EXPECT_EQ(i4(2), I{3});
  EXPECT_EQ(i4(3), (I{1, 1, 1}));
  EXPECT_EQ(i4(4), I{kLevelmax});
  EXPECT_EQ(i4(5), I{kNgridmax});
  EXPECT_EQ(i4(6), I{0});
  EXPECT_EQ(i4(7), I{ngrids});
  EXPECT_EQ(r8(8), D{1.0});
  EXPECT_EQ(i4(9), (I{3, 2, 4}));
  EXPECT_EQ(r8(10), (D{0.5, 1.0, 1.5}));
  EXPECT_EQ(r8(11), (D{0.25, 0.5, 0.75}));
  EXPECT_EQ(r8(12), D{1.25});
  EXPECT_EQ(r8(13), (D{0.1 * 1, 0.1 * 2, 0.1 * 3, 0.1 * 4, 0.1 * 5, 0.1 * 6}));
  EXPECT_EQ(r8(14), (D{0.01 * 1, 0.01 * 2, 0.01 * 3, 0.01 * 4, 0.01 * 5, 0.01 * 6}));
  EXPECT_EQ(i4(15), (I{7, 5}));
  EXPECT_EQ(r8(16), (D{1.5, 2.5, 3.5}));
  EXPECT_EQ(r8(17), (D{0.3, 0.7, 0.001, 0.04, 70.0, 0.02, 100.0}));
  EXPECT_EQ(r8(18), (D{0.5, 0.75, 0.49, -4.5, -5.5}));
  EXPECT_EQ(r8(19), D{0.125});
  // Level lists of the one process: contiguous runs 1, 2..9, ... after the
  // defragmentation.
  const I heads = i4(20), tails = i4(21), counts = i4(22);
  ASSERT_EQ(heads.size(), std::size_t(kLevelmax));
  std::int32_t next_free = 1;
  for (int l = 0; l < kLevelmax; ++l) {
    EXPECT_EQ(heads[l], next_free);
    EXPECT_EQ(tails[l], next_free + counts[l] - 1);
    next_free += counts[l];
  }
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[1], 8);
  EXPECT_EQ(r[23 - 1].len, 4u * 10 * kLevelmax);
  // No boundary records: the free list, then the ordering.
  const I free_list = i4(24);
  ASSERT_EQ(free_list.size(), 5u);
  EXPECT_EQ((I{free_list[0], free_list[1], free_list[2]}), (I{ngrids + 1, kNgridmax, kNgridmax - ngrids}));
  ASSERT_EQ(r[25 - 1].len, 128u);
  EXPECT_EQ(std::string(&b[r[25 - 1].off], 128), "hilbert" + std::string(121, ' '));
  EXPECT_EQ(r8(26).size(), 2u);
  EXPECT_EQ(i4(27), I{1});  // son of the coarse cell: the first grid
  EXPECT_EQ(i4(28), I{1});
  EXPECT_EQ(i4(29), I{1});

  // Level 1: grid 1 in the middle of the periodic coarse cell, all of whose
  // neighbours are itself; its children are grids 2..9 in child order.
  EXPECT_EQ(i4(30), I{1});
  EXPECT_EQ(i4(31), I{0});
  EXPECT_EQ(i4(32), I{0});
  for (int k = 33; k <= 35; ++k) EXPECT_EQ(r8(k), D{0.5});
  for (int k = 36; k <= 42; ++k) EXPECT_EQ(i4(k), I{1}) << k;  // father and six neighbours
  for (int ind = 1; ind <= 8; ++ind) {
    EXPECT_EQ(i4(42 + ind), I{1 + ind});  // son
    EXPECT_EQ(i4(50 + ind), I{1});        // owner
    EXPECT_EQ(i4(58 + ind), I{1});        // flag
  }
  // Level 2: grids 2..9 linked in order, each refining child ind of grid 1.
  const int o = 29 + 37;
  EXPECT_EQ(i4(o + 1), (I{2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(i4(o + 2), (I{3, 4, 5, 6, 7, 8, 9, 0}));
  EXPECT_EQ(i4(o + 3), (I{0, 2, 3, 4, 5, 6, 7, 8}));
  const D x = r8(o + 4), y = r8(o + 5), z = r8(o + 6);
  const I fathers = i4(o + 7);
  for (int ind = 1; ind <= 8; ++ind) {
    EXPECT_EQ(x[ind - 1], ((ind - 1) & 1) ? 0.75 : 0.25);
    EXPECT_EQ(y[ind - 1], ((ind - 1) & 2) ? 0.75 : 0.25);
    EXPECT_EQ(z[ind - 1], ((ind - 1) & 4) ? 0.75 : 0.25);
    EXPECT_EQ(fathers[ind - 1], 1 + (ind - 1) * kNgridmax + 1);
  }
  // -x neighbour of the father cell of grid 2 (child 1 of grid 1): child 2
  // of grid 1 through the periodic wrap.
  EXPECT_EQ(i4(o + 8)[0], 1 + kNgridmax + 1);
  // The last list ends the file.
  EXPECT_EQ(r.back().off + r.back().len + 4, b.size());
}

TEST_F(MeshFile, RestartWithLargerStoreRenumbersCellReferences) {
  write_sphere_snapshot();
  const Store before = Store::take();
  const std::int32_t n = amr_commons.ngrid_current;
  constexpr int big = 1500;
  restart(3, kLevelmax + 1, big);
  const auto& a = amr_commons;
  auto moved = [&](std::int32_t c) {
    if (c <= a.ncoarse) return c;  // coarse cells and 0
    const std::int32_t pos = (c - a.ncoarse - 1) / kNgridmax, grid = c - a.ncoarse - pos * kNgridmax;
    return a.ncoarse + pos * big + grid;
  };
  for (std::int32_t g = 1; g <= n; ++g) {
    ASSERT_EQ(a.father(g), moved(before.father(g))) << g;
    ASSERT_EQ(a.son(a.father(g)), g);
    for (int j = 1; j <= 6; ++j) ASSERT_EQ(a.nbor(g, j), moved(before.nbor(g, j)));
    for (int ind = 1; ind <= 8; ++ind) ASSERT_EQ(a.son(cell_index(ind, g)), before.son(1 + (ind - 1) * kNgridmax + g));
  }
  EXPECT_EQ(a.numbf, big - n);
  EXPECT_EQ(a.headf, n + 1);
  EXPECT_EQ(a.tailf, big);
  // The added level is empty and keeps no time step.
  EXPECT_EQ(a.numbl(1, kLevelmax + 1), 0);
  EXPECT_EQ(a.numbtot(1, kLevelmax + 1), 0);
  EXPECT_EQ(a.dtold(kLevelmax + 1), 0.0);
  EXPECT_EQ(a.dtold(kLevelmax), 0.1 * kLevelmax);
  // Grids freed in the read store join the fresh free list above it.
  expect_rest_of_store_after_kills(3);
}

// A store filled completely by a restart has an empty free list, also after
// a defragmentation, and a grid destroyed later starts it anew.
TEST_F(MeshFile, RestartThatFillsTheStoreLeavesAnEmptyFreeList) {
  write_sphere_snapshot();
  const std::int32_t n = amr_commons.ngrid_current;
  restart(3, kLevelmax, n);
  auto& a = amr_commons;
  EXPECT_EQ(a.numbf, 0);
  EXPECT_EQ(a.headf, 0);
  EXPECT_EQ(a.tailf, 0);
  // Defragmenting the full store keeps it full and writes no link outside it.
  defrag();
  EXPECT_EQ(a.ngrid_current, n);
  EXPECT_EQ((std::array{a.headf, a.tailf, a.numbf}), (std::array{0, 0, 0}));
  EXPECT_EQ(a.next(a.taill(1, kLevelmax)), 0);
  const std::int32_t g = a.taill(1, kLevelmax);
  std::int32_t cell = a.father(g);
  kill_grid(&cell, kLevelmax, 1, 0, false);
  EXPECT_EQ(a.numbf, 1);
  EXPECT_EQ(a.headf, g);
  EXPECT_EQ(a.tailf, g);
  EXPECT_EQ(a.next(g), 0);
  EXPECT_EQ(a.prev(g), 0);
  // More grids returned to the list started anew, then a defragmentation.
  expect_rest_of_store_after_kills(2);
}

// More output times in the run than in the file; ifout never points past
// the snapshot after the one restarted from; mass_sph comes from the file
// only in cosmological runs.
TEST_F(MeshFile, OutputScheduleAndSnapshotCounter) {
  write_sphere_snapshot();
  fs::copy(kFile + "00001", "keep");
  // Restarts from snapshot 5.
  struct Case {
    int stored_ifout, ifout;
    bool cosmo;
    double mass_sph;  // the file holds 0.125, the parameter file 0
  } cases[] = {{9, 6, true, 0.125}, {4, 4, false, 0.0}};
  fs::create_directories("output_00005");
  const std::string file = "output_00005/amr_00005.out00001";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored_ifout);
    fs::copy_file("keep", file, fs::copy_options::overwrite_existing);
    auto b = file_bytes(file);
    std::memcpy(&b[records(b)[8].off + 8], &c.stored_ifout, 4);
    std::ofstream(file, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));

    amr_parameters.noutput = 5;
    amr_parameters.cosmo = c.cosmo;
    amr_parameters.tout.fill(0.0);
    amr_parameters.tout(4) = 7.0;
    amr_parameters.tout(5) = 8.0;
    amr_parameters.nrestart = 5;
    run_state = {};
    amr_commons.mass_sph = 0.0;  // as the reader sets it from the parameter file
    testing::internal::CaptureStdout();
    start_store(kLevelmax, kNgridmax);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(run_state.ifout, c.ifout);
    EXPECT_EQ(run_state.iout, 2);
    EXPECT_EQ((std::array{amr_parameters.tout(1), amr_parameters.tout(2), amr_parameters.tout(3),
                          amr_parameters.tout(4), amr_parameters.tout(5)}),
              (std::array{0.5, 1.0, 1.5, 7.0, 8.0}));
    EXPECT_EQ(amr_commons.mass_sph, c.mass_sph);
  }
}

// With physical-boundary regions the boundary lists are stored and their
// grid blocks follow the process lists of each level.
TEST_F(MeshFile, BoundaryListsRoundTrip) {
  {
    const fs::path file = scratch_.path() / "params.nml";
    std::ofstream(file) << "&init_params /\n&refine_params /\n"
                        << "&boundary_params nboundary=2 bound_type=1,2 ibound_min=-1,1 ibound_max=-1,1 /\n";
    bool ok = true;
    testing::internal::CaptureStdout();
    read_hydro_params(nml::NamelistFile(file.string()), ok);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
  }
  ASSERT_TRUE(boundary_parameters.simple_boundary);
  ASSERT_EQ(amr_parameters.nx, 3);
  start_store(3, 200);
  amr_commons.init = true;
  for (int i = 1; i <= kLevelmin; ++i) {
    flag();
    refine();
  }
  amr_commons.init = false;
  defrag();
  const auto& a = amr_commons;
  for (int b = 1; b <= 2; ++b) {
    ASSERT_EQ(a.numbb(b, 1), 1) << b;
    ASSERT_GT(a.numbb(b, 2), 0) << b;
  }
  const Store before = Store::take();
  backup_amr(kFile);
  const auto bytes = file_bytes(kFile + "00001");
  const auto r = records(bytes);
  // Three boundary records of nboundary x nlevelmax values after numbtot;
  // lists 1 (process) and 2, 3 (regions) on levels 1 and 2.
  ASSERT_EQ(r.size(), 32u + 37u * 6);
  EXPECT_EQ(values<std::int32_t>(bytes, r[25]), (std::vector<std::int32_t>{1, 1, a.numbb(1, 2), a.numbb(2, 2), 0, 0}));
  EXPECT_EQ(values<std::int32_t>(bytes, r[32 + 37]), (std::vector<std::int32_t>{2}));  // region 1, level 1
  restart(3, 3, 200);
  expect_same_store(before, Store::take());
  backup_amr(kFile);
  EXPECT_EQ(file_bytes(kFile + "00001"), bytes);
}

// ------------------------------------------------------------ refusals

TEST_F(MeshFile, MissingFileEndsTheRun) {
  amr_parameters.nrestart = 7;
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        start_store(kLevelmax, kNgridmax);
      },
      testing::ExitedWithCode(1), re(" Restart failed:\n File output_00007/amr_00007.out00001 not found\n"));
}

TEST_F(MeshFile, OtherProcessCountIsRefused) {
  write_sphere_snapshot();
  patch_int(1, 0, 2);
  EXPECT_EXIT(
      restart_dies(),
      testing::ExitedWithCode(1), re(" Number of processes not compatible\n ncpu should be set equal to           2\n"));
}

TEST_F(MeshFile, IncompatibleMeshPrintsBothSides) {
  write_sphere_snapshot();
  const std::int32_t n = amr_commons.ngrid_current;
  // (I4,1x) four times, 5x, I4, 4x, I4, 3x, I8; the eighth value on a line
  // of its own in I4.
  auto line = [](const std::string& label, int nlev, int nout, int ngrid) {
    auto i = [](int v, int w) {
      const std::string s = std::to_string(v);
      return std::string(w - s.size(), ' ') + s;
    };
    return label + i(3, 4) + " " + i(1, 4) + " " + i(1, 4) + " " + i(1, 4) + " " + std::string(5, ' ') + i(nlev, 4) +
           std::string(4, ' ') + i(nout, 4) + std::string(3, ' ') + i(ngrid, 8) + "\n" + i(0, 4) + "\n";
  };
  const std::string expected = " File amr.tmp is not compatible with namelist\n"
                               "          ndim   nx   ny   nz nlevelmax noutput   ngridmax nboundary\n" +
                               line("amr.tmp  =", 6, 3, n) + line("namelist =", 5, 3, 1000) +
                               " levelmax gives nlevelmax = 5, below the snapshot's 6 levels\n Restart failed\n";
  EXPECT_EXIT(
      restart_dies(kLevelmax - 1),
      testing::ExitedWithCode(1), re(expected));
  // Fewer output times in the run than in the file.
  amr_parameters.noutput = 2;
  EXPECT_EXIT(
      restart_dies(),
      testing::ExitedWithCode(1),
      re("        6       2       1000\n   0\n The run is shorter than the snapshot's: noutput = 2 is below its 3 "
         "output times; give tout or aout (or tend/delta_tout, aend/delta_aout) at least 3 entries\n"
         " Restart failed\n"));
}

TEST_F(MeshFile, TooManyGridsForTheStoreIsRefused) {
  write_sphere_snapshot();
  EXPECT_EXIT(
      restart_dies(kLevelmax, 50),
      testing::ExitedWithCode(1), re("3" + std::string(9, ' ') + "50\n   0\n The snapshot holds ") + "[0-9]+" +
                                     re(" grids on this process, more than ngridmax = 50; give a larger ngridtot or "
                                        "ngridmax\n Restart failed\n"));
}

TEST_F(MeshFile, OtherOrderingIsRefused) {
  write_sphere_snapshot();
  set_ordering("planar");
  EXPECT_EXIT(
      restart_dies(),
      testing::ExitedWithCode(1), re(" Ordering is uncompatible\n"));
}

// Damaged files end the run with a message naming the file: a cut file, a
// grid number outside the compact range, and a store written without
// defragmentation (its free list would overlap grids in use).
TEST_F(MeshFile, DamagedFilesAreRefused) {
  write_sphere_snapshot();
  const std::string name = kFile + "00001";
  const auto good = file_bytes(name);
  fs::resize_file(name, good.size() - 100);
  EXPECT_EXIT(
      restart_dies(),
      testing::ExitedWithCode(1), re(" Error - Could not read " + name + "\nError reading file " + name));

  std::ofstream(name, std::ios::binary).write(good.data(), static_cast<std::streamsize>(good.size()));
  patch_int(30, 0, kNgridmax);  // the level-1 grid number
  EXPECT_EXIT(
      restart_dies(),
      testing::ExitedWithCode(1), re("record 30: grid number 1000 outside 1..ngrid_current"));
}

TEST_F(MeshFile, StoreWrittenWithoutDefragmentationIsRefused) {
  build_sphere_mesh();
  amr_commons.ngrid_current = kNgridmax - amr_commons.numbf;  // the count is right, the numbers are not
  set_run_state();
  backup_amr(kFile);
  EXPECT_EXIT(
      restart_dies(),
      testing::ExitedWithCode(1),
      re(" Error - Could not read " + kFile + "00001\nError reading file " + kFile + "00001, record ") +
          "[0-9]+: (son of grid [0-9]+ out of range|grid number [0-9]+ outside)");
}
