// Snapshot text files (run information, particle header, parameter-file copy,
// build record), the directory helper, and the snapshot driver's skip test,
// output-index advance and file order on one process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/bisection.hpp"
#include "amr/init_amr.hpp"
#include "amr/physics_parameters.hpp"
#include "control/output_amr.hpp"
#include "control/records.hpp"
#include "amr/run_info.hpp"
#include "amr/run_state.hpp"
#include "particles/pm_commons.hpp"
#include "sinks/sink_commons.hpp"
#include "util/make_dir.hpp"
#include "util/text.hpp"
#include "support/memory_limit.hpp"
#include "support/scratch_dir.hpp"

namespace fs = std::filesystem;

namespace korvel {
namespace {

std::string re(const std::string& s) {
  std::string r;
  for (char ch : s) {
    if (std::string_view(".[]{}()\\*+?^$|").find(ch) != std::string_view::npos) r += '\\';
    r += ch;
  }
  return r;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

std::string lines(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& l : v) s += l + "\n";
  return s;
}

// Every test works in a directory of its own, shared with its death tests'
// children.
class OutputTest : public testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace();
    reset_records();
  }
  void TearDown() override { scratch_.reset(); }
  std::optional<testsupport::ScratchDir> scratch_;
};

// The run state written into the info file: chosen so that every value has
// a short exact decimal form.
void set_info_state() {
  auto& a = amr_commons;
  auto& p = amr_parameters;
  a.ncpu = 2;
  p.levelmin = 3;
  p.nlevelmax = 7;
  p.ngridmax = 5000;
  a.nstep_coarse = 12;
  p.boxlen = 3.0;
  p.icoarse_min = 2;  // two coarse cells along x
  p.icoarse_max = 3;
  a.t = 0.25;
  a.aexp = 1.0;
  a.h0 = 70.0;
  a.omega_m = 0.3;
  a.omega_l = 0.7;
  a.omega_k = 0.0;
  a.omega_b = 0.045;
  a.units_length = 3.0e24;
  a.units_density = 2.0e-29;
  a.units_time = 4.5e17;
}

const std::vector<std::string> kInfoHead = {
    "ncpu        =          2",
    "ndim        =          3",
    "levelmin    =          3",
    "levelmax    =          7",
    "ngridmax    =       5000",
    "nstep_coarse=         12",
    "",
    "boxlen      =  0.150000000000000E+01",
    "time        =  0.250000000000000E+00",
    "aexp        =  0.100000000000000E+01",
    "H0          =  0.700000000000000E+02",
    "omega_m     =  0.300000000000000E+00",
    "omega_l     =  0.700000000000000E+00",
    "omega_k     =  0.000000000000000E+00",
    "omega_b     =  0.450000000000000E-01",
    "unit_l      =  0.300000000000000E+25",
    "unit_d      =  0.200000000000000E-28",
    "unit_t      =  0.450000000000000E+18",
    "",
};

TEST_F(OutputTest, InfoFileWithKeyDomains) {
  set_info_state();
  auto& a = amr_commons;
  amr_parameters.overload = 2;
  a.ndomain = 4;  // ncpu * overload
  a.bound_key.resize_bounds(0, 4);
  const double keys[] = {0.0, 1.5, 3.0, 4.5, 8.0};
  for (int d = 0; d <= 4; ++d) a.bound_key(d) = keys[d];
  output_info("info_00004.txt");

  auto expected = kInfoHead;
  expected.push_back("ordering type=hilbert" + std::string(73, ' '));
  expected.push_back("   DOMAIN   ind_min                 ind_max");
  expected.push_back("       1   0.000000000000000E+00   0.150000000000000E+01");
  expected.push_back("       2   0.150000000000000E+01   0.300000000000000E+01");
  expected.push_back("       3   0.300000000000000E+01   0.450000000000000E+01");
  expected.push_back("       4   0.450000000000000E+01   0.800000000000000E+01");
  EXPECT_EQ(read_file("info_00004.txt"), lines(expected));
  EXPECT_FALSE(fs::exists("info_00004.txt.tmp"));
}

TEST_F(OutputTest, InfoFileWithBisectionBoxes) {
  set_info_state();
  set_ordering("bisection");
  auto& d = bisection;
  d.bisec_cpubox_min.resize(2, 3);
  d.bisec_cpubox_max.resize(2, 3);
  d.bisec_cpu_load.resize(2);
  const double lo[2][3] = {{0.0, 0.0, 0.0}, {0.5, 0.0, 0.0}};
  const double hi[2][3] = {{0.5, 1.0, 1.0}, {1.0, 1.0, 1.0}};
  for (int p = 1; p <= 2; ++p)
    for (int k = 1; k <= 3; ++k) {
      d.bisec_cpubox_min(p, k) = lo[p - 1][k - 1];
      d.bisec_cpubox_max(p, k) = hi[p - 1][k - 1];
    }
  d.bisec_cpu_load(1) = 100;
  d.bisec_cpu_load(2) = 28;
  output_info("info_00001.txt");

  const std::string zero = "  0.000000000000000E+00", half = "  0.500000000000000E+00",
                    one = "  0.100000000000000E+01";
  auto expected = kInfoHead;
  expected.push_back("ordering type=bisection" + std::string(71, ' '));
  // Seven one-real lines per process and no title line.
  for (const auto& l : {zero, zero, zero, half, one, one, std::string("  0.100000000000000E+03"),  //
                        half, zero, zero, one, one, one, std::string("  0.280000000000000E+02")})
    expected.push_back(l);
  EXPECT_EQ(read_file("info_00001.txt"), lines(expected));
}

TEST_F(OutputTest, InfoFileThatCannotBeOpenedEndsTheRun) {
  const std::string name = "missing_dir/info_00001.txt";
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        output_info(name);
      },
      testing::ExitedWithCode(1),
      re(" Error - Could not write " + name + std::string(80 - name.size(), ' ') + "\n") +
          re("Cannot open file " + name + " for writing: No such file or directory"));
}

TEST_F(OutputTest, HeaderFileCountsAndFieldLine) {
  auto& d = sink_commons;
  pm_commons.npart = 1000;
  pm_commons.nstar_tot = 250;
  d.nsink = 3;
  const std::string counts =
      " Total number of particles\n"
      "        1000\n"
      " Total number of dark matter particles\n"
      "         750\n"
      " Total number of star particles\n"
      "         250\n"
      " Total number of sink particles\n"
      "           3\n"
      " Particle fields\n";
  // Birth times are held with star formation or sinks, and by a run
  // restarted from a snapshot that has them.
  struct Case {
    bool star, sink, metal, kept;
    const char* fields;
  };
  const Case cases[] = {
      {false, false, false, false, "pos vel mass iord level \n"},
      {false, false, true, false, "pos vel mass iord level \n"},  // metal alone adds nothing
      {true, false, false, false, "pos vel mass iord level tform \n"},
      {false, true, true, false, "pos vel mass iord level tform metal \n"},
      {true, true, true, false, "pos vel mass iord level tform metal \n"},
      {false, false, false, true, "pos vel mass iord level tform \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.star << c.sink << c.metal << c.kept);
    physics_parameters.star = c.star;
    amr_parameters.sink = c.sink;
    physics_parameters.metal = c.metal;
    pm_commons.tp.resize(c.star || c.sink || c.kept ? 1000 : 0);
    output_header("header_00002.txt");
    EXPECT_EQ(read_file("header_00002.txt"), counts + c.fields);
  }
}

TEST_F(OutputTest, NamelistCopyIsByteIdentical) {
  // Comments, blank lines, a tab, carriage returns, a non-ASCII byte, a NUL
  // and no final newline.
  std::string bytes = "! test run\n\n&RUN_PARAMS\r\n\tpoisson=.true. ! on\n/\n\xe9";
  bytes += '\0';
  bytes += "tail";
  write_file("params.nml", bytes);
  amr_commons.namelist_file = "params.nml";
  output_namelist("namelist.txt");
  EXPECT_EQ(read_file("namelist.txt"), bytes);

  write_file("empty.nml", "");
  amr_commons.namelist_file = "empty.nml";
  output_namelist("namelist2.txt");
  EXPECT_TRUE(fs::exists("namelist2.txt"));
  EXPECT_EQ(read_file("namelist2.txt"), "");
}

// The parameter file may have grown since the run read it: the copy takes
// it within the bound of a parameter file, 4 MiB, and refuses a longer one
// naming its size, without reading it (a tail of 8 GB, a hole, under a
// memory limit of 1 GB) and without writing a copy.
TEST_F(OutputTest, NamelistCopyRefusesAFileThatGrewPastTheBound) {
  amr_commons.namelist_file = "params.nml";
  const off_t most = off_t(4) << 20;
  const struct {
    off_t size;
    const char* refusal;  // nullptr: copied
  } cases[] = {
      {most, nullptr},
      {most + 1, "params.nml: it holds 4194305 bytes, more than the 4194304 a parameter file may hold\n"},
      {off_t(8) << 30, "params.nml: it holds 8589934592 bytes, more than the 4194304 a parameter file may hold\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    fs::remove("namelist.txt");
    write_file("params.nml", "&run_params /\n");
    ASSERT_EQ(truncate("params.nml", c.size), 0);
    if (c.refusal == nullptr) {
      output_namelist("namelist.txt");
      EXPECT_EQ(read_file("namelist.txt"), read_file("params.nml"));
      continue;
    }
    EXPECT_EXIT(testsupport::read_under_a_memory_limit([] { output_namelist("namelist.txt"); }),
                testing::ExitedWithCode(1), " Error - Could not read params\\.nml *\n " + std::string(c.refusal));
    EXPECT_FALSE(fs::exists("namelist.txt"));
  }
}

TEST_F(OutputTest, CompilationFileHoldsTheTrimmedRevisionRecord) {
  auto& a = amr_commons;
  a.builddate = pad("2024-05-06 07:08:09", 80);
  a.patchdir = pad("", 80);
  a.gitrepo = pad("https://example.org/korvel.git", 80);
  a.gitbranch = pad("main", 80);
  a.githash = pad("0123abcd", 80);
  output_compilation("compilation.txt");
  EXPECT_EQ(read_file("compilation.txt"),
            " compile date = 2024-05-06 07:08:09\n"
            " patch dir    = \n"
            " remote repo  = https://example.org/korvel.git\n"
            " local branch = main\n"
            " last commit  = 0123abcd\n");
}

TEST_F(OutputTest, MakeDirAcceptsExistingDirectories) {
  make_dir("output_00001/");
  EXPECT_TRUE(fs::is_directory("output_00001"));
  make_dir("output_00001/");  // exists already
  make_dir("a/b/c");          // with missing parents
  EXPECT_TRUE(fs::is_directory("a/b/c"));
  make_dir("a/b");
}

TEST_F(OutputTest, MakeDirFailureEndsTheRunWithTheErrorNumber) {
  write_file("plain", "x");
  // A directory under a regular file: ENOTDIR, printed as a 4-byte integer.
  std::string code = std::to_string(ENOTDIR);
  code.insert(0, 11 - code.size(), ' ');
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        make_dir("plain/output_00001/");
      },
      testing::ExitedWithCode(1), re(" Error - Could not create plain/output_00001/ error code= " + code + "\n"));
  // A regular file in place of the directory is no directory either.
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        make_dir("plain");
      },
      testing::ExitedWithCode(1), re(" Error - Could not create plain error code="));
}

// The line after the error code says why: the name, or the folder on its
// way, that is a regular file.
TEST_F(OutputTest, MakeDirSaysWhichPartIsNotADirectory) {
  write_file("movie1", "x");
  fs::create_directories("a");
  write_file("a/plain", "x");
  const std::pair<const char*, const char*> cases[] = {
      {"movie1/", "movie1/ exists and is not a directory"},
      {"movie1", "movie1 exists and is not a directory"},
      {"movie1/output_00001/", "movie1 exists and is not a directory"},
      {"./a/plain/b/c", "./a/plain exists and is not a directory"},
  };
  for (const auto& [name, why] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          make_dir(name);
        },
        testing::ExitedWithCode(1),
        re(" Error - Could not create " + std::string(name) + " error code=") + " +[0-9]+\n" +
            re(std::string(" ") + why + "\n"));
  }
}

// The driver on one process. A fresh run passes the skip test at
// nstep_coarse -1 and 0; a restart writes nothing in its first coarse step.
class DumpTest : public OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    write_file("run.nml", "&RUN_PARAMS\n/\n");
    amr_commons.namelist_file = "run.nml";
    // A mesh store of one coarse cell and no grids for the mesh file.
    amr_parameters.ngridmax = 10;
    amr_parameters.nlevelmax = 2;
    init_amr();
  }
};

TEST_F(DumpTest, SkipTest) {
  struct Case {
    std::int32_t nstep_coarse, nstep_coarse_old, nrestart;
    bool writes;
  };
  const Case cases[] = {
      {-1, 0, 0, true},  // first coarse step of a fresh run
      {0, 0, 0, true},   // its second
      {0, 0, 3, false},  // first coarse step after a restart
      {7, 7, 3, false},  // nstep_coarse still the restored one
      {8, 7, 3, true},
      {5, 5, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nstep_coarse << " " << c.nstep_coarse_old << " " << c.nrestart);
    fs::remove_all("output_00001");
    run_state = {};
    amr_commons.nstep_coarse = c.nstep_coarse;
    amr_commons.nstep_coarse_old = c.nstep_coarse_old;
    amr_parameters.nrestart = c.nrestart;
    EXPECT_EQ(dump_all(), c.writes);
    EXPECT_EQ(fs::exists("output_00001/info_00001.txt"), c.writes);
    EXPECT_EQ(run_state.ifout, c.writes ? 2 : 1);
    // t = 0 reaches the unset entries tout(1) = tout(2) = 0.
    EXPECT_EQ(run_state.iout, c.writes ? 3 : 1);
    EXPECT_EQ(run_state.output_done, c.writes);
  }
}

TEST_F(DumpTest, OutputIndexAdvance) {
  auto& p = amr_parameters;
  auto& a = amr_commons;
  struct Case {
    double t, aexp;
    std::int32_t iout_before, iout_after;
  };
  // Output times 1, 1 and 2 (the second passed over with the first).
  const Case time_cases[] = {
      {1.0, 1.0, 1, 3},  // two equal entries passed at once
      {1.5, 1.0, 2, 3},
      {0.5, 1.0, 1, 1},  // snapshot forced before the next entry
      {2.0, 1.0, 3, 5},  // past the last entry onto an unset one (tout 0)
  };
  // Expansion factors 0.5, 0.5 + 3e-9 (within the tolerance) and 0.7.
  const Case aexp_cases[] = {
      {0.0, 0.5 - 5e-9, 1, 2},  // first test with tolerance, second without
      {0.0, 0.5 + 5e-9, 1, 3},  // two entries passed at once
      {0.0, 0.6, 3, 3},
  };
  p.noutput = 3;
  p.tout(1) = 1.0;
  p.tout(2) = 1.0;
  p.tout(3) = 2.0;
  for (const auto& c : time_cases) {
    SCOPED_TRACE(testing::Message() << "t=" << c.t << " iout=" << c.iout_before);
    a.t = c.t;
    a.aexp = c.aexp;
    run_state.iout = c.iout_before;
    dump_all();
    EXPECT_EQ(run_state.iout, c.iout_after);
  }
  for (int i = 1; i <= 3; ++i) p.tout(i) = 1e10 * i;  // never reached
  p.aout(1) = 0.5;
  p.aout(2) = 0.5 + 3e-9;
  p.aout(3) = 0.7;
  for (const auto& c : aexp_cases) {
    SCOPED_TRACE(testing::Message() << "aexp=" << c.aexp << " iout=" << c.iout_before);
    a.t = c.t;
    a.aexp = c.aexp;
    run_state.iout = c.iout_before;
    dump_all();
    EXPECT_EQ(run_state.iout, c.iout_after);
  }
  EXPECT_EQ(run_state.ifout, 8);
}

// With a full output table the index stops at the spare entry instead of
// reading past the table (bounds are checked in the test build).
TEST_F(DumpTest, OutputIndexStopsAtTheSpareEntry) {
  auto& p = amr_parameters;
  p.noutput = MAXOUT;
  for (int i = 1; i <= MAXOUT; ++i) p.tout(i) = double(i);
  amr_commons.t = double(MAXOUT);
  run_state.iout = MAXOUT;
  dump_all();
  EXPECT_EQ(run_state.iout, MAXOUT + 1);
  dump_all();
  EXPECT_EQ(run_state.iout, MAXOUT + 1);
}

// A process that fails after the info file is written ends the run before
// the info file gets its final name: the snapshot is never found by a restart.
TEST_F(DumpTest, InfoFileIsNamedOnlyAfterEveryOtherFile) {
  amr_commons.nstep_coarse = 4;
  // The timer file, written last, cannot take its final name.
  fs::create_directories("output_00001/timer_00001.txt");
  EXPECT_EXIT(dump_all(), testing::ExitedWithCode(1), "");
  EXPECT_FALSE(fs::exists("output_00001/info_00001.txt"));
  // Written completely before the failure, under the temporary name.
  const std::string pending = read_file("output_00001/info_00001.txt.tmp");
  EXPECT_EQ(pending.substr(0, 25), "ncpu        =          1\n");
  EXPECT_NE(pending.find("   DOMAIN   ind_min                 ind_max\n"), std::string::npos);
  EXPECT_TRUE(fs::exists("output_00001/compilation.txt"));
  EXPECT_TRUE(fs::exists("output_00001/amr_00001.out00001"));
}

}  // namespace
}  // namespace korvel
