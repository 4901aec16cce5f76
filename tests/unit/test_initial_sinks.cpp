// Initial sinks: the lines of an initial-sink file, the sinks init_sink
// makes from it, and the files it refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "particles/pm_parameters.hpp"
#include "sinks/sink_commons.hpp"
#include "sinks/sink_init.hpp"
#include "support/memory_limit.hpp"
#include "support/sink_list.hpp"

using namespace korvel;
namespace fs = std::filesystem;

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

// The file is sized before its first line is read: with room for 8 sinks a
// file may hold 8 * 1024 + 65536 = 73728 bytes. One of that size (a sink,
// then a line of blanks) is taken, a longer one is refused naming its size,
// and one with a tail of 8 GB (a hole, a single line) is refused without
// being read (under a memory limit of 1 GB).
TEST_F(Sinks, InitialSinkFileIsSizedBeforeItIsRead) {
  const std::string sink = "1 0 0 0 0 0 0 0 0 0\n";
  const struct {
    off_t size;
    const char* refusal;  // nullptr: the file is taken
  } cases[] = {
      {73728, nullptr},
      {73729, "it holds 73729 bytes, more than the 73728 a file of nsinkmax = 8 sinks may hold\n"},
      {off_t(8) << 30, "it holds 8589934592 bytes, more than the 73728 a file of nsinkmax = 8 sinks may hold\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::ofstream("ic_sink") << sink << std::string(73728 - sink.size(), ' ');
    ASSERT_EQ(truncate("ic_sink", c.size), 0);
    if (c.refusal == nullptr) {
      testing::internal::CaptureStdout();
      init_sink();
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(sink_commons.nsink, 1);
      continue;
    }
    EXPECT_EXIT(testsupport::read_under_a_memory_limit([] { init_sink(); }), testing::ExitedWithCode(1),
                " Error reading ic_sink: " + std::string(c.refusal));
  }
}
