// The sink list without a mesh: cloud lattice counts, initial-sink files,
// the sink file and tables, merging, and the density profile of isothermal
// Bondi flow against the test's own solution of the Bondi problem.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/physics_parameters.hpp"
#include "control/records.hpp"
#include "particles/pm_parameters.hpp"
#include "sinks/sink_accretion.hpp"
#include "sinks/sink_commons.hpp"
#include "sinks/sink_files.hpp"
#include "sinks/sink_forces.hpp"
#include "sinks/sink_init.hpp"
#include "sinks/sink_merge.hpp"
#include "sinks/sink_services.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/record_file.hpp"
#include "support/scratch_dir.hpp"

using namespace korvel;
namespace fs = std::filesystem;

namespace {

class Sinks : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_records();
    auto& p = amr_parameters;
    p.sink = p.pic = p.hydro = true;
    p.levelmin = 3;
    p.nlevelmax = 5;
    p.boxlen = 1.0;
    pm_parameters.nsinkmax = 8;
    pm_parameters.npartmax = 4;
    scratch_.emplace("korvel_sinks_", true, fs::temp_directory_path());
  }
  void TearDown() override { scratch_.reset(); }
  // A sink appended to the list.
  std::int32_t add(double m, std::array<double, 3> x, std::array<double, 3> v, double t = 0.0) {
    auto& s = sink_commons;
    const std::int32_t i = ++s.nsink;
    s.idsink(i) = ++s.nindsink;
    s.msink(i) = m;
    s.tsink(i) = t;
    for (int d = 1; d <= 3; ++d) {
      s.xsink(i, d) = x[std::size_t(d - 1)];
      s.vsink(i, d) = v[std::size_t(d - 1)];
    }
    return i;
  }
  std::optional<testsupport::ScratchDir> scratch_;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream b;
  b << in.rdbuf();
  return b.str();
}

// Integer points (i, j, k) with |i|, |j|, |k| <= n and i^2 + j^2 + k^2 <= m,
// counted in integer arithmetic.
int lattice_points(int n, int m) {
  int count = 0;
  for (int i = -n; i <= n; ++i)
    for (int j = -n; j <= n; ++j)
      for (int k = -n; k <= n; ++k) count += i * i + j * j + k * k <= m;
  return count;
}

}  // namespace

TEST_F(Sinks, LatticeCounts) {
  // Cloud points are (i, j, k)/2 finest cells with |i|, |j|, |k| <= 2
  // ir_cloud; one lies within r finest cells when i^2 + j^2 + k^2 <= 4 r^2.
  // The cloud counts the points of the cube of half side 2 ir_cloud within
  // norm 4 ir_cloud^2, the massive part those within 4 ir_cloud_massive^2,
  // cut by the same cube.
  //
  // The counter is checked first against counts written out by hand. Points
  // of norm n number r3(n), the representations of n as a sum of three
  // squares; for n = 0..16 these are 1, 6, 12, 8, 6, 24, 24, 0, 12, 30, 24,
  // 24, 8, 24, 48, 0, 6 (none for 7 and 15, which are of the form 4^a(8b+7)).
  // Norm <= 4 (ir_cloud 1) sums to 33; norm <= 16 (ir_cloud 2) to 257. A
  // massive radius of 3 around ir_cloud 1 takes the whole 5^3 = 125 cube (its
  // corners have norm 12 <= 36); around ir_cloud 2 the 9^3 = 729 cube but for
  // its 32 points beyond norm 36: the 8 corners (+-4, +-4, +-4), norm 48, and
  // the 24 of (+-4, +-4, +-3) in any order, norm 41; 697.
  ASSERT_EQ(lattice_points(2, 4), 33);
  ASSERT_EQ(lattice_points(4, 16), 257);
  ASSERT_EQ(lattice_points(2, 36), 125);
  ASSERT_EQ(lattice_points(4, 36), 697);
  ASSERT_EQ(lattice_points(4, 0), 1);

  // ir_cloud < 0 has no cloud; a massive radius of 0 keeps the centre alone;
  // a massive radius above ir_cloud is cut by the cloud's cube.
  struct Case {
    int ir, irm;
  } cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {4, 3}, {1, 3}, {2, 3}, {3, 1}, {1, 0}, {-1, 3}};
  for (const auto& c : cases) {
    pm_parameters.ir_cloud = c.ir;
    pm_parameters.ir_cloud_massive = c.irm;
    compute_ncloud_sink();
    const int n = c.ir < 0 ? 0 : lattice_points(2 * c.ir, 4 * c.ir * c.ir);
    const int nm = c.ir < 0 ? 0 : lattice_points(2 * c.ir, 4 * c.irm * c.irm);
    EXPECT_EQ(sink_commons.ncloud_sink, n) << c.ir << " " << c.irm;
    EXPECT_EQ(sink_commons.ncloud_sink_massive, nm) << c.ir << " " << c.irm;
  }
}

TEST_F(Sinks, InitialSinkLines) {
  std::array<double, 10> v{};
  EXPECT_TRUE(parse_sink_line("1 2 3 4 5 6 7 8 9 10", v));
  EXPECT_EQ(v[9], 10.0);
  EXPECT_TRUE(parse_sink_line("  1.5e-3, 0.1,-0.2 , 0.3\t0 0 0 0 0 1e2\r", v));
  EXPECT_EQ(v[0], 1.5e-3);
  EXPECT_EQ(v[2], -0.2);
  EXPECT_EQ(v[9], 100.0);
  for (const char* bad : {"1 2 3 4 5 6 7 8 9", "1 2 3 4 5 6 7 8 9 10 11", "1 2 3 4 5 six 7 8 9 10",
                          "1,,2 3 4 5 6 7 8 9 10", "1 2 3 4 5 6 7 8 9 10,", "1 2 3 4 5 6 7 8 9 nan",
                          "1x 2 3 4 5 6 7 8 9 10"})
    EXPECT_FALSE(parse_sink_line(bad, v)) << bad;
}

TEST_F(Sinks, InitSinkFromFile) {
  auto& a = amr_commons;
  a.t = 2.5;
  amr_parameters.boxlen = a.scale = 2.0;
  // 3 code masses are 3 solar masses with unit scales giving 1 code mass = 1 Msun.
  a.units_density = 2e33;
  pm_parameters.mass_sink_direct_force = 3.0;
  std::ofstream("ic_sink") << "1 0.1 0.2 0.3 1 2 3 0 0 1\n\n3, -0.5,0,0.5, 0,0,0, 0,0,0\n2.5 0 0 0 0 0 0 0 0 0\n";
  testing::internal::CaptureStdout();
  init_sink();
  const std::string out = testing::internal::GetCapturedStdout();
  const auto& s = sink_commons;
  ASSERT_EQ(s.nsink, 3);
  EXPECT_EQ(s.nindsink, 3);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(s.idsink(i), i);
    EXPECT_EQ(s.tsink(i), 2.5);
    EXPECT_TRUE(s.new_born(i));
    EXPECT_EQ(s.delta_mass(i), 0.0);
  }
  EXPECT_DOUBLE_EQ(s.xsink(1, 1), 1.1);
  EXPECT_EQ(s.xsink(2, 1), 0.5);
  EXPECT_EQ(s.vsink(1, 3), 3.0);
  EXPECT_EQ(s.lsink(1, 3), 1.0);
  // Exactly the direct-force mass counts.
  EXPECT_FALSE(s.direct_force_sink(1));
  EXPECT_TRUE(s.direct_force_sink(2));
  EXPECT_FALSE(s.direct_force_sink(3));
  EXPECT_NE(out.find("Looking for file ic_sink:"), std::string::npos) << out;
  EXPECT_NE(out.find("sinks read from file"), std::string::npos) << out;
  EXPECT_NE(out.find("\n       2     0.30000E+01   0.50000E+00   0.10000E+01   0.15000E+01"), std::string::npos) << out;
}

TEST_F(Sinks, InitialSinkFileFaults) {
  auto run = [] {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    init_sink();
  };
  // Positions are relative to the box centre: -0.5 and 0.5 are its faces.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"1 0 0 0 0 0 0 0 0 0\n1 0 0 0 0 0 0 0 0\n", "line 2 of ic_sink should hold ten numbers"},
      {"1 0 0 0 0 0 0 0 0 0\n-1e-30 0 0 0 0 0 0 0 0 0\n", "line 2 of ic_sink gives the sink a negative mass"},
      {"1 0 0 0 0 0 0 0 0 0\n1 0 0.500001 0 0 0 0 0 0 0\n", "line 2 of ic_sink puts the sink outside the box: y ="},
      {"1 -0.5 0.5 0 0 0 0 0 0 0\n1 5 0 0 0 0 0 0 0 0\n", "line 2 of ic_sink puts the sink outside the box: x ="},
      // Unit scales of 1 and G = 1: light is 2.99792458e10 and the mass
      // whose Schwarzschild radius is the box size 1 is c^2 / 2.
      {"1e300 0 0 0 0 0 0 0 0 0\n", "line 1 of ic_sink gives the sink a mass of 1.00000\\+300, above 4.49378E\\+20"},
      {"1 0 0 0 0 0 0 0 0 0\n1 0 0 0 0 -3e10 0 0 0 0\n",
       "line 2 of ic_sink gives the sink a speed of 3.00000E\\+10, above the speed of light, 2.99792E\\+10"},
      {"1 0 0 0 1e300 1e300 1e300 0 0 0\n", "line 1 of ic_sink gives the sink a speed of 1.73205\\+300"},
  };
  for (const auto& c : cases) {
    std::ofstream("ic_sink") << c.text;
    EXPECT_EXIT(run(), testing::ExitedWithCode(1), c.message) << c.text;
  }
  pm_parameters.nsinkmax = 1;
  std::ofstream("ic_sink") << "1 0 0 0 0 0 0 0 0 0\n1 0 0 0 0 0 0 0 0 0\n";
  EXPECT_EXIT(run(), testing::ExitedWithCode(1), "line 2 of ic_sink adds a sink beyond nsinkmax");
  // A directory of that name is not taken for a missing file.
  fs::remove("ic_sink");
  fs::create_directory("ic_sink");
  EXPECT_EXIT(run(), testing::ExitedWithCode(1), "Error: ic_sink is not a regular file");
}

TEST_F(Sinks, SinkFileRoundTrip) {
  allocate_sinks();
  auto& s = sink_commons;
  add(0.1 / 3.0, {0.1, 0.2, std::nextafter(0.3, 1.0)}, {-1e-300, 2.0, 3.0}, 1.0 / 7.0);
  add(5e-17, {0.9, 0.8, 0.7}, {0.0, -0.0, 1e10}, 1.0 / 11.0);
  s.lsink(1, 2) = 1.0 / 3.0;
  s.delta_mass(2) = 5e-17 / 3.0;
  s.new_born(2) = 1;
  s.nindsink = 7;
  s.sinkint_level = 4;
  const SinkCommons before = s;
  fs::create_directory("output_00003");
  backup_sink("output_00003/sink_00003.out");
  // Records: nsink, nindsink, 12 real columns, identities, flags, level.
  {
    RecordReader in("output_00003/sink_00003.out00001");
    for (int r = 1; r <= 17; ++r) in.skip();
    EXPECT_EQ(in.records_read(), 17);
  }
  s = SinkCommons{};
  allocate_sinks();
  amr_commons.t = 1.0 / 7.0;  // the younger sink was born at the snapshot's time
  read_sink_file("output_00003/sink_00003.out", 2, "part_file");
  EXPECT_EQ(s.nsink, 2);
  EXPECT_EQ(s.nindsink, 7);
  EXPECT_EQ(s.sinkint_level, 4);
  auto same = [](double x, double y) { return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y); };
  for (int i = 1; i <= 2; ++i) {
    EXPECT_TRUE(same(s.msink(i), before.msink(i)));
    EXPECT_TRUE(same(s.tsink(i), before.tsink(i)));
    EXPECT_TRUE(same(s.delta_mass(i), before.delta_mass(i)));
    EXPECT_EQ(s.idsink(i), before.idsink(i));
    EXPECT_EQ(s.new_born(i), before.new_born(i));
    for (int d = 1; d <= 3; ++d) {
      EXPECT_TRUE(same(s.xsink(i, d), before.xsink(i, d)));
      EXPECT_TRUE(same(s.vsink(i, d), before.vsink(i, d)));
      EXPECT_TRUE(same(s.lsink(i, d), before.lsink(i, d)));
    }
  }
  // Without sinks the file holds the two counts alone.
  s.nsink = 0;
  backup_sink("output_00003/sink_00004.out");
  EXPECT_EQ(fs::file_size("output_00003/sink_00004.out00001"), 2u * 12u);
}

// Every value of a sink file that no run can hold, one damage at a time to
// a list of two valid sinks; the edges a run does reach stay accepted.
TEST_F(Sinks, SinkListFaults) {
  allocate_sinks();
  auto& s = sink_commons;
  amr_commons.t = 2.0;
  auto fresh = [&] {
    s.nsink = s.nindsink = 0;
    add(0.5, {0.25, 0.5, 0.75}, {1.0, -1.0, 0.0}, 1.0);
    add(0.0, {0.0, 1.0, 0.5}, {0.0, 0.0, 0.0}, 2.0);  // massless, on two faces, born now
    for (int i = 1; i <= 2; ++i) {
      s.delta_mass(i) = 0.0;
      for (int d = 1; d <= 3; ++d) s.lsink(i, d) = 0.0;
    }
    s.nindsink = 3;
    s.sinkint_level = 4;
  };
  const double nan = std::nan(""), inf = HUGE_VAL;
  const struct {
    const char* label;
    std::function<void()> damage;
    const char* message;  // empty: accepted
  } cases[] = {
      {"valid", [] {}, ""},
      {"no kick yet", [&] { s.sinkint_level = 0; }, ""},
      {"kick on levelmin", [&] { s.sinkint_level = 3; }, ""},
      {"mass NaN", [&] { s.msink(1) = nan; }, "Sink 1 (identity 1) has mass NaN"},
      {"mass -1", [&] { s.msink(2) = -1.0; }, "Sink 2 (identity 2) has mass -1.00000E+00"},
      {"x NaN", [&] { s.xsink(1, 1) = nan; }, "Sink 1 (identity 1) lies outside the box: x = NaN"},
      {"x -1", [&] { s.xsink(2, 1) = -1.0; }, "lies outside the box: x = -1.00000E+00"},
      {"y 1.5", [&] { s.xsink(1, 2) = 1.5; }, "lies outside the box: y = 1.50000E+00"},
      {"z 1e300", [&] { s.xsink(1, 3) = 1e300; }, "Sink 1 (identity 1) lies outside the box: z ="},
      {"vz Inf", [&] { s.vsink(2, 3) = inf; }, "Sink 2 (identity 2) has velocity vz = Infinity"},
      {"ly NaN", [&] { s.lsink(1, 2) = nan; }, "has angular momentum ly = NaN"},
      {"delta_mass NaN", [&] { s.delta_mass(1) = nan; }, "has delta_mass = NaN"},
      {"tsink NaN", [&] { s.tsink(1) = nan; }, "Sink 1 (identity 1) has birth time NaN"},
      {"tsink after t", [&] { s.tsink(2) = std::nextafter(2.0, 3.0); }, "not at or before the time of the snapshot"},
      {"identity 0", [&] { s.idsink(1) = 0; }, "Sink 1 (identity 0) has an identity outside 1..nindsink = 1..3"},
      {"identity -1", [&] { s.idsink(2) = -1; }, "identity outside 1..nindsink"},
      {"identity above nindsink", [&] { s.idsink(2) = 4; }, "Sink 2 (identity 4) has an identity outside"},
      {"duplicated identity", [&] { s.idsink(2) = 1; }, "Sinks 1 and 2 share identity 1"},
      {"kick level -1", [&] { s.sinkint_level = -1; },
       "sinkint_level = -1, neither 0 nor in levelmin..levelmax = 3..5"},
      {"kick level 2", [&] { s.sinkint_level = 2; }, "sinkint_level = 2"},
      {"kick level 99", [&] { s.sinkint_level = 99; }, "sinkint_level = 99"},
      // Bounds in code units with unit scales of 1 (cm, s, g/cm^3) and G = 1:
      // c = 2.99792458e10, and the mass whose Schwarzschild radius 2 m / c^2
      // is the box size 1 is c^2 / 2 = 4.49377e20.
      {"speed of light", [&] { s.vsink(1, 1) = 2.99792458e10; s.vsink(1, 2) = 0.0; }, ""},
      {"speed above light", [&] { s.vsink(1, 1) = 1.8e10; s.vsink(1, 3) = 2.4e10; },
       "Sink 1 (identity 1) has a speed of 3.00000E+10, above the speed of light, 2.99792E+10"},
      {"speed 1e300", [&] { s.vsink(2, 2) = 1e300; }, "Sink 2 (identity 2) has a speed of 1.00000+300, above"},
      {"mass below the bound", [&] { s.msink(1) = 4.49e20; }, ""},
      {"mass above the bound", [&] { s.msink(1) = 4.5e20; },
       "Sink 1 (identity 1) has a mass of 4.50000E+20, above 4.49378E+20, the mass whose Schwarzschild radius "
       "2 G m / c^2 is the box size"},
      {"delta_mass at the mass", [&] { s.delta_mass(1) = 0.5; }, ""},
      {"delta_mass above the mass", [&] { s.delta_mass(1) = std::nextafter(0.5, 1.0); },
       "Sink 1 (identity 1) has delta_mass = 5.00000E-01, above its mass, 5.00000E-01"},
      {"delta_mass 1e300", [&] { s.delta_mass(2) = 1e300; }, "Sink 2 (identity 2) has delta_mass = 1.00000+300"},
      {"delta_mass Inf", [&] { s.delta_mass(1) = inf; }, "has delta_mass = Infinity"},
      // The run began at t = 0 (no cosmology).
      {"born at the start", [&] { s.tsink(1) = 0.0; }, ""},
      {"born before the start", [&] { s.tsink(1) = -1.0; },
       "Sink 1 (identity 1) has birth time -1.00000E+00, before the start of the run, 0.00000E+00"},
      {"born just before the start", [&] { s.tsink(2) = -1e-300; }, "before the start of the run"},
      {"counter one short", [&] { s.nindsink = 2147483646; }, ""},
      {"counter at the largest identity", [&] { s.nindsink = 2147483647; },
       "Sink counter nindsink = 2147483647 leaves no identity for a new sink"},
  };
  for (const auto& c : cases) {
    fresh();
    c.damage();
    const std::string fault = sink_list_fault();
    if (std::string(c.message).empty())
      EXPECT_EQ(fault, "") << c.label;
    else
      EXPECT_NE(fault.find(c.message), std::string::npos) << c.label << ": " << fault;
  }
}

// Faults of the file itself, and a particle file counting other sinks: the
// run ends with status 1 and names the file.
TEST_F(Sinks, SinkFileFaults) {
  allocate_sinks();
  auto& s = sink_commons;
  amr_commons.t = 1.0;
  add(0.5, {0.25, 0.5, 0.75}, {0.0, 0.0, 0.0}, 0.5);
  add(0.5, {0.75, 0.5, 0.25}, {0.0, 0.0, 0.0}, 0.5);
  s.sinkint_level = 4;
  fs::create_directory("output_00002");
  backup_sink("output_00002/sink_00002.out");
  const std::string name = "output_00002/sink_00002.out00001";
  const std::string good = slurp(name);
  auto read = [](std::int32_t nsink_part) {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    reset_records();
    amr_parameters.sink = true;
    amr_parameters.levelmin = 3;
    amr_parameters.nlevelmax = 5;
    pm_parameters.nsinkmax = 8;
    amr_commons.t = 1.0;
    allocate_sinks();
    read_sink_file("output_00002/sink_00002.out", nsink_part, "part_00002.out00001");
    std::exit(0);
  };
  auto write = [&](const std::string& bytes) { std::ofstream(name, std::ios::binary) << bytes; };
  // The undamaged file is read.
  EXPECT_EXIT(read(2), testing::ExitedWithCode(0), "");
  // Bytes past the last record.
  write(good + std::string(4, '\0'));
  EXPECT_EXIT(read(2), testing::ExitedWithCode(1), "File " + name + " holds data past its last record");
  // new_born 7 for sink 2: the flags record ends with its 4-byte count and
  // the 12-byte record of the kick level, so sink 2's flag starts 20 bytes
  // before the end of the file.
  std::string bad = good;
  bad[bad.size() - 20] = 7;
  write(bad);
  EXPECT_EXIT(read(2), testing::ExitedWithCode(1), "Sink 2 \\(identity 2\\) has new_born = 7, not 0 or 1");
  // A cut file.
  write(good.substr(0, good.size() - 3));
  EXPECT_EXIT(read(2), testing::ExitedWithCode(1), "Error - Could not read " + name);
  // More sinks than nsinkmax: counted before anything is sized.
  bad = good;
  bad[4] = 9;
  write(bad);
  EXPECT_EXIT(read(2), testing::ExitedWithCode(1), "nsink = 9 .*\n Increase nsinkmax");
  // The particle file's count differs: that file is named.
  write(good);
  EXPECT_EXIT(read(5), testing::ExitedWithCode(1),
              "Sink count nsink = 5 against 2 sinks in " + name + "\n Found in file part_00002.out00001 by process 1");
  EXPECT_EXIT(read(0), testing::ExitedWithCode(1), "Sink count nsink = 0 against 2 sinks");
  fs::remove(name);
  EXPECT_EXIT(read(2), testing::ExitedWithCode(1), "File " + name + " not found");
}

// A sink value that turns to NaN or infinity during a run ends it, naming
// the sink, before any of its values is cast to a cell.
TEST_F(Sinks, NonFiniteSinkStopsTheRun) {
  allocate_sinks();
  add(0.5, {0.25, 0.5, 0.75}, {0.0, 0.0, 0.0});
  add(0.5, {0.75, 0.5, 0.25}, {0.0, 0.0, 0.0});
  auto& s = sink_commons;
  auto run = [] {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    stop_on_nonfinite_sink();
    std::exit(0);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
  s.xsink(2, 3) = std::nan("");
  EXPECT_EXIT(run(), testing::ExitedWithCode(1), "Error: sink 2 \\(identity 2\\) has position z = NaN");
  s.xsink(2, 3) = 0.25;
  s.msink(1) = -HUGE_VAL;
  EXPECT_EXIT(run(), testing::ExitedWithCode(1), "Error: sink 1 \\(identity 1\\) has mass -Infinity");
}

TEST_F(Sinks, TablesGoldenRows) {
  allocate_sinks();
  auto& a = amr_commons;
  // 1e-3 code masses are one solar mass.
  a.units_density = 2e36;
  a.t = 3.0;
  const std::int32_t i = add(1e-3, {0.5, 0.25, 0.125}, {1.0, -2.0, 0.5}, 2.5);
  sink_commons.lsink(i, 3) = 1e-20;
  output_sink("sink.info");
  output_sink_csv("sink.csv");
  const std::string rule = " " + std::string(130, '=') + " \n";
  EXPECT_EQ(slurp("sink.info"),
            free_line("Number of sink = ", 1) + "\n" + rule +
                "        Id       Mass(Msol)             x                y                z               vx"
                "               vy               vz      \n" +
                rule +
                "         1    0.1000000E+01    0.5000000E+00    0.2500000E+00    0.1250000E+00    0.1000000E+01"
                "   -0.2000000E+01    0.5000000E+00\n" +
                rule);
  const std::string csv = slurp("sink.csv");
  EXPECT_EQ(csv,
            "         1,    1.0000000000E-03,    5.0000000000E-01,    2.5000000000E-01,    1.2500000000E-01,"
            "    1.0000000000E+00,   -2.0000000000E+00,    5.0000000000E-01,    0.0000000000E+00,"
            "    0.0000000000E+00,    1.0000000000E-20,    5.0000000000E-01,    0.0000000000E+00\n");
  EXPECT_EQ(csv.size(), 263u);  // 262 characters and the line end
}

TEST_F(Sinks, ThreeYoungSinksOnALineMergeIntoOne) {
  allocate_sinks();
  auto& s = sink_commons;
  auto& p = amr_parameters;
  p.nlevelmax = 5;
  // R = ir_cloud finest cells = 4/32; sinks 1.2 R apart, young (age 0 < T).
  pm_parameters.merging_timescale = 1e30;
  const double R = 4.0 / 32.0;
  add(1.0, {0.3, 0.5, 0.5}, {1.0, 0.0, 0.0}, 0.2);
  add(2.0, {0.3 + 1.2 * R, 0.5, 0.5}, {0.0, 3.0, 0.0}, 0.1);
  add(3.0, {0.3 + 2.4 * R, 0.5, 0.5}, {0.0, 0.0, -1.0}, 0.3);
  s.idsink(1) = 5;
  s.delta_mass(1) = 0.5;
  s.delta_mass(3) = 0.25;
  testing::internal::CaptureStdout();
  merge_star_sink();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(s.nsink, 1);
  const double m = 6.0;
  EXPECT_EQ(s.msink(1), m);
  // Mass, momentum and position of the centre of mass kept (round-off).
  const double px = 1.0, py = 6.0, pz = -3.0;
  EXPECT_NEAR(s.vsink(1, 1) * m, px, 1e-14 * 6);
  EXPECT_NEAR(s.vsink(1, 2) * m, py, 1e-14 * 6);
  EXPECT_NEAR(s.vsink(1, 3) * m, pz, 1e-14 * 6);
  EXPECT_NEAR(s.xsink(1, 1), (1.0 * 0.3 + 2.0 * (0.3 + 1.2 * R) + 3.0 * (0.3 + 2.4 * R)) / m, 1e-14);
  EXPECT_EQ(s.idsink(1), 2);
  EXPECT_EQ(s.tsink(1), 0.1);
  // Star sinks do not pool the black-hole feedback mass.
  EXPECT_EQ(s.delta_mass(1), 0.5);
  EXPECT_EQ(s.msink(2), 0.0);
  EXPECT_NE(out.find(free_line("merged ", 2, " sinks")), std::string::npos) << out;
}

TEST_F(Sinks, MergingRules) {
  allocate_sinks();
  auto& s = sink_commons;
  auto& a = amr_commons;
  const double R = 4.0 / 32.0;
  // merging_timescale in years = 1 code time with unit time of a year.
  a.units_time = 365.25 * 24 * 3600;
  pm_parameters.merging_timescale = 1.0;
  a.t = 10.0;
  testing::internal::CaptureStdout();
  // An old and a young sink 1.5 R apart stay; at 0.9 R they merge.
  add(1.0, {0.2, 0.2, 0.2}, {0, 0, 0}, 0.0);
  add(1.0, {0.2 + 1.5 * R, 0.2, 0.2}, {0, 0, 0}, 9.5);
  merge_star_sink();
  EXPECT_EQ(s.nsink, 2);
  s.xsink(2, 1) = 0.2 + 0.9 * R;
  merge_star_sink();
  EXPECT_EQ(s.nsink, 1);
  // Two old sinks never merge; two sinks close through the periodic edge do
  // not either, and the delta_mass of a survivor moves with it.
  s = SinkCommons{};
  allocate_sinks();
  add(1.0, {0.1, 0.5, 0.5}, {0, 0, 0}, 0.0);
  add(1.0, {0.1 + 0.1 * R, 0.5, 0.5}, {0, 0, 0}, 0.0);
  merge_star_sink();
  EXPECT_EQ(s.nsink, 2);
  s = SinkCommons{};
  allocate_sinks();
  add(1.0, {0.5, 0.5, 0.5}, {0, 0, 0}, 9.9);
  add(1.0, {0.5 + 0.5 * R, 0.5, 0.5}, {0, 0, 0}, 9.9);
  add(1.0, {0.01, 0.5, 0.5}, {0, 0, 0}, 9.9);
  add(1.0, {0.99, 0.5, 0.5}, {0, 0, 0}, 9.9);
  s.delta_mass(3) = 3.0;
  s.delta_mass(4) = 4.0;
  merge_star_sink();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(s.nsink, 3);
  EXPECT_EQ(s.xsink(2, 1), 0.01);
  EXPECT_EQ(s.delta_mass(2), 3.0);
  EXPECT_EQ(s.delta_mass(3), 4.0);
  EXPECT_EQ(s.delta_mass(4), 0.0);
}

TEST_F(Sinks, BlackHoleBoundCheck) {
  allocate_sinks();
  auto& s = sink_commons;
  physics_parameters.smbh = true;
  // ssoft = 2 finest cells; r = 1 cell; G = 1, masses of one solar mass in
  // code units of 1 (units_density 2e33): bound when |dv|^2 < 2 (m1 + m2) / r.
  amr_commons.units_density = 2e33;
  pm_parameters.mass_merger_vel_check_agn = 1.0;
  const double r = 1.0 / 32.0, vesc2 = 2.0 * 2.0 / r;
  testing::internal::CaptureStdout();
  add(1.0, {0.5, 0.5, 0.5}, {0, 0, 0});
  add(1.0, {0.5 + r, 0.5, 0.5}, {std::sqrt(vesc2) * 1.01, 0, 0});
  s.delta_mass(1) = 1.0;
  s.delta_mass(2) = 2.0;
  merge_smbh_sink();
  EXPECT_EQ(s.nsink, 2);
  EXPECT_EQ(s.ssoft, 2.0 / 32.0);
  s.vsink(2, 1) = std::sqrt(vesc2) * 0.99;
  merge_smbh_sink();
  EXPECT_EQ(s.nsink, 1);
  EXPECT_EQ(s.delta_mass(1), 3.0);
  // Without the check the unbound pair merges; a massless sink never does.
  s = SinkCommons{};
  allocate_sinks();
  pm_parameters.mass_merger_vel_check_agn = 0.0;
  add(1.0, {0.5, 0.5, 0.5}, {0, 0, 0});
  add(1.0, {0.5 + r, 0.5, 0.5}, {100.0, 0, 0});
  add(0.0, {0.5 - r, 0.5, 0.5}, {0, 0, 0});
  merge_smbh_sink();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(s.nsink, 2);
  EXPECT_EQ(s.msink(1), 2.0);
  EXPECT_EQ(s.msink(2), 0.0);
}

namespace {

// Density of isothermal Bondi flow (c_s = G M = 1, x in Bondi radii) on the
// transonic branch: alpha u x^2 = e^1.5 / 4 and u^2/2 + ln alpha = 1/x. The
// second equation in ln alpha, with u = lambda / (alpha x^2), has two roots
// on either side of u = 1: the supersonic one inside the sonic point x = 1/2,
// the subsonic one outside. Bisection on ln alpha.
double bondi_solution(double x) {
  const double lambda = std::exp(1.5) / 4.0;
  const double lstar = std::log(lambda / (x * x));  // u = 1 here
  auto g = [&](double la) {
    const double u = lambda / (std::exp(la) * x * x);
    return 0.5 * u * u + la - 1.0 / x;
  };
  double lo, hi;
  if (x < 0.5) {
    lo = lstar - 200.0;  // g > 0 (u huge)
    hi = lstar;          // g <= 0 at the minimum
  } else {
    lo = lstar;
    hi = lstar + 200.0;
  }
  for (int k = 0; k < 200; ++k) {
    const double mid = 0.5 * (lo + hi);
    const bool below = g(mid) < 0.0;
    if (x < 0.5 ? below : !below)
      hi = mid;
    else
      lo = mid;
  }
  return std::exp(0.5 * (lo + hi));
}

}  // namespace

TEST(BondiAlpha, MatchesTheTransonicSolution) {
  // On the 51 table nodes the table holds the solution to 6 digits.
  // x = 2 itself already takes exp(1/x): the last node is approached from below.
  for (int k = 0; k <= 50; ++k) {
    const double x = k < 50 ? 0.01 * std::pow(200.0, k / 50.0) : std::nextafter(2.0, 0.0);
    EXPECT_NEAR(bondi_alpha(x) / bondi_solution(x), 1.0, 1e-5) << "node " << k << " x = " << x;
  }
  // Between nodes the power law stays within the curvature of the profile.
  for (double x = 0.0123; x < 2.0; x *= 1.37) EXPECT_NEAR(bondi_alpha(x) / bondi_solution(x), 1.0, 2e-3) << x;
  // Beyond the table exp(1/x) neglects u^2/2 = lambda^2/(2 x^4): 1.5% at x = 2.
  for (double x : {2.0, 3.0, 10.0}) EXPECT_NEAR(bondi_alpha(x) / bondi_solution(x), 1.0, 0.015) << x;
  EXPECT_EQ(bondi_alpha(2.0), std::exp(0.5));
  // A NaN has no table entry: it comes back rather than indexing the table.
  EXPECT_TRUE(std::isnan(bondi_alpha(std::nan(""))));
}

TEST_F(Sinks, KickAndDrift) {
  allocate_sinks();
  auto& s = sink_commons;
  auto& a = amr_commons;
  const int l = 4;
  a.dtnew(l) = 0.1;
  a.dtold(l) = 0.3;
  s.ncloud_sink = 4;
  // Sink 1: ordinary, new-born: half a step of the mean cloud force.
  add(1.0, {0.5, 0.5, 0.5}, {1.0, 0.0, 0.0});
  s.new_born(1) = 1;
  s.fsink_partial(1, 1, 3) = 8.0;  // cloud sums of levels 3 and 5
  s.fsink_partial(1, 1, 5) = 4.0;
  // Sinks 2 and 3: direct-force, unsoftened, at the same place: no force
  // between them (no 0/0), and a step of (previous + current) / 2.
  add(1.0, {0.2, 0.2, 0.2}, {0.0, 1.0, 0.0});
  add(1.0, {0.2, 0.2, 0.2}, {0.0, 0.0, 0.0});
  s.direct_force_sink(2) = s.direct_force_sink(3) = 1;
  s.fsink_partial(2, 2, 4) = 2.0;
  s.ssoft = 0.0;
  s.sinkint_level = l;
  update_sink(l);
  EXPECT_DOUBLE_EQ(s.vsink(1, 1), 1.0 + 12.0 / 4.0 * 0.05);
  EXPECT_DOUBLE_EQ(s.xsink(1, 1), 0.5 + s.vsink(1, 1) * 0.1);
  EXPECT_DOUBLE_EQ(s.vsink(2, 2), 1.0 + 2.0 * 0.2);
  EXPECT_EQ(s.vsink(3, 1), 0.0);
  EXPECT_EQ(s.vsnew(2, 2, l), s.vsink(2, 2));
  EXPECT_FALSE(s.new_born(1));
  EXPECT_EQ(s.sinkint_level, l);
  // Softened pair 0.1 apart: G m d / (d^2 + ssoft^2)^1.5 towards each other.
  for (int d = 1; d <= 3; ++d) s.xsink(2, d) = s.xsink(3, d) = 0.2;
  s.xsink(3, 1) = 0.3;
  s.ssoft = 0.05;
  for (int i = 1; i <= 3; ++i)
    for (int d = 1; d <= 3; ++d) s.fsink(i, d) = 0.0;
  f_sink_sink();
  EXPECT_DOUBLE_EQ(s.fsink(2, 1), 0.1 / std::pow(0.0125, 1.5));
  EXPECT_DOUBLE_EQ(s.fsink(3, 1), -0.1 / std::pow(0.0125, 1.5));
  EXPECT_EQ(s.fsink(1, 1), 0.0);
}

TEST_F(Sinks, GrowthWithoutGasLeavesSinksInPlace) {
  allocate_sinks();
  auto& s = sink_commons;
  amr_commons.numbtot.resize(10, amr_parameters.nlevelmax);
  pm_parameters.accretion_scheme = "bondi";
  pm_parameters.accretion = AccretionScheme::bondi;
  // A massless sink that takes nothing keeps its place (no 0/0), and the
  // jumps of its clouds stay unchanged.
  add(0.0, {0.25, 0.5, 0.75}, {1.0, 2.0, 3.0});
  s.sink_jump(1, 2, 4) = 0.125;
  grow_sink(amr_parameters.nlevelmax, false);
  EXPECT_EQ(s.xsink(1, 1), 0.25);
  EXPECT_EQ(s.xsink(1, 3), 0.75);
  EXPECT_EQ(s.vsink(1, 2), 2.0);
  EXPECT_EQ(s.msink(1), 0.0);
  EXPECT_EQ(s.sink_jump(1, 2, 4), 0.125);
  EXPECT_EQ(s.sink_jump(1, 1, 4), 0.0);
}
