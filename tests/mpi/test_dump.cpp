// ranks: 1 3
// The snapshot driver on several processes: the whole file set under final
// names, per-process files of every process, and the particle totals summed
// in 8 bytes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "control/output_amr.hpp"
#include "control/records.hpp"
#include "amr/run_state.hpp"
#include "amr/timer.hpp"
#include "hydro/hydro_parameters.hpp"
#include "particles/pm_commons.hpp"
#include "sinks/sink_commons.hpp"
#include "tests/support/fresh_state.hpp"
#include "util/log.hpp"

namespace fs = std::filesystem;
using namespace korvel;

namespace {

// Reads the whole file as raw bytes, so the comparisons below see every character, line ends
// included, exactly as written.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fresh records, and a working directory shared by all processes.
class DumpMpi : public testing::Test {
 protected:
  // Process 1 alone clears, recreates and seeds the directory, and the barrier keeps the others
  // from entering it before it exists. Each process then works inside it, so the relative paths
  // written by the dump land there. The test name in the directory keeps the two tests apart.
  void SetUp() override {
    meshtest::fresh_state();
    const int rank = amr_commons.myid - 1;

    old_ = fs::current_path();
    dir_ = old_ / (std::string("dump_mpi_") + testing::UnitTest::GetInstance()->current_test_info()->name());
    if (rank == 0) {
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      // Each snapshot copies this namelist as namelist.txt, which the first test compares with
      // this file byte for byte.
      std::ofstream(dir_ / "run.nml", std::ios::binary) << "&RUN_PARAMS\npoisson=.true.\n/\n";
    }
    MPI_Barrier(MPI_COMM_WORLD);
    fs::current_path(dir_);
    amr_commons.namelist_file = "run.nml";
  }
  // The barrier lets every process finish writing before process 1 removes the directory; all
  // processes first return to their previous working directory.
  void TearDown() override {
    MPI_Barrier(MPI_COMM_WORLD);
    fs::current_path(old_);
    if (amr_commons.myid == 1) fs::remove_all(dir_);
  }
  fs::path old_, dir_;
};

// A mesh store of one coarse cell and no grids: every grid list is empty, so
// the mesh and gravity files hold only their headers and list counts.
void empty_mesh() {
  // A small store is enough; init_amr sizes it from these parameters.
  amr_parameters.nlevelmax = 2;
  amr_parameters.ngridmax = 10;
  init_amr();
}

std::set<std::string> listing(const fs::path& d) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(d)) names.insert(e.path().filename().string());
  return names;
}

TEST_F(DumpMpi, SnapshotsHoldEveryFileUnderItsFinalName) {
  auto& a = amr_commons;
  amr_parameters.poisson = true;
  empty_mesh();
  // The io timer runs through the dumps; each snapshot's timer file is then checked for a TOTAL
  // line.
  timer("io", TimerCmd::Start);
  for (int snap = 1; snap <= 2; ++snap) {
    // Output numbers follow ifout, which the assertions expect to rise by one per dump: dumps 1
    // and 2 give output_00001 and output_00002.
    a.nstep_coarse = snap;  // a new coarse step each time
    EXPECT_TRUE(dump_all());
    EXPECT_EQ(run_state.ifout, snap + 1);
    EXPECT_TRUE(run_state.output_done);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  // The barrier above lets every process finish its files first; only process 1 then inspects the
  // listing.
  if (a.myid != 1) return;
  for (const std::string n : {"00001", "00002"}) {
    SCOPED_TRACE(n);
    std::set<std::string> expected = {"header_" + n + ".txt", "info_" + n + ".txt", "makefile.txt",
                                      "patches.txt",          "namelist.txt",       "compilation.txt",
                                      "timer_" + n + ".txt",  "safe_mode_" + n + ".txt", "run_state_" + n + ".txt"};
    // The suffix is "0000" and the process number, five digits for up to nine processes: process 3
    // of snapshot 1 gives amr_00001.out00003.
    for (int p = 1; p <= a.ncpu; ++p) {
      expected.insert("amr_" + n + ".out0000" + std::to_string(p));
      expected.insert("grav_" + n + ".out0000" + std::to_string(p));
    }
    const fs::path d = "output_" + n;
    EXPECT_EQ(listing(d), expected);
    EXPECT_EQ(read_file(d / "namelist.txt"), read_file("run.nml"));
    const std::string info = read_file(d / ("info_" + n + ".txt"));
    // The label, "=", ten spaces and the count: with 3 processes "ncpu        =          3".
    std::string ncpu_line = "ncpu        =" + std::string(10, ' ') + std::to_string(a.ncpu) + "\n";
    EXPECT_EQ(info.substr(0, ncpu_line.size()), ncpu_line);
    EXPECT_NE(read_file(d / ("timer_" + n + ".txt")).find("TOTAL"), std::string::npos);
  }
}

// Totals above 2^31 particles do not wrap.
TEST_F(DumpMpi, HeaderSumsParticleCountsInEightBytes) {
  auto& d = sink_commons;
  // Each process holds 2e9 particles, so 3 processes give 6e9, beyond 2^31 = 2147483648; a 4-byte
  // sum would wrap. Dark matter is that total minus the 5 stars: 5999999995.
  pm_commons.npart = 2000000000;
  pm_commons.nstar_tot = 5;
  d.nsink = 2;
  output_header("header_00003.txt");
  MPI_Barrier(MPI_COMM_WORLD);
  if (amr_commons.myid != 1) return;
  // The expected text is given only for 1 or 3 processes.
  const bool three = amr_commons.ncpu == 3;
  ASSERT_TRUE(amr_commons.ncpu == 1 || three) << "written for 1 or 3 processes";
  const std::string expected = std::string(" Total number of particles\n") +
                               (three ? "  6000000000\n" : "  2000000000\n") +
                               " Total number of dark matter particles\n" +
                               (three ? "  5999999995\n" : "  1999999995\n") +
                               " Total number of star particles\n"
                               "           5\n"
                               " Total number of sink particles\n"
                               "           2\n"
                               " Particle fields\n"
                               "pos vel mass iord level \n";
  EXPECT_EQ(read_file("header_00003.txt"), expected);
}

}  // namespace
