// The sink file of a snapshot: its records read back bit for bit, the
// values and files a restart refuses, a sink that turns non-finite during a
// run, and the sink tables in text and comma-separated text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "control/records.hpp"
#include "particles/pm_parameters.hpp"
#include "sinks/sink_commons.hpp"
#include "sinks/sink_files.hpp"
#include "sinks/sink_init.hpp"
#include "util/fformat.hpp"
#include "util/record_file.hpp"
#include "support/sink_list.hpp"

using namespace korvel;
namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream b;
  b << in.rdbuf();
  return b.str();
}

}  // namespace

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
